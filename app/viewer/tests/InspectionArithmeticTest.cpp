/*
 * Checks the arithmetic behind inspecting a frame: how large a decode to ask for, where the image
 * sits, how zooming about the pointer moves it, and which decoded image is kept. Many cases feed
 * in zero, negative, NaN or infinite values, which must yield a usable number or no result at all.
 * The request tests join the parts: PreviewImageState remembers the size asked for, and that goes
 * back into imageRequest() as the held request.
 */
#include "app/viewer/InspectionLayout.h"
#include "app/viewer/InspectionZoom.h"
#include "app/viewer/PreviewImageState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace viewer;

namespace {

constexpr double quietNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
// Widened to 64 bits to match the type of the expected pixel sizes.
constexpr std::int64_t intMax = std::numeric_limits<std::int32_t>::max();

// Compares each side within 1e-9, because the expected values contain fractions such as 700 / 3000
// that are not exact in binary.
void expectArithmeticRect(const QRectF &actual, const QRectF &expected)
{
    EXPECT_NEAR(actual.x(), expected.x(), 1e-9);
    EXPECT_NEAR(actual.y(), expected.y(), 1e-9);
    EXPECT_NEAR(actual.width(), expected.width(), 1e-9);
    EXPECT_NEAR(actual.height(), expected.height(), 1e-9);
}

// --- Decode sizes.

struct RequestCase
{
    std::string name;
    QSizeF pixels;
    double zoom;
    // The size already asked for, 0 for none. The result may not fall below it, as the case with
    // 4000 held shows.
    std::int64_t held;
    std::int64_t expected;
};

class DecodeSize : public testing::TestWithParam<RequestCase>
{
};

// In a 1000 × 700 viewport at display scale 2.
TEST_P(DecodeSize, followsZoomAndBuckets)
{
    const RequestCase &c = GetParam();
    EXPECT_EQ(inspection::requestedPixelSize(c.pixels, c.zoom, {20, 12, 1000, 700}, 2, c.held), c.expected);
}

// A fitted 4000 × 3000 image is 933.3 wide in this viewport, or 1866.7 device pixels, and the ask
// is rounded up to 2160. With a NaN width counted as 1, the height decides: 700 × 2 = 1400 becomes
// 1440. The file's longer side is the ceiling, so 200 × 100 asks for 200 although it is shown
// enlarged. An infinite side counts as 1 here, which leaves 100 as the longer side.
INSTANTIATE_TEST_SUITE_P(
    Sizes, DecodeSize,
    testing::Values(RequestCase{"fitted4000x3000Asks2160", {4000, 3000}, 0, 0, 2160},
                    RequestCase{"zoomed4000x3000AsksTheFile", {4000, 3000}, 1.5, 0, 4000},
                    RequestCase{"small200x100CappedAtFile", {200, 100}, 0, 0, 200},
                    RequestCase{"actualSize10000x5000", {10000, 5000}, 1, 0, 10000},
                    RequestCase{"zoomingOutKeepsTheLargerAsk", {4000, 3000}, 0, 4000, 4000},
                    RequestCase{"wideStrip30000x10", {30000, 10}, 0, 0, 2160},
                    RequestCase{"onePixel", {1, 1}, 0, 0, 1},
                    RequestCase{"zeroSidesAskOne", {0, 0}, 0, 0, 1},
                    RequestCase{"negativeSidesAskOne", {-5, -7}, 1, 0, 1},
                    RequestCase{"nanWidthCountsAsOne", {quietNaN, 3000}, 0, 0, 1440},
                    RequestCase{"nanZoomCountsAsFit", {4000, 3000}, quietNaN, 0, 2160},
                    RequestCase{"hugeSidesClampToInt32", {1e308, 1e308}, 1, 0, intMax},
                    RequestCase{"infiniteSideClampsToOne", {infinity, 100}, 1, 0, 100}),
    [](const auto &info) { return info.param.name; });

TEST(InspectionLayoutTest, clampedPixels)
{
    // NaN and anything below 1 become 1, fractions are cut off and not rounded, and large values
    // stop at the 32-bit maximum. Positive infinity gives that maximum here, unlike an infinite
    // side in the decode sizes above.
    EXPECT_EQ(inspection::clampedPixels(quietNaN), 1);
    EXPECT_EQ(inspection::clampedPixels(-infinity), 1);
    EXPECT_EQ(inspection::clampedPixels(0.4), 1);
    EXPECT_EQ(inspection::clampedPixels(2160.9), 2160);
    EXPECT_EQ(inspection::clampedPixels(1e300), intMax);
    EXPECT_EQ(inspection::clampedPixels(infinity), intMax);
}

TEST(InspectionLayoutTest, viewportReservesFilmstripAndTallDock)
{
    struct Case
    {
        QSizeF area;
        bool filmstrip;
        double dock;
        QRectF expected;
    };
    // The filmstrip takes 112 off the height: 812 becomes 700. A dock costs extra only beyond 36,
    // so 30 changes nothing and 60 takes another 24, giving 788. An area too small for the margins
    // still yields a 1 × 1 viewport.
    for (const Case &c : {Case{{1040, 900}, false, 36, {20, 12, 1000, 812}}, Case{{1040, 900}, true, 36, {20, 12, 1000, 700}},
                          Case{{1040, 900}, false, 30, {20, 12, 1000, 812}}, Case{{1040, 900}, false, 60, {20, 12, 1000, 788}},
                          Case{{10, 10}, true, 500, {20, 12, 1, 1}}})
        expectArithmeticRect(inspection::viewport(c.area, c.filmstrip, c.dock), c.expected);
}

TEST(InspectionLayoutTest, fittedRectIsGuardedAgainstHeaderSizes)
{
    const QRectF viewport{20, 12, 1000, 700};
    expectArithmeticRect(inspection::fittedRect(viewport, std::nullopt), viewport);
    // The height is the limit, so the width is 4000 × 700 / 3000 = 933.3, centred on x = 20 + 500
    // = 520.
    const double s = 700.0 / 3000;
    expectArithmeticRect(inspection::fittedRect(viewport, QSizeF(4000, 3000)), {520 - 2000 * s, 12, 4000 * s, 700});
    // A scale of 10 fills the width; the 200 left over in height is split, so the top is at 12 +
    // 100 = 112.
    expectArithmeticRect(inspection::fittedRect(viewport, QSizeF(100, 50)), {20, 112, 1000, 500}); // enlarged
    // Unusable sizes count as 1 × 1, which fits as a 700 square with its left edge at 520 - 350 =
    // 170.
    for (QSizeF bad : {QSizeF(0, 0), QSizeF(quietNaN, quietNaN), QSizeF(-3, infinity)})
        expectArithmeticRect(inspection::fittedRect(viewport, bad), {170, 12, 700, 700});
    // 933.3 points at display scale 2 are 1866.7 device pixels, spread over 4000 image pixels.
    EXPECT_NEAR(inspection::fittedImageScale(inspection::fittedRect(viewport, QSizeF(4000, 3000)), 4000, 2), 0.4666666667,
                1e-9);
    // A width of 0 counts as 1, giving 700 × 2 / 1 and not a division by zero.
    EXPECT_EQ(inspection::fittedImageScale({0, 0, 700, 700}, 0, 2), 1400);
}

TEST(InspectionLayoutTest, requestCarriesTheFramesKey)
{
    model::FrameItem frame;
    frame.url = model::Url::fromLocalFile(QStringLiteral("/tmp/frames/a b.png"));
    frame.imageRevision = QStringLiteral("r7");
    // The key joins path and revision, so a file rewritten under the same path gets a different
    // key.
    EXPECT_EQ(inspection::imageKey(frame), QStringLiteral("/tmp/frames/a b.png#r7"));
    const images::ImageRequest request = inspection::imageRequest(frame, 2160, false);
    EXPECT_EQ(request.path(), QStringLiteral("/tmp/frames/a b.png"));
    EXPECT_EQ(request.revision, QStringLiteral("r7"));
    EXPECT_EQ(request.maxPixelSize, 2160);
    EXPECT_EQ(request.priority, images::ImageRequest::Priority::preview);
    EXPECT_FALSE(request.allowsOriginal);
}

TEST(InspectionLayoutTest, requestsFollowTheZoomButNeverShrinkForTheSameFile)
{
    model::FrameItem frame;
    frame.id = QStringLiteral("f1");
    frame.url = model::Url::fromLocalFile(QStringLiteral("/library/f1.png"));
    frame.imageRevision = QStringLiteral("r1");
    frame.pixelWidth = 4000;
    frame.pixelHeight = 3000;
    const QRectF viewport{20, 12, 1000, 700};
    // The frame is captured by reference, so the later changes to its id and revision reach the
    // requests made through this helper.
    const auto ask = [&](double zoom, const inspection::HeldRequest &held) {
        return inspection::imageRequest(true, &frame, zoom, viewport, 2, held, true);
    };

    // No request is made when the first flag is false or when there is no frame.
    EXPECT_FALSE(inspection::imageRequest(false, &frame, 0, viewport, 2, {}, true));
    EXPECT_FALSE(inspection::imageRequest(true, nullptr, 0, viewport, 2, {}, true));
    const auto fitted = ask(0, {});
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->maxPixelSize, 2160);
    EXPECT_TRUE(fitted->allowsOriginal);

    PreviewImageState<QString> pixels;
    pixels.startRequest(frame.id, inspection::imageKey(frame), ask(1.5, {})->maxPixelSize, std::nullopt);
    // Built from the state's own fields, so the test covers how the remembered size travels from
    // one request to the next.
    const inspection::HeldRequest held{pixels.frameID, pixels.revision, pixels.requestedPixelSize};
    EXPECT_EQ(ask(1.5, held)->maxPixelSize, 4000);
    // Zooming back out asks the same request again: loading does not restart.
    EXPECT_EQ(ask(0, held), ask(1.5, held));

    frame.imageRevision = QStringLiteral("r2"); // the file was rewritten
    // The held 4000 belongs to revision r1. With r2 it no longer applies, and the ask drops back
    // to the fitted 2160.
    EXPECT_EQ(ask(0, held)->maxPixelSize, 2160);
    EXPECT_EQ(ask(0, held)->revision, QStringLiteral("r2"));
    // The revision is put back so that only the frame id differs, which alone must also discard
    // the held size.
    frame.imageRevision = QStringLiteral("r1");
    frame.id = QStringLiteral("f2");
    EXPECT_EQ(ask(0, held)->maxPixelSize, 2160);
}

TEST(InspectionLayoutTest, neighboursPreloadOnlyWhatTheCacheLacks)
{
    const auto frame = [](const char *id) {
        model::FrameItem item;
        item.id = QString::fromLatin1(id);
        item.url = model::Url::fromLocalFile(QStringLiteral("/library/%1.png").arg(item.id));
        item.imageRevision = QStringLiteral("r");
        return item;
    };
    // The callback tells whether a frame is already cached; this one says no for every id, so both
    // neighbours are requested.
    const auto none = [](const QString &) { return false; };
    auto requests = inspection::neighbourRequests(frame("a"), frame("c"), none);
    // The previous neighbour comes before the next one, and the checks below rely on that order.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].frameID, QStringLiteral("a"));
    EXPECT_EQ(requests[1].frameID, QStringLiteral("c"));
    for (const auto &r : requests) {
        EXPECT_EQ(r.request.maxPixelSize, 720);
        EXPECT_EQ(r.request.priority, images::ImageRequest::Priority::cachedNeighbor);
        EXPECT_FALSE(r.request.allowsOriginal);
    }
    // With a reported as cached, only c is left to load.
    requests = inspection::neighbourRequests(frame("a"), frame("c"), [](const QString &id) { return id == "a"; });
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].frameID, QStringLiteral("c"));
    EXPECT_TRUE(inspection::neighbourRequests(std::nullopt, std::nullopt, none).empty()); // first and last
}

// --- Zoom about the pointer, in a viewport (0, 0, 800, 600) centred on (400, 300).

struct ZoomCase
{
    std::string name;
    double fit;
    double zoom;
    double factor;
    QPointF point;
    QPointF pan;
    // Empty when the step must be dropped and the view left as it was.
    std::optional<inspection::ZoomStep> expected;
};

class ZoomAbout : public testing::TestWithParam<ZoomCase>
{
};

TEST_P(ZoomAbout, clampsSnapsAndKeepsThePointer)
{
    const ZoomCase &c = GetParam();
    const auto step = inspection::zoomAbout(c.factor, c.point, {0, 0, 800, 600}, c.zoom, c.fit, c.pan);
    // Checked first with ASSERT, because the lines below read both optionals.
    ASSERT_EQ(step.has_value(), c.expected.has_value());
    if (!step)
        return;
    EXPECT_NEAR(step->imageZoom, c.expected->imageZoom, 1e-12);
    EXPECT_NEAR(step->pan.x(), c.expected->pan.x(), 1e-9);
    EXPECT_NEAR(step->pan.y(), c.expected->pan.y(), 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ZoomAbout,
    testing::Values(ZoomCase{"zoomInAtCentre", 0.5, 0, 1.2, {400, 300}, {}, inspection::ZoomStep{0.6, {}}},
                    ZoomCase{"zoomOutBelowFitSnaps", 0.5, 0.6, 0.8, {400, 300}, {30, 40}, inspection::ZoomStep{0, {}}},
                    ZoomCase{"withinSnapOfFitSnaps", 0.5, 0.5004, 1.0, {400, 300}, {30, 40}, inspection::ZoomStep{0, {}}},
                    ZoomCase{"justBeyondSnapStays", 0.5, 0.5006, 1.0, {400, 300}, {}, inspection::ZoomStep{0.5006, {}}},
                    ZoomCase{"tinyImageAlwaysSnaps", 12, 0, 2, {400, 300}, {}, inspection::ZoomStep{0, {}}},
                    ZoomCase{"pointerRightOfCentreStaysPut", 0.5, 0, 2, {500, 300}, {}, inspection::ZoomStep{1.0, {-100, 0}}},
                    ZoomCase{"panScalesAboutPointer", 0.5, 1.0, 2, {400, 200}, {50, 50}, inspection::ZoomStep{2.0, {100, 200}}},
                    ZoomCase{"ceilingIsEight", 0.5, 6, 2, {400, 300}, {}, inspection::ZoomStep{8, {}}},
                    ZoomCase{"zeroFitCountsAsOneThousandth", 0, 0, 2, {400, 300}, {}, inspection::ZoomStep{0.002, {}}},
                    ZoomCase{"nanZoomCountsAsFit", 0.5, quietNaN, 1.2, {400, 300}, {}, inspection::ZoomStep{0.6, {}}},
                    ZoomCase{"nanFactorDropped", 0.5, 1.0, quietNaN, {400, 300}, {}, std::nullopt},
                    ZoomCase{"infiniteFactorDropped", 0.5, 1.0, infinity, {400, 300}, {}, std::nullopt},
                    ZoomCase{"zeroFactorDropped", 0.5, 1.0, 0, {400, 300}, {}, std::nullopt},
                    ZoomCase{"negativeFactorDropped", 0.5, 1.0, -1, {400, 300}, {}, std::nullopt},
                    ZoomCase{"nanPointDropped", 0.5, 1.0, 2, {quietNaN, 300}, {}, std::nullopt}),
    [](const auto &info) { return info.param.name; });

TEST(InspectionZoomTest, fitTolerances)
{
    // A zoom of 0 is at fit whatever the fit scale is. Other zooms get a tolerance of 0.001, so
    // 0.5009 still counts as fit and 0.5011 does not.
    EXPECT_FALSE(inspection::zoomedIn(0, 0.5));
    EXPECT_FALSE(inspection::zoomedIn(0, -1));
    EXPECT_FALSE(inspection::zoomedIn(0.5009, 0.5));
    EXPECT_TRUE(inspection::zoomedIn(0.5011, 0.5));
    EXPECT_TRUE(inspection::atFit(0, 3));
    EXPECT_TRUE(inspection::atFit(0.5009, 0.5));
    EXPECT_FALSE(inspection::atFit(0.6, 0.5));
}

TEST(InspectionZoomTest, wheelZoomExponentIsClamped)
{
    // The result is exp(delta / 100) - 1, the amount to add to 1 for a zoom factor: a delta of 10
    // gives about 0.105, and 0 gives no change.
    EXPECT_NEAR(*inspection::wheelZoomMagnification(10), std::exp(0.1) - 1, 1e-15);
    EXPECT_NEAR(*inspection::wheelZoomMagnification(-10), std::exp(-0.1) - 1, 1e-15);
    EXPECT_EQ(*inspection::wheelZoomMagnification(0), 0);
    // The exponent stops at 10 in either direction, so a huge delta cannot overflow to infinity.
    EXPECT_DOUBLE_EQ(*inspection::wheelZoomMagnification(1e9), std::exp(10.0) - 1);
    EXPECT_DOUBLE_EQ(*inspection::wheelZoomMagnification(-1e9), std::exp(-10.0) - 1);
    EXPECT_FALSE(inspection::wheelZoomMagnification(quietNaN));
    EXPECT_FALSE(inspection::wheelZoomMagnification(infinity));
    // However far a wheel turns, the zoom stays a finite number in range.
    auto step = inspection::zoomAbout(1 + *inspection::wheelZoomMagnification(1e12), {400, 300}, {0, 0, 800, 600}, 0,
                                      0.5, {});
    ASSERT_TRUE(step);
    EXPECT_EQ(step->imageZoom, 8);
    step = inspection::zoomAbout(1 + *inspection::wheelZoomMagnification(-1e12), {400, 300}, {0, 0, 800, 600}, 8, 0.5, {});
    ASSERT_TRUE(step);
    EXPECT_EQ(step->imageZoom, 0);
}

// --- The image held for the frame on screen.

using State = PreviewImageState<QString>;

TEST(PreviewImageStateTest, onlyTheLatestLargerDecodeLands)
{
    State state;
    const QUuid first = state.startRequest("a", "/a.png#1", 2160, QString("thumb"));
    EXPECT_EQ(state.image, QString("thumb"));
    EXPECT_EQ(state.requestedPixelSize, 2160);
    // The placeholder counts as 0 pixels, so a decode of whatever size can replace it.
    EXPECT_EQ(state.pixelSize, 0);

    // A copy of the whole state shows that a foreign token or a missing image changes nothing at
    // all, not just the picture.
    const State before = state;
    state.complete(QString("other"), QUuid::createUuid(), 2160);
    state.complete(std::nullopt, first, 2160);
    EXPECT_EQ(state, before);

    state.complete(QString("full"), first, 2160);
    EXPECT_EQ(state.image, QString("full"));
    // A smaller decode with the right token is refused, while one of equal size is accepted, as
    // the next step shows.
    state.complete(QString("smaller"), first, 720);
    EXPECT_EQ(state.image, QString("full"));
    state.complete(QString("again"), first, 2160);
    EXPECT_EQ(state.image, QString("again"));

    // A larger request keeps the image on screen; the older token is dead.
    const QUuid second = state.startRequest("a", "/a.png#1", 4000, QString("thumb"));
    EXPECT_EQ(state.image, QString("again"));
    EXPECT_EQ(state.requestedPixelSize, 4000);
    state.complete(QString("late"), first, 4000);
    EXPECT_EQ(state.image, QString("again"));
    // Asking for less keeps the requested size at 4000 but still issues a new token, so the decode
    // belonging to the second token is now refused.
    state.startRequest("a", "/a.png#1", 2160, QString("thumb"));
    EXPECT_EQ(state.requestedPixelSize, 4000);
    state.complete(QString("stale"), second, 4000);
    EXPECT_EQ(state.image, QString("again"));
}

TEST(PreviewImageStateTest, newFrameOrRevisionStartsOver)
{
    State state;
    const QUuid token = state.startRequest("a", "/a.png#1", 4000, std::nullopt);
    state.complete(QString("full"), token, 4000);

    // A new revision of the same frame keeps the old picture but sets its size to 0. The 720
    // decode can then replace it although 4000 was held before.
    state.startRequest("a", "/a.png#2", 720, QString("thumb"));
    EXPECT_EQ(state.image, QString("full")); // same frame: what is held stays
    EXPECT_EQ(state.pixelSize, 0);
    EXPECT_EQ(state.requestedPixelSize, 720);
    EXPECT_EQ(state.revision, QString("/a.png#2"));

    state.startRequest("b", "/b.png#1", 720, std::nullopt);
    EXPECT_FALSE(state.image); // another frame: the placeholder, even none
    EXPECT_EQ(state.frameID, QString("b"));
    // The same request again, but nothing is held for this frame yet, so the placeholder is taken
    // this time.
    state.startRequest("b", "/b.png#1", 720, QString("thumb-b"));
    EXPECT_EQ(state.image, QString("thumb-b"));
}

} // namespace
