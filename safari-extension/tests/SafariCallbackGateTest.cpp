/*
 * Checks that a callback-style browser query, awaited through SafariAPI::value, resumes its caller
 * once: with an answer, a timeout or a cancellation. GateQuery starts a query on a manual clock
 * and keeps its completion handler; gateRecord awaits it and writes what happened into a
 * GateOutcome. Answers, stop requests and the timer take effect through the main thread, so a test
 * acts first, then runs the event loop, then looks. The last test sends a chain of scripted
 * browser queries down the same path.
 */
#include "safari-extension/SafariCallbackGate.h"

#include "bridge/CaptureError.h"
#include "platform/Clock.h"
#include "platform/safari/ScriptedSafari.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using safariextension::SafariCancelled;
namespace SafariAPI = safariextension::SafariAPI;

using Answer = std::function<void(std::optional<std::string>)>;

// What the awaiting coroutine saw. A count of 0 means that it still waits; 2 would mean that the
// gate resumed it twice.
struct GateOutcome
{
    int resumed = 0;
    // Two levels: the outer is empty until a value arrives, the inner is empty when the answer
    // itself was absent.
    std::optional<std::optional<std::string>> value;
    std::exception_ptr error;

    bool timedOut() const
    {
        return is<bridge::CaptureError>([](const auto &e) { return e.code() == bridge::ChromeCaptureError::timedOut; });
    }
    bool cancelled() const { return is<SafariCancelled>([](const auto &) { return true; }); }

    // Rethrows the stored exception to find its type; another type, or no exception, gives false
    // instead of escaping into the test.
    template<typename E, typename F>
    bool is(F check) const
    {
        if (!error)
            return false;
        try {
            std::rethrow_exception(error);
        } catch (const E &e) {
            return check(e);
        } catch (...) {
            return false;
        }
    }
};

// Holds the outcome by reference, so the outcome must outlive the coroutine. Exceptions are stored
// there because the tests never await the returned task.
QCoro::Task<void> gateRecord(QCoro::Task<std::optional<std::string>> task, GateOutcome &outcome)
{
    try {
        outcome.value = co_await std::move(task);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    // Reached after a value and after an exception alike, so each way of ending counts once.
    ++outcome.resumed;
}

// A query whose completion handler the test keeps, to answer it when, where
// and as often as it likes.
struct GateQuery
{
    platform::ManualClock clock;
    std::stop_source stop;
    Answer answer;
    int started = 0;
    GateOutcome outcome;
    QCoro::Task<void> running;

    void begin(std::function<void(const Answer &)> onStart = {})
    {
        // The starter captures this and the task writes to outcome, so a GateQuery has to stay in
        // place until its query has ended.
        running = gateRecord(SafariAPI::value<std::string>(
                                 3s,
                                 [this, onStart](Answer done) {
                                     ++started;
                                     answer = done;
                                     if (onStart)
                                         onStart(done);
                                 },
                                 stop.get_token(), clock),
                             outcome);
    }

    // Runs the main-thread tasks that the answers, stop requests and timer posted.
    static void drain()
    {
        // More than one pass, because a task run in one pass may post another.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    ~GateQuery()
    {
        // Work still posted has to run while the members that it writes to exist.
        drain();
        // The timeout task ended (fired or stopped): nothing is left sleeping.
        EXPECT_EQ(clock.pendingSleeps(), 0);
    }
};

TEST(SafariCallbackGate, AnAnswerThatNeverComesTimesOutOnceAfterTheTimeout)
{
    GateQuery query;
    query.begin();
    EXPECT_EQ(query.started, 1);
    // One millisecond short of the 3 s limit nothing may happen; the next millisecond completes
    // it.
    query.clock.advance(2999ms);
    query.drain();
    EXPECT_EQ(query.outcome.resumed, 0);
    query.clock.advance(1ms);
    query.drain();
    EXPECT_EQ(query.outcome.resumed, 1);
    EXPECT_TRUE(query.outcome.timedOut());

    query.answer("late");
    query.clock.advance(10s);
    query.drain();
    EXPECT_EQ(query.outcome.resumed, 1) << "a late answer changes nothing";
    EXPECT_FALSE(query.outcome.value);
}

TEST(SafariCallbackGate, TimeSpentSuspendedCountsAgainstTheTimeout)
{
    GateQuery query;
    query.begin();
    // Only suspended time passes here, with no advance, so a timer that left it out would still be
    // waiting.
    query.clock.suspend(3s);
    query.drain();
    EXPECT_TRUE(query.outcome.timedOut());
}

TEST(SafariCallbackGate, TheFirstOfSeveralAnswersWinsAndStopsTheTimer)
{
    GateQuery query;
    query.begin();
    // Both answers are given before the loop runs, so the second must lose although the caller has
    // not been resumed yet.
    query.answer("first");
    query.answer("second");
    EXPECT_EQ(query.outcome.resumed, 0) << "an answer only posts to the main thread";
    query.drain();
    EXPECT_EQ(query.outcome.resumed, 1);
    EXPECT_EQ(query.outcome.value, std::optional<std::string>("first"));
    EXPECT_EQ(query.clock.pendingSleeps(), 0) << "the timer was stopped";
    query.answer("third");
    query.clock.advance(5s);
    query.drain();
    EXPECT_EQ(query.outcome.resumed, 1);
    EXPECT_FALSE(query.outcome.error) << "no timeout after the answer";
}

TEST(SafariCallbackGate, AnAnswerGivenBeforeTheStarterReturnsIsDelivered)
{
    GateQuery query;
    // The handler runs inside the starter, while the query is still being issued; the value must
    // not get lost for coming that early.
    query.begin([](const Answer &done) { done("at once"); });
    query.drain();
    EXPECT_EQ(query.outcome.resumed, 1);
    EXPECT_EQ(query.outcome.value, std::optional<std::string>("at once"));
}

TEST(SafariCallbackGate, AnAbsentAnswerIsAResultAndAnswersMayComeFromAnyThread)
{
    GateQuery query;
    query.begin();
    std::thread other([&] { query.answer(std::nullopt); });
    // After the join the answer has been given, but its effect still needs the main thread's event
    // loop, hence the wait below.
    other.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return query.outcome.resumed == 1; }, 2000));
    // The outer optional is set and the inner one is not: absence arrived as a value, not as an
    // error.
    ASSERT_TRUE(query.outcome.value);
    EXPECT_FALSE(*query.outcome.value);
    EXPECT_FALSE(query.outcome.error);
}

TEST(SafariCallbackGate, AnAlreadyCancelledCallerIssuesNoQuery)
{
    GateQuery query;
    // The stop comes before the query exists, so the starter must not run at all, yet the caller
    // still has to be resumed.
    query.stop.request_stop();
    query.begin();
    query.drain();
    EXPECT_EQ(query.started, 0);
    EXPECT_EQ(query.outcome.resumed, 1);
    EXPECT_TRUE(query.outcome.cancelled());
}

TEST(SafariCallbackGate, CancellingTheWaitingCallerBeatsTheTimerAndLaterAnswers)
{
    GateQuery query;
    query.begin();
    query.clock.advance(1s);
    // Stop callbacks run on the thread that requests the stop, so this drives the cancellation
    // from off the main thread.
    std::thread other([&] { query.stop.request_stop(); });
    other.join();
    query.drain();
    EXPECT_EQ(query.outcome.resumed, 1);
    EXPECT_TRUE(query.outcome.cancelled());
    EXPECT_FALSE(query.outcome.timedOut());
    EXPECT_EQ(query.clock.pendingSleeps(), 0) << "the timeout task ended without effect";
    query.answer("late");
    query.clock.advance(5s);
    query.drain();
    EXPECT_EQ(query.outcome.resumed, 1);
    EXPECT_TRUE(query.outcome.cancelled());
}

TEST(SafariCallbackGate, WhicheverFinisherRunsFirstOnTheMainThreadDecides)
{
    // The answer was posted before the timer fired: it wins, though both are pending.
    GateQuery answered;
    answered.begin();
    answered.answer("just in time");
    answered.clock.advance(3s);
    answered.drain();
    EXPECT_EQ(answered.outcome.value, std::optional<std::string>("just in time"));

    // The timer fired first; the answer right after it is too late.
    GateQuery timed;
    timed.begin();
    timed.clock.advance(3s);
    timed.answer("too late");
    timed.drain();
    EXPECT_EQ(timed.outcome.resumed, 1);
    EXPECT_TRUE(timed.outcome.timedOut());
}

TEST(SafariCallbackGate, FinishOutsideTheWaitingStateChangesNothing)
{
    safariextension::SafariCallbackGate<int> gate;
    EXPECT_FALSE(gate.waiting());
    gate.finish(safariextension::SafariCallbackValue<int>{7}); // created: no caller to resume, no crash
    EXPECT_FALSE(gate.waiting());
}

TEST(SafariCallbackGate, AnExpiredTimerFinishesLaterThroughTheMainThreadNotWhileSuspending)
{
    platform::ManualClock clock;
    GateOutcome outcome;
    // The empty stop token can never be stopped, so only the timer and the answer compete here.
    auto running = gateRecord(SafariAPI::value<std::string>(
                                  0ms, [](Answer done) { done("too late"); }, {}, clock),
                              outcome);
    EXPECT_EQ(outcome.resumed, 0) << "even an expired timer only posts";
    GateQuery::drain();
    EXPECT_EQ(outcome.resumed, 1);
    EXPECT_TRUE(outcome.timedOut()) << "the timer was started, and posted, before the query was issued";
}

// The browser queries of a capture target, each through the gate, against the
// scripted browser. (Named starters and token: GCC 12 mishandles temporaries
// and braced lists inside co_await.)
QCoro::Task<std::optional<platform::safari::PageProperties>> gateTargetProperties(
    platform::safari::ScriptedBrowser &browser, platform::Clock &clock)
{
    using namespace platform::safari;
    const std::stop_token none;
    SafariAPI::Starter<Window> askWindow = [&browser](Completion<Window> done) {
        browser.getActiveWindow(std::move(done));
    };
    const auto window = co_await SafariAPI::value<Window>(3s, askWindow, none, clock);
    // An absent answer ends the chain with nothing; a timeout instead leaves as an exception from
    // the co_await.
    if (!window)
        co_return std::nullopt;
    const Window activeWindow = *window;
    // The starter owns a copy of the window, so it does not depend on the optional that delivered
    // it.
    SafariAPI::Starter<Tab> askTab = [activeWindow](Completion<Tab> done) {
        activeWindow.getActiveTab(std::move(done));
    };
    const auto tab = co_await SafariAPI::value<Tab>(3s, askTab, none, clock);
    if (!tab)
        co_return std::nullopt;
    const Tab activeTab = *tab;
    SafariAPI::Starter<Page> askPage = [activeTab](Completion<Page> done) { activeTab.getActivePage(std::move(done)); };
    const auto page = co_await SafariAPI::value<Page>(3s, askPage, none, clock);
    if (!page)
        co_return std::nullopt;
    const Page activePage = *page;
    SafariAPI::Starter<PageProperties> askProperties = [activePage](Completion<PageProperties> done) {
        activePage.getProperties(std::move(done));
    };
    auto properties = co_await SafariAPI::value<PageProperties>(3s, askProperties, none, clock);
    co_return properties;
}

TEST(SafariCallbackGate, BrowserQueriesAnsweredInEveryWayEndOnce)
{
    using platform::safari::ScriptedDelivery;
    struct Case
    {
        ScriptedDelivery delivery;
        bool timesOut;
    };
    const std::vector<Case> cases = {
        {ScriptedDelivery::immediately, false}, {ScriptedDelivery::later, false},
        {ScriptedDelivery::otherThread, false}, {ScriptedDelivery::twice, false},
        {ScriptedDelivery::never, true},        {ScriptedDelivery::held, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.delivery));
        platform::ManualClock clock;
        platform::safari::ScriptedBrowser browser;
        const auto opened = browser.openWindow(QUrl(QStringLiteral("https://example.com/watch")));
        // The first query is answered from another thread in each case; only the last query of the
        // chain varies.
        browser.activeWindow.setDelivery(ScriptedDelivery::otherThread);
        opened.tab->page->properties.setDelivery(c.delivery);

        int resumed = 0;
        std::optional<platform::safari::PageProperties> properties;
        bool timedOut = false;
        // The captures live in the closure, not in the coroutine's frame; the lambda is named so
        // that it lasts until the coroutine has ended.
        auto record = [&]() -> QCoro::Task<void> {
            try {
                properties = co_await gateTargetProperties(browser, clock);
            } catch (const bridge::CaptureError &error) {
                timedOut = error.code() == bridge::ChromeCaptureError::timedOut;
            }
            ++resumed;
        };
        auto running = record();
        if (c.timesOut) {
            // The clock may move only once the properties query is out; advancing earlier could
            // time out a query before it.
            ASSERT_TRUE(QTest::qWaitFor([&] { return opened.tab->page->properties.calls() == 1; }, 2000));
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents();
            EXPECT_EQ(resumed, 0);
            clock.advance(3s);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return resumed > 0; }, 2000));
        opened.tab->page->properties.release(); // a held answer, now too late
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        // A second or late answer has had its chance by now, and the count must still be 1.
        EXPECT_EQ(resumed, 1);
        EXPECT_EQ(timedOut, c.timesOut);
        if (!c.timesOut) {
            ASSERT_TRUE(properties);
            EXPECT_EQ(properties->url, QUrl(QStringLiteral("https://example.com/watch")));
        }
        EXPECT_EQ(clock.pendingSleeps(), 0);
    }
}

} // namespace
