/*
 * Turns requests into performs on a clock moved by hand and checks when they run and what reaches
 * the callbacks. The harness notes each perform and each running report, so a test reads its
 * outcome from those two lists. Two kinds of time are in play: the manual clock drives the
 * scheduler's delay, while short real waits let the event loop resume coroutines. A test therefore
 * makes its requests, turns the loop, advances the clock and only then compares.
 */
#include "app/sync/FavoriteSyncRequestScheduler.h"

#include "platform/Clock.h"

#include "tests/support/WaitFor.h"

#include <QTest>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using favoritesync::FavoriteSyncRequestScheduler;
using Work = FavoriteSyncRequestScheduler::Work;
using namespace std::chrono_literals;

// A scheduler on a manual clock that records each perform and can hold one
// open until released.
class SchedulerHarness
{
public:
    SchedulerHarness()
        : scheduler(FavoriteSyncRequestScheduler::defaultDelay(clock),
                    [this](bool running) { runningReports.push_back(running); },
                    [this](Work work) { return perform(work); })
    {
    }

    QCoro::Task<void> perform(Work work)
    {
        // Recorded before the hold, so a test can see that a perform began while it is still open.
        performed.push_back(work);
        // Polls in real time, not on the manual clock, so releasing a held perform needs a turn()
        // but no advance().
        while (holdPerform)
            co_await QCoro::sleepFor(1ms);
    }

    // A held perform ends before the harness does.
    ~SchedulerHarness()
    {
        // The flag must drop before the turn: the held coroutine reads it through this, and would
        // otherwise resume on a destroyed harness.
        holdPerform = false;
        turn();
    }

    static void turn()
    {
        // Five waits of 2 ms give chained resumptions several passes of the event loop; the manual
        // clock stands still meanwhile.
        for (int i = 0; i < 5; ++i)
            QTest::qWait(2);
    }

    void advance(std::chrono::milliseconds step)
    {
        clock.advance(step);
        turn();
    }

    platform::ManualClock clock;
    bool holdPerform = false;
    std::vector<Work> performed;
    std::vector<bool> runningReports;
    // Declared last because its callbacks write to the members above and its delay uses the clock:
    // they are built before it and destroyed after it.
    FavoriteSyncRequestScheduler scheduler;
};

TEST(FavoriteSyncRequestScheduler, BurstBecomesOneRunAfterTheDelay)
{
    SchedulerHarness h;
    h.scheduler.request(Work::send(), false);
    h.turn();
    h.advance(100ms);
    h.scheduler.request(Work::send(), false);
    h.advance(100ms);
    h.scheduler.request(Work::send(), false);
    // The clock now stands at 100 + 100 + 99 = 299 ms after the first request; the next
    // millisecond completes the 300 ms delay counted from that request.
    h.advance(99ms);
    EXPECT_TRUE(h.performed.empty()) << "later requests do not push the run later, nor start it early";
    h.advance(1ms);
    ASSERT_EQ(h.performed.size(), 1u);
    EXPECT_EQ(h.performed[0], Work::send());
    EXPECT_FALSE(h.scheduler.hasWorker());
    EXPECT_EQ(h.runningReports, (std::vector<bool>{true, false}));
}

TEST(FavoriteSyncRequestScheduler, ImmediateRequestEndsTheDelayAndJoinsTheRun)
{
    SchedulerHarness h;
    h.scheduler.request(Work::send(), false);
    h.advance(50ms);
    h.scheduler.request(Work::fetch(), true);
    // Only the loop turns here; the clock stays at 50 ms, so the run can't come from the delay
    // running out.
    h.turn();
    ASSERT_EQ(h.performed.size(), 1u);
    EXPECT_EQ(h.performed[0], Work::send() | Work::fetch());
}

TEST(FavoriteSyncRequestScheduler, RequestDuringPerformGivesOneMoreRun)
{
    for (const bool immediate : {false, true}) {
        SCOPED_TRACE(immediate);
        SchedulerHarness h;
        h.holdPerform = true;
        h.scheduler.request(Work::fetch(), true);
        h.turn();
        ASSERT_EQ(h.performed.size(), 1u);
        h.scheduler.request(Work::send(), immediate);
        // Must neither cancel the immediacy of the request before it nor add a run of its own.
        h.scheduler.request(Work::send(), false);
        h.holdPerform = false;
        h.turn();
        h.turn();
        // After an immediate request the second run follows the first directly; otherwise it still
        // waits for the delay, and only the first has run.
        EXPECT_EQ(h.performed.size(), immediate ? 2u : 1u);
        h.advance(300ms);
        ASSERT_EQ(h.performed.size(), 2u);
        EXPECT_EQ(h.performed[1], Work::send());
        EXPECT_FALSE(h.scheduler.hasWorker());
    }
}

TEST(FavoriteSyncRequestScheduler, WaitUntilIdleReturnsAtOnceOrWhenTheWorkerEnds)
{
    SchedulerHarness h;
    EXPECT_NO_THROW(testsupport::waitFor(h.scheduler.waitUntilIdle()));

    h.scheduler.request(Work::send(), false);
    bool released = false;
    // Pointers are passed as parameters because a coroutine frame keeps those, while captures
    // would die with the temporary lambda.
    auto waiter = [](FavoriteSyncRequestScheduler *scheduler, bool *released) -> QCoro::Task<void> {
        co_await scheduler->waitUntilIdle();
        *released = true;
    }(&h.scheduler, &released);
    h.turn();
    EXPECT_FALSE(released);
    h.advance(300ms);
    EXPECT_TRUE(released);
}

TEST(FavoriteSyncRequestScheduler, ResetDropsWorkReleasesWaitersAndReportsNotRunning)
{
    SchedulerHarness h;
    h.scheduler.reset();
    EXPECT_EQ(h.runningReports, std::vector<bool>{false}) << "an idle reset still reports";

    h.scheduler.request(Work::send(), false);
    bool released = false;
    auto waiter = [](FavoriteSyncRequestScheduler *scheduler, bool *released) -> QCoro::Task<void> {
        co_await scheduler->waitUntilIdle();
        *released = true;
    }(&h.scheduler, &released);
    h.turn();
    h.scheduler.reset();
    h.turn();
    EXPECT_TRUE(released);
    // Well past the 300 ms delay, so a run that survived the reset would have shown up.
    h.advance(1s);
    EXPECT_TRUE(h.performed.empty());
    EXPECT_EQ(h.runningReports, (std::vector<bool>{false, true, false}));
}

TEST(FavoriteSyncRequestScheduler, WorkerPerformingAcrossResetStopsAndANewOneStartsAtOnce)
{
    SchedulerHarness h;
    h.holdPerform = true;
    h.scheduler.request(Work::fetch(), true);
    h.turn();
    ASSERT_EQ(h.performed.size(), 1u);
    h.scheduler.reset();
    h.scheduler.request(Work::send(), true);
    h.turn();
    ASSERT_EQ(h.performed.size(), 2u) << "the new worker does not wait for the old perform";
    h.holdPerform = false;
    h.turn();
    h.turn();
    EXPECT_EQ(h.performed.size(), 2u);
    EXPECT_FALSE(h.scheduler.hasWorker());
    // The reset reports the first false. The old worker's late end adds nothing, or there would be
    // a fifth entry.
    EXPECT_EQ(h.runningReports, (std::vector<bool>{true, false, true, false}));
}

} // namespace
