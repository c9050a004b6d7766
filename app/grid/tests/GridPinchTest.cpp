/*
 * Drives a GridCoordinator through pinch gestures against a fake session and host, checking the
 * zoom it targets, publishes and commits. Each test starts from a published layout, feeds deltas
 * and phases through magnify, and runs the event loop before reading published results, because
 * layouts are published later than the call. The pinch state itself is read straight after the
 * call. A committed zoom loops back through the signal handler into the input, so the coordinator
 * sees it as the stored setting.
 */
#include "GridFixtures.h"
#include "InteractionFixture.h"

#include <QSignalSpy>

namespace {

using grid::GridCoordinator;
using Phase = grid::GridCoordinator::PinchPhase;
using Phases = grid::GridCoordinator::PinchPhases;

class GridPinchTest : public testing::Test
{
protected:
    platform::ManualClock clock;
    gridtest::FakeSession session;
    gridtest::FakeHost host;
    GridCoordinator coordinator{clock};
    grid::GridInput input;
    std::vector<double> committed;

    void SetUp() override
    {
        clock.advance(std::chrono::seconds(1000));
        host.coordinator = &coordinator;
        coordinator.install(&host);
        session.current = gridtest::snapshotOf(400);
        input.session = &session;
        // The window stores the committed zoom, which comes back as the input.
        QObject::connect(&coordinator, &GridCoordinator::zoomCommitted, [this](double zoom) {
            // Runs inside the emit, so a test can read committed as soon as magnify returns. The
            // zoom goes into input before update, since an update carrying the old zoom would look
            // like a different stored setting.
            committed.push_back(zoom);
            input.settings.zoom = zoom;
            coordinator.update(input);
        });
        coordinator.update(input);
        // A pinch needs a layout to anchor to, so nothing else starts until the first one is
        // published.
        ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator.publishCount() > 0; }, 20'000));
        // Scrolls into the content by plain assignment, which is why boundsChanged has to follow.
        host.top = 2000;
        coordinator.boundsChanged();
    }

    void TearDown() override
    {
        // Stop and drain while the fixture is whole: committed and input are destroyed before
        // coordinator, and the zoomCommitted handler uses both.
        coordinator.stop();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    bool magnify(double delta, Phases phase, QPointF point = {400, 300})
    {
        return coordinator.magnifyGrid(delta, phase, point);
    }

    void settle()
    {
        // The second pass gives a turn to work that the first one queued.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // Where the anchored thumbnail's anchor point is in the viewport now.
    QPointF anchorInViewport(const grid::GridGeometry::ZoomAnchor &anchor) const
    {
        const QRectF r = *coordinator.layouts().current()->rect(anchor.id);
        // Layout rects are in content coordinates, so the scroll offset comes off y. A tile with
        // top 2100 and height 100, held at 0.5, gives 2150 - 2000 = 150. The anchor's id must be
        // in the current layout, as the rect is dereferenced unchecked.
        return QPointF(r.left() + anchor.unitPoint.x() * r.width(), r.top() + anchor.unitPoint.y() * r.height() - host.top);
    }
};

struct ZoomCase
{
    const char *name;
    double start;
    std::vector<double> deltas;
    double target;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of raw
// bytes.
void PrintTo(const ZoomCase &c, std::ostream *out)
{
    *out << c.name;
}

class PinchZoom : public GridPinchTest, public testing::WithParamInterface<ZoomCase> {};

TEST_P(PinchZoom, targetMultipliesAndStaysInRange)
{
    const ZoomCase &c = GetParam();
    input.settings.zoom = c.start;
    coordinator.update(input);
    // The pinch must begin from the case's own start zoom, not the one SetUp published.
    ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator.publishedKey()->zoom == c.start; }, 20'000));
    ASSERT_TRUE(magnify(0, Phase::began));
    for (double delta : c.deltas)
        ASSERT_TRUE(magnify(delta, Phase::changed));
    EXPECT_DOUBLE_EQ(coordinator.pinch()->target, c.target);
}

// Each delta multiplies the target by 1 + delta: 1.0 * 1.5 * 1.5 = 2.25, and a third step would
// reach 3.375, so it stops at 3.0. From 0.7, a factor of 0.5 gives 0.35, raised to 0.6. A delta of
// -1.5 would make the factor -0.5; 0.01 is used, and the result is again raised to 0.6.
INSTANTIATE_TEST_SUITE_P(Range, PinchZoom,
                         testing::Values(ZoomCase{"twiceOneAndAHalf", 1.0, {0.5, 0.5}, 2.25},
                                         ZoomCase{"cappedAtThree", 1.0, {0.5, 0.5, 0.5}, 3.0},
                                         ZoomCase{"flooredAtPointSix", 0.7, {-0.5}, 0.6},
                                         ZoomCase{"negativeFactorCountsAsOneHundredth", 1.0, {-1.5}, 0.6}),
                         [](const testing::TestParamInfo<ZoomCase> &info) { return std::string(info.param.name); });

TEST_F(GridPinchTest, endingStoresTheZoomAtOnceAndKeepsTheAnchorOnceItsLayoutIsShown)
{
    ASSERT_TRUE(magnify(0, Phase::changed)) << "a change without a pinch starts one";
    const grid::GridGeometry::ZoomAnchor anchor = coordinator.pinch()->anchor;
    // The ending event's own delta counts too: 1.0 * 1.8.
    ASSERT_TRUE(magnify(0.8, Phase::ended));
    EXPECT_EQ(committed, std::vector<double>{1.8});
    EXPECT_TRUE(coordinator.pinch()) << "until the layout at 1.8 is shown";
    settle();
    EXPECT_FALSE(coordinator.pinch());
    EXPECT_EQ(coordinator.publishedKey()->zoom, 1.8);
    EXPECT_NEAR(anchorInViewport(anchor).y(), anchor.viewportPoint.y(), 1) << "the grid scrolls only vertically";
}

TEST_F(GridPinchTest, aTileUnderThePointerIsHeldAtTheExactSpotGrabbed)
{
    const QRectF drawn = *coordinator.layouts().current()->rect(session.current.navigation().at(300).id);
    // The tile's rect is in content coordinates but the pointer is in the viewport, hence the
    // subtraction. A quarter across and halfway down must come back as unit point (0.25, 0.5).
    const QPointF point(drawn.left() + drawn.width() / 4, drawn.top() + drawn.height() / 2 - host.top);
    ASSERT_TRUE(coordinator.magnifyGrid(0, Phase::began, point,
                                        GridCoordinator::PointerTile{session.current.navigation().at(300).id, drawn}));
    const grid::GridGeometry::ZoomAnchor anchor = coordinator.pinch()->anchor;
    EXPECT_EQ(anchor.id, session.current.navigation().at(300).id);
    EXPECT_NEAR(anchor.unitPoint.x(), 0.25, 1e-9);
    EXPECT_NEAR(anchor.unitPoint.y(), 0.5, 1e-9);
    ASSERT_TRUE(magnify(1.0, Phase::changed, point));
    settle();
    EXPECT_EQ(coordinator.publishedKey()->zoom, 2.0);
    EXPECT_NEAR(anchorInViewport(anchor).y(), point.y(), 1);
}

TEST_F(GridPinchTest, cancellingReturnsToTheStartingZoomWithoutStoringIt)
{
    // The first event already applies its delta, so the layout moves to 1.5 before the cancel.
    ASSERT_TRUE(magnify(0.5, Phase::began));
    settle();
    EXPECT_EQ(coordinator.publishedKey()->zoom, 1.5);
    ASSERT_TRUE(magnify(0, Phase::cancelled));
    settle();
    EXPECT_FALSE(coordinator.pinch());
    EXPECT_EQ(coordinator.publishedKey()->zoom, 1.0);
    EXPECT_TRUE(committed.empty());
}

TEST_F(GridPinchTest, provisionalZoomFollowsThePinchOneTurnLater)
{
    std::vector<std::optional<double>> values;
    QObject::connect(&coordinator, &GridCoordinator::provisionalZoomChanged,
                     [&](std::optional<double> zoom) { values.push_back(zoom); });
    ASSERT_TRUE(magnify(0.5, Phase::began));
    // Nothing is emitted during the call itself; the value arrives once the event loop runs.
    EXPECT_TRUE(values.empty());
    settle();
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back(), 1.5);
    ASSERT_TRUE(magnify(0, Phase::ended));
    settle();
    settle();
    // An empty value tells listeners that no pinch is overriding the stored zoom any more.
    EXPECT_EQ(values.back(), std::nullopt);
}

TEST_F(GridPinchTest, aUserScrollOrAZoomChangedElsewhereDropsThePinch)
{
    ASSERT_TRUE(magnify(0.5, Phase::began));
    settle();
    coordinator.userScrolled();
    EXPECT_FALSE(coordinator.pinch());
    // The dropped pinch was never committed, so input still holds 1.0.
    EXPECT_TRUE(QTest::qWaitFor([&] { return coordinator.publishedKey()->zoom == 1.0; }, 20'000))
        << "back to the stored zoom";

    ASSERT_TRUE(magnify(0.5, Phase::began));
    // Differs from the stored 1.0 while a pinch is running, which is what makes update drop it.
    input.settings.zoom = 2.5;
    coordinator.update(input);
    EXPECT_FALSE(coordinator.pinch());
}

TEST_F(GridPinchTest, eventsTheGridDoesNotTake)
{
    EXPECT_FALSE(magnify(std::numeric_limits<double>::quiet_NaN(), Phase::began));
    EXPECT_FALSE(magnify(0.1, Phase::began, {std::numeric_limits<double>::infinity(), 0}));
    EXPECT_FALSE(magnify(0.1, Phase::ended)) << "an end without a pinch";
    session.preview = session.current.navigation().at(0).id;
    EXPECT_FALSE(magnify(0.1, Phase::began));
    // Cleared so that the next refusal can come only from the grid being hidden.
    session.preview.reset();
    input.visible = false;
    coordinator.update(input);
    EXPECT_FALSE(magnify(0.1, Phase::began));
    EXPECT_FALSE(coordinator.pinch());

    GridCoordinator fresh(clock);
    gridtest::FakeHost other;
    other.coordinator = &fresh;
    fresh.install(&other);
    fresh.update(input);
    EXPECT_FALSE(fresh.magnifyGrid(0.1, Phase::began, {10, 10})) << "nothing laid out yet";
    fresh.stop();
}

} // namespace
