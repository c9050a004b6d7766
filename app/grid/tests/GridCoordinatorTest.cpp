/*
 * Drives a GridCoordinator through a fake session, a fake host and a manual clock. A test changes
 * the inputs, calls update() and lets the event loop run, because the work is put off to a later
 * turn and some layouts are built in the background. It then reads the apply and publish counts,
 * the requested and published keys, and what the coordinator wrote to the host and session.
 * Further tests cover scroll restoring and saving, resize anchoring, group animation and the
 * clean-up of stored settings.
 */
#include "GridFixtures.h"

#include "app/grid/GridCoordinator.h"

#include "platform/Clock.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

using namespace std::chrono_literals;
using grid::GridCoordinator;
using grid::GridInput;
using grid::GridSettings;

namespace {

using gridtest::FakeHost;
using gridtest::FakeSession;
using gridtest::snapshotOf;

class GridCoordinatorTest : public testing::Test
{
protected:
    platform::ManualClock clock;
    FakeSession session;
    FakeHost host;
    GridCoordinator coordinator{clock};
    GridInput input;

    void SetUp() override
    {
        clock.advance(1000s);
        // FakeHost::scrollTo() calls back through this pointer, so it is set before the
        // coordinator can scroll the host.
        host.coordinator = &coordinator;
        coordinator.install(&host);
        session.current = snapshotOf(400);
        input.session = &session;
    }

    void TearDown() override
    {
        // Let the stopped waits of the scroll save end.
        coordinator.stop();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // The argument is the total number of publishes since the start, not of further ones. It must
    // exceed the present count, or the wait succeeds at once, before the update has been applied.
    // A failed assertion leaves this helper but not the calling test.
    void applyAndWait(int publishes)
    {
        coordinator.update(input);
        ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator.publishCount() >= publishes; }, 20'000));
    }

    // Seconds on the coordinator's own clock, for stamping restores so that they can be ordered
    // against user scrolls.
    double uptime() const { return std::chrono::duration<double>(clock.now().time_since_epoch()).count(); }
};

TEST_F(GridCoordinatorTest, updatesInOneTurnApplyOnceWithTheLastInputs)
{
    input.settings.zoom = 0.5;
    coordinator.update(input);
    coordinator.update(input);
    input.settings.zoom = 2;
    coordinator.update(input);
    // update() has only scheduled the work; the single apply comes with the event loop and sees
    // the last zoom.
    EXPECT_EQ(coordinator.applyCount(), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(coordinator.applyCount(), 1);
    ASSERT_TRUE(coordinator.requestedKey());
    EXPECT_EQ(coordinator.requestedKey()->zoom, 2);
}

TEST_F(GridCoordinatorTest, firstLayoutIsBuiltInTheBackgroundAndPublished)
{
    applyAndWait(1);
    ASSERT_TRUE(coordinator.publishedKey());
    EXPECT_EQ(coordinator.publishedKey()->width, 800);
    EXPECT_EQ(coordinator.publishedKey()->revision, session.current.geometryRevision());
    EXPECT_TRUE(coordinator.lastDecision()->identitiesChanged);
    // 400 frames at 40 to a source make 10 groups.
    EXPECT_EQ(coordinator.groups().size(), 10);
    EXPECT_NEAR(host.document.height(), coordinator.layouts().current()->height(), 1e-9);
    EXPECT_EQ(coordinator.layout().hits(host.unobscuredViewport()).empty(), false);
}

TEST_F(GridCoordinatorTest, unchangedRequestComputesNothing)
{
    applyAndWait(1);
    const int builds = coordinator.layouts().buildCount();
    coordinator.update(input);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // An update with equal inputs must neither publish again nor build a layout.
    EXPECT_EQ(coordinator.publishCount(), 1);
    EXPECT_EQ(coordinator.layouts().buildCount(), builds);
}

TEST_F(GridCoordinatorTest, widthChangeIsPublishedWithinTheTurnZoomChangeIsNot)
{
    applyAndWait(1);
    host.width = 640;
    coordinator.update(input);
    // One pass of the event loop, without waiting, is what tells the two paths apart: the width
    // change is published by then, the zoom change is not.
    QCoreApplication::processEvents();
    EXPECT_EQ(coordinator.publishCount(), 2) << "a live resize publishes at once";
    EXPECT_EQ(coordinator.publishedKey()->width, 640);

    input.settings.zoom = 1.5;
    coordinator.update(input);
    QCoreApplication::processEvents();
    EXPECT_EQ(coordinator.publishCount(), 2) << "a zoom change goes through the pool";
    ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator.publishCount() == 3; }, 20'000));
    EXPECT_EQ(coordinator.publishedKey()->zoom, 1.5);
}

TEST_F(GridCoordinatorTest, resultForAnOutdatedSnapshotIsDroppedAndRetried)
{
    applyAndWait(1);
    input.settings.zoom = 2;
    coordinator.update(input);
    QCoreApplication::processEvents(); // the request starts
    // The snapshot changes under the running request, and no update() announces it. The result for
    // zoom 2 is therefore out of date when it arrives: the request is cleared and the count stays
    // at 1 until the next update.
    session.current = snapshotOf(401, session.current);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !coordinator.requestedKey(); }, 20'000));
    EXPECT_EQ(coordinator.publishCount(), 1);
    applyAndWait(2);
    EXPECT_EQ(coordinator.publishedKey()->revision, session.current.geometryRevision());
}

TEST_F(GridCoordinatorTest, restoreIssuedBeforeTheLastUserScrollIsDropped)
{
    applyAndWait(1);
    // Issued, then the user scrolled: dropped.
    session.restoreToken = QUuid::createUuid();
    session.restoreOffset = 900;
    session.restoreIssuedAt = uptime();
    // The scroll comes a second after the restore was issued, so the user's position wins.
    clock.advance(1s);
    coordinator.userScrolled();
    coordinator.update(input);
    QCoreApplication::processEvents();
    EXPECT_FALSE(coordinator.hasPendingRestore());
    EXPECT_EQ(host.top, 0);

    // Issued after the scroll: applied, clamped into the content.
    clock.advance(1s);
    session.restoreToken = QUuid::createUuid();
    // Far past the end, so the expected top is the content height less the viewport height. The
    // position reached is also recorded in the session.
    session.restoreOffset = 1e9;
    session.restoreIssuedAt = uptime();
    coordinator.update(input);
    QCoreApplication::processEvents();
    EXPECT_FALSE(coordinator.hasPendingRestore());
    EXPECT_NEAR(host.top, coordinator.layouts().current()->height() - host.height, 1e-9);
    EXPECT_EQ(session.offsets.back(), host.top);
}

TEST_F(GridCoordinatorTest, restoreWaitsForTheFirstLayout)
{
    // The restore is in place before any layout exists and has to survive until the first publish.
    session.restoreIssuedAt = uptime();
    session.restoreOffset = 500;
    applyAndWait(1);
    EXPECT_FALSE(coordinator.hasPendingRestore());
    EXPECT_EQ(host.top, 500);
}

// At launch the restored position arrives with a snapshot that is about to be
// replaced by the library's real one; its short layout must not use it up.
TEST_F(GridCoordinatorTest, restoreWaitsWhileANewerSnapshotIsPending)
{
    session.current = snapshotOf(4);
    session.pending = true;
    session.restoreIssuedAt = uptime();
    session.restoreOffset = 500;
    applyAndWait(1);
    // A layout has been published, but while the session reports a pending snapshot the restore is
    // kept and the view stays at the top.
    EXPECT_TRUE(coordinator.hasPendingRestore());
    EXPECT_EQ(host.top, 0);

    session.current = snapshotOf(400, session.current);
    session.pending = false;
    applyAndWait(2);
    EXPECT_FALSE(coordinator.hasPendingRestore());
    EXPECT_EQ(host.top, 500);
}

// At a relaunch the library's folders are connected and indexed batch by
// batch: a layout of the frames found so far may be too short for the saved
// position, and must not use it up.
TEST_F(GridCoordinatorTest, restoreWaitsWhileFoldersLoadUntilTheLayoutReachesIt)
{
    // One launch: how much is indexed at the first layout, the saved offset, and whether the
    // restore must still be pending after that layout.
    struct Case
    {
        const char *name;
        int loadedFrames; // frames in the first layout, while folders load
        double offset;
        bool heldWhileLoading;
    };
    const Case cases[] = {
        {"nothing indexed yet", 0, 500, true},
        {"too few rows for the offset", 4, 500, true},
        {"enough rows already", 400, 500, false},
        {"beyond the end of everything", 400, 1e9, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own session, host and coordinator, so the publish count starts at 0
        // and no restore carries over.
        FakeSession loading;
        FakeHost view;
        GridCoordinator grid{clock};
        view.coordinator = &grid;
        grid.install(&view);
        GridInput in;
        in.session = &loading;
        loading.current = snapshotOf(c.loadedFrames);
        loading.loading = true;
        loading.restoreIssuedAt = uptime();
        loading.restoreOffset = c.offset;
        grid.update(in);
        ASSERT_TRUE(QTest::qWaitFor([&] { return grid.publishCount() == 1; }, 20'000));
        EXPECT_EQ(grid.hasPendingRestore(), c.heldWhileLoading);
        // A restore that is not held has already moved the view, so these checks apply to the held
        // cases.
        if (c.heldWhileLoading) {
            EXPECT_EQ(view.top, 0);
            EXPECT_TRUE(loading.offsets.empty()) << "the top shown meanwhile is not recorded";
        }

        loading.current = snapshotOf(400, loading.current);
        loading.loading = false;
        // Two cases have 400 frames from the start, so a further publish is not taken for granted.
        // The wait asks for a newer apply and a layout of the current revision instead.
        const int applied = grid.applyCount();
        grid.update(in);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return grid.applyCount() > applied && grid.publishedKey()
                       && grid.publishedKey()->revision == loading.current.geometryRevision();
            },
            20'000));
        EXPECT_FALSE(grid.hasPendingRestore());
        // Once loading has ended the restore is used up even if out of reach: 500 is kept, 1e9 is
        // cut to the last possible top.
        EXPECT_EQ(view.top, std::min(c.offset, grid.layouts().current()->height() - view.height));
        // TearDown() stops the fixture's coordinator, not this one. The event loop runs while the
        // session and host of this pass still exist.
        grid.stop();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
}

TEST_F(GridCoordinatorTest, scrollPositionIsSavedAfterAQuietMoment)
{
    applyAndWait(1);
    coordinator.userScrolled();
    host.top = 250;
    coordinator.boundsChanged();
    // The offset reaches the session at once; the save is what waits.
    EXPECT_EQ(session.offsets.back(), 250);
    host.top = 300;
    coordinator.boundsChanged();
    // Both moves happened at the same clock time. Nothing is saved 100 ms later, and exactly one
    // save has come after 130 ms; two live waits would have made it two.
    clock.advance(100ms);
    EXPECT_EQ(session.saves, 0);
    clock.advance(30ms);
    EXPECT_EQ(session.saves, 1) << "the first wait was replaced by the second";
    EXPECT_EQ(session.offsets.back(), 300);
}

TEST_F(GridCoordinatorTest, liveResizeKeepsTheFocusedThumbnailInPlace)
{
    applyAndWait(1);
    session.focused = QStringLiteral("f100");
    const QRectF before = *coordinator.layouts().current()->rect(QStringLiteral("f100"));
    // Puts the thumbnail's top 200 points below the viewport's top, so that its centre is on
    // screen, as the assertions below require.
    host.top = before.top() - 200;
    coordinator.boundsChanged();
    const double middleOnScreen = before.center().y() - host.top;
    ASSERT_GT(middleOnScreen, 0);
    ASSERT_LT(middleOnScreen, host.height);

    // From here to the next layout the coordinator holds the thumbnail's place and does not record
    // the viewport.
    coordinator.beginViewportResize();
    EXPECT_TRUE(coordinator.holdsResizeAnchor());
    EXPECT_FALSE(coordinator.canRecordViewport());
    host.width = 500;
    coordinator.update(input);
    QCoreApplication::processEvents();
    // The layout for the new width releases the anchor, after the scroll offset has been corrected
    // for the thumbnail's new row.
    EXPECT_FALSE(coordinator.holdsResizeAnchor());
    const QRectF after = *coordinator.layouts().current()->rect(QStringLiteral("f100"));
    EXPECT_NEAR(after.center().y() - host.top, middleOnScreen, 1e-6);
}

TEST_F(GridCoordinatorTest, collapseAnimatesAndSettles)
{
    applyAndWait(1);
    session.collapsedIDs = {session.current.groups().first().id};
    applyAndWait(2);
    EXPECT_TRUE(coordinator.lastDecision()->animateGroups);
    // The fake host stores the animation step instead of running it, and the test calls it with
    // the progress. Calling an empty std::function would throw, hence the assertion.
    ASSERT_TRUE(host.tick);
    EXPECT_EQ(coordinator.layout().progress(), 0);
    host.tick(0.5);
    EXPECT_EQ(coordinator.layout().progress(), 0.5);
    host.tick(1);
    EXPECT_EQ(coordinator.layout().progress(), 1);
    // Once settled, the start height equals the height of the new layout, so nothing is left to
    // interpolate.
    EXPECT_NEAR(coordinator.layout().startHeight(), coordinator.layouts().current()->height(), 1e-9);

    // With reduced motion the change is applied at once.
    input.reducedMotion = true;
    session.collapsedIDs.clear();
    applyAndWait(3);
    EXPECT_FALSE(coordinator.lastDecision()->animateGroups);
    EXPECT_EQ(coordinator.layout().progress(), 1);
}

TEST_F(GridCoordinatorTest, failedOrUnavailableFolderHidesTheGrid)
{
    // The order matters: the two hidden cases are followed by visible ones, so the grid must also
    // be shown again.
    const struct
    {
        std::optional<model::FolderStatus> status;
        bool hidden;
    } cases[] = {{std::nullopt, false},
                 {model::FolderStatus::failed(QStringLiteral("gone")), true},
                 {model::FolderStatus::unavailable(), true},
                 {model::FolderStatus::warning(QStringLiteral("slow")), false},
                 {model::FolderStatus::ready(), false}};
    for (const auto &c : cases) {
        session.folderStatus = c.status;
        coordinator.update(input);
        QCoreApplication::processEvents();
        EXPECT_EQ(host.hidden, c.hidden);
    }
}

TEST_F(GridCoordinatorTest, motionIsHeldBackWhileScrollingOrPreviewing)
{
    coordinator.update(input);
    QCoreApplication::processEvents();
    EXPECT_TRUE(coordinator.permitsMotion());
    coordinator.userScrolled();
    EXPECT_FALSE(coordinator.permitsMotion());
    // The hold after a scroll has run out by 260 ms. A preview holds motion back with no time
    // limit.
    clock.advance(260ms);
    EXPECT_TRUE(coordinator.permitsMotion());
    session.preview = QStringLiteral("f1");
    EXPECT_FALSE(coordinator.permitsMotion());
}

TEST_F(GridCoordinatorTest, noRequestBeforeTheViewIsPlacedOrAfterStop)
{
    // With no width the update is still applied, but it makes no request. After stop() no further
    // apply happens, so the count at the end is 1.
    host.width = 0;
    coordinator.update(input);
    QCoreApplication::processEvents();
    EXPECT_FALSE(coordinator.requestedKey());
    host.width = 800;
    coordinator.stop();
    coordinator.update(input);
    QCoreApplication::processEvents();
    EXPECT_EQ(coordinator.applyCount(), 1);
}

TEST(GridSettingsTest, storedValuesAreMadeUsable)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        double zoom, spacing, radius;
        // NaN, infinity and negative numbers fall back to zoom 1, spacing 8 and radius 6. Zero is
        // replaced for the zoom but kept for spacing and radius, and a huge finite zoom such as
        // 1e308 is kept.
        double usedZoom, usedSpacing, usedRadius;
    } cases[] = {{1, 8, 6, 1, 8, 6},          {nan, nan, nan, 1, 8, 6},   {-1, -1, -1, 1, 8, 6},
                 {1e308, 0, 0, 1e308, 0, 0},  {inf, inf, inf, 1, 8, 6},  {5, 20, 12, 5, 20, 12},
                 {0, 3, 3, 1, 3, 3}};
    for (const auto &c : cases) {
        const GridSettings settings = GridSettings::sanitized(c.zoom, c.spacing, c.radius, true, true, true, false);
        EXPECT_EQ(settings.zoom, c.usedZoom) << c.zoom;
        EXPECT_EQ(settings.spacing, c.usedSpacing) << c.spacing;
        EXPECT_EQ(settings.cornerRadius, c.usedRadius) << c.radius;
    }
}

TEST(GridSettingsTest, hugeZoomGivesAUsableGrid)
{
    // 160 × 1e308 overflows to infinity: every row still gets finite sizes.
    const GridSettings settings = GridSettings::sanitized(1e308, 8, 6, true, true, true, false);
    const auto frames = grid::GridFrames::fromSnapshot(snapshotOf(100));
    const auto geometry = grid::GridGeometry::build(frames, {}, 800, settings.zoom, settings.spacing, true);
    ASSERT_TRUE(geometry);
    EXPECT_TRUE(std::isfinite(geometry->height()));
    geometry->forEachRect([](qsizetype, const QRectF &rect) {
        EXPECT_TRUE(std::isfinite(rect.height()) && rect.height() > 0);
    });
}

} // namespace
