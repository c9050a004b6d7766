/*
 * Checks how work moves between threads and how coroutines wait: a serial executor that runs jobs
 * off the calling thread, posting to the main thread, manual and system clocks, and named
 * notifications. The tests run on the main thread, so work that has to come back there arrives
 * once the test handles events, through QCoro::waitFor or QTest::qWaitFor. Sleeps on the manual
 * clock that run out need no event handling: advance and suspend resume the due coroutines before
 * they return. Small coroutines wrap the sleeps and set a flag, so a test can tell a waiting sleep
 * from a finished one.
 */
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/SerialExecutor.h"

#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::SerialExecutor;

TEST(SerialExecutor, RunsJobsOneAtATimeInOrderOffTheCallingThread)
{
    SerialExecutor executor(QStringLiteral("test.serial"));
    std::vector<int> order;
    std::atomic<int> concurrent{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> offCaller{true};
    const auto caller = std::this_thread::get_id();
    // The index is copied because the loop moves on before a job may run; the other locals are
    // captured by reference and have to stay alive until waitForIdle returns.
    for (int i = 0; i < 200; ++i)
        executor.post([&, i] {
            // A job raises the count on entry and lowers it on leaving, so a second job running at
            // the same time would read 2 here.
            if (++concurrent > 1)
                overlapped = true;
            if (std::this_thread::get_id() == caller)
                offCaller = false;
            // The vector has no lock of its own: it relies on jobs not overlapping and on the test
            // reading it after waitForIdle.
            order.push_back(i);
            --concurrent;
        });
    executor.waitForIdle();
    EXPECT_FALSE(overlapped);
    EXPECT_TRUE(offCaller);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[std::size_t(i)], i);
}

TEST(SerialExecutor, DestructionRunsWhatWasSubmitted)
{
    // Declared outside the block so that it outlives the executor, whose destructor still runs
    // queued jobs that touch it.
    std::atomic<int> ran{0};
    {
        SerialExecutor executor(QStringLiteral("test.drain"));
        for (int i = 0; i < 50; ++i)
            executor.post([&] {
                // Fifty jobs of at least 100 µs take 5 ms or more one after another, normally far
                // longer than posting them, so jobs are still queued when the block ends and the
                // destructor has to run them.
                std::this_thread::sleep_for(100us);
                ++ran;
            });
    }
    EXPECT_EQ(ran, 50);
}

// The first job reports whether it runs on the executor, the second computes the sum; the check
// between them shows where the coroutine resumed. The checks are EXPECT because ASSERT expands to
// a plain return, which a coroutine may not contain. The executor is held by reference and must
// outlive the task.
QCoro::Task<int> addOnExecutor(SerialExecutor &executor, int a, int b)
{
    const bool onExecutor = co_await executor.run([&executor] { return executor.isCurrent(); });
    EXPECT_TRUE(onExecutor);
    EXPECT_TRUE(platform::isMainThread()) << "a coroutine resumes on the thread that awaited";
    co_return co_await executor.run([a, b] { return a + b; });
}

TEST(SerialExecutor, ResultsAndExceptionsReachAwaitingCoroutines)
{
    SerialExecutor executor(QStringLiteral("test.await"));
    EXPECT_EQ(QCoro::waitFor(addOnExecutor(executor, 2, 3)), 5);

    // The lambda has no return statement, so without the explicit int its result would be deduced
    // as void. The exception leaves the job on the executor and is thrown again in the waiting
    // test.
    EXPECT_THROW(testsupport::waitFor(executor.run([]() -> int { throw std::runtime_error("disk full"); })),
                 std::runtime_error);
    EXPECT_EQ(testsupport::waitFor(executor.run([] { return 7; })), 7) << "the executor survives a throwing job";
}

TEST(MainThread, WorkPostedFromAWorkerRunsOnTheMainThread)
{
    EXPECT_TRUE(platform::isMainThread());
    // Both flags start at the value that fails the final checks, so work that never runs cannot
    // pass the test.
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> workerWasMain{true};
    std::thread worker([&] {
        workerWasMain = platform::isMainThread();
        platform::runOnMainThread([&] { ranOnMain = platform::isMainThread(); });
    });
    // Joining blocks the main thread without handling events, so the posted work cannot have run
    // there yet. It also makes the worker's writes visible here.
    worker.join();
    EXPECT_FALSE(workerWasMain);
    EXPECT_FALSE(ranOnMain) << "never inline";
    EXPECT_TRUE(QTest::qWaitFor([&] { return ranOnMain.load(); }, 2000));
}

// The flag is set however the sleep ends; the result tells the two ends apart, true when the time
// ran out and false on a stop request. The clock and the flag are references and must outlive the
// task, while the token is copied into the coroutine.
QCoro::Task<bool> sleepOn(platform::Clock &clock, std::chrono::milliseconds duration, std::stop_token token,
                          bool &finished)
{
    const bool completed = co_await clock.sleep(duration, token);
    finished = true;
    co_return completed;
}

TEST(ManualClock, SleepsEndWhenTimeIsAdvancedPastTheirDeadline)
{
    platform::ManualClock clock;
    bool finished = false;
    // The task runs at once up to its sleep, so that sleep is already pending on the next line. At
    // 299 ms it is 1 ms short; reaching exactly 300 ms is enough to end it.
    auto task = sleepOn(clock, 300ms, {}, finished);
    EXPECT_EQ(clock.pendingSleeps(), 1);
    clock.advance(299ms);
    EXPECT_FALSE(finished);
    const auto wallBefore = clock.wallNow();
    clock.advance(1ms);
    EXPECT_TRUE(finished);
    EXPECT_EQ(clock.pendingSleeps(), 0);
    EXPECT_EQ(clock.wallNow() - wallBefore, 1ms);
    EXPECT_TRUE(QCoro::waitFor(task));
}

TEST(Clocks, AStopRequestEndsASleepEarly)
{
    platform::ManualClock manual;
    // The cast gives both elements one type, which a braced list in a range-for needs. The manual
    // clock is not advanced here, so the stop request alone can end its sleep.
    for (platform::Clock *clock : {static_cast<platform::Clock *>(&manual), &platform::Clock::system()}) {
        std::stop_source source;
        bool finished = false;
        auto task = sleepOn(*clock, 10s, source.get_token(), finished);
        EXPECT_FALSE(finished);
        source.request_stop();
        EXPECT_FALSE(QCoro::waitFor(task)) << "a cancelled sleep reports false";
        EXPECT_TRUE(finished);
    }
    // Here the stop comes before the sleep begins, so no later request will wake it: the sleep has
    // to notice the state of the token when it starts.
    std::stop_source stopped;
    stopped.request_stop();
    bool finished = false;
    EXPECT_FALSE(QCoro::waitFor(sleepOn(platform::Clock::system(), 10s, stopped.get_token(), finished)));
}

TEST(SystemClock, SleepsForAboutTheDuration)
{
    auto &clock = platform::Clock::system();
    const auto start = clock.now();
    bool finished = false;
    EXPECT_TRUE(QCoro::waitFor(sleepOn(clock, 20ms, {}, finished)));
    // Just a lower bound, since a busy system may wake the sleep late.
    EXPECT_GE(clock.now() - start, 20ms);
}

QCoro::Task<bool> sleepUntilOn(platform::Clock &clock, platform::Clock::BootTime deadline, std::stop_token token,
                               bool &finished)
{
    const bool completed = co_await clock.sleepUntil(deadline, token);
    finished = true;
    co_return completed;
}

TEST(ManualClock, BootTimeMovesWithAdvanceAndAloneThroughASuspend)
{
    platform::ManualClock clock;
    const auto monotonic = clock.now();
    const auto boot = clock.bootNow();
    const auto wall = clock.wallNow();
    clock.advance(250ms);
    EXPECT_EQ(clock.bootNow() - boot, 250ms);
    EXPECT_EQ(clock.now() - monotonic, 250ms);
    clock.suspend(10s);
    EXPECT_EQ(clock.bootNow() - boot, 10250ms);
    EXPECT_EQ(clock.wallNow() - wall, 10250ms);
    EXPECT_EQ(clock.now() - monotonic, 250ms) << "monotonic time stands while suspended";
}

TEST(ManualClock, BootDeadlinesCountSuspendedTimeAndMonotonicSleepsDoNot)
{
    platform::ManualClock clock;
    bool bootFinished = false;
    bool monotonicFinished = false;
    auto boot = sleepUntilOn(clock, clock.bootNow() + 3s, {}, bootFinished);
    auto monotonic = sleepOn(clock, 3s, {}, monotonicFinished);
    EXPECT_EQ(clock.pendingSleeps(), 2);
    clock.advance(1s);
    // Boot time is now 1000 + 1999 = 2999 ms past the start, 1 ms short of the deadline. Monotonic
    // time is still at 1000 ms, which is why the other sleep needs a further 2 s of advance.
    clock.suspend(1999ms);
    EXPECT_FALSE(bootFinished);
    clock.suspend(1ms);
    EXPECT_TRUE(bootFinished);
    EXPECT_FALSE(monotonicFinished);
    EXPECT_TRUE(QCoro::waitFor(boot));
    clock.advance(2s);
    EXPECT_TRUE(monotonicFinished);
    EXPECT_TRUE(QCoro::waitFor(monotonic));

    bool pastFinished = false;
    EXPECT_TRUE(QCoro::waitFor(sleepUntilOn(clock, clock.bootNow() - 1s, {}, pastFinished)));
    EXPECT_EQ(clock.pendingSleeps(), 0) << "a deadline already past does not wait";
}

TEST(ManualClock, MixedSleepsWakeInTheOrderOfTheirDeadlines)
{
    platform::ManualClock clock;
    std::vector<int> order;
    // This lambda is a coroutine that uses its captures after resuming, and those live in the
    // closure object, so it is a named local that outlives the waits. The inner task is taken by
    // value so that the coroutine owns it.
    auto record = [&](QCoro::Task<bool> task, int id) -> QCoro::Task<void> {
        co_await std::move(task);
        order.push_back(id);
    };
    bool unused[3] = {};
    // Started as 300, 100 and 200 ms and passed by a single advance, so the starting order cannot
    // give 1, 2, 3. The 100 ms deadline is in boot time and the other two are monotonic, so both
    // kinds have to be ordered together.
    auto a = record(sleepOn(clock, 300ms, {}, unused[0]), 3);
    auto b = record(sleepUntilOn(clock, clock.bootNow() + 100ms, {}, unused[1]), 1);
    auto c = record(sleepOn(clock, 200ms, {}, unused[2]), 2);
    clock.advance(1s);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(SystemClock, BootTimeSleepsEndAtTheirDeadlineOrOnAStopRequest)
{
    auto &clock = platform::Clock::system();
    const auto bootStart = clock.bootNow();
    const auto start = clock.now();
    bool finished = false;
    EXPECT_TRUE(QCoro::waitFor(sleepUntilOn(clock, bootStart + 30ms, {}, finished)));
    EXPECT_GE(clock.bootNow() - bootStart, 30ms);
    // The bound is 5 ms below the 30 ms slept because these are two separate clocks, read one
    // after the other.
    EXPECT_GE(clock.now() - start, 25ms) << "no suspend here, so monotonic time moved alike";
    EXPECT_LT(clock.now() - start, 5s);

    std::stop_source source;
    finished = false;
    auto task = sleepUntilOn(clock, clock.bootNow() + 60s, source.get_token(), finished);
    EXPECT_FALSE(finished);
    source.request_stop();
    EXPECT_FALSE(QCoro::waitFor(task));
    EXPECT_TRUE(finished);

    finished = false;
    EXPECT_TRUE(QCoro::waitFor(sleepUntilOn(clock, clock.bootNow() - 1s, {}, finished)));
}

TEST(NotificationCenter, ObserversGetTheirNamesOnTheirOwnThread)
{
    auto &center = platform::NotificationCenter::defaultCenter();
    QObject context;
    std::vector<QString> received;
    bool onMain = true;
    center.observe(QStringLiteral("QuillmotePersonalStateChanged"), &context, [&](const platform::Notification &n) {
        received.push_back(n.userInfo.value(QStringLiteral("reason")).toString());
        // Combined with the earlier value so that one delivery on a wrong thread is not hidden by
        // a later correct one.
        onMain = onMain && platform::isMainThread();
    });

    center.post(QStringLiteral("QuillmotePersonalStateChanged"), {{QStringLiteral("reason"), QStringLiteral("direct")}});
    // If this name reached the observer, its missing reason would add an empty string between
    // "direct" and "worker" and fail the comparison below.
    center.post(QStringLiteral("SomethingElse"));
    std::thread worker([&] {
        center.post(QStringLiteral("QuillmotePersonalStateChanged"), {{QStringLiteral("reason"), QStringLiteral("worker")}});
    });
    worker.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return received.size() == 2; }, 2000));
    EXPECT_EQ(received, (std::vector<QString>{QStringLiteral("direct"), QStringLiteral("worker")}));
    EXPECT_TRUE(onMain);
}

} // namespace
