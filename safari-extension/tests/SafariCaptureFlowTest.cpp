/*
 * Runs whole Safari captures on a test rig and checks what the host sent, what the page scripts
 * heard and what state is left behind. A test first fills in the rig's scripted answers and host
 * fields, then starts a request, runs it to its end and reads the recorded messages, streams and
 * events. Answers and host state have to be in place before the start, because the capture meets
 * them as it goes. A capture passes through discovery, then extraction or, with a live offer, the
 * screenshot stage, and last the transfer. The rig's manual clock drives the expiry and timeout
 * tests, so seconds of capture time need no real waiting.
 */
#include "SafariCaptureTesting.h"

#include "platform/Uuid.h"

#include <gtest/gtest.h>

namespace {

using namespace capturetesting;
using Error = bridge::ChromeCaptureError;

// A blocked frame: the page script reports the code instead of a picture.
PageScripts::Answer flowBlockedFrame(const char *code)
{
    // The code is passed on unchecked, so a test can also send a word that names no error case, as
    // the "sideways" row below does.
    return PageScripts::frameAnswer(ChromeFrame{.error = std::string(code)}, std::nullopt);
}

// Builds an offer on the rig's opened window for video V1 of the top document. The handle and the
// time left are the caller's, so a test can make a matching, a foreign or an outdated offer
// without first running a capture that gets blocked.
SafariFallback flowOfferOn(const TestHost &host, std::string handle, std::chrono::seconds left)
{
    return SafariFallback{.target = host.targetOf(host.opened.windowHandle()),
                          .selected = SafariSelection{.document = "top", .video = video("V1")},
                          .handle = std::move(handle),
                          .expires = host.manualClock.bootNow() + left};
}

// One row of the failure table: two hooks that bring the failure about, then what the error report
// and the cleanup must look like.
struct FlowFailureCase
{
    const char *name;
    // Runs before the request is built, so it may change anything on the rig, including the page's
    // answers and the stored offer.
    std::function<void(CaptureRig &)> setUp;
    // Edits the finished request just before the start, for failures that lie in what was asked
    // and not in the browser.
    std::function<void(BridgeMessage &)> request;
    Error code;
    const char *stage;
    bool discovered;  // the report carries browserMajor 18
    bool resolved;    // the cleanup tells the page "clear"
    // The error carries a fallback handle and the host holds an offer with that same handle. Left
    // false by default, since just one row, the blocked frame whose video the page holds, ends
    // that way.
    bool offered = false;
};

// Each row gets its own rig and must end in exactly one error, whatever stage it fails in. The
// same checks run for all rows, so a new failure needs a new row and no new assertions.
TEST(SafariCaptureFlow, EveryFailureSendsOneErrorWithItsCodeAndStage)
{
    const auto none = [](CaptureRig &) {};
    const auto plain = [](BridgeMessage &) {};
    // Asks for the frame in one piece instead of chunks. It appends to the request's capability
    // list, so the rig's request must come with a list; on an absent one the dereference would be
    // undefined.
    const auto whole = [](BridgeMessage &r) { r.capabilities->push_back("capture-whole-v1"); };
    const auto withHandle = [](const char *handle) {
        // The lambda keeps the pointer, not a copy of the text, so the handle has to be a string
        // literal or something else that outlives the table.
        return std::function<void(BridgeMessage &)>([handle](BridgeMessage &r) { r.fallbackHandle = handle; });
    };
    // Replaces the page's answer to one command and leaves the other answers as the rig set them
    // up. The command is held as a pointer too, so pass a literal.
    const auto script = [](const char *command, PageScripts::Answer answer) {
        return std::function<void(CaptureRig &)>(
            [command, answer](CaptureRig &rig) { rig.scripts.answers[command] = answer; });
    };
    // A discovery reply has to repeat the id of its request, which is unknown while the table is
    // built. The builder is therefore called with the id only when the page is asked.
    const auto discovery = [script](std::function<std::vector<SafariScriptReply>(const std::string &)> make) {
        return script("discover", [make](const nlohmann::json &m) { return make(m.at("id").get<std::string>()); });
    };
    const auto extracted = [script](ChromeFrame frame) {
        return script("extract", PageScripts::frameAnswer(std::move(frame)));
    };
    const auto otherURL = PageScripts::pageDiscovery();
    // The last flags follow how far the capture got. Before a target is found both are false; with
    // a target, "clear" is due even if no script ever answered; browserMajor is known once a top
    // document has replied, even when the rest of that reply is unusable.
    const std::vector<FlowFailureCase> cases = {
        {"already cancelled", [](CaptureRig &rig) { rig.capture.request_stop(); }, plain, Error::timedOut,
         "preflight", false, false},
        {"handle without an offer", none, withHandle("h-1"), Error::screenshotExpired, "discovery", false, false},
        {"handle of another offer",
         [](CaptureRig &rig) { rig.host.offer = flowOfferOn(rig.host, "h-2", 30s); }, withHandle("h-1"),
         Error::screenshotExpired, "discovery", false, false},
        {"offer expired a second ago",
         [](CaptureRig &rig) { rig.host.offer = flowOfferOn(rig.host, "h-1", -1s); }, withHandle("h-1"),
         Error::screenshotExpired, "discovery", false, false},
        {"windowID equal to the number of windows", none, [](BridgeMessage &r) { r.windowID = 1; },
         Error::targetUnavailable, "discovery", false, false},
        {"windowID below 0", none, [](BridgeMessage &r) { r.windowID = -1; }, Error::targetUnavailable, "discovery",
         false, false},
        {"no active window", [](CaptureRig &rig) { rig.host.browser.activeWindow.set(std::nullopt); }, plain,
         Error::targetUnavailable, "discovery", false, false},
        {"active window never answers",
         [](CaptureRig &rig) { rig.host.browser.activeWindow.setDelivery(safari::ScriptedDelivery::never); }, plain,
         Error::timedOut, "discovery", false, false},
        {"target fails", [](CaptureRig &rig) { rig.host.targetFailure = Error::permission; }, plain,
         Error::permission, "discovery", false, false},
        {"tabID of another tab", none, [](BridgeMessage &r) { r.tabID = 4; }, Error::navigated, "discovery", false,
         false},
        {"popover target no longer valid",
         [](CaptureRig &rig) {
             // The popover's target is used only if the popover belongs to this very capture, so
             // the id has to match.
             rig.host.popup = rig.id;
             rig.host.popupTarget = rig.host.targetOf(rig.host.opened.windowHandle());
             // A popover target is validated when it is picked, so this fails in discovery. The
             // later row "target changed before the transfer" sets the same failure without a
             // popover; there the first validation is the transfer's, and the stage differs
             // accordingly.
             rig.host.validateFailure = Error::navigated;
         },
         plain, Error::navigated, "discovery", false, true},
        {"no script answers discovery", script("discover", PageScripts::silence()), plain, Error::permission,
         "discovery", false, true},
        {"no top document",
         discovery([](const std::string &id) {
             // The false leaves the scan without a top document. Documents did answer, so the code
             // is navigated and not the permission error of total silence, but no browser version
             // can be reported.
             return PageScripts::topDocument(id, PageScripts::pageDiscovery(), false);
         }),
         plain, Error::navigated, "discovery", false, true},
        {"top document without a discovery",
         discovery([](const std::string &id) {
             auto replies = PageScripts::topDocument(id, PageScripts::pageDiscovery());
             // The second reply is the one that carries the discovery. If topDocument returned its
             // replies in another order, this row would no longer test what it says.
             replies[1].discovery.reset();
             return replies;
         }),
         plain, Error::navigated, "discovery", true, true},
        {"top document without a URL",
         discovery([](const std::string &id) {
             auto d = PageScripts::pageDiscovery();
             // A missing URL cannot be compared with the expected page and counts as having moved
             // away from it, just like a different one.
             d.url.reset();
             return PageScripts::topDocument(id, d);
         }),
         plain, Error::navigated, "discovery", true, true},
        {"top document elsewhere",
         discovery([](const std::string &id) {
             auto d = PageScripts::pageDiscovery();
             // Appended text is enough for a mismatch: the URL is compared whole, not by host or
             // path. The location row with one extra slash checks the same strictness before the
             // transfer.
             d.url = std::string(pageURL) + "&t=1";
             return PageScripts::topDocument(id, d);
         }),
         plain, Error::navigated, "discovery", true, true},
        {"no video",
         discovery([](const std::string &id) { return PageScripts::topDocument(id, PageScripts::pageDiscovery({})); }),
         plain, Error::noVideo, "discovery", true, true},
        {"extract never answered", script("extract", PageScripts::silence()), plain, Error::timedOut, "extraction",
         true, true},
        {"extract reply without a frame",
         script("extract", [](const nlohmann::json &m) { return std::vector{PageScripts::answerTo(m)}; }), plain,
         Error::invalid, "extraction", true, true},
        {"frame error naming no case", script("extract", flowBlockedFrame("sideways")), plain, Error::invalid,
         "extraction", true, true},
        {"frame error noVideo", script("extract", flowBlockedFrame("noVideo")), plain, Error::noVideo, "extraction", true,
         true},
        {"blocked, held", script("extract", flowBlockedFrame("pixelExportBlocked")), plain, Error::pixelExportBlocked,
         "extraction", true, true, true},
        {"blocked, not held",
         [](CaptureRig &rig) {
             // When the page refuses to hold the video, the error keeps the code that the frame
             // reported and comes without a handle. In the row above no hold answer is set, and
             // the rig's own answer lets the offer through.
             rig.scripts.answers["extract"] = flowBlockedFrame("blocked");
             rig.scripts.answers["hold"] = PageScripts::holdAnswer(false);
         },
         plain, Error::blocked, "extraction", true, true},
        {"blocked, hold never answered",
         [](CaptureRig &rig) {
             // Here the hold request itself runs out of time, and timedOut replaces the code from
             // the page.
             rig.scripts.answers["extract"] = flowBlockedFrame("pixelDrawBlocked");
             rig.scripts.answers["hold"] = PageScripts::silence();
         },
         plain, Error::timedOut, "extraction", true, true},
        {"frame without PNG text", extracted(ChromeFrame{.width = 2, .height = 1}), plain, Error::invalid,
         "extraction", true, true},
        {"empty PNG text, chunked", extracted(ChromeFrame{.png = ""}), plain, Error::invalid, "extraction", true,
         true},
        {"empty PNG text, whole", extracted(ChromeFrame{.png = ""}), whole, Error::invalid, "extraction", true, true},
        {"base64 that does not decode", extracted(ChromeFrame{.png = "iVBO\nRw0K"}), whole, Error::invalid,
         "transfer", true, true},
        {"base64 with a stray character", extracted(ChromeFrame{.png = "iVB*Rw0K"}), whole, Error::invalid,
         "transfer", true, true},
        {"target changed before the transfer",
         [](CaptureRig &rig) { rig.host.validateFailure = Error::navigated; }, plain, Error::navigated, "transfer",
         true, true},
        {"location reply without URL", script("location", PageScripts::locationAnswer(std::nullopt)), plain,
         Error::navigated, "transfer", true, true},
        {"location one slash longer", script("location", PageScripts::locationAnswer(std::string(pageURL) + "/")),
         plain, Error::navigated, "transfer", true, true},
        {"location never answered", script("location", PageScripts::silence()), plain, Error::timedOut, "transfer",
         true, true},
        {"stream refused", [](CaptureRig &rig) { rig.host.streamFailure = Error::disconnected; }, plain,
         Error::disconnected, "transfer", true, true},
        {"no application socket for the whole frame", none, whole, Error::disconnected, "transfer", true, true},
        {"screenshot stage fails",
         [](CaptureRig &rig) {
             // The screenshot stage is reached only with all three in place: a live offer, the
             // same handle in the request and a discovery that shows the held video.
             rig.host.offer = flowOfferOn(rig.host, "h-1", 30s);
             rig.scripts.answers["discover"] = PageScripts::heldVideo();
             rig.screenshots.failure = Error::screenshotVisibility;
         },
         withHandle("h-1"), Error::screenshotVisibility, "screenshot", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Created before the rig, so that the log already listens when the capture starts.
        channeltesting::ChannelLog log;
        CaptureRig rig;
        c.setUp(rig);
        BridgeMessage request = rig.request();
        c.request(request);
        rig.start(request);
        // An ASSERT leaves the whole test, so a row whose run fails also keeps the later rows from
        // running; the trace above names the row.
        ASSERT_TRUE(rig.run());

        const auto errors = rig.host.sentOfType("error");
        ASSERT_EQ(errors.size(), 1u);
        const BridgeMessage &error = errors[0];
        EXPECT_EQ(error.id, rig.id);
        EXPECT_EQ(error.error, std::string(bridge::toString(c.code)));
        EXPECT_EQ(error.stage, c.stage);
        // The expected value is spelled as an optional, so that a version reported too early fails
        // just as a missing one does.
        EXPECT_EQ(error.browserMajor, c.discovered ? std::optional<std::int64_t>(18) : std::nullopt);
        EXPECT_EQ(error.fallbackHandle.has_value(), c.offered);
        EXPECT_EQ(error.profileID, profileID);
        EXPECT_EQ(error.browser, "safari");
        EXPECT_FALSE(error.frame);
        // Comparing the whole list also rules out a second end line. For the first row the line
        // ends in "stage=preflight code=timedOut", the same words that the error message carries.
        EXPECT_EQ(captureEndedLines(log),
                  QStringList{QStringLiteral("com.quillmote.ui-preview.SafariExtension.capture-channel: Capture ended: "
                                             "stage=%1 code=%2")
                                  .arg(QLatin1String(c.stage), QLatin1String(bridge::toString(c.code)))});
        EXPECT_TRUE(captureSentLines(log).isEmpty());
        // The host hears of the end once, with this capture's id, even for a capture cancelled
        // before it began.
        EXPECT_EQ(rig.host.ended, std::vector<std::string>{rig.id});
        EXPECT_FALSE(rig.host.active);
        // The page can be told to clear only when the capture knows which page it works on.
        EXPECT_EQ(rig.host.scriptMessages("clear").size(), c.resolved ? 1u : 0u);
        // Rows in which the page stays silent matter most here: a request given up on must also
        // leave the channel, or it would wait there after its capture is gone.
        EXPECT_EQ(rig.host.pageChannel.openRequests(), 0u);
        // Only this capture's own offer counts; an unusable one stays stored.
        EXPECT_EQ(rig.host.offer && rig.host.offer->handle == error.fallbackHandle, c.offered);
    }
}

// Progress reports depend on one capability, while the frame's way to the host does not. Each case
// therefore checks the reports by its flag and the stream, script messages and cleanup without
// condition.
TEST(SafariCaptureFlow, ADirectCaptureReportsItsProgressInStageOrderAndStreamsTheFrame)
{
    struct Case
    {
        const char *name;
        // An absent list is a case of its own, apart from a list that lacks the diagnostics entry;
        // both must keep the reports off.
        std::optional<std::vector<std::string>> capabilities;
        bool reports;
    };
    const Case cases[] = {
        {"diagnostics on", std::vector<std::string>{"capture-diagnostics-v1"}, true},
        {"other capabilities", std::vector<std::string>{"focus-v1"}, false},
        {"no capability list", std::nullopt, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CaptureRig rig;
        BridgeMessage request = rig.request();
        request.capabilities = c.capabilities;
        rig.start(request);
        ASSERT_TRUE(rig.run());

        EXPECT_TRUE(rig.host.sentOfType("error").empty());
        const auto progress = rig.host.sentOfType("captureProgress");
        if (c.reports) {
            ASSERT_EQ(progress.size(), 2u);
            EXPECT_EQ(progress[0].stage, "discovery");
            // The first report leaves before the page has answered, so it has no version yet; the
            // second follows discovery and has it.
            EXPECT_FALSE(progress[0].browserMajor);
            EXPECT_EQ(progress[1].stage, "extraction");
            EXPECT_EQ(progress[1].browserMajor, 18);
            for (const auto &p : progress)
                EXPECT_EQ(p.id, rig.id);
        } else {
            EXPECT_TRUE(progress.empty());
        }
        // The frame went chunked: "begin", one chunk, "end".
        ASSERT_EQ(rig.host.streams.size(), 1u);
        const auto &stream = rig.host.streams[0];
        ASSERT_EQ(stream.size(), 3u);
        EXPECT_EQ(stream[0].type, "begin");
        EXPECT_EQ(stream[0].stage, "transfer");
        EXPECT_EQ(stream[1].text, "iVBORw0KGgo=");
        EXPECT_EQ(stream[2].type, "end");
        // What the page heard, in order, and the cleanup.
        const auto extract = rig.host.scriptMessages("extract");
        ASSERT_EQ(extract.size(), 1u);
        // The id differs from run to run, so it is copied from the message itself and checked
        // separately as a UUID below. Comparing the whole object also catches a key too many.
        EXPECT_EQ(extract[0],
                  (nlohmann::json{{"id", extract[0].at("id")}, {"document", "top"}, {"command", "extract"},
                                  {"captureID", rig.id}, {"token", "V1"}}));
        EXPECT_TRUE(platform::parseUuid(extract[0].at("id").get<std::string>()));
        const auto location = rig.host.scriptMessages("location");
        ASSERT_EQ(location.size(), 1u);
        // Asks about the document, not about a video, so there is no token here.
        EXPECT_EQ(location[0], (nlohmann::json{{"id", location[0].at("id")}, {"document", "top"},
                                               {"command", "location"}, {"captureID", rig.id}}));
        EXPECT_EQ(rig.host.scriptMessages("clear").size(), 1u);
        // Nothing was held in a direct capture, so the cleanup has nothing to release.
        EXPECT_TRUE(rig.host.scriptMessages("release").empty());
        // An active-window target is validated once, before the transfer.
        EXPECT_EQ(rig.host.validations, std::vector<bool>{false});
        EXPECT_EQ(rig.host.ended, std::vector<std::string>{rig.id});
        EXPECT_FALSE(rig.host.active);
    }
}

// Reports queue behind each other but not the capture behind the reports. The three blocks slow
// down the discovery report and vary what the capture does meanwhile: outlive it, finish first, or
// fail first.
TEST(SafariCaptureFlow, ProgressLeavesInStageOrderWithoutHoldingUpTheCapture)
{
    // Gives the time that sending one message takes. Only the discovery report is slow, so a delay
    // seen elsewhere must come from waiting for it.
    const auto slowDiscoveryReport = [](std::chrono::milliseconds takes) {
        return [takes](const BridgeMessage &m) {
            return m.type == "captureProgress" && m.stage == "discovery" ? takes : 0ms;
        };
    };
    {
        SCOPED_TRACE("the extraction report waits for the discovery report");
        CaptureRig rig;
        rig.host.sendTakes = slowDiscoveryReport(100ms);
        std::optional<nlohmann::json> extract;
        // Keeps the request and answers nothing, so that the test can reply later by hand. The
        // capture has to stay alive past the slow report; otherwise the extraction report would be
        // dropped, as in the next block.
        rig.scripts.answers["extract"] = [&extract](const nlohmann::json &m) {
            extract = m;
            return std::vector<SafariScriptReply>{};
        };
        rig.atEachStep = [&extract](CaptureRig &r) {
            // At 400 ms the discovery report, which takes 100 ms, is long done and the extraction
            // report has had time to leave. The exact comparison relies on the rig's steps landing
            // on 400.
            if (extract && r.elapsedMs == 400)
                for (const auto &reply : PageScripts::frameAnswer(ChromeFrame{.png = "iVBORw0KGgo="})(*extract))
                    r.host.pageChannel.receive(reply, r.host.opened.pageHandle());
        };
        rig.start(rig.request());
        ASSERT_TRUE(rig.run());
        EXPECT_EQ(rig.host.sendLog,
                  (std::vector<std::string>{"start captureProgress discovery", "end captureProgress discovery",
                                            "start captureProgress extraction", "end captureProgress extraction"}));
    }
    {
        SCOPED_TRACE("reports still waiting when the capture ends are dropped");
        CaptureRig rig;
        rig.host.sendTakes = slowDiscoveryReport(300ms);
        rig.start(rig.request());
        ASSERT_TRUE(rig.run());
        // The capture ends before the 300 ms report does, which shows that it did not wait for it.
        EXPECT_LT(rig.elapsedMs, 300);
        // Runs on past the end of the slow report. A waiting extraction report would go out in
        // this time if the capture's end had not dropped it.
        rig.settle(400);
        const auto progress = rig.host.sentOfType("captureProgress");
        ASSERT_EQ(progress.size(), 1u);
        EXPECT_EQ(progress[0].stage, "discovery");
    }
    {
        SCOPED_TRACE("the error does not queue behind progress");
        CaptureRig rig;
        rig.host.sendTakes = slowDiscoveryReport(300ms);
        rig.scripts.answers["discover"] = [](const nlohmann::json &m) {
            return PageScripts::topDocument(m.at("id").get<std::string>(), PageScripts::pageDiscovery({}));
        };
        rig.start(rig.request());
        ASSERT_TRUE(rig.run());
        EXPECT_EQ(rig.host.sentOfType("error").size(), 1u);
        // Still empty because the discovery report is on its way; a message counts as sent only
        // when its sending has ended.
        EXPECT_TRUE(rig.host.sentOfType("captureProgress").empty());
        rig.settle(400);
        // The error starts and ends inside the span of the discovery report, so the two overlap
        // instead of queuing.
        EXPECT_EQ(rig.host.sendLog,
                  (std::vector<std::string>{"start captureProgress discovery", "start error discovery",
                                            "end error discovery", "end captureProgress discovery"}));
    }
}

// A report is sent only while its capture is the host's active one.
TEST(SafariCaptureFlow, ProgressIsDroppedOnceAnotherCaptureIsActive)
{
    CaptureRig rig;
    rig.scripts.answers["discover"] = [&rig](const nlohmann::json &m) {
        // Switches the active capture while the page is being asked, after the discovery report
        // and before the extraction report, so that just the second is held back.
        rig.host.active = "CAP-2";
        return PageScripts::topDocument(m.at("id").get<std::string>(), PageScripts::pageDiscovery());
    };
    rig.start(rig.request());
    ASSERT_TRUE(rig.run());
    const auto progress = rig.host.sentOfType("captureProgress");
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].stage, "discovery");
    // The cleanup leaves the other capture's state alone.
    EXPECT_EQ(rig.host.active, "CAP-2");
    EXPECT_EQ(rig.host.ended, std::vector<std::string>{rig.id});
}

// The host's event list shows which way was taken: "activeWindow" appears only if the active
// window was asked for, "target" only if a window had to be turned into a target. A tabID does not
// choose anything; it is compared with the target found through the active window.
TEST(SafariCaptureFlow, ChoosesTheTargetByOfferPopoverWindowIDOrActiveWindow)
{
    struct Case
    {
        const char *name;
        std::function<void(CaptureRig &)> setUp;
        std::function<void(BridgeMessage &)> request;
        std::vector<std::string> events; // of the host, in order
        std::vector<bool> validations;   // the first is the target's, the last the transfer's
    };
    const Case cases[] = {
        {"active window", [](CaptureRig &) {}, [](BridgeMessage &) {},
         {"discard", "activeWindow", "target"}, {false}},
        {"windowID 0 of one window", [](CaptureRig &) {}, [](BridgeMessage &r) { r.windowID = 0; },
         {"discard", "target"}, {false}},
        {"windowID 1 of two windows",
         [](CaptureRig &rig) {
             // The second window becomes the active one; the first is asked for by position.
             const auto second = rig.host.browser.openWindow(QUrl(QStringLiteral("http://127.0.0.1/other")));
             // The opened window sits at position 1, so windowID 1 must find it. Falling back to
             // the active window, or counting from 1, would miss it.
             rig.host.windowList = {second.windowHandle(), rig.host.opened.windowHandle()};
         },
         [](BridgeMessage &r) { r.windowID = 1; }, {"discard", "target"}, {false}},
        {"matching tabID", [](CaptureRig &) {}, [](BridgeMessage &r) { r.tabID = 3; },
         {"discard", "activeWindow", "target"}, {false}},
        {"popover target",
         [](CaptureRig &rig) {
             // A popover of this capture brings its target along, so neither window event follows.
             // That target is validated twice, when taken and before the transfer.
             rig.host.popup = rig.id;
             rig.host.popupTarget = rig.host.targetOf(rig.host.opened.windowHandle());
         },
         [](BridgeMessage &) {}, {"discard"}, {false, false}},
        {"popover of another capture",
         [](CaptureRig &rig) {
             // A target left by another capture's popover is ignored and the choice goes on to the
             // active window.
             rig.host.popup = "CAP-0";
             rig.host.popupTarget = rig.host.targetOf(rig.host.opened.windowHandle());
         },
         [](BridgeMessage &) {}, {"discard", "activeWindow", "target"}, {false}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CaptureRig rig;
        c.setUp(rig);
        BridgeMessage request = rig.request();
        c.request(request);
        rig.start(request);
        ASSERT_TRUE(rig.run());
        EXPECT_TRUE(rig.host.sentOfType("error").empty());
        EXPECT_EQ(rig.host.events, c.events);
        EXPECT_EQ(rig.host.validations, c.validations);
        // This catches a wrong pick in the two-window case, where the capture could otherwise
        // succeed on the wrong page.
        for (const auto &window : rig.host.targetWindows)
            EXPECT_TRUE(window == rig.host.opened.windowHandle());
    }
}

// The offer still has 30 seconds to live and would be usable, yet a request that names no handle
// gives it up.
TEST(SafariCaptureFlow, ACaptureWithoutAHandleDiscardsTheRememberedOfferFirst)
{
    CaptureRig rig;
    rig.host.offer = flowOfferOn(rig.host, "h-1", 30s);
    // Makes the capture fail right after the discard. The offer is gone all the same, so dropping
    // it does not depend on the capture's success.
    rig.host.browser.activeWindow.set(std::nullopt);
    rig.start(rig.request());
    ASSERT_TRUE(rig.run());
    EXPECT_EQ(rig.host.events, (std::vector<std::string>{"discard", "activeWindow"}));
    EXPECT_FALSE(rig.host.offer);
    EXPECT_EQ(rig.host.sentOfType("error").at(0).error, "targetUnavailable");
}

TEST(SafariCaptureFlow, ALiveOfferTakesTheScreenshotStageWithItsHeldVideo)
{
    CaptureRig rig;
    rig.host.offer = flowOfferOn(rig.host, "h-1", 1s);
    // Moves the offer away from the top document, so that a search limited to the top document
    // would fail here.
    rig.host.offer->selected.document = "child";
    // The held video of the offer's document wins over a better one elsewhere.
    rig.scripts.answers["discover"] = [](const nlohmann::json &m) {
        const std::string id = m.at("id").get<std::string>();
        // TOP has the highest priority and size of the three videos and would win the normal
        // ranking. HELD ranks last, even behind FREE in its own document, so it can be chosen only
        // for being held.
        auto replies = PageScripts::topDocument(id, PageScripts::pageDiscovery({video("TOP", 9, 1e6)}));
        SafariVideo held = video("HELD", 1, 10);
        held.held = true;
        SafariDiscovery child = PageScripts::pageDiscovery({video("FREE", 5, 100), held});
        child.url = "http://127.0.0.1/embed";
        // The child's replies carry the same request id and join the same scan, but are marked as
        // not being the top document's.
        auto more = PageScripts::topDocument(id, child, false, std::nullopt, "child");
        replies.insert(replies.end(), more.begin(), more.end());
        return replies;
    };
    BridgeMessage request = rig.request();
    request.fallbackHandle = "h-1";
    rig.start(request);
    ASSERT_TRUE(rig.run());

    EXPECT_TRUE(rig.host.sentOfType("error").empty());
    EXPECT_TRUE(rig.host.events.empty()); // no discard, no window asked
    // The offer's target is validated with true on being taken up, and with false before the
    // transfer like any other target.
    EXPECT_EQ(rig.host.validations, (std::vector<bool>{true, false}));
    const auto discover = rig.host.scriptMessages("discover");
    ASSERT_FALSE(discover.empty());
    EXPECT_EQ(discover[0].at("handle"), "h-1");
    // The picture comes from the screenshot stage, so the page is never asked for the frame.
    EXPECT_TRUE(rig.host.scriptMessages("extract").empty());
    const auto progress = rig.host.sentOfType("captureProgress");
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[1].stage, "screenshot");

    ASSERT_TRUE(rig.screenshots.input);
    const SafariScreenshotInput &input = *rig.screenshots.input;
    EXPECT_EQ(input.captureID, rig.id);
    EXPECT_EQ(input.offer.handle, "h-1");
    EXPECT_EQ(input.selection.document, "child");
    EXPECT_EQ(input.selection.video.token, "HELD");
    EXPECT_EQ(input.firstViewport, (SafariViewport{1280, 720}));
    // The top document's address, although the chosen video lives in the child, which has a URL of
    // its own.
    EXPECT_EQ(input.firstURL, pageURL);
    EXPECT_TRUE(input.target.page == rig.host.opened.pageHandle());

    ASSERT_EQ(rig.host.streams.size(), 1u);
    const BridgeMessage &begin = rig.host.streams[0][0];
    EXPECT_EQ(begin.frame->captureMethod, "screenshot");
    EXPECT_EQ(begin.frame->timestampAccuracy, "approximate");
    EXPECT_EQ(begin.frame->width, 640);
}

// One rig earns an offer through a blocked frame, its clock is moved, and a second rig tries to
// use the offer. The limit itself is already too late: after 59 s the offer works, after exactly
// 60 s it does not.
TEST(SafariCaptureFlow, TheOfferLivesSixtySecondsOfBootTime)
{
    // Wall-clock steps change nothing; a suspend counts.
    struct Case
    {
        const char *name;
        std::function<void(platform::ManualClock &)> after;
        bool usable;
    };
    const Case cases[] = {
        {"59 s later", [](platform::ManualClock &clock) { clock.advance(59s); }, true},
        {"60 s later", [](platform::ManualClock &clock) { clock.advance(60s); }, false},
        {"wall clock set back an hour",
         [](platform::ManualClock &clock) {
             clock.advance(59s);
             // Boot time stands at 59 s while the wall clock goes back, so the offer has one
             // second left whatever the wall clock says.
             clock.setWallNow(clock.wallNow() - 1h);
         },
         true},
        {"wall clock set forward a day",
         [](platform::ManualClock &clock) { clock.setWallNow(clock.wallNow() + 24h); }, true},
        {"suspended for a minute", [](platform::ManualClock &clock) { clock.suspend(60s); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CaptureRig rig;
        rig.scripts.answers["extract"] = flowBlockedFrame("pixelExportBlocked");
        rig.start(rig.request());
        ASSERT_TRUE(rig.run());
        ASSERT_TRUE(rig.host.offer);
        const std::string handle = rig.host.offer->handle;
        // Compared without tolerance: no clock step may fall between the making of the offer and
        // the end of the run.
        EXPECT_EQ(rig.host.offer->expires, rig.host.manualClock.bootNow() + 60s);

        c.after(rig.host.manualClock);
        CaptureRig second;
        second.host.offer = rig.host.offer;
        // The copied target still names the first rig's window and page, which do not exist in the
        // second, so it is built anew.
        second.host.offer->target = second.host.targetOf(second.host.opened.windowHandle());
        second.scripts.answers["discover"] = PageScripts::heldVideo();
        // Brings the second boot clock level with the first, as the expiry is a reading of the
        // first. In the 59 s case the second capture thus starts with one second left on the
        // offer.
        second.host.manualClock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(
            rig.host.manualClock.bootNow() - second.host.manualClock.bootNow()));
        BridgeMessage request = second.request();
        request.fallbackHandle = handle;
        second.start(request);
        ASSERT_TRUE(second.run());
        const auto errors = second.host.sentOfType("error");
        EXPECT_EQ(errors.empty(), c.usable);
        EXPECT_EQ(second.screenshots.input.has_value(), c.usable);
    }
}

// Only an explicit yes from the page makes an offer; an absent answer counts as a no. In each case
// the frame's own error code is still the one reported.
TEST(SafariCaptureFlow, ABlockedFrameLeavesOneOfferWhenThePageHoldsTheVideo)
{
    struct Case
    {
        const char *name;
        std::optional<bool> ok;
        bool offered;
    };
    const Case cases[] = {{"ok true", true, true}, {"ok false", false, false}, {"ok absent", std::nullopt, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CaptureRig rig;
        rig.scripts.answers["extract"] = flowBlockedFrame("pixelExportBlocked");
        rig.scripts.answers["hold"] = PageScripts::holdAnswer(c.ok);
        rig.start(rig.request());
        ASSERT_TRUE(rig.run());

        const auto hold = rig.host.scriptMessages("hold");
        ASSERT_EQ(hold.size(), 1u);
        // The capture makes up the handle and tells it to the page. The page, the error message
        // and the stored offer must all carry this one value, or a later request could not find
        // the held video.
        const std::string handle = hold[0].at("handle").get<std::string>();
        EXPECT_EQ(hold[0], (nlohmann::json{{"id", hold[0].at("id")}, {"document", "top"}, {"command", "hold"},
                                           {"captureID", rig.id}, {"token", "V1"}, {"handle", handle}}));
        EXPECT_TRUE(platform::parseUuid(handle));
        EXPECT_EQ(QString::fromStdString(handle), QString::fromStdString(handle).toLower());

        const auto errors = rig.host.sentOfType("error");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].error, "pixelExportBlocked");
        EXPECT_EQ(errors[0].stage, "extraction");
        EXPECT_EQ(errors[0].fallbackHandle, c.offered ? std::optional(handle) : std::nullopt);
        ASSERT_EQ(rig.host.offer.has_value(), c.offered);
        if (c.offered) {
            EXPECT_EQ(rig.host.offer->handle, handle);
            EXPECT_EQ(rig.host.offer->selected.video.token, "V1");
            EXPECT_EQ(rig.host.offer->selected.document, "top");
            EXPECT_TRUE(rig.host.offer->target.page == rig.host.opened.pageHandle());
        }
        // The capture's own cleanup releases nothing: the offer keeps the video held.
        EXPECT_TRUE(rig.host.scriptMessages("release").empty());
    }
}

// Videos are ranked by priority, then readiness, then size, then scan order. A with priority 2
// beats B with 1 although it is neither ready nor larger (10 against 5000); on a full tie B wins
// with scan position 0 although it is listed second.
TEST(SafariCaptureFlow, SelectionTiesGoToTheReadyVideoThenTheLargerOne)
{
    struct Case
    {
        const char *name;
        std::vector<SafariVideo> videos;
        const char *chosen;
    };
    const Case cases[] = {
        {"ready beats larger", {video("A", 1, 5000, false), video("B", 1, 10, true)}, "B"},
        {"both ready: larger", {video("A", 1, 10, true), video("B", 1, 5000, true)}, "B"},
        {"higher priority first", {video("A", 2, 10, false), video("B", 1, 5000, true)}, "A"},
        {"equal: scan order", {video("A", 1, 10, true, 1), video("B", 1, 10, true, 0)}, "B"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CaptureRig rig;
        // Holds the case by reference, which is fine as the rig ends with the loop body, before
        // the case does.
        rig.scripts.answers["discover"] = [&c](const nlohmann::json &m) {
            return PageScripts::topDocument(m.at("id").get<std::string>(), PageScripts::pageDiscovery(c.videos));
        };
        rig.start(rig.request());
        ASSERT_TRUE(rig.run());
        const auto extract = rig.host.scriptMessages("extract");
        ASSERT_EQ(extract.size(), 1u);
        EXPECT_EQ(extract[0].at("token"), c.chosen);
    }
}

TEST(SafariCaptureFlow, ScriptRequestsTimeOutAfterEightSeconds)
{
    // Discovery is left out because silence there ends in a permission error and not in a timeout.
    for (const char *command : {"extract", "hold", "location"}) {
        SCOPED_TRACE(command);
        CaptureRig rig;
        // "hold" is sent only after a blocked frame, so extraction has to answer with one to get
        // that far.
        if (std::string(command) == "hold")
            rig.scripts.answers["extract"] = flowBlockedFrame("blocked");
        rig.scripts.answers[command] = PageScripts::silence();
        int sentAt = -1;
        rig.atEachStep = [&sentAt, command](CaptureRig &r) {
            // Notes the first step at which the message is seen. The limit counts from the sending
            // of the request, not from the start of the capture.
            if (sentAt < 0 && !r.host.scriptMessages(command).empty())
                sentAt = r.elapsedMs;
        };
        rig.start(rig.request());
        ASSERT_TRUE(rig.run());
        ASSERT_GE(sentAt, 0);
        EXPECT_GE(rig.elapsedMs - sentAt, 8000);
        // The 10 ms allow for the steps in which the rig's time moves.
        EXPECT_LE(rig.elapsedMs - sentAt, 8010);
        EXPECT_EQ(rig.host.sentOfType("error").at(0).error, "timedOut");
    }
}

TEST(SafariCaptureFlow, CancelCaptureDuringDiscoveryEndsWithTimedOut)
{
    CaptureRig rig;
    rig.scripts.answers["discover"] = PageScripts::silence();
    rig.atEachStep = [](CaptureRig &r) {
        // Discovery is still open here, with no answer to come. Ending within 20 ms shows that the
        // stop cuts the wait short instead of letting it run out.
        if (r.elapsedMs == 300)
            r.capture.request_stop();
    };
    rig.start(rig.request());
    ASSERT_TRUE(rig.run());
    EXPECT_LE(rig.elapsedMs, 320);
    const auto errors = rig.host.sentOfType("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].error, "timedOut");
    EXPECT_EQ(errors[0].stage, "discovery");
    EXPECT_FALSE(rig.host.active);
    // Discoveries are counted apart from other requests, so the cancelled one needs its own check.
    EXPECT_EQ(rig.host.pageChannel.openDiscoveries(), 0u);
}

TEST(SafariCaptureFlow, TheWatchdogStopsOnlyItsOwnCaptureAtFourteenSeconds)
{
    // Extraction answers just before its limit, then "hold" is never
    // answered: the watchdog ends the capture before the second 8 s are up.
    struct Case
    {
        const char *name;
        bool otherCaptureActive;
        // With the watchdog the capture ends at 14000 ms. If another capture is active the
        // watchdog leaves this one alone, and the hold request runs to its own limit: 7900 + 8000
        // = 15900.
        int endsAt;
    };
    const Case cases[] = {{"own capture", false, 14000}, {"another capture active", true, 15900}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CaptureRig rig;
        if (c.otherCaptureActive)
            rig.host.active = "CAP-9";
        std::optional<nlohmann::json> extract;
        rig.scripts.answers["extract"] = [&extract](const nlohmann::json &m) {
            extract = m;
            return std::vector<SafariScriptReply>{};
        };
        rig.scripts.answers["hold"] = PageScripts::silence();
        int extractAt = -1;
        rig.atEachStep = [&](CaptureRig &r) {
            if (extract && extractAt < 0)
                extractAt = r.elapsedMs;
            // 100 ms short of the 8 s limit, so extraction still succeeds in answering and the
            // hold request starts as late as possible.
            if (extract && r.elapsedMs == extractAt + 7900) {
                SafariScriptReply blocked = PageScripts::answerTo(*extract);
                blocked.frame = ChromeFrame{.error = "blocked"};
                r.host.pageChannel.receive(blocked, r.host.opened.pageHandle());
            }
        };
        rig.start(rig.request());
        ASSERT_TRUE(rig.run());
        // Both cases report the same code and stage, so the time alone tells whether the watchdog
        // or the request's limit ended the capture.
        EXPECT_NEAR(rig.elapsedMs, c.endsAt, 60);
        const auto errors = rig.host.sentOfType("error");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].error, "timedOut");
        EXPECT_EQ(errors[0].stage, "extraction");
        EXPECT_FALSE(rig.host.offer);
        EXPECT_EQ(rig.host.active.has_value(), c.otherCaptureActive);
    }
}

// The capture fails at once, long before its watchdog is due, and the watchdog must not act on
// what comes after.
TEST(SafariCaptureFlow, TheWatchdogOfAnEndedCaptureDoesNothing)
{
    CaptureRig rig;
    rig.host.browser.activeWindow.set(std::nullopt);
    rig.start(rig.request());
    ASSERT_TRUE(rig.run());
    // The next capture under the same id must not be stopped by the old watchdog.
    rig.host.active = rig.id;
    // Goes well past the 14 s mark, and the event loop then gets a turn so that a watchdog still
    // armed would fire before the checks.
    rig.host.manualClock.advance(20s);
    QCoreApplication::processEvents();
    EXPECT_FALSE(rig.capture.stop_requested());
    EXPECT_EQ(rig.host.sentOfType("error").size(), 1u);
}

} // namespace
