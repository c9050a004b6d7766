/*
 * Drives SafariPageChannel through whole requests, with a hand-moved clock and a scripted browser.
 * A request sends one command to a page and stays open until a matching reply, the end of a
 * transfer, a broken transfer, a timeout or a cancellation finishes it. A transfer runs as begin,
 * then chunks that may come slightly out of order and are acknowledged one by one, then end. The
 * tests feed replies in through receive, read back what the page was sent, and use Outcome to
 * check that the caller is not resumed twice.
 */
#include "safari-extension/SafariPageChannel.h"

#include "SafariChannelTesting.h"

#include "platform/Clock.h"
#include "platform/Uuid.h"
#include "platform/safari/ScriptedSafari.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace channeltesting;
using safariextension::SafariPageChannel;
using Error = bridge::ChromeCaptureError;
using Page = platform::safari::Page;

// Opens a transfer by announcing its total size in bytes. The frame has no png, since the bytes
// arrive in chunks and a begin that brings its own is refused. count is optional so that a test
// can leave it out.
SafariScriptReply beginReply(const std::string &id, const std::string &document, std::optional<std::int64_t> count,
                             std::optional<int> encodeMs = std::nullopt)
{
    SafariScriptReply r = reply(id, document, "begin");
    r.frame = bridge::ChromeFrame{.width = 2, .height = 1, .title = "Clip", .url = "http://127.0.0.1/",
                                  .seconds = 1.5, .captureMethod = "direct", .timestampAccuracy = "frame"};
    r.count = count;
    r.encodeMs = encodeMs;
    return r;
}

SafariScriptReply chunkReply(const std::string &id, const std::string &document, std::optional<std::int64_t> index,
                             std::optional<std::string> text)
{
    SafariScriptReply r = reply(id, document, "chunk");
    r.index = index;
    r.text = std::move(text);
    return r;
}

// One request with the world it runs in. Members are built in the order written, so clock comes
// before the channel that is constructed with it, and browser before the window it opens.
struct RequestRun
{
    platform::ManualClock clock;
    DrainEvents drain;
    platform::safari::ScriptedBrowser browser;
    platform::safari::ScriptedBrowser::Opened opened = browser.openWindow(QUrl(QStringLiteral("http://127.0.0.1/")));
    std::unique_ptr<SafariPageChannel> channel = std::make_unique<SafariPageChannel>(clock);
    std::stop_source stop;
    // Declared before running, so it is destroyed after the task that writes to it.
    Outcome<SafariScriptReply> outcome;
    QCoro::Task<void> running;

    // A request still open ends with the channel, while its outcome is there.
    ~RequestRun() { channel.reset(); }

    Page page() const { return opened.pageHandle(); }

    // Sends the command and leaves the request open. The message is on the page by the time this
    // returns, so id can be read at once without running the event loop.
    void start(const std::string &command = "extract", std::optional<std::string> token = "V1",
               std::optional<std::string> handle = std::nullopt, const std::string &captureID = "C1")
    {
        running = record(channel->request(page(), "doc", command, captureID, std::move(token), std::move(handle),
                                          stop.get_token()),
                         outcome);
    }

    std::vector<nlohmann::json> sent(const std::string &command) const
    {
        std::vector<nlohmann::json> found;
        for (const auto &message : opened.tab->page->messages())
            if (message.userInfo.value("command", "") == command)
                found.push_back(message.userInfo);
        return found;
    }
    // The channel makes up the id, so it is read from the first message on the page. Call start
    // first; a later request on the same page does not change the result.
    std::string id() const { return opened.tab->page->messages().at(0).userInfo.at("id").get<std::string>(); }
    // Returns the indices in the order they were acknowledged, not sorted, so a test can see when
    // each went out. Every acknowledgement is also checked for the request's id and document.
    std::vector<std::int64_t> acks() const
    {
        std::vector<std::int64_t> indices;
        for (const auto &ack : sent("chunkAck")) {
            EXPECT_EQ(ack.at("id"), id());
            EXPECT_EQ(ack.at("document"), "doc");
            indices.push_back(ack.at("index").get<std::int64_t>());
        }
        return indices;
    }

    // Delivers a reply as coming from the request's own page. A finishing reply resumes the caller
    // before this returns, so tests can look at outcome straight away.
    void send(SafariScriptReply r) { channel->receive(std::move(r), page()); }
};

TEST(SafariRequest, SendsEachCommandWithTheKeysItCarries)
{
    struct Case
    {
        const char *command;
        std::optional<std::string> token;
        std::optional<std::string> handle;
    };
    const Case cases[] = {{"extract", "V1", std::nullopt}, {"hold", "V1", "H1"}, {"location", std::nullopt, std::nullopt}};
    for (const auto &c : cases) {
        RequestRun run;
        run.start(c.command, c.token, c.handle);
        // Compared as a whole object, so a key the case does not have must be missing from the
        // message: a token sent as null would fail the location case.
        nlohmann::json expected = {{"id", run.id()}, {"document", "doc"}, {"command", c.command}, {"captureID", "C1"}};
        if (c.token)
            expected["token"] = *c.token;
        if (c.handle)
            expected["handle"] = *c.handle;
        const auto &messages = run.opened.tab->page->messages();
        ASSERT_EQ(messages.size(), 1u) << c.command;
        EXPECT_EQ(messages[0].name, "quillmote-script");
        EXPECT_EQ(messages[0].userInfo, expected) << c.command;
        EXPECT_TRUE(platform::parseUuid(run.id()));
        EXPECT_EQ(run.channel->openRequests(), 1u);

        SafariScriptReply answer = reply(run.id(), "doc", "reply");
        answer.ok = true;
        answer.url = "http://127.0.0.1/page";
        run.send(answer);
        ASSERT_TRUE(run.outcome.value) << c.command;
        EXPECT_EQ(run.outcome.value->url, "http://127.0.0.1/page");
        EXPECT_EQ(run.outcome.value->ok, true);
        EXPECT_EQ(run.channel->openRequests(), 0u);
    }
}

TEST(SafariRequest, ReassemblesChunksInIndexOrderAndAcknowledgesEachAtOnce)
{
    RequestRun run;
    run.start();
    run.send(beginReply(run.id(), "doc", 8, 42));
    EXPECT_TRUE(run.acks().empty());
    // Chunk 1 comes first and has to be held until chunk 0 arrives, yet it is acknowledged at
    // once. An acknowledgement means received, not joined in order.
    run.send(chunkReply(run.id(), "doc", 1, "EFGH"));
    EXPECT_EQ(run.acks(), std::vector<std::int64_t>{1});
    run.send(chunkReply(run.id(), "doc", 0, "ABCD"));
    EXPECT_EQ(run.acks(), (std::vector<std::int64_t>{1, 0}));
    EXPECT_FALSE(run.outcome.done());

    SafariScriptReply end = reply(run.id(), "doc", "end");
    // This frame and encode time differ from those of the begin. The result keeps the begin's
    // values, title Clip and 42 ms, and takes png from the joined chunks, so the end message
    // cannot replace the image.
    end.frame = bridge::ChromeFrame{.png = "forged", .title = "Other"};
    end.encodeMs = 7;
    run.send(end);
    ASSERT_TRUE(run.outcome.value);
    const SafariScriptReply &result = *run.outcome.value;
    EXPECT_EQ(result.kind, "end");
    ASSERT_TRUE(result.frame);
    EXPECT_EQ(result.frame->png, "ABCDEFGH");
    EXPECT_EQ(result.frame->title, "Clip");
    EXPECT_EQ(result.frame->width, 2);
    EXPECT_EQ(result.frame->seconds, 1.5);
    EXPECT_EQ(result.encodeMs, 42);
    EXPECT_EQ(run.channel->openRequests(), 0u);
}

TEST(SafariRequest, KeepsUpToFourChunksOutstandingAcrossALongTransfer)
{
    // Each round the script sends the window's four chunks, last first.
    const auto piece = [](int index) { return std::string(index < 10 ? "chunk0" : "chunk") + std::to_string(index); };
    RequestRun run;
    run.start();
    // Twenty pieces such as chunk07 and chunk19, of 7 bytes each, make the 140 bytes announced
    // here.
    run.send(beginReply(run.id(), "doc", 20 * 7));
    std::string expected;
    // With base 0 the order is 3, 2, 1, 0. Index 3 is as far ahead as the window allows, and the
    // early chunks wait until 0 arrives. Then the four are joined, next becomes 4, and the
    // following round may start at index 7.
    for (int base = 0; base < 20; base += 4)
        for (int index = base + 3; index >= base; --index)
            run.send(chunkReply(run.id(), "doc", index, piece(index)));
    for (int index = 0; index < 20; ++index)
        expected += piece(index);
    EXPECT_EQ(run.acks().size(), 20u);
    run.send(reply(run.id(), "doc", "end"));
    ASSERT_TRUE(run.outcome.value);
    EXPECT_EQ(run.outcome.value->frame->png, expected);
    EXPECT_FALSE(run.outcome.value->encodeMs);
}

TEST(SafariRequest, EndsWithInvalidOnEveryBrokenTransfer)
{
    using Step = std::function<SafariScriptReply(const std::string &)>;
    // Steps are functions of the id because it exists only once the request has started, after the
    // table is built. The arguments are captured by value, as a step outlives this call.
    const auto begin = [](std::optional<std::int64_t> count) {
        return Step([count](const std::string &id) { return beginReply(id, "doc", count); });
    };
    const auto chunk = [](std::optional<std::int64_t> index, std::optional<std::string> text) {
        return Step([index, text](const std::string &id) { return chunkReply(id, "doc", index, text); });
    };
    const Step end = [](const std::string &id) { return reply(id, "doc", "end"); };
    // Exactly 524,288 bytes, the largest chunk accepted. The rows that use it announce 600,000
    // bytes, so the total cannot be what refuses the longer chunk.
    const std::string big(524288, 'A');
    struct Case
    {
        const char *name;
        std::vector<Step> steps;
        bool invalid; // otherwise the request is still open
    };
    // The window covers the next index to append and the three after it. With next at 0, index 3
    // waits and 4 is refused; after chunk 0, next is 1, so 4 is allowed and 5 refused. Sizes count
    // bytes: two accented letters of two bytes each fit a count of 4 but not 3. Too much data
    // fails at the chunk, 4 + 3 against 6, while a shortfall fails at the end message.
    const std::vector<Case> cases = {
        {"chunk of 524,288 bytes", {begin(600000), chunk(0, big)}, false},
        {"chunk of 524,289 bytes", {begin(600000), chunk(0, big + "A")}, true},
        {"multi-byte text within the count", {begin(4), chunk(0, "\u00e9\u00e9")}, false},
        {"multi-byte text counted in bytes", {begin(3), chunk(0, "\u00e9\u00e9")}, true},
        {"count 44,739,244", {begin(44739244)}, false},
        {"count 44,739,245", {begin(44739245)}, true},
        {"count 0", {begin(0)}, true},
        {"count absent", {begin(std::nullopt)}, true},
        {"begin without a frame",
         {[](const std::string &id) {
             SafariScriptReply r = beginReply(id, "doc", 4);
             r.frame.reset();
             return r;
         }},
         true},
        {"begin whose frame carries png",
         {[](const std::string &id) {
             SafariScriptReply r = beginReply(id, "doc", 4);
             r.frame->png = "QUJD";
             return r;
         }},
         true},
        {"second begin", {begin(4), begin(4)}, true},
        {"chunk before begin", {chunk(0, "AAAA")}, true},
        {"end before begin", {end}, true},
        {"index next+3 is buffered", {begin(100), chunk(3, "AAAA")}, false},
        {"index next+4", {begin(100), chunk(4, "AAAA")}, true},
        {"window moves with next", {begin(100), chunk(0, "AAAA"), chunk(4, "AAAA")}, false},
        {"beyond the moved window", {begin(100), chunk(0, "AAAA"), chunk(5, "AAAA")}, true},
        {"index below next", {begin(100), chunk(-1, "AAAA")}, true},
        {"repeated buffered index", {begin(100), chunk(2, "AAAA"), chunk(2, "AAAA")}, true},
        {"repeated appended index", {begin(100), chunk(0, "AAAA"), chunk(0, "AAAA")}, true},
        {"index absent", {begin(100), chunk(std::nullopt, "AAAA")}, true},
        {"text absent", {begin(100), chunk(0, std::nullopt)}, true},
        {"text empty", {begin(100), chunk(0, "")}, true},
        {"more bytes than announced", {begin(6), chunk(0, "AAAA"), chunk(1, "AAA")}, true},
        {"end with a chunk still missing", {begin(8), chunk(1, "AAAA"), end}, true},
        {"end before every byte", {begin(8), chunk(0, "AAAA"), end}, true},
    };
    for (const auto &c : cases) {
        RequestRun run;
        run.start();
        for (const auto &step : c.steps)
            run.send(step(run.id()));
        if (c.invalid) {
            EXPECT_EQ(run.outcome.code(), Error::invalid) << c.name;
            EXPECT_EQ(run.channel->openRequests(), 0u) << c.name;
        } else {
            EXPECT_FALSE(run.outcome.done()) << c.name;
            EXPECT_EQ(run.channel->openRequests(), 1u) << c.name;
        }
        EXPECT_LE(run.outcome.resumed, 1) << c.name;
        // The page is not told of a failure.
        EXPECT_TRUE(run.sent("clear").empty()) << c.name;
    }
}

TEST(SafariRequest, IgnoresRepliesThatAreNotItsOwn)
{
    RequestRun run;
    run.start();
    // A reply must match the request's page, document and id, and be of a kind the request takes.
    // One that does not is dropped and leaves the request open, instead of failing it as a broken
    // transfer.
    const auto other = run.browser.openWindow(QUrl(QStringLiteral("http://localhost/")));
    run.channel->receive(beginReply(run.id(), "doc", 4), other.pageHandle());      // other page
    run.send(beginReply(run.id(), "other-doc", 4));                                 // other document
    run.send(beginReply("not-an-open-id", "doc", 4));                               // unknown id
    run.send(reply(run.id(), "doc", "discovery"));                                  // other kind
    // From the request's own page this reply would finish it, so the page it arrives from is what
    // makes the difference.
    SafariScriptReply foreign = reply(run.id(), "doc", "reply");
    run.channel->receive(foreign, other.pageHandle());
    EXPECT_FALSE(run.outcome.done());
    EXPECT_EQ(run.channel->openRequests(), 1u);

    // Nothing above began a transfer, so this is the first begin.
    run.send(beginReply(run.id(), "doc", 4));
    run.send(chunkReply(run.id(), "doc", 0, "ABCD"));
    run.send(reply(run.id(), "doc", "end"));
    ASSERT_TRUE(run.outcome.value);
    EXPECT_EQ(run.outcome.value->frame->png, "ABCD");
}

TEST(SafariRequest, AReplyEndsAnExtractEvenAfterChunks)
{
    RequestRun run;
    run.start();
    run.send(beginReply(run.id(), "doc", 8));
    run.send(chunkReply(run.id(), "doc", 0, "ABCD"));
    SafariScriptReply failure = reply(run.id(), "doc", "reply");
    // The result is this reply as sent. The four bytes already received are dropped and do not
    // turn up as png.
    failure.frame = bridge::ChromeFrame{.error = "blocked"};
    run.send(failure);
    ASSERT_TRUE(run.outcome.value);
    EXPECT_EQ(run.outcome.value->kind, "reply");
    EXPECT_EQ(run.outcome.value->frame->error, "blocked");
    EXPECT_FALSE(run.outcome.value->frame->png);
}

TEST(SafariRequest, TimesOutEightSecondsAfterTheSend)
{
    RequestRun run;
    run.start();
    run.send(beginReply(run.id(), "doc", 8)); // a transfer that began does not stop the timer
    // Steps to one millisecond before the limit and then onto it, which pins the limit at exactly
    // 8,000 ms.
    run.clock.advance(7999ms);
    EXPECT_FALSE(run.outcome.done());
    run.clock.advance(1ms);
    EXPECT_EQ(run.outcome.code(), Error::timedOut);
    EXPECT_EQ(run.channel->openRequests(), 0u);
    run.send(reply(run.id(), "doc", "reply"));
    EXPECT_EQ(run.outcome.resumed, 1);
}

TEST(SafariRequest, AnAnswerBeforeTheTimerLeavesTheTimerNothingToDo)
{
    RequestRun run;
    run.start();
    run.send(reply(run.id(), "doc", "reply"));
    ASSERT_TRUE(run.outcome.value);
    run.clock.advance(8s);
    EXPECT_EQ(run.outcome.resumed, 1);
    EXPECT_FALSE(run.outcome.error);

    // The channel may go before the timers of its finished requests, and ends
    // the requests still open.
    RequestRun gone;
    gone.start();
    gone.send(reply(gone.id(), "doc", "reply"));
    Outcome<SafariScriptReply> open;
    auto openRun = record(gone.channel->request(gone.page(), "doc", "hold", "C1", "V1", "H1"), open);
    gone.channel.reset();
    EXPECT_TRUE(open.cancelled());
    // Lets queued work run before the clock moves, so the sleeps of both requests can end;
    // pendingSleeps then confirms that none is left.
    QCoreApplication::processEvents();
    gone.clock.advance(8s);
    EXPECT_EQ(gone.outcome.resumed, 1);
    EXPECT_EQ(open.resumed, 1);
    EXPECT_EQ(gone.clock.pendingSleeps(), 0);
}

TEST(SafariRequest, CancellationOfTheCallerEndsOnlyItsRequest)
{
    {
        // Already cancelled: nothing is stored or sent.
        RequestRun run;
        run.stop.request_stop();
        run.start();
        EXPECT_TRUE(run.outcome.cancelled());
        EXPECT_TRUE(run.opened.tab->page->messages().empty());
        EXPECT_EQ(run.channel->openRequests(), 0u);
    }
    {
        RequestRun run;
        run.start();
        Outcome<SafariScriptReply> other;
        // This request has the same page and capture but no link to stop, so it shows that a
        // cancellation ends one request and not the whole capture.
        auto otherRun = record(run.channel->request(run.page(), "doc", "location", "C1", std::nullopt, std::nullopt),
                               other);
        run.stop.request_stop();
        EXPECT_FALSE(run.outcome.done()); // it ends on the main thread's loop
        QCoreApplication::processEvents();
        EXPECT_TRUE(run.outcome.cancelled());
        EXPECT_EQ(run.channel->openRequests(), 1u);
        // id is still that of the cancelled request, the first message on the page, so this reply
        // comes too late and is ignored.
        run.send(reply(run.id(), "doc", "reply"));
        EXPECT_EQ(run.outcome.resumed, 1);
        run.clock.advance(8s);
        EXPECT_EQ(other.code(), Error::timedOut);
        EXPECT_EQ(run.outcome.resumed, 1);
    }
    {
        // Stopped from another thread: the wait still ends on the main thread.
        RequestRun run;
        run.start();
        // join makes sure request_stop has returned before the main thread goes on, and
        // processEvents then runs the ending that was queued for it.
        std::thread([&] { run.stop.request_stop(); }).join();
        QCoreApplication::processEvents();
        EXPECT_TRUE(run.outcome.cancelled());
        EXPECT_EQ(run.channel->openRequests(), 0u);
    }
}

TEST(SafariRequest, CleanupCancelsTheCapturesRequestsOnThePageAndTellsItsScripts)
{
    platform::ManualClock clock;
    DrainEvents drain;
    platform::safari::ScriptedBrowser browser;
    const auto first = browser.openWindow(QUrl(QStringLiteral("http://127.0.0.1/")));
    const auto second = browser.openWindow(QUrl(QStringLiteral("http://localhost/")));
    SafariPageChannel channel(clock);
    Outcome<SafariScriptReply> mine, mineElsewhere, otherCapture;
    // The three requests separate the two conditions of cleanup: page and capture both match, the
    // capture matches on another page, and the page matches with another capture.
    auto a = record(channel.request(first.pageHandle(), "doc", "extract", "C1", "V1", std::nullopt), mine);
    auto b = record(channel.request(second.pageHandle(), "doc", "extract", "C1", "V1", std::nullopt), mineElsewhere);
    auto c = record(channel.request(first.pageHandle(), "doc", "hold", "C2", "V1", "H2"), otherCapture);

    channel.cleanup(first.pageHandle(), "C1", std::nullopt);
    EXPECT_TRUE(mine.cancelled());
    EXPECT_FALSE(mineElsewhere.done());
    EXPECT_FALSE(otherCapture.done());
    EXPECT_EQ(channel.openRequests(), 2u);
    auto messages = first.tab->page->messages();
    ASSERT_EQ(messages.size(), 3u);
    const nlohmann::json clear = messages[2].userInfo;
    // The clear names no document, unlike a request's command. Its id cannot be known beforehand,
    // so it is compared with itself here and checked as a UUID on the next line.
    EXPECT_EQ(clear, (nlohmann::json{{"id", clear.at("id")}, {"command", "clear"}, {"captureID", "C1"}}));
    EXPECT_TRUE(platform::parseUuid(clear.at("id").get<std::string>()));
    EXPECT_EQ(second.tab->page->messages().size(), 1u);

    // A dropped screenshot offer: empty capture id and the offer's handle.
    channel.cleanup(first.pageHandle(), "", std::string("H2"));
    // The open hold carries the same handle H2 but belongs to capture C2, so it survives: requests
    // are matched by capture id, not by handle.
    EXPECT_FALSE(otherCapture.done());
    messages = first.tab->page->messages();
    ASSERT_EQ(messages.size(), 5u);
    // The clear and the release of one cleanup share an id, the clear goes first, and another
    // cleanup gets a new id.
    const std::string id = messages[3].userInfo.at("id").get<std::string>();
    EXPECT_EQ(messages[3].userInfo, (nlohmann::json{{"id", id}, {"command", "clear"}, {"captureID", ""}}));
    EXPECT_EQ(messages[4].userInfo,
              (nlohmann::json{{"id", id}, {"command", "release"}, {"captureID", ""}, {"handle", "H2"}}));
    EXPECT_NE(id, clear.at("id").get<std::string>());

    channel.cleanup(first.pageHandle(), "C2", std::nullopt);
    EXPECT_TRUE(otherCapture.cancelled());
    channel.cleanup(second.pageHandle(), "C1", std::nullopt);
    EXPECT_TRUE(mineElsewhere.cancelled());
    EXPECT_EQ(channel.openRequests(), 0u);
    // Reaches the time limit of the cancelled requests. Each of the three has ended once already,
    // so a sum of 3 means that no timer resumed one again.
    clock.advance(8s);
    EXPECT_EQ(mine.resumed + mineElsewhere.resumed + otherCapture.resumed, 3);
}

TEST(SafariRequest, APageThatAnswersWhileTheCommandIsSentIsHeard)
{
    RequestRun run;
    // Runs while the channel is still sending the command, so the answer arrives inside the call
    // to request. The request must therefore be stored before its command goes out, or the answer
    // would match nothing and be dropped.
    run.opened.tab->page->onMessage([&](const platform::safari::ScriptedPage::Message &message) {
        if (message.userInfo.at("command") != "location")
            return;
        SafariScriptReply answer = reply(message.userInfo.at("id").get<std::string>(), "doc", "reply");
        answer.url = "http://127.0.0.1/moved";
        run.send(answer);
    });
    run.start("location", std::nullopt);
    ASSERT_TRUE(run.outcome.value);
    EXPECT_EQ(run.outcome.value->url, "http://127.0.0.1/moved");
    EXPECT_EQ(run.channel->openRequests(), 0u);
}

} // namespace
