// The window's hooks on a real library session: view-state saving, the
// default capture folder in both directions, date filters, and cache-limit
// changes applied in order with the last one winning.
#include "app/window/LibraryLifecycle.h"

#include "app/images/ImageDiskStore.h"
#include "app/library/tests/SessionFixture.h"
#include "app/preferences/Preferences.h"
#include "platform/NotificationCenter.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotimer.h>

namespace {

using librarytest::SessionFixture;

// Connects a LibraryLifecycle to a fixture session and to preferences kept in a temporary file,
// then changes one side and checks what reaches the other. Most tests pass in a fake cache
// allowance that logs when each limit starts and finishes; one passes in a real disk store
// instead. Limits are applied by coroutines, so those tests wait until no limit is pending before
// they look at the result. The lifecycle is made inside each test, because some preferences have
// to be set before it exists.
class LibraryLifecycleTest : public ::testing::Test
{
protected:
    LibraryLifecycleTest() { fixture.make(); }
    // An allowance still running outlives the window; it must not outlive the test.
    ~LibraryLifecycleTest() override
    {
        // This runs in the destructor body, while the two lists are still alive; a coroutine
        // resumed later would append to a destroyed list.
        EXPECT_TRUE(QTest::qWaitFor([&] { return finished.size() == started.size(); }, 30000));
    }

    // An allowance that records each limit and takes a while for the first.
    window::LibraryLifecycle::CacheAllowance recording()
    {
        // The limit is taken by value, so the coroutine keeps its own copy across the wait.
        return [this](QString limit) -> QCoro::Task<void> {
            started.append(limit);
            QTimer wait;
            wait.setSingleShot(true);
            // The limit was appended just above, so a size of 1 marks the first call; its 50 ms
            // leave time for later changes to arrive.
            wait.start(started.size() == 1 ? 50 : 0);
            co_await wait;
            finished.append(limit);
        };
    }

    SessionFixture fixture;
    library::LibrarySession &session() { return *fixture.session; }
    testsupport::TemporaryDirectory folder;
    platform::UserDefaults defaults{folder.filePath("preferences.json")};
    preferences::Preferences preferences{defaults};
    QStringList started;
    QStringList finished;
};

TEST_F(LibraryLifecycleTest, TheCaptureFolderIsTheSameOnBothSides)
{
    // Set before the lifecycle exists, so the first check covers the value handed over on
    // construction and the later ones cover changes.
    preferences.setDefaultCaptureFolderID("interior");
    window::LibraryLifecycle lifecycle(session(), preferences, recording());
    EXPECT_EQ(session().defaultCaptureFolderID(), "interior");
    session().setDefaultCaptureFolderID("unsorted");
    EXPECT_EQ(preferences.defaultCaptureFolderID(), "unsorted");
    preferences.setDefaultCaptureFolderID("inspiration");
    EXPECT_EQ(session().defaultCaptureFolderID(), "inspiration");
}

TEST_F(LibraryLifecycleTest, CacheLimitChangesApplyInOrderAndTheLastWins)
{
    preferences.setCacheLimit("2 GB");
    window::LibraryLifecycle lifecycle(session(), preferences, recording());
    // Three quick changes while the first is being applied.
    preferences.setCacheLimit("5 GB");
    // Construction has already started on 2 GB. The next two values are overwritten while that
    // runs, so only 1 GB is left to apply.
    preferences.setCacheLimit("Automatic");
    preferences.setCacheLimit("1 GB");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lifecycle.cacheLimitPending(); }, 30000));
    EXPECT_EQ(started, (QStringList{"2 GB", "1 GB"}));
    // The second limit has no delay, so had it overlapped the first it would have finished before
    // it and the order would differ.
    EXPECT_EQ(finished, started);
}

TEST_F(LibraryLifecycleTest, ARealDiskCacheKeepsItsThumbnailsAndTakesTheLastLimit)
{
    // Declared before the lifecycle, which calls into it by reference, so it is destroyed after
    // it.
    images::ImageDiskStore store(folder.filePath("cache"));
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::red);
    store.enqueue(image, images::RenditionKey("/frames/a.png", "r1", 64), store.status().generation);
    // Enqueued images are written later; flushing makes the entry count below dependable.
    store.flush();
    ASSERT_EQ(store.status().entries, 1u);

    window::LibraryLifecycle lifecycle(session(), preferences,
                                       [&store](QString limit) { return store.configure(std::move(limit)); });
    // Unusable sizes keep the standard allowance instead of emptying the cache.
    for (const QString limit : {"0 GB", "-1 GB", "1e30 GB", "", "many GB"}) {
        preferences.setCacheLimit(limit);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !lifecycle.cacheLimitPending(); }, 30000));
        // The wait for pending limits comes first, so the allowance read here is the one that this
        // text led to.
        EXPECT_EQ(testsupport::waitFor(store.diskAllowance()), 3'000'000'000) << qPrintable(limit);
        EXPECT_EQ(store.status().entries, 1u) << qPrintable(limit);
    }
    preferences.setCacheLimit("7 GB");
    preferences.setCacheLimit("4 GB");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lifecycle.cacheLimitPending(); }, 30000));
    // A GB is a thousand million bytes here, so 4 GB gives 4'000'000'000, and 7 GB leaves no trace
    // in the final allowance.
    EXPECT_EQ(testsupport::waitFor(store.diskAllowance()), 4'000'000'000);
    EXPECT_EQ(store.status().entries, 1u);
}

TEST_F(LibraryLifecycleTest, RelativeDateFiltersFollowTheDay)
{
    window::LibraryLifecycle lifecycle(session(), preferences, recording());
    const qint64 before = session().requestRevision();
    lifecycle.dayChanged();
    lifecycle.sceneBecameActive();
    EXPECT_EQ(session().requestRevision(), before) << "no date filter: nothing to rebuild";

    model::LibraryFilters filters = session().filters();
    filters.date = model::DateFilter::week;
    session().setFilters(filters);
    // Read again after the filter is set, so that the steps of one below come from the two hooks
    // alone.
    const qint64 filtered = session().requestRevision();
    lifecycle.dayChanged();
    EXPECT_EQ(session().requestRevision(), filtered + 1);
    lifecycle.sceneBecameActive();
    EXPECT_EQ(session().requestRevision(), filtered + 2);
}

TEST_F(LibraryLifecycleTest, ADestinationGetsItsViewStateBack)
{
    window::LibraryLifecycle lifecycle(session(), preferences, recording());
    session().setDestination(model::Destination::recents());
    session().setSelected({"f000001"});
    session().setDestination(model::Destination::favorite());
    // The selection belongs to the destination: it is empty in favorites and comes back on the
    // return to recents.
    EXPECT_TRUE(session().selected().isEmpty());
    session().setDestination(model::Destination::recents());
    EXPECT_EQ(session().selected(), (library::IdSet{"f000001"}));
}

TEST_F(LibraryLifecycleTest, SearchingAndClearingGivesTheFocusBack)
{
    window::LibraryLifecycle lifecycle(session(), preferences, recording());
    session().setFocusedID(QStringLiteral("f000002"));
    session().setQuery("Frame f000004");
    // The search result arrives later, and the focus then moves to the one frame that matches.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session().focusedID() == QStringLiteral("f000004"); }, 30000));
    session().setQuery(QString());
    // One turn of the event loop lets queued work start before the snapshot is awaited; the focus
    // is checked only after that.
    QTest::qWait(0);
    testsupport::waitFor(session().waitForSnapshot());
    EXPECT_EQ(session().focusedID(), QStringLiteral("f000002"));
}

} // namespace
