/*
 * Checks how frame discovery on a page decides that it has heard from enough documents. The first
 * group of tests feeds started, finished and failed replies straight into a batch and looks at its
 * sets and at the reason it gives for not ending early. The second group runs a channel's
 * discover() against a scripted browser page: replies are scheduled by millisecond, a manual clock
 * moves in 10 ms steps, and the outcome, end time, sent commands and log lines are compared.
 * Scheduled replies need the id in the sent command, so a run has to be started before its script
 * is played.
 */
#include "safari-extension/SafariPageChannel.h"

#include "SafariChannelTesting.h"

#include "platform/Clock.h"
#include "platform/Uuid.h"
#include "platform/safari/ScriptedSafari.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <functional>
#include <map>

namespace {

using namespace std::chrono_literals;
using namespace channeltesting;
using safariextension::SafariDiscoveryBatch;
using safariextension::SafariPageChannel;
using Error = bridge::ChromeCaptureError;

// ---------------------------------------------------------------------------
// The batch on its own

const std::string discoveryID = "D";

// Feeds the replies in list order, and that order matters: a start that arrives after the same
// document's result is ignored, while the same start before it would set the topology.
SafariDiscoveryBatch discoveryBatchOf(const std::vector<SafariScriptReply> &replies)
{
    SafariDiscoveryBatch batch;
    for (const auto &r : replies)
        batch.receive(r);
    return batch;
}

// One row of the table below: the replies in order of arrival and the reason the batch should then
// give for not ending early.
struct BlockerCase
{
    const char *name;
    std::vector<SafariScriptReply> replies;
    // No value means that nothing stands in the way and the discovery may end at once.
    std::optional<std::string> blocker;
};

// The tree is complete when the started scans have finished and each child index announced by a
// known document is either filled by a document or listed as running no script. A frame path is
// the list of child indexes from the top, so {0, 1} is child 1 of the top's child 0, and the top
// itself has no path or an empty one.
TEST(SafariDiscoveryBatch, EarlyCompletionWaitsForTheWholeFrameTree)
{
    const std::string &d = discoveryID;
    // Worked example for the scriptless child that answers: the top announces 2 children and
    // excuses index 0, so {1} is still silent. Document "c" at {0} then announces a child of its
    // own, so {0, 0} is silent too. For the grandchild at {0, 1}, its parent announced 0 children,
    // so index 1 cannot exist and the path is unreachable. Child counts can only grow: a result
    // reporting 1 after a start with 0 opens a silent place, but one reporting 0 after 1 leaves
    // {0} valid.
    const std::vector<BlockerCase> cases = {
        {"nobody yet", {}, "scans-pending"},
        {"top scanning", {started(d, "t", true, std::nullopt, 0)}, "scans-pending"},
        {"top alone", {started(d, "t", true, std::nullopt, 0), discovered(d, "t")}, std::nullopt},
        {"top with an explicit empty path", {started(d, "t", true, std::vector<int>{}, 0), discovered(d, "t")},
         std::nullopt},
        {"failed scan counts as finished",
         {started(d, "t", true, std::nullopt, 0), reply(d, "t", "discoveryFailed")},
         std::nullopt},
        {"child heard from",
         {started(d, "t", true, std::nullopt, 1), discovered(d, "t"), started(d, "c", false, std::vector{0}, 0),
          discovered(d, "c")},
         std::nullopt},
        {"child silent", {started(d, "t", true, std::nullopt, 1), discovered(d, "t")}, "silent-frame"},
        {"silent child known to run no script",
         {started(d, "t", true, std::nullopt, 1, true, std::set{0}), discovered(d, "t")},
         std::nullopt},
        {"scriptless child that answers anyway must fit",
         {started(d, "t", true, std::nullopt, 2, true, std::set{0}), discovered(d, "t"),
          started(d, "c", false, std::vector{0}, 1), discovered(d, "c")},
         "silent-frame"},
        {"empty subframe needs no result but a place",
         {started(d, "t", true, std::nullopt, 1), discovered(d, "t"), started(d, "c", false, std::vector{0}, 0, false)},
         std::nullopt},
        {"empty subframe below a missing index",
         {started(d, "t", true, std::nullopt, 1), discovered(d, "t"), started(d, "e", false, std::vector{0}, 0, false),
          started(d, "x", false, std::vector{3}, 0, false)},
         "unreachable-path"},
        {"subframe without a path",
         {started(d, "t", true, std::nullopt, 1), discovered(d, "t"), started(d, "c", false, std::nullopt, 0),
          discovered(d, "c")},
         "missing-topology"},
        {"top that claims a path",
         {started(d, "t", true, std::vector{0}, 0), discovered(d, "t")},
         "missing-topology"},
        {"subframe that claims the top's place",
         {started(d, "t", true, std::nullopt, 0), discovered(d, "t"), started(d, "c", false, std::vector<int>{}, 0),
          discovered(d, "c")},
         "missing-topology"},
        {"result without an announcement",
         {started(d, "t", true, std::nullopt, 0), discovered(d, "t"), discovered(d, "c")},
         "missing-topology"},
        {"two documents at one path",
         {started(d, "t", true, std::nullopt, 1), discovered(d, "t"), started(d, "a", false, std::vector{0}, 0),
          discovered(d, "a"), started(d, "b", false, std::vector{0}, 0), discovered(d, "b")},
         "duplicate-path"},
        {"grandchild below an index beyond its parent's children",
         {started(d, "t", true, std::nullopt, 1), discovered(d, "t"), started(d, "c", false, std::vector{0}, 0),
          discovered(d, "c"), started(d, "g", false, std::vector{0, 1}, 0), discovered(d, "g")},
         "unreachable-path"},
        {"no top frame", {started(d, "c", false, std::vector{0}, 0), discovered(d, "c")}, "silent-frame"},
        {"more children found during the scan",
         {started(d, "t", true, std::nullopt, 0), discovered(d, "t", 1)},
         "silent-frame"},
        {"fewer children in the result change nothing",
         {started(d, "t", true, std::nullopt, 1, true, std::set{0}), discovered(d, "t", 0),
          started(d, "c", false, std::vector{0}, 0), discovered(d, "c")},
         std::nullopt},
        {"nested frames two deep",
         {started(d, "t", true, std::nullopt, 2), discovered(d, "t"), started(d, "a", false, std::vector{0}, 1),
          discovered(d, "a"), started(d, "b", false, std::vector{1}, 0), discovered(d, "b"),
          started(d, "g", false, std::vector{0, 0}, 0), discovered(d, "g")},
         std::nullopt},
    };
    // The case name is added to the failure message, since the rows share one assertion.
    for (const auto &c : cases)
        EXPECT_EQ(discoveryBatchOf(c.replies).earlyCompletionBlocker(), c.blocker) << c.name;
}

// Repeated or out-of-place replies must not disturb what is already recorded, because a document's
// replies may arrive more than once.
TEST(SafariDiscoveryBatch, KeepsResultsOnceAndIgnoresWhatItDoesNotTrack)
{
    const std::string &d = discoveryID;
    SafariDiscoveryBatch batch = discoveryBatchOf({
        started(d, "t", true, std::nullopt, 0),
        reply(d, "t", "begin"),
        discovered(d, "t"),
        discovered(d, "t"),                    // finished already
        started(d, "t", true, std::nullopt, 4), // finished already: topology stays
        started(d, "e", false, std::vector{0}, 0, false),
        discovered(d, "e"), // empty document: no result taken
        reply(d, "f", "discoveryFailed"),
    });
    // The one reply is the first result of "t". Its repeat, the result of the empty document "e"
    // and the failure of "f" add nothing here.
    EXPECT_EQ(batch.replies.size(), 1u);
    EXPECT_EQ(batch.topology.at("t").children, 0);
    // "f" never announced itself, yet its failure puts it in both sets. A final reply counts as a
    // start as well, so started and finished stay comparable.
    EXPECT_EQ(batch.started, (std::set<std::string>{"f", "t"}));
    EXPECT_EQ(batch.finished, (std::set<std::string>{"f", "t"}));
    EXPECT_EQ(batch.emptyDocuments, std::set<std::string>{"e"});

    // A document that already started cannot become empty.
    batch.receive(started(d, "s", true, std::nullopt, 0));
    // The second start says there is no video, which would make a new document empty. Here it only
    // replaces the path, and "s" still owes a result.
    batch.receive(started(d, "s", false, std::vector{1}, 0, false));
    EXPECT_TRUE(batch.started.contains("s"));
    EXPECT_FALSE(batch.emptyDocuments.contains("s"));
    EXPECT_EQ(batch.topology.at("s").path, std::vector{1});
}

// The limit counts started and empty documents together: 200 + 56 = 256, so "late" is the 257th
// and leaves no trace in the topology either. Being full blocks new documents only.
TEST(SafariDiscoveryBatch, FollowsAtMost256Documents)
{
    SafariDiscoveryBatch batch;
    for (int i = 0; i < 200; ++i)
        batch.receive(started(discoveryID, "s" + std::to_string(i), false, std::vector{i % 200}, 0));
    for (int i = 0; i < 56; ++i)
        batch.receive(started(discoveryID, "e" + std::to_string(i), false, std::vector{i}, 0, false));
    batch.receive(started(discoveryID, "late", true, std::nullopt, 0));
    EXPECT_EQ(batch.started.size() + batch.emptyDocuments.size(), 256u);
    EXPECT_FALSE(batch.started.contains("late"));
    EXPECT_FALSE(batch.topology.contains("late"));
    // Documents already followed still finish.
    batch.receive(discovered(discoveryID, "s0"));
    EXPECT_TRUE(batch.finished.contains("s0"));
}

// ---------------------------------------------------------------------------
// discover() against a scripted page, on a manual clock

using Maker = std::function<SafariScriptReply(const std::string &id)>;

// One discovery with all it needs. Members are destroyed in reverse order, so the clock outlives
// the channel built on it, and the outcome outlives the task handle whose coroutine writes into it
// by reference.
struct DiscoveryRun
{
    platform::ManualClock clock;
    platform::safari::ScriptedBrowser browser;
    platform::safari::ScriptedBrowser::Opened opened = browser.openWindow(QUrl(QStringLiteral("http://127.0.0.1/")));
    SafariPageChannel channel{clock};
    std::stop_source stop;
    Outcome<std::vector<SafariScriptReply>> outcome;
    QCoro::Task<void> running;
    // Replies by due time. A multimap keeps entries with equal keys in insertion order, so a start
    // and a result both scheduled at 0 arrive in the order the test lists them. Entries are makers
    // because the id is unknown until the command is sent.
    std::multimap<int, Maker> script;
    // Milliseconds moved by runUntil. It matches the clock only as long as a test doesn't advance
    // the clock itself.
    int now = 0;

    void at(int ms, Maker make) { script.emplace(ms, std::move(make)); }

    // The first command goes out during this call, before the clock moves, so id() can be used
    // right after it.
    void start(std::optional<std::string> handle = std::nullopt)
    {
        running = record(channel.discover(opened.pageHandle(), "C1", std::move(handle), stop.get_token()), outcome);
    }

    // Everything sent to this page, in order and across discoveries, including resends.
    std::vector<nlohmann::json> sent() const
    {
        std::vector<nlohmann::json> all;
        for (const auto &message : opened.tab->page->messages()) {
            EXPECT_EQ(message.name, "quillmote-script");
            all.push_back(message.userInfo);
        }
        return all;
    }
    // The id of the first command, so scripted replies always belong to the first discovery of the
    // run. Throws if nothing has been sent yet.
    std::string id() const { return sent().at(0).at("id").get<std::string>(); }

    // Replies scheduled at T reach the channel at T and are seen by its next check.
    void runUntil(int limitMs, std::function<void()> atEachStep = {})
    {
        // Each step delivers what is due, calls the hook, tests for the end and only then moves
        // the clock. A reply due at 20 is therefore noticed at 30, and the end times expected
        // below include that extra 10 ms.
        for (;;) {
            for (auto due = script.begin(); due != script.end() && due->first <= now; due = script.erase(due))
                channel.receive(due->second(id()), opened.pageHandle());
            if (atEachStep)
                atEachStep();
            // At the limit it returns with the operation still pending, so callers have to check
            // the outcome themselves.
            if (outcome.done() || now >= limitMs)
                return;
            clock.advance(10ms);
            now += 10;
        }
    }
};

// Keeps the timing category only. The channel also logs under other categories, which tests of the
// whole log compare separately.
QStringList discoveryTimingLines(const ChannelLog &log)
{
    return log.lines().filter(QStringLiteral("com.quillmote.ui-preview.SafariExtension.capture-timing: "));
}

TEST(SafariDiscovery, SendsTheCommandAndEndsEarlyWhenTheWholeTreeHasReported)
{
    // Created before the discovery starts, so that none of its lines are missed.
    ChannelLog log;
    DiscoveryRun run;
    run.at(0, [](const std::string &id) { return started(id, "top", true, std::nullopt, 1); });
    run.at(0, [](const std::string &id) { return started(id, "child", false, std::vector{0}, 0); });
    run.at(10, [](const std::string &id) { return discovered(id, "child"); });
    run.at(20, [](const std::string &id) { return discovered(id, "top"); });
    run.start(std::string("H7"));
    run.runUntil(3000);

    ASSERT_TRUE(run.outcome.done());
    ASSERT_TRUE(run.outcome.value);
    ASSERT_EQ(run.outcome.value->size(), 2u);
    // Results come in order of arrival, not in tree order: the child finished at 10 and the top at
    // 20.
    EXPECT_EQ((*run.outcome.value)[0].document, "child");
    EXPECT_EQ((*run.outcome.value)[1].document, "top");
    // The last result arrives at 20 and the next check is at 30.
    EXPECT_EQ(run.now, 30);
    EXPECT_EQ(run.channel.openDiscoveries(), 0u);

    const auto sent = run.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (nlohmann::json{{"id", run.id()}, {"command", "discover"}, {"captureID", "C1"}, {"handle", "H7"}}));
    EXPECT_TRUE(platform::parseUuid(run.id()));
    EXPECT_EQ(discoveryTimingLines(log),
              QStringList{QStringLiteral("com.quillmote.ui-preview.SafariExtension.capture-timing: Discovery finished: "
                                         "early=true ms=30 documents=2 sends=1 blocker=none")});
}

// In both cases the top is done at 0 and child 0 stays silent. If the top lists it as scriptless,
// the first check at 10 ends the discovery. Otherwise the silent frame bars the early end until
// 700, when finished scans are enough and the top's result is returned alone.
TEST(SafariDiscovery, AnIncompleteTreeSettlesForFinishedScansAfterTheEarlyWindow)
{
    struct Case
    {
        const char *name;
        std::optional<std::set<int>> scriptless;
        int endsAt;
        const char *line;
    };
    const Case cases[] = {
        {"child known to run no script", std::set{0}, 10, "early=true ms=10 documents=1 sends=1 blocker=none"},
        {"child that should answer", std::nullopt, 700, "early=false ms=700 documents=1 sends=1 blocker=silent-frame"},
    };
    for (const auto &c : cases) {
        ChannelLog log;
        DiscoveryRun run;
        run.at(0, [&](const std::string &id) { return started(id, "top", true, std::nullopt, 1, true, c.scriptless); });
        run.at(0, [](const std::string &id) { return discovered(id, "top"); });
        run.start();
        run.runUntil(3000);
        ASSERT_TRUE(run.outcome.value) << c.name;
        EXPECT_EQ(run.outcome.value->size(), 1u) << c.name;
        EXPECT_EQ(run.now, c.endsAt) << c.name;
        EXPECT_EQ(discoveryTimingLines(log),
                  QStringList{QStringLiteral("com.quillmote.ui-preview.SafariExtension.capture-timing: Discovery finished: ")
                              + QLatin1String(c.line)})
            << c.name;
    }
}

// The checks after 700 fall at 750, 800 and 850, so a result arriving at 820 is seen at 850. The
// path {3} doesn't fit a top with 1 child, but that bars only the early end: the result is still
// returned.
TEST(SafariDiscovery, AfterTheEarlyWindowItWaitsForStartedScansInFiftyMillisecondSteps)
{
    DiscoveryRun run;
    run.at(0, [](const std::string &id) { return started(id, "top", true, std::nullopt, 1); });
    run.at(0, [](const std::string &id) { return discovered(id, "top"); });
    // A frame that starts late and finishes between two checks of phase 3.
    run.at(650, [](const std::string &id) { return started(id, "slow", false, std::vector{3}, 0); });
    run.at(820, [](const std::string &id) { return discovered(id, "slow"); });
    run.start();
    run.runUntil(3000);
    ASSERT_TRUE(run.outcome.value);
    EXPECT_EQ(run.outcome.value->size(), 2u);
    EXPECT_EQ(run.now, 850);
}

TEST(SafariDiscovery, FailsWhenNobodyAnswersOrNothingCameBack)
{
    {
        // No listening script: resent every 250 ms up to just under 2.5 s.
        ChannelLog log;
        DiscoveryRun run;
        run.start();
        run.runUntil(5000);
        EXPECT_EQ(run.outcome.code(), Error::permission);
        EXPECT_EQ(run.now, 2500);
        const auto sent = run.sent();
        // Sends at 0, 250 and so on up to 2250 make 10; at 2500 the discovery gives up instead of
        // sending again.
        EXPECT_EQ(sent.size(), 10u);
        // Resends repeat the same id, so an answer to any copy belongs to this discovery.
        for (const auto &message : sent)
            EXPECT_EQ(message, sent[0]);
        EXPECT_EQ(discoveryTimingLines(log),
                  QStringList{QStringLiteral("com.quillmote.ui-preview.SafariExtension.capture-timing: Discovery "
                                             "finished: early=false ms=2500 documents=0 sends=10 blocker=scans-pending")});
        EXPECT_EQ(run.channel.openDiscoveries(), 0u);
    }
    {
        // Every scan failed.
        DiscoveryRun run;
        run.at(0, [](const std::string &id) { return started(id, "top", true, std::nullopt, 0); });
        run.at(0, [](const std::string &id) { return reply(id, "top", "discoveryFailed"); });
        run.start();
        run.runUntil(5000);
        EXPECT_EQ(run.outcome.code(), Error::permission);
        // A failed scan counts as finished, so the tree is complete at the first check, but there
        // is no result to return and the outcome is an error.
        EXPECT_EQ(run.now, 10);
    }
    {
        // A late first answer stops the resends.
        DiscoveryRun run;
        run.at(1000, [](const std::string &id) { return started(id, "top", true, std::nullopt, 0); });
        run.at(1000, [](const std::string &id) { return discovered(id, "top"); });
        run.start();
        run.runUntil(5000);
        ASSERT_TRUE(run.outcome.value);
        EXPECT_EQ(run.now, 1010);
        // Moving the clock to 1000 fires the fifth send before runUntil delivers the answer due at
        // 1000.
        EXPECT_EQ(run.sent().size(), 5u); // 0, 250, 500, 750, 1000
    }
}

// A started scan that never finishes fails the whole discovery, even though the top's result is
// there. The error differs from the one for a page where nobody answers.
TEST(SafariDiscovery, AScanThatNeverEndsTimesOutAfterPhaseThree)
{
    ChannelLog log;
    DiscoveryRun run;
    run.at(0, [](const std::string &id) { return started(id, "top", true, std::nullopt, 1); });
    run.at(0, [](const std::string &id) { return discovered(id, "top"); });
    run.at(0, [](const std::string &id) { return started(id, "stuck", false, std::vector{0}, 0); });
    run.start();
    run.runUntil(5000);
    EXPECT_EQ(run.outcome.code(), Error::timedOut);
    // After the 700 ms window come 36 checks of 50 ms, which ends at 2500, the same moment as the
    // run without any answer.
    EXPECT_EQ(run.now, 700 + 36 * 50);
    // Compares the whole log, so the order of the two lines counts and no further line may appear.
    EXPECT_EQ(log.lines(),
              (QStringList{QStringLiteral("com.quillmote.ui-preview.SafariExtension.capture-channel: Discovery timed out: "
                                          "started=2 finished=1 replies=1"),
                           QStringLiteral("com.quillmote.ui-preview.SafariExtension.capture-timing: Discovery finished: "
                                          "early=false ms=2500 documents=2 sends=1 blocker=scans-pending")}));
    EXPECT_EQ(run.channel.openDiscoveries(), 0u);
}

TEST(SafariDiscovery, TakesRepliesOnlyFromItsOwnPageAndForgetsItsIdWhenDone)
{
    DiscoveryRun run;
    const auto other = run.browser.openWindow(QUrl(QStringLiteral("http://localhost/")));
    run.start();
    // The id is right but the page is not. Had these two replies been taken, the discovery would
    // have ended at 10 instead of 110.
    run.channel.receive(started(run.id(), "top", true, std::nullopt, 0), other.pageHandle());
    run.channel.receive(discovered(run.id(), "top"), other.pageHandle());
    run.at(100, [](const std::string &id) { return started(id, "top", true, std::nullopt, 0); });
    run.at(100, [](const std::string &id) { return discovered(id, "top"); });
    run.runUntil(5000);
    ASSERT_TRUE(run.outcome.value);
    EXPECT_EQ(run.now, 110);
    // A late reply under the old id changes nothing and is dropped.
    run.channel.receive(discovered(run.id(), "late"), run.opened.pageHandle());
    EXPECT_EQ(run.channel.openDiscoveries(), 0u);
    EXPECT_EQ(run.channel.openRequests(), 0u);
}

// The "stuck" frame keeps the discovery waiting at both moments: 300 lies inside the 700 ms window
// and 900 in the 50 ms checks after it. Only the later cancellation leaves a timing line.
TEST(SafariDiscovery, CancellationEndsTheWaitAndRemovesTheEntry)
{
    struct Case
    {
        const char *name;
        int cancelAt;
        bool logsFinish;
    };
    const Case cases[] = {{"during phase one", 300, false}, {"during phase three", 900, true}};
    for (const auto &c : cases) {
        ChannelLog log;
        DiscoveryRun run;
        run.at(0, [](const std::string &id) { return started(id, "top", true, std::nullopt, 1); });
        run.at(0, [](const std::string &id) { return discovered(id, "top"); });
        run.at(0, [](const std::string &id) { return started(id, "stuck", false, std::vector{0}, 0); });
        run.start();
        run.runUntil(5000, [&] {
            // Time moves in steps of 10, so cancelAt has to be a multiple of 10 to be met. Running
            // the posted events here lets the cancelled wait end before this step's check, so that
            // now still equals cancelAt.
            if (run.now == c.cancelAt) {
                run.stop.request_stop();
                QCoreApplication::processEvents();
            }
        });
        EXPECT_TRUE(run.outcome.cancelled()) << c.name;
        // The stop and the pending timer must not both resume the operation.
        EXPECT_EQ(run.outcome.resumed, 1) << c.name;
        EXPECT_EQ(run.now, c.cancelAt) << c.name;
        EXPECT_EQ(run.channel.openDiscoveries(), 0u) << c.name;
        EXPECT_EQ(discoveryTimingLines(log).size(), c.logsFinish ? 1 : 0) << c.name;
    }
}

// Two discoveries on one page differ only by id, so each reply has to find its own.
TEST(SafariDiscovery, SeveralDiscoveriesRunApartUnderTheirOwnIds)
{
    DiscoveryRun run;
    run.start();
    Outcome<std::vector<SafariScriptReply>> second;
    auto secondRun = record(run.channel.discover(run.opened.pageHandle(), "C2", std::nullopt), second);
    EXPECT_EQ(run.channel.openDiscoveries(), 2u);
    const auto sent = run.sent();
    ASSERT_EQ(sent.size(), 2u);
    const std::string secondID = sent[1].at("id").get<std::string>();
    EXPECT_NE(secondID, run.id());
    // Without a handle the key is left out, not sent as null.
    EXPECT_FALSE(sent[1].contains("handle"));

    run.channel.receive(started(secondID, "top", true, std::nullopt, 0), run.opened.pageHandle());
    run.channel.receive(discovered(secondID, "top"), run.opened.pageHandle());
    // Moves the clock directly, so run.now lags 10 ms behind from here on and no end time is
    // checked below.
    run.clock.advance(10ms);
    EXPECT_TRUE(second.value);
    EXPECT_FALSE(run.outcome.done());
    EXPECT_EQ(run.channel.openDiscoveries(), 1u);
    // The first discovery goes on and fails as unanswered, which shows that the second one's
    // replies were not counted for it.
    run.runUntil(5000);
    EXPECT_EQ(run.outcome.code(), Error::permission);
}

} // namespace
