/*
 * Checks the layout sums and the animation timeline of the onboarding's saved-frame card as plain
 * numbers, without building a widget. The layout tests follow one chain: a source size becomes a
 * picture size, which together with the stage gives the card and the badge, while the picture's
 * rectangle decides where the pill goes. The timeline tests ask for a pose by time alone, so
 * moments can be sampled in any order. Expected values are written out or derived from the inputs,
 * so a changed design constant shows up here as a failure.
 */
#include "app/onboarding/OnboardingSavedFrameMotion.h"

#include "app/model/LibraryRecords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace onboarding;
namespace Layout = onboarding::OnboardingSavedFrameLayout;
namespace Timeline = onboarding::OnboardingSavedFrameTimeline;

// A fractional scale, so a size that skips the scaling misses its expected value.
constexpr double s = 7.0 / 9.0;

// The picture takes the full box height, 184 × 7/9 = 143.1, and its width follows from the aspect:
// 143.1 × 16/9 = 254.4. When that width would pass the cap of 340 × 7/9 = 264.4, the cap rules
// instead: at 4:1 the height becomes 264.4 / 4 = 66.1.
TEST(OnboardingSavedFrameLayoutTest, PictureSizeKeepsTheAspectInsideTheBoxAndFallsBackTo16By9)
{
    struct Case
    {
        const char *name;
        double width, height;
        double pictureWidth, pictureHeight;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Zero, negative, NaN and infinite sides give the 16:9 size. Two negative sides need a row of
    // their own because their quotient is positive, here 0.5625: a test of the ratio alone would
    // let them through.
    const Case cases[] = {
        {"16:9", 1920, 1080, 254.4, 143.1},
        {"9:16", 1080, 1920, 80.5, 143.1},
        {"1:1", 1000, 1000, 143.1, 143.1},
        {"wider than the box: the width cap", 4000, 1000, 264.4, 66.1},
        {"no size", 0, 0, 254.4, 143.1},
        {"no height", 1920, 0, 254.4, 143.1},
        {"no width", 0, 1080, 254.4, 143.1},
        {"negative width", -1920, 1080, 254.4, 143.1},
        {"negative height", 1920, -1080, 254.4, 143.1},
        {"both negative", -1080, -1920, 254.4, 143.1},
        {"not a number", nan, 1080, 254.4, 143.1},
        {"infinite height", 1920, infinity, 254.4, 143.1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QSizeF size = Layout::imageSize(c.width, c.height, s);
        EXPECT_NEAR(size.width(), c.pictureWidth, 0.05);
        EXPECT_NEAR(size.height(), c.pictureHeight, 0.05);
        EXPECT_GT(size.width(), 0);
        EXPECT_GT(size.height(), 0);
    }
    // A height below one pixel counts as one.
    EXPECT_DOUBLE_EQ(Layout::aspectRatio(3, 0.5), 3);
}

TEST(OnboardingSavedFrameLayoutTest, CardCentresInTheStageWithTheBadgeOnItsCorner)
{
    const QSizeF stage(560, 560 * 4.0 / 9.0);
    const QSizeF picture = Layout::imageSize(1920, 1080, s);
    const Layout::Geometry g = Layout::geometry(stage, picture, s);
    EXPECT_NEAR(g.card.center().x(), 280, 1e-9);
    EXPECT_NEAR(g.card.center().y(), stage.height() / 2, 1e-9);
    EXPECT_NEAR(g.card.width(), picture.width() + 16 * s, 1e-9);
    EXPECT_NEAR(g.card.height(), picture.height() + 16 * s, 1e-9);
    // Picture and card share their centre, so the 16 × s added to each dimension is a border of 8
    // × s, about 6.2, on every side.
    EXPECT_EQ(g.picture.center(), g.card.center());
    EXPECT_EQ(g.picture.size(), picture);
    EXPECT_EQ(g.badgeCentre, g.card.topRight());
}

// With insets of 8 the pill's left edge is 10 + 8 = 18 and its bottom 80 − 8 = 72, so a pill 18
// high starts at 54. The space is 100 − 16 = 84 by 60 − 16 = 44. A larger pill is dropped, not
// shrunk or clipped.
TEST(OnboardingSavedFrameLayoutTest, PillSitsEightInFromTheBottomLeftOrNotAtAll)
{
    const QRectF picture(10, 20, 100, 60);
    struct Case
    {
        QSizeF pill;
        std::optional<QRectF> rect;
    };
    const Case cases[] = {
        {{40, 18}, QRectF(18, 54, 40, 18)},
        {{84, 44}, QRectF(18, 28, 84, 44)}, // exactly the space
        {{84.5, 18}, std::nullopt},         // too wide
        {{40, 44.5}, std::nullopt},         // too tall
    };
    for (const Case &c : cases)
        EXPECT_EQ(Layout::pillRect(picture, c.pill), c.rect) << c.pill.width() << " x " << c.pill.height();
    // A picture smaller than the insets leaves no space at all.
    EXPECT_EQ(Layout::pillRect(QRectF(0, 0, 12, 12), QSizeF(1, 1)), std::nullopt);
}

TEST(OnboardingSavedFrameLayoutTest, PillTextPrefersTheProvenanceAndMarksApproximatePositions)
{
    struct Case
    {
        const char *name;
        std::optional<double> provenanceSeconds;
        std::optional<QString> accuracy;
        std::optional<QString> stored;
        bool withProvenance;
        std::optional<QString> text;
    };
    // The stored 9:99 differs from what 65 seconds formats to, so the first two rows tell which
    // source was used. The mark belongs to the provenance's own position: without one, the stored
    // text appears unmarked although the accuracy says approximate.
    const Case cases[] = {
        {"approximate", 65, QStringLiteral("approximate"), QStringLiteral("9:99"), true, QStringLiteral("\u2248 1:05")},
        {"exact", 65, QStringLiteral("exact"), QStringLiteral("9:99"), true, QStringLiteral("1:05")},
        {"no accuracy, past an hour", 3725, std::nullopt, std::nullopt, true, QStringLiteral("1:02:05")},
        {"provenance without a position", std::nullopt, QStringLiteral("approximate"), QStringLiteral("0:42"), true,
         QStringLiteral("0:42")},
        {"no provenance", std::nullopt, std::nullopt, QStringLiteral("0:42"), false, QStringLiteral("0:42")},
        {"neither", std::nullopt, std::nullopt, std::nullopt, false, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        model::FrameItem frame;
        frame.timecode = c.stored;
        if (c.withProvenance) {
            model::FrameProvenance provenance;
            provenance.videoTimeSeconds = c.provenanceSeconds;
            provenance.timestampAccuracy = c.accuracy;
            frame.provenance = provenance;
        }
        EXPECT_EQ(Layout::pillText(frame), c.text);
    }
}

// The request is 356 × scale × ratio, cut down to whole pixels: 356 × 7/9 = 276.9 gives 276, and
// at ratio 2 553.8 gives 553. The cut must come last, since doubling 276 would give 552.
TEST(OnboardingSavedFrameLayoutTest, ThumbnailRequestIsTheDesignBoxWidthInDevicePixels)
{
    struct Case
    {
        double scale, ratio;
        std::int64_t pixels;
    };
    for (const Case c : {Case{s, 1, 276}, Case{s, 2, 553}, Case{1, 1, 356}, Case{1, 2, 712}, Case{s, 1.5, 415}})
        EXPECT_EQ(Layout::thumbnailPixelSize(c.scale, c.ratio), c.pixels) << c.scale << " @" << c.ratio;

    model::FrameItem frame;
    // The # in the file name has to stay a plain character of the path. The revision appended
    // after it gives a changed image under the same path a different ID.
    frame.url = model::Url::fromLocalFile(QStringLiteral("/home/me/Pictures/Unsorted/a#1.png"));
    frame.imageRevision = QStringLiteral("r2");
    EXPECT_EQ(Layout::requestID(frame), QStringLiteral("/home/me/Pictures/Unsorted/a#1.png#r2"));
}

// The springs' peaks follow from their damping alone: an overshoot of
// exp(−ζπ/√(1−ζ²)) at π/ω_d after the start.
TEST(OnboardingSavedFrameTimelineTest, PosesAtTheWorkedMoments)
{
    const OnboardingSavedFramePose hidden{0.88, 16, 0, 0.5, 0, 0, 0.9, 0};
    const OnboardingSavedFramePose rest{1, 0, 1, 1, 1, 1, 1.65, 0};
    // Compared exactly: a time before the start is held at the first pose, and from the duration
    // on no remainder of a spring is left.
    EXPECT_EQ(Timeline::at(-1), hidden);
    EXPECT_EQ(Timeline::at(0), hidden);
    EXPECT_EQ(Timeline::at(5), rest);
    EXPECT_EQ(Timeline::at(Timeline::duration()), rest);

    struct Case
    {
        const char *name;
        double t;
        double frameProgress, checkProgress;
    };
    // A progress of −1 marks the spring a row leaves unchecked. By the formula above, the card's
    // overshoot of 0.0111 means a damping ratio of 0.82 and the badge's 0.0384 one of 0.72. The
    // badge's moment includes its delay of 0.22 s.
    const Case cases[] = {
        {"card at its highest", 0.5241424, 1.0110999, -1},
        {"badge at its largest", 0.22 + 0.3242196, -1, 1.0384110},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const OnboardingSavedFramePose p = Timeline::at(c.t);
        if (c.frameProgress >= 0) {
            // At its peak the card is slightly past rest: scale 0.88 + 0.12 × 1.0111 = 1.0013 and
            // offset 16 × −0.0111 = −0.18.
            EXPECT_NEAR(p.frameScale, 0.88 + 0.12 * c.frameProgress, 1e-5);
            EXPECT_NEAR(p.frameOffsetY, 16 * (1 - c.frameProgress), 1e-4);
            EXPECT_EQ(p.frameOpacity, 1);
        }
        if (c.checkProgress >= 0) {
            EXPECT_NEAR(p.checkScale, 0.5 + 0.5 * c.checkProgress, 1e-5);
            EXPECT_EQ(p.checkOpacity, 1);
            EXPECT_EQ(p.glyphOpacity, 1);
        }
    }
    // The badge waits 0.22 s; the ring shows up with it, starts growing 0.09 s
    // later, and is gone at 0.96 s.
    EXPECT_EQ(Timeline::checkProgress(0.22), 0);
    EXPECT_GT(Timeline::checkProgress(0.23), 0);
    EXPECT_EQ(Timeline::at(0.31).ringScale, 0.9);
    EXPECT_GT(Timeline::at(0.31).ringOpacity, 0.3);
    EXPECT_GT(Timeline::at(0.32).ringScale, 0.9);
    EXPECT_LT(Timeline::at(0.5).ringOpacity, Timeline::at(0.4).ringOpacity);
    // Just before 0.96 s the ring is almost at full size and almost clear, so the change to the
    // rest pose cannot be seen.
    EXPECT_NEAR(Timeline::at(0.9599).ringScale, 1.65, 1e-3);
    EXPECT_LT(Timeline::at(0.9599).ringOpacity, 1e-3);
}

TEST(OnboardingSavedFrameTimelineTest, MovesWithoutJumpsAndEndsAtRest)
{
    const double end = Timeline::duration();
    EXPECT_GE(end, 0.96);
    EXPECT_LE(end, 1.2);
    OnboardingSavedFramePose previous = Timeline::at(0);
    // The 20 ms past the duration carry the walk over the switch from running springs to the rest
    // pose, where a spring cut off too early would show as a step.
    for (int ms = 1; ms <= int(end * 1000) + 20; ++ms) {
        const OnboardingSavedFramePose p = Timeline::at(ms / 1000.0);
        SCOPED_TRACE(ms);
        // In one millisecond nothing moves more than a small step, the last one to rest included.
        EXPECT_LT(std::abs(p.frameOffsetY - previous.frameOffsetY), 0.1);
        EXPECT_LT(std::abs(p.frameScale - previous.frameScale), 0.01);
        EXPECT_LT(std::abs(p.checkScale - previous.checkScale), 0.02);
        EXPECT_LT(std::abs(p.ringScale - previous.ringScale), 0.01);
        EXPECT_LT(std::abs(p.ringOpacity - previous.ringOpacity), 0.05);
        // The scales may pass their target while a spring overshoots; an opacity must stay within
        // 0 and 1.
        for (double opacity : {p.frameOpacity, p.checkOpacity, p.glyphOpacity, p.ringOpacity}) {
            EXPECT_GE(opacity, 0);
            EXPECT_LE(opacity, 1);
        }
        previous = p;
        // Stops at the first bad step, so that one fault is not reported again for every
        // millisecond after it.
        if (::testing::Test::HasFailure())
            break;
    }
    EXPECT_EQ(previous, Timeline::rest());
}

} // namespace
