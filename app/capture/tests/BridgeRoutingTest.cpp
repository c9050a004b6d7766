/*
 * Tests how the capture bridge chooses the browser peer, window and tab for a capture, and how
 * captures, saves, screenshot fallbacks and settings requests end. The tests play the extension:
 * greet yields a connected Host, capture starts a run, answerProbe replies to the focus query and
 * deliverWhole sends the frame. Bridge state is read and changed inside runAndWait. Deadlines are
 * reached by moving the fixture's timers, and flush or eventually lets messages in transit be
 * handled before a check reads their effect.
 */
#include "app/capture/tests/BridgeTestFixture.h"

#include "app/capture/BridgeTimers.h"
#include "bridge/CaptureError.h"

#include <QBuffer>
#include <QImage>

#include <sys/socket.h>

#include <condition_variable>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace capturetest;

// Well-formed UUID text. Tests that need a malformed handle or request id use "not-a-uuid" instead
// and expect it to have no effect.
constexpr const char *triggerID = "11111111-2222-4333-8444-555555555555";
constexpr const char *handleID = "99999999-8888-4777-8666-555555555555";

// --- routing table ---

struct Reply
{
    bool focused;
    // A focused reply without a window is no target: FocusedReplyWithoutWindow gives tab 5 and
    // still expects targetUnavailable.
    std::optional<std::int64_t> window;
    std::optional<std::int64_t> tab;
};

struct PeerSetup
{
    std::vector<std::string> capabilities;
    std::optional<Reply> reply; // none: never answers
};

// One row of the table: the situation before the capture and the outcome it must have.
struct RoutingCase
{
    // Becomes part of the GoogleTest name, so it has to be unique and free of spaces and
    // punctuation.
    const char *name;
    std::string mode;
    // The application in front when the capture starts, which may differ from the one in front
    // when rememberedWindow was reported.
    std::optional<std::string> front;
    // Chrome was in front earlier and the first peer reported this window.
    std::optional<std::int64_t> rememberedWindow;
    // In greeting order, so the index in expected points into this list. There can be at most
    // three, as the test has three profiles, and there must be one when rememberedWindow is set.
    std::vector<PeerSetup> peers;
    // True where routing has to ask for the focus. Combined with a silent peer it makes the test
    // step over the probe deadline; where it is false, the failure has to come without time
    // moving.
    bool probes;
    // The peer index, window and tab the request goes to, or the failure.
    std::variant<std::tuple<int, std::optional<std::int64_t>, std::optional<std::int64_t>>, ChromeCaptureError> expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of the bytes of the struct.
void PrintTo(const RoutingCase &c, std::ostream *out)
{
    *out << c.name;
}

// Joins the bridge fixture with GoogleTest's parameter interface, so each row runs in a fixture
// object of its own.
class RoutingTable : public RoutingFixture, public ::testing::WithParamInterface<RoutingCase>
{
};

// Builds the situation in order: peers connect, a window may be remembered, then the front
// application and the mode are set. The capture starts, the probes are answered, and the row ends
// in either an error or a request to one peer. The closing checks apply to both outcomes.
TEST_P(RoutingTable, ChoosesThePeerWindowAndTab)
{
    const RoutingCase &c = GetParam();
    const char *profiles[] = {profileA, profileB, profileC};
    std::vector<Host> hosts;
    for (std::size_t i = 0; i < c.peers.size(); ++i)
        hosts.push_back(greet(profiles[i], c.peers[i].capabilities));
    // Plants the last target: Chrome comes to the front, then the first peer reports itself
    // focused in that window. The report travels over the connection, so the test waits until the
    // bridge has it; otherwise the capture could start with nothing remembered.
    if (c.rememberedWindow) {
        bridge().runAndWait([&] { bridge().applicationActivatedNow(std::string(chromeApp)); });
        // Reports are ordered by revision and an older one is dropped, so this one starts at 0 to
        // stay behind the probe reply.
        hosts[0].send(BridgeMessage{.type = "focus", .windowID = c.rememberedWindow, .tabID = 1, .focused = true,
                                    .focusRevision = 0});
        flush();
        ASSERT_TRUE(eventually([&] { return bridge().runAndWait([&] { return bridge().lastTargetNow("chrome").has_value(); }); }));
    }
    setFront(c.front);
    bridge().runAndWait([&] { bridge().setRoutingModeNow(c.mode); });

    const auto run = capture();
    bool anySilent = false;
    for (std::size_t i = 0; i < c.peers.size(); ++i) {
        if (c.peers[i].reply)
            answerProbe(hosts[i], c.peers[i].reply->focused, c.peers[i].reply->window, c.peers[i].reply->tab);
        else
            anySilent = true;
    }
    // A silent peer holds the decision back until the probe deadline. In OneOfTwoNeverAnswers peer
    // 0 has already said that it is focused in window 3, yet the run may not end before the 1200
    // ms step, and then it fails instead of settling for peer 0.
    if (anySilent && c.probes) {
        // Without the flush the next check could pass merely because the replies had not been
        // handled yet.
        flush();
        EXPECT_FALSE(run.ended()) << "the probe waits for the silent peer";
        advance(1200ms);
    }

    if (const auto *error = std::get_if<ChromeCaptureError>(&c.expected)) {
        EXPECT_EQ(run.error(), *error);
    } else {
        // The first alternative is the target: std::tuple(1, 8, 80) means that hosts[1] must
        // receive the request, with window 8 and tab 80.
        const auto &[index, window, tab] = std::get<0>(c.expected);
        const auto request = hosts[std::size_t(index)].next("capture");
        EXPECT_EQ(request.windowID, window);
        EXPECT_EQ(request.tabID, tab);
        // The request asks for a whole frame although the row lists focus-v1 alone. A peer that
        // also greets with capture-diagnostics-v1 gets that name in the request too, as the
        // blocked capture test shows.
        EXPECT_EQ(request.capabilities, std::vector<std::string>{"capture-whole-v1"});
        EXPECT_FALSE(run.ended());
        deliverWhole(hosts[std::size_t(index)], *request.id);
        const auto frame = run.frame();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->resolvedBrowser, "chrome");
    }
    // Failed rows must be as tidy as successful ones: a routing or pending capture left behind
    // would make the next capture busy.
    flush();
    EXPECT_FALSE(bridge().runAndWait([&] { return bridge().resolvingNow() || bridge().hasPendingCaptureNow(); }));
    EXPECT_EQ(bridge().runAndWait([&] { return bridge().openProbesNow(); }), 0u);
}

// Marks a peer that can be asked for its focus. APeerWithoutFocusSupport puts a peer with an empty
// list beside one of these, and the whole capture fails with routingUpdateRequired.
const std::vector<std::string> focusing = {"focus-v1"};

// Two rules decide the rows that probe. With Chrome in front, exactly one peer must answer focused
// and name a window; two or none give targetUnavailable. With Chrome behind, the reply must name
// the remembered window and its current tab is taken: 12 remembered and a reply of window 12, tab
// 121 give tab 121, not the tab 1 reported earlier, while a reply of window 13 fails. The
// automatic mode follows the second rule when another application is in front but Chrome was there
// before.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoutingTable,
    ::testing::Values(
        RoutingCase{"ChromeInFrontOneFocusedPeer", "automatic", chromeApp, {}, {{focusing, Reply{true, 7, 70}}}, true,
                    std::tuple(0, 7, 70)},
        RoutingCase{"ChromeInFrontOnlyTheFocusedOfTwo", "automatic", chromeApp, {},
                    {{focusing, Reply{false, 3, 30}}, {focusing, Reply{true, 8, 80}}}, true, std::tuple(1, 8, 80)},
        RoutingCase{"ChromeInFrontBothFocused", "automatic", chromeApp, {},
                    {{focusing, Reply{true, 3, 30}}, {focusing, Reply{true, 8, 80}}}, true,
                    ChromeCaptureError::targetUnavailable},
        RoutingCase{"ChromeInFrontNeitherFocused", "automatic", chromeApp, {},
                    {{focusing, Reply{false, 3, 30}}, {focusing, Reply{false, 8, 80}}}, true,
                    ChromeCaptureError::targetUnavailable},
        RoutingCase{"FocusedReplyWithoutWindow", "automatic", chromeApp, {}, {{focusing, Reply{true, {}, 5}}}, true,
                    ChromeCaptureError::targetUnavailable},
        RoutingCase{"OneOfTwoNeverAnswers", "automatic", chromeApp, {},
                    {{focusing, Reply{true, 3, 30}}, {focusing, std::nullopt}}, true, ChromeCaptureError::targetUnavailable},
        RoutingCase{"NoBrowserInFrontAndNoneBefore", "automatic", otherApp, {}, {{focusing, std::nullopt}}, false,
                    ChromeCaptureError::targetUnavailable},
        RoutingCase{"SafariChosenWithoutSafariPeers", "safari", chromeApp, {}, {{focusing, std::nullopt}}, false,
                    ChromeCaptureError::disconnected},
        RoutingCase{"ChromeChosenWithoutPeers", "chrome", chromeApp, {}, {}, false, ChromeCaptureError::disconnected},
        RoutingCase{"APeerWithoutFocusSupport", "automatic", chromeApp, {},
                    {{focusing, std::nullopt}, {{}, std::nullopt}}, false, ChromeCaptureError::routingUpdateRequired},
        RoutingCase{"ChromeBehindUsesTheRememberedWindow", "chrome", otherApp, 12,
                    {{focusing, Reply{false, 12, 121}}}, true, std::tuple(0, 12, 121)},
        RoutingCase{"ChromeBehindAfterTheAutomaticFallBackToTheLastBrowser", "automatic", otherApp, 12,
                    {{focusing, Reply{false, 12, 122}}}, true, std::tuple(0, 12, 122)},
        RoutingCase{"ChromeBehindWithAnotherWindowNow", "chrome", otherApp, 12, {{focusing, Reply{false, 13, 130}}}, true,
                    ChromeCaptureError::targetUnavailable},
        RoutingCase{"ChromeBehindWithNothingRemembered", "chrome", otherApp, {}, {{focusing, Reply{true, 4, 40}}}, true,
                    ChromeCaptureError::targetUnavailable}),
    [](const ::testing::TestParamInfo<RoutingCase> &info) { return std::string(info.param.name); });

// --- captures in flight ---

TEST_F(RoutingFixture, ASecondCaptureIsBusyAndTheFirstGoesOn)
{
    // Covers both phases that occupy the bridge, the focus probe and the wait for the frame. A
    // refused capture must leave the pending one untouched, which the frame reaching the first run
    // proves.
    auto host = greet(profileA);
    setFront(std::string(chromeApp));
    const auto first = capture();
    const auto second = capture();
    EXPECT_EQ(second.error(), ChromeCaptureError::busy) << "while routing";
    answerProbe(host, true, 1, 2);
    const auto request = host.next("capture");
    const auto third = capture();
    EXPECT_EQ(third.error(), ChromeCaptureError::busy) << "while the frame is awaited";
    deliverWhole(host, *request.id);
    EXPECT_TRUE(first.frame());
}

TEST_F(RoutingFixture, ChunkedFramesAreAcknowledgedAndDecodedOnce)
{
    // Walks through a transfer in pieces: begin announces length and size, each chunk is
    // acknowledged under its index, and end completes the frame.
    auto host = greet(profileA);
    setFront(std::string(chromeApp));
    const auto run = capture();
    answerProbe(host, true, 1, 2);
    const auto id = *host.next("capture").id;
    const QByteArray encoded = png(640, 360).toBase64();
    // The length of base64 text is a multiple of four, but its half can fall inside a group of
    // four characters, as 12 gives 6. A chunk therefore need not be decodable on its own.
    const qsizetype half = encoded.size() / 2;
    // The count is the length of the base64 text, not of the PNG bytes it stands for.
    host.send(BridgeMessage{.type = "begin", .id = id, .count = encoded.size(),
                            .frame = ChromeFrame{.width = 640, .height = 360}});
    host.send(BridgeMessage{.type = "chunk", .id = id, .index = 0, .text = encoded.left(half).toStdString()});
    // The second chunk is sent after this acknowledgement has come back; indexes count from 0.
    EXPECT_EQ(host.next("chunkAck").index, 0);
    host.send(BridgeMessage{.type = "chunk", .id = id, .index = 1, .text = encoded.mid(half).toStdString()});
    const auto ack = host.next("chunkAck");
    EXPECT_EQ(ack.id, id);
    EXPECT_EQ(ack.index, 1);
    host.send(BridgeMessage{.type = "end", .id = id});
    const auto frame = run.frame();
    ASSERT_TRUE(frame);
    // Compares bytes rather than pixels, so the bridge has to hand on the PNG exactly as it was
    // sent.
    EXPECT_EQ(frame->pngData, QByteArray::fromBase64(encoded));
    ASSERT_TRUE(frame->diagnostics);
    // The host sent no captureProgress, so this stage has to come from the bridge's own handling
    // of the frame messages.
    EXPECT_EQ(frame->diagnostics->stage, "transfer");
}

TEST_F(RoutingFixture, MalformedFrameMessagesEndTheCaptureAsInvalid)
{
    // Each case breaks one rule: begin comes first, indexes start at 0, the text reaches the
    // announced count, the image has the announced size, and the type is known. The cases share
    // one host and bridge, so a capture left pending by one would make the next one busy.
    struct Case
    {
        const char *name;
        // A function, because the messages have to carry the id that the bridge gives to the
        // capture of that round.
        std::function<std::vector<BridgeMessage>(const std::string &id)> messages;
    };
    const QByteArray encoded = png(64, 36).toBase64();
    const std::vector<Case> cases = {
        {"chunk before begin", [](const std::string &id) {
             return std::vector{BridgeMessage{.type = "chunk", .id = id, .index = 0, .text = "AAAA"}};
         }},
        {"index 1 first", [&](const std::string &id) {
             return std::vector{BridgeMessage{.type = "begin", .id = id, .count = encoded.size(),
                                              .frame = ChromeFrame{.width = 64, .height = 36}},
                                BridgeMessage{.type = "chunk", .id = id, .index = 1, .text = "AAAA"}};
         }},
        {"end short of the count", [&](const std::string &id) {
             // Only the first 8 characters are sent, so end arrives before the announced count is
             // reached.
             return std::vector{BridgeMessage{.type = "begin", .id = id, .count = encoded.size(),
                                              .frame = ChromeFrame{.width = 64, .height = 36}},
                                BridgeMessage{.type = "chunk", .id = id, .index = 0, .text = encoded.left(8).toStdString()},
                                BridgeMessage{.type = "end", .id = id}};
         }},
        {"size differs from the metadata", [&](const std::string &id) {
             // The transfer is complete and the image is sound, but it is 64 pixels wide where
             // begin announced 65.
             return std::vector{BridgeMessage{.type = "begin", .id = id, .count = encoded.size(),
                                              .frame = ChromeFrame{.width = 65, .height = 36}},
                                BridgeMessage{.type = "chunk", .id = id, .index = 0, .text = encoded.toStdString()},
                                BridgeMessage{.type = "end", .id = id}};
         }},
        {"unknown type", [](const std::string &id) { return std::vector{BridgeMessage{.type = "surprise", .id = id}}; }},
    };
    auto host = greet(profileA);
    setFront(std::string(chromeApp));
    for (const auto &c : cases) {
        const auto run = capture();
        // Revision 1 serves in each round: a reply that repeats the current revision is accepted,
        // and only a lower one counts as outdated.
        answerProbe(host, true, 1, 2, 1);
        const auto id = *host.next("capture").id;
        for (const auto &message : c.messages(id))
            host.send(message);
        EXPECT_EQ(run.error(), ChromeCaptureError::invalid) << c.name;
    }
    // Messages of another id, or of a capture that ended, change nothing.
    const auto run = capture();
    answerProbe(host, true, 1, 2, 1);
    const auto id = *host.next("capture").id;
    // The same type ended a capture as invalid in the last case; here the foreign id makes the
    // bridge pass over it.
    host.send(BridgeMessage{.type = "surprise", .id = "not-this-one"});
    deliverWhole(host, id);
    EXPECT_TRUE(run.frame());
}

TEST_F(RoutingFixture, NoFrameWithinFifteenSecondsTimesOutAndALateFrameIsIgnored)
{
    auto host = greet(profileA);
    setFront(std::string(chromeApp));
    const auto run = capture();
    answerProbe(host, true, 1, 2);
    const auto id = *host.next("capture").id;
    // Stops one millisecond short of the limit, then takes the last step: 14 999 + 1 = 15 000 ms.
    advance(14'999ms);
    EXPECT_FALSE(run.ended());
    advance(1ms);
    EXPECT_EQ(run.error(), ChromeCaptureError::timedOut);
    // The frame is complete and names the old id, but no capture owns that id any more, and its
    // arrival must not bring one back.
    deliverWhole(host, id);
    flush();
    EXPECT_FALSE(bridge().runAndWait([&] { return bridge().hasPendingCaptureNow(); }));
}

TEST_F(RoutingFixture, TriggersOwnTheSaveUntilItIsCompleted)
{
    // An accepted trigger owns the save until completeSaveNow names its id. The test takes one id
    // through a refusal, its acceptance, its own capture, a failed save and a repeat.
    auto host = greet(profileA);
    // Before the coordinator is there.
    bridge().runAndWait([&] { bridge().setOnTriggerNow({}); });
    host.send(BridgeMessage{.type = "trigger", .id = triggerID});
    // This refusal must not use up the id: the same trigger is accepted once the callback is set.
    auto refusal = host.next("failure");
    EXPECT_EQ(refusal.detail, "Preparing capture. Try again shortly.");
    EXPECT_EQ(refusal.error, "busy");
    bridge().runAndWait([&] {
        // Capturing the shared pointer by value keeps the list alive for as long as the bridge
        // holds the callback; the lock guards it against reads from the test meanwhile.
        bridge().setOnTriggerNow([triggers = m_triggers](const std::string &id) {
            std::lock_guard lock(triggers->mutex);
            triggers->ids.push_back(id);
        });
    });

    // Window 5 and tab 55 are kept with the trigger and come back in the request for its capture.
    host.send(BridgeMessage{.type = "trigger", .id = triggerID, .windowID = 5, .tabID = 55});
    ASSERT_TRUE(eventually([&] { return triggers().size() == 1; }));
    EXPECT_EQ(triggers().front(), triggerID);
    EXPECT_EQ(bridge().runAndWait([&] { return bridge().triggerContextNow(triggerID); }),
              (capture::CaptureTriggerContext{"chrome", std::nullopt}));

    // A second trigger, and a capture that is not the trigger's, are busy.
    const char *other = "22222222-2222-4333-8444-555555555555";
    host.send(BridgeMessage{.type = "trigger", .id = other});
    EXPECT_EQ(host.next("failure").detail, "A capture is already in progress.");
    EXPECT_EQ(capture().error(), ChromeCaptureError::busy);

    // The trigger's own capture goes straight to its tab, without a probe.
    const auto run = capture(std::string(triggerID));
    const auto request = host.next("capture");
    // The trigger's id is also the id of the request, unlike a screenshot taken with a fallback
    // handle, which gets a new one.
    EXPECT_EQ(request.id, triggerID);
    EXPECT_EQ(request.windowID, 5);
    EXPECT_EQ(request.tabID, 55);
    deliverWhole(host, triggerID);
    EXPECT_TRUE(run.frame());

    // The frame has arrived, but the save is a step of its own and still has its owner. If a
    // foreign id released it, a stray completion could let another capture in before this save is
    // done.
    bridge().runAndWait([&] { bridge().completeSaveNow(std::string(other), std::nullopt, std::nullopt, std::nullopt); });
    EXPECT_TRUE(bridge().runAndWait([&] { return bridge().saveOwnerNow().has_value(); })) << "another id changes nothing";
    bridge().runAndWait([&] {
        // With an error as second argument the extension hears "failure" and the reason; without
        // one it hears "saved", as the lost host test shows.
        bridge().completeSaveNow(std::string(triggerID), ChromeCaptureError::saveFailed, std::nullopt, std::nullopt);
    });
    const auto failure = host.next("failure");
    EXPECT_EQ(failure.id, triggerID);
    EXPECT_EQ(failure.error, "saveFailed");
    EXPECT_FALSE(bridge().runAndWait([&] { return bridge().saveOwnerNow().has_value(); }));

    // The same id again is remembered; a new one is taken.
    host.send(BridgeMessage{.type = "trigger", .id = triggerID});
    // Nobody owns the save now, so this refusal comes from the remembered id alone: a repeated
    // message cannot start the same save twice.
    EXPECT_EQ(host.next("failure").error, "busy");
    host.send(BridgeMessage{.type = "trigger", .id = other});
    EXPECT_TRUE(eventually([&] { return triggers().size() == 2; }));
}

TEST_F(RoutingFixture, ABlockedCaptureKeepsItsTargetForAScreenshotForSixtySeconds)
{
    // An error with a usable handle ends the run as recoverable and keeps the target under that
    // handle. The handle then serves one screenshot within 60 seconds; afterwards it gives
    // screenshotExpired.
    auto host = greet(profileA, {"focus-v1", "capture-diagnostics-v1"});
    setFront(std::string(chromeApp));
    auto run = capture();
    answerProbe(host, true, 4, 44);
    auto request = host.next("capture");
    // Comparing vectors includes the order, so the diagnostics capability has to come first.
    EXPECT_EQ(request.capabilities, (std::vector<std::string>{"capture-diagnostics-v1", "capture-whole-v1"}));
    host.send(BridgeMessage{.type = "captureProgress", .id = request.id, .stage = "extraction"});
    host.send(BridgeMessage{.type = "error", .id = request.id, .error = "blocked", .fallbackHandle = handleID});
    EXPECT_TRUE(run.recoverable());
    EXPECT_EQ(run.error(), ChromeCaptureError::blocked);

    // While it is kept, the extension's offer reaches the coordinator.
    host.send(BridgeMessage{.type = "fallbackPresented", .fallbackHandle = handleID});
    ASSERT_TRUE(eventually([&] { return lifecycle().size() == 1; }));
    EXPECT_EQ(lifecycle().front(), (CaptureFallbackLifecycle{CaptureFallbackLifecycle::Kind::presented, handleID}));

    // The screenshot goes to the same tab with a fresh lower-case id.
    run = capture(std::string(triggerID), std::string(handleID));
    request = host.next("capture");
    // No probe is answered for this capture: window 4 and tab 44 come from the target kept under
    // the handle.
    EXPECT_EQ(request.windowID, 4);
    EXPECT_EQ(request.tabID, 44);
    EXPECT_EQ(request.fallbackHandle, handleID);
    // The caller passed triggerID, but the request must not reuse it. The next check compares the
    // id with its own lower-case copy, which fails if it holds a capital letter.
    EXPECT_NE(request.id, triggerID);
    EXPECT_EQ(*request.id, QString::fromStdString(*request.id).toLower().toStdString());
    deliverWhole(host, *request.id);
    EXPECT_TRUE(run.frame());
    EXPECT_EQ(capture(std::nullopt, std::string(handleID)).error(), ChromeCaptureError::screenshotExpired)
        << "a handle serves once";

    // A handle left alone expires after 60 s and is reported once.
    run = capture();
    answerProbe(host, true, 4, 44, 2);
    request = host.next("capture");
    // The error mediaProtected is recoverable just like blocked. The handle has the value used up
    // before, so a spent handle does not bar the same value from being kept again.
    host.send(BridgeMessage{.type = "error", .id = request.id, .error = "mediaProtected", .fallbackHandle = handleID});
    EXPECT_TRUE(run.recoverable());
    // At 59 999 ms the list still holds just the presented event of the first round; the next
    // millisecond completes 60 s and adds expired as the second.
    advance(59'999ms);
    EXPECT_EQ(lifecycle().size(), 1u);
    advance(1ms);
    EXPECT_EQ(lifecycle().back(), (CaptureFallbackLifecycle{CaptureFallbackLifecycle::Kind::expired, handleID}));
    host.send(BridgeMessage{.type = "fallbackPresented", .fallbackHandle = handleID});
    EXPECT_EQ(capture(std::nullopt, std::string(handleID)).error(), ChromeCaptureError::screenshotExpired);
    EXPECT_EQ(lifecycle().size(), 2u) << "a late offer does not reach the coordinator";
}

TEST_F(RoutingFixture, AMachineThatSleptExpiresFallbacksByTheBootClock)
{
    auto host = greet(profileA);
    setFront(std::string(chromeApp));
    auto run = capture();
    answerProbe(host, true, 4, 44);
    auto request = host.next("capture");
    host.send(BridgeMessage{.type = "error", .id = request.id, .error = "pixelDrawBlocked", .fallbackHandle = handleID});
    EXPECT_TRUE(run.recoverable());
    flush();
    // Sleeps one second longer than a handle lasts. The capture that follows must find the handle
    // expired, and the coordinator must hear of the expiry exactly once.
    m_timers.sleepMachine(61s);
    EXPECT_EQ(capture(std::nullopt, std::string(handleID)).error(), ChromeCaptureError::screenshotExpired);
    EXPECT_EQ(lifecycle(), (std::vector{CaptureFallbackLifecycle{CaptureFallbackLifecycle::Kind::expired, handleID}}));
}

TEST_F(RoutingFixture, ErrorsWithoutAUsableHandleEndTheCaptureWithTheirReason)
{
    // A handle alone does not make an error recoverable: noVideo comes with a valid one and is
    // still final. With a missing or malformed handle, blocked keeps its reason but no target is
    // kept, and an unknown error text becomes invalid.
    struct Case
    {
        const char *error;
        std::optional<std::string> handle;
        ChromeCaptureError expected;
    };
    const Case cases[] = {
        {"blocked", std::nullopt, ChromeCaptureError::blocked},
        {"blocked", std::string("not-a-uuid"), ChromeCaptureError::blocked},
        {"noVideo", std::string(handleID), ChromeCaptureError::noVideo},
        {"somethingNew", std::nullopt, ChromeCaptureError::invalid},
    };
    auto host = greet(profileA);
    setFront(std::string(chromeApp));
    std::int64_t revision = 1;
    for (const auto &c : cases) {
        const auto run = capture();
        // Counts up from 1 through the cases, so no reply looks older than the one before it.
        answerProbe(host, true, 1, 1, revision++);
        const auto id = host.next("capture").id;
        host.send(BridgeMessage{.type = "error", .id = id, .error = c.error, .fallbackHandle = c.handle});
        EXPECT_EQ(run.error(), c.expected) << c.error;
        EXPECT_FALSE(run.recoverable()) << c.error;
    }
    EXPECT_TRUE(bridge().runAndWait([&] { return bridge().fallbackHandlesNow().empty(); }));
}

TEST_F(RoutingFixture, LosingAPeerEndsEverythingThatDependsOnIt)
{
    // Hangs three things on one connection, a kept fallback target, a trigger with its capture
    // pending and an open settings request, and then closes it once. Each must end with its own
    // reason.
    auto host = greet(profileA, {"focus-v1", "extension-settings-v1"});
    setFront(std::string(chromeApp));
    // A fallback target…
    auto blocked = capture();
    answerProbe(host, true, 2, 3);
    auto request = host.next("capture");
    host.send(BridgeMessage{.type = "error", .id = request.id, .error = "blocked", .fallbackHandle = handleID});
    EXPECT_TRUE(blocked.recoverable());
    // …the save ownership and the pending capture of a trigger…
    host.send(BridgeMessage{.type = "trigger", .id = triggerID});
    // The blocked capture has ended, so the fallback target it left does not make the bridge busy
    // and the trigger is accepted.
    ASSERT_TRUE(eventually([&] { return triggers().size() == 1; }));
    const auto pending = capture(std::string(triggerID));
    host.next("capture");
    // …and an open settings request.
    auto settings = std::make_shared<std::optional<std::optional<std::string>>>();
    bridge().runAndWait([&] {
        // The conditional has the type std::optional<std::string>, so a success sets the outer
        // optional as well: has_value() tells that the callback ran, and the inner value is the
        // error text, empty on success. Assigning a bare std::nullopt would clear the outer one
        // instead.
        bridge().openChromeSettingsNow(std::nullopt, [settings](std::optional<capture::ExtensionSettingsError> error) {
            *settings = error ? std::optional<std::string>(error->what()) : std::nullopt;
        });
    });
    host.next("openExtensionSettings");
    // Taken once all requests are out, so the difference after the close counts what the loss
    // itself published: one status, though several things end.
    const std::size_t published = m_observed.count();

    host.connection->close();
    EXPECT_EQ(pending.error(), ChromeCaptureError::disconnected);
    flush();
    ASSERT_TRUE(settings->has_value());
    EXPECT_EQ(**settings, "Chrome did not confirm opening settings. Open chrome://extensions in Chrome to manage Quillmote.");
    EXPECT_EQ(lifecycle(), (std::vector{CaptureFallbackLifecycle{CaptureFallbackLifecycle::Kind::invalidated, handleID}}));
    EXPECT_FALSE(bridge().runAndWait([&] { return bridge().saveOwnerNow().has_value(); }));
    EXPECT_EQ(m_observed.count(), published + 1) << "one status";
}

TEST_F(RoutingFixture, AHostLostDuringATriggeredCaptureIsNamedAndTheTriggerStillHearsItsEnd)
{
    // The reply to a trigger outlives the connection it came from: the hosts here all greet as
    // profileA, and a later one receives what an earlier one is owed. The three rounds reconnect
    // after the save is reported, before it, and too late.
    const char *secondTrigger = "33333333-2222-4333-8444-555555555555";
    const std::string lostSentence = capture::HostLostError::sentence;

    // The host dies while the frame is awaited; the extension connects again
    // only after the save was reported.
    auto first = greet(profileA);
    first.send(BridgeMessage{.type = "trigger", .id = triggerID});
    ASSERT_TRUE(eventually([&] { return triggers().size() == 1; }));
    const auto lost = capture(std::string(triggerID));
    // Waiting for the request ensures that the connection is lost while the frame is awaited, not
    // before the capture reached the host.
    first.next("capture");
    first.connection->close();
    EXPECT_EQ(lost.error(), ChromeCaptureError::disconnected) << "the same case on the wire";
    EXPECT_EQ(lost.description(), lostSentence) << "not the sentence of a browser that is not open";
    bridge().runAndWait([&] {
        // No host is connected at this moment, so the reply has to wait for the next greeting. The
        // last argument becomes its detail text.
        bridge().completeSaveNow(std::string(triggerID), ChromeCaptureError::disconnected, std::nullopt, lostSentence);
    });
    auto second = greet(profileA);
    const auto reply = second.next("failure");
    EXPECT_EQ(reply.id, triggerID);
    EXPECT_EQ(reply.error, "disconnected");
    EXPECT_EQ(reply.detail, lostSentence);

    // The extension is back before the save is reported: the reply goes out at once.
    second.send(BridgeMessage{.type = "trigger", .id = secondTrigger});
    ASSERT_TRUE(eventually([&] { return triggers().size() == 2; }));
    const auto saved = capture(std::string(secondTrigger));
    const auto request = second.next("capture");
    deliverWhole(second, *request.id);
    EXPECT_TRUE(saved.frame());
    // The frame is already delivered, so this loss must not end the save as failed.
    second.connection->close();
    auto third = greet(profileA);
    bridge().runAndWait([&] {
        bridge().completeSaveNow(std::string(secondTrigger), std::nullopt, std::nullopt, std::nullopt);
    });
    EXPECT_EQ(third.next("saved").id, secondTrigger);

    // A reply nobody comes back for within a minute is given up.
    const char *thirdTrigger = "44444444-2222-4333-8444-555555555555";
    const char *fourthTrigger = "55555555-2222-4333-8444-555555555555";
    third.send(BridgeMessage{.type = "trigger", .id = thirdTrigger});
    ASSERT_TRUE(eventually([&] { return triggers().size() == 3; }));
    const auto abandoned = capture(std::string(thirdTrigger));
    third.next("capture");
    third.connection->close();
    EXPECT_EQ(abandoned.error(), ChromeCaptureError::disconnected);
    bridge().runAndWait([&] {
        bridge().completeSaveNow(std::string(thirdTrigger), ChromeCaptureError::disconnected, std::nullopt, lostSentence);
    });
    // One second more than the minute for which an undelivered reply is kept.
    advance(61s);
    auto late = greet(profileA);
    // The first of these two is accepted and the second is refused, which is sure to produce a
    // failure message. Had the old reply still been sent, its id would have come first, so the
    // test proves its absence without waiting for silence.
    late.send(BridgeMessage{.type = "trigger", .id = fourthTrigger});
    late.send(BridgeMessage{.type = "trigger", .id = fourthTrigger});
    EXPECT_EQ(late.next("failure").id, fourthTrigger) << "the expired reply was not sent";
}

TEST_F(RoutingFixture, IdlePeersGiveTheirPlaceToANewHost)
{
    // There are eight places. When they are full, a new host gets in only if some peer has been
    // idle for long enough, and the one whose last whole message is oldest has to go.
    std::vector<std::string> profiles;
    for (int i = 0; i < 10; ++i) {
        char text[40];
        // The number fills the last two of 36 characters, which fit the 40 bytes together with the
        // terminator.
        std::snprintf(text, sizeof text, "A1B2C3D4-0000-4000-8000-0000000000%02d", i);
        profiles.emplace_back(text);
    }
    std::vector<Host> hosts;
    hosts.push_back(greet(profiles[0].c_str()));
    // Makes the first host one second older than the seven that follow, so that it is clearly the
    // longest idle.
    advance(1s);
    for (int i = 1; i < 8; ++i)
        hosts.push_back(greet(profiles[i].c_str()));
    EXPECT_FALSE(connectHost()->receive()) << "every place is taken by a peer that spoke just now";

    // The first host trickles a frame one byte a second; the second sends a
    // whole message near the end.
    const char prefix[] = {'\xc8', 0, 0, 0};
    // Read as a little-endian length, the prefix 0xC8, 0, 0, 0 is 200. The 75 rounds send its 4
    // bytes and 71 spaces, so the frame stays unfinished.
    for (int second = 0; second < 75; ++second) {
        const char byte = second < 4 ? prefix[second] : ' ';
        // Written straight to the descriptor, since Host::send takes whole messages. MSG_NOSIGNAL
        // makes a closed connection show as a failed send instead of a SIGPIPE that would end the
        // test program.
        ASSERT_EQ(::send(hosts[0].connection->fd(), &byte, 1, MSG_NOSIGNAL), 1);
        // Sent before the step of round 70, so rounds 70 to 74 add 5 s after it, which is the
        // bound of 5'000'000'000 ns checked next.
        if (second == 70)
            hosts[1].send(BridgeMessage{.type = "captureProgress", .id = "none"});
        advance(1s);
    }
    const std::string spoken = hosts[1].peerID;
    // The bridge may read the message some steps late, which only lowers the age, hence the upper
    // bound. Until it is read the age stays far above it, at up to 75 s.
    ASSERT_TRUE(eventually([&] {
        return bridge().runAndWait([&] { return m_timers.monotonicNow() - bridge().peerNow(spoken)->lastSeen; })
               <= 5'000'000'000ULL;
    }));

    // By now the last whole message of hosts[0] is 1 + 75 = 76 s old, against 75 s for hosts[2] to
    // hosts[7] and at most 5 s for hosts[1].
    auto ninth = greet(profiles[8].c_str());
    EXPECT_EQ(m_observed.peers(), 8u);
    EXPECT_FALSE(bridge().runAndWait([&] { return bridge().peerNow(hosts[0].peerID) != nullptr; }))
        << "a trickle of bytes is no message: the longest idle peer made room";
    // One of the six hosts idle for 75 s has to go this time; the test leaves open which.
    auto tenth = greet(profiles[9].c_str());
    EXPECT_EQ(m_observed.peers(), 8u);
    EXPECT_TRUE(bridge().runAndWait([&] { return bridge().peerNow(spoken) != nullptr; }))
        << "a peer that spoke within the idle limit keeps its place";
}

TEST_F(RoutingFixture, AProbeWaitingOnlyForALostPeerEndsAtOnce)
{
    // One peer has answered focused and the other leaves without an answer. The probe then ends,
    // but not in favour of the first: an incomplete answer gives targetUnavailable, as it does
    // when a peer stays silent.
    auto answering = greet(profileA);
    auto leaving = greet(profileB);
    setFront(std::string(chromeApp));
    const auto run = capture();
    answerProbe(answering, true, 1, 1);
    // Ensures that the probe is already waiting for this peer when its connection closes.
    leaving.next("focusQuery");
    leaving.connection->close();
    EXPECT_EQ(run.error(), ChromeCaptureError::targetUnavailable) << "without waiting 1.2 s";
}

TEST_F(RoutingFixture, ExtensionSettingsRequests)
{
    // Takes settings requests through their ends: confirmed, unanswered for 5 s, refused because
    // the profile is unclear, refused for a missing capability, and reported as failed by the
    // extension.
    auto first = greet(profileA, {"focus-v1", "extension-settings-v1"});
    // The result is shared with the callback, which can run long after this lambda has returned.
    // Its outer optional tells that the callback ran, the inner one holds the error text.
    const auto open = [&](std::optional<std::string> profile) {
        auto result = std::make_shared<std::optional<std::optional<std::string>>>();
        bridge().runAndWait([&] {
            bridge().openChromeSettingsNow(profile, [result](std::optional<capture::ExtensionSettingsError> error) {
                *result = error ? std::optional<std::string>(error->what()) : std::nullopt;
            });
        });
        return result;
    };
    auto result = open(std::nullopt);
    auto request = first.next("openExtensionSettings");
    first.send(BridgeMessage{.type = "extensionSettingsOpened", .id = request.id});
    ASSERT_TRUE(eventually([&] { flush(); return result->has_value(); }));
    EXPECT_FALSE(**result) << "confirmed";

    result = open(std::nullopt);
    request = first.next("openExtensionSettings");
    advance(5s);
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ(**result, "Chrome did not confirm opening settings. Open chrome://extensions in Chrome to manage Quillmote.");
    // Answers a request that the deadline has already ended; the same host has to go on serving
    // later requests.
    first.send(BridgeMessage{.type = "extensionSettingsOpened", .id = request.id});
    flush();

    auto second = greet(profileB, {"focus-v1"});
    // With two profiles connected, a request that names none is ambiguous. The result is read
    // without waiting, so a refusal has to be reported before runAndWait returns.
    result = open(std::nullopt);
    EXPECT_EQ(**result, "Choose a connected Chrome profile, then try again. The selected profile may have disconnected.");
    result = open(std::string(profileB));
    EXPECT_EQ(**result, "Update the Quillmote Chrome extension to open its settings here. You can also open chrome://extensions in Chrome.");
    result = open(std::string(profileA));
    request = first.next("openExtensionSettings");
    // The message type is the one used to confirm; the error field turns it into a failure.
    first.send(BridgeMessage{.type = "extensionSettingsOpened", .id = request.id, .error = "failed"});
    ASSERT_TRUE(eventually([&] { flush(); return result->has_value(); }));
    EXPECT_EQ(**result, "Chrome could not open extension settings. Open chrome://extensions in Chrome to manage Quillmote.");
}

TEST_F(RoutingFixture, AHostThatNeverGreetsIsClosedAfterFiveSeconds)
{
    // The silent host counts as a peer from the moment it connects, hence 2. Only the one that
    // never greeted is dropped when 4 999 + 1 = 5 000 ms are over.
    auto silent = connectHost();
    auto greeted = greet(profileA);
    ASSERT_TRUE(eventually([&] { return m_observed.peers() == 2; }));
    advance(4'999ms);
    EXPECT_EQ(m_observed.peers(), 2u);
    advance(1ms);
    EXPECT_TRUE(eventually([&] { return m_observed.peers() == 1; }));
    EXPECT_FALSE(silent->receive());
}

TEST_F(RoutingFixture, AFallbackModeChosenInTheExtensionIsStoredThenConfirmed)
{
    // The bridge hands the callback a function to call when the mode is stored. The test keeps it
    // in done and calls it by hand, standing in for a store that finishes later.
    auto stored = std::make_shared<std::vector<std::string>>();
    auto done = std::make_shared<std::function<void()>>();
    bridge().runAndWait([&] {
        bridge().setChangeChromeFallbackNow([stored, done](const std::string &mode, std::function<void()> finished) {
            stored->push_back(mode);
            *done = std::move(finished);
        });
    });
    auto host = greet(profileA, {"focus-v1", "chrome-fallback-v1"});
    const char *request = "33333333-2222-4333-8444-555555555555";
    // The first request has a malformed id and the second an unknown mode. They travel ahead of
    // the valid one on the same connection, so a single stored entry, automatic, shows that both
    // were passed over.
    host.send(BridgeMessage{.type = "setChromeFallbackMode", .id = "not-a-uuid", .chromeFallbackMode = "never"});
    host.send(BridgeMessage{.type = "setChromeFallbackMode", .id = request, .chromeFallbackMode = "sometimes"});
    host.send(BridgeMessage{.type = "setChromeFallbackMode", .id = request, .chromeFallbackMode = "automatic"});
    ASSERT_TRUE(eventually([&] { flush(); return stored->size() == 1; }));
    EXPECT_EQ(stored->front(), "automatic");
    (*done)();
    const auto status = host.next("status");
    EXPECT_EQ(status.chromeFallbackMode, "automatic");
    // The confirmation goes with the request's id, so the extension can match it to what it asked.
    const auto updated = host.next("chromeFallbackUpdated");
    EXPECT_EQ(updated.id, request);
    EXPECT_EQ(updated.chromeFallbackMode, "automatic");
}

TEST_F(RoutingFixture, FocusReportsFollowRevisionsAndTheForegroundBrowser)
{
    auto host = greet(profileA);
    bridge().runAndWait([&] { bridge().applicationActivatedNow(std::string(chromeApp)); });
    EXPECT_FALSE(host.next("focusQuery").id) << "a browser coming to the front is asked where its focus is";
    bridge().runAndWait([&] { bridge().applicationActivatedNow(std::string(chromeApp)); });

    // Window 0 is a real window and becomes the target. Revision 4 is older than 5 and is dropped;
    // revision 6 is counted, but its window -1 does not replace the target.
    host.send(BridgeMessage{.type = "focus", .windowID = 0, .tabID = 9, .focused = true, .focusRevision = 5});
    host.send(BridgeMessage{.type = "focus", .windowID = 1, .tabID = 9, .focused = true, .focusRevision = 4});
    host.send(BridgeMessage{.type = "focus", .windowID = -1, .tabID = 9, .focused = true, .focusRevision = 6});
    // Revision 6 was sent last, so once it shows, all three reports have been handled and the
    // target can be checked.
    ASSERT_TRUE(eventually([&] { return bridge().runAndWait([&] { return bridge().peerNow(host.peerID)->focusRevision == 6; }); }));
    EXPECT_EQ(bridge().runAndWait([&] { return bridge().lastTargetNow("chrome"); }), (capture::Target{host.peerID, 0, 9}));
    // Chrome behind: the remembered window 0 (revision 4 and window -1 ignored).
    bridge().runAndWait([&] { bridge().applicationActivatedNow(std::string(otherApp)); });
    setFront(std::string(otherApp));
    const auto run = capture();
    // Focused is false because Chrome is behind. Window 0 matches the remembered one, and the tab
    // from this reply, 10, is used instead of the remembered 9.
    answerProbe(host, false, 0, 10, 6);
    const auto request = host.next("capture");
    EXPECT_EQ(request.windowID, 0);
    EXPECT_EQ(request.tabID, 10);
    deliverWhole(host, *request.id);
    EXPECT_TRUE(run.frame());
}

} // namespace

// The peer that stops reading is the one not chosen for the capture. The other peer's frame must
// still arrive after the flood and the close.
TEST_F(RoutingFixture, APeerThatStopsReadingIsClosedWithoutHoldingUpAnotherPeersCapture)
{
    auto stalled = greet(profileA);
    auto host = greet(profileB);
    setFront(std::string(chromeApp));
    const auto run = capture();
    answerProbe(stalled, false, 7, 8);
    answerProbe(host, true, 1, 2);
    const auto request = host.next("capture");

    // From here the stalled peer only writes: every trigger is answered
    // "busy", and the answers pile up until its queue overflows and the
    // bridge closes it. No timer moves meanwhile.
    bool closed = false;
    // The cap ends the loop if the bridge never closes the peer, so the assertion after it can
    // report that.
    for (int sent = 0; sent < 1'000'000 && !closed; ++sent) {
        try {
            // A connection closed by the bridge shows here as an exception, the expected way out
            // of the loop.
            stalled.send(BridgeMessage{.type = "trigger", .id = triggerID});
        } catch (const std::exception &) {
            closed = true;
        }
    }
    ASSERT_TRUE(closed) << "the bridge kept a peer that does not read";
    ASSERT_TRUE(eventually([&] { return m_observed.peers() == 1; }));

    // Delivered only now, so the capture has been pending all through the flood.
    deliverWhole(host, *request.id);
    const auto frame = run.frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 64);
}
