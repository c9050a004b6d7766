/*
 * Runs one Safari capture in a test, with the browser, page, clock and application all played by
 * test code. CaptureRig drives the flow in steps: it processes Qt events, hands new script
 * messages to the matching answer, feeds the replies back through the page channel and moves the
 * manual clock by 10 ms. What the flow asks of its host is answered and recorded by TestHost, and
 * tests read those records. For a real transfer, create an ApplicationBundle first, then an
 * ApplicationServer on its socketPath(), and set the host's realStream and extensionBundle.
 */
#pragma once

// A capture under test: a host standing in for the controller (scripted
// windows, targets and validation, recorded messages and streams), a real page
// channel over a scripted page whose script messages a scripted "page" answers,
// a screenshot stage that hands back a prepared frame, and a manual clock.
// For the transfer, a test bundle whose application is this very program and a
// socket server at the application's socket that answers with receipts.

#include "SafariChannelTesting.h"

#include "safari-extension/SafariCallbackGate.h"
#include "safari-extension/SafariCaptureFlow.h"
#include "safari-extension/SafariCaptureHost.h"
#include "safari-extension/SafariNativeTransport.h"
#include "safari-extension/SafariPageChannel.h"

#include "bridge/BridgeWire.h"
#include "bridge/CaptureError.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/safari/ScriptedSafari.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace capturetesting {

using namespace std::chrono_literals;
using bridge::BridgeMessage;
using bridge::ChromeCaptureError;
using bridge::ChromeFrame;
using safariextension::SafariCaptureHost;
using safariextension::SafariDiscovery;
using safariextension::SafariFallback;
using safariextension::SafariGeometry;
using safariextension::SafariPageChannel;
using safariextension::SafariScreenshotInput;
using safariextension::SafariScriptReply;
using safariextension::SafariSelection;
using safariextension::SafariTarget;
using safariextension::SafariVideo;
using safariextension::SafariViewport;
namespace safari = platform::safari;

// The scripted window, targetOf(), the discovery and the standard "location" answer share this
// URL, so by default they agree. A test that wants a page that has moved on changes just one of
// them.
inline constexpr const char *pageURL = "http://127.0.0.1/watch?v=1";
inline constexpr const char *profileID = "c0c0c0c0-0000-4000-8000-0000000000c0";
inline constexpr const char *sessionID = "5a5a5a5a-0000-4000-8000-00000000000a";

// The box stays 640 x 360 whatever `area` says, so area and priority can be set freely: the
// default area is 1000, not 640 * 360 = 230400.
inline SafariVideo video(std::string token, double priority = 1, double area = 1000, bool ready = true,
                         std::int64_t order = 0)
{
    SafariVideo v;
    v.token = std::move(token);
    v.order = order;
    v.priority = priority;
    v.area = area;
    v.geometry = SafariGeometry{.x = 10, .y = 20, .width = 640, .height = 360, .full = true, .supported = true,
                                .pip = false, .ready = ready, .seconds = 1.5};
    return v;
}

// What the page's scripts answer, per command; nothing: no answer at all.
struct PageScripts
{
    using Answer = std::function<std::vector<SafariScriptReply>(const nlohmann::json &message)>;

    // Keyed by the message's "command". A command without an entry is passed over for good, and it
    // does not trigger freezeClockAfter either.
    std::map<std::string, Answer> answers;

    // The top document with its discovery, as "discoveryStarted" + "discovery".
    static std::vector<SafariScriptReply> topDocument(const std::string &id, SafariDiscovery discovery,
                                                      std::optional<bool> top = true,
                                                      std::optional<int> browserMajor = 18,
                                                      const std::string &document = "top")
    {
        // started() is given a plain bool here, so a missing `top` goes in as false. The next line
        // puts the optional itself back, so that std::nullopt stays distinct from false in the
        // reply.
        SafariScriptReply begun = channeltesting::started(id, document, top.value_or(false), std::nullopt, 0);
        begun.top = top;
        SafariScriptReply found = channeltesting::reply(id, document, "discovery");
        found.top = top;
        found.browserMajor = browserMajor;
        found.discovery = std::move(discovery);
        return {begun, found};
    }

    static SafariDiscovery pageDiscovery(std::vector<SafariVideo> videos = {video("V1")})
    {
        SafariDiscovery discovery;
        discovery.viewport = SafariViewport{1280, 720};
        discovery.title = "Page title";
        discovery.url = pageURL;
        discovery.favicon = "http://127.0.0.1/favicon.ico";
        discovery.videos = std::move(videos);
        return discovery;
    }

    // Echoes the id and document of the request. at() throws when either is missing, so this suits
    // only messages that carry both; the discovery answers read the id alone and name their
    // document themselves.
    static SafariScriptReply answerTo(const nlohmann::json &message, const std::string &kind = "reply")
    {
        return channeltesting::reply(message.at("id").get<std::string>(), message.at("document").get<std::string>(),
                                     kind);
    }

    // The frame is captured by value because the answer outlives this call and may run several
    // times, each time with a fresh copy.
    static Answer frameAnswer(ChromeFrame frame, std::optional<int> encodeMs = 42)
    {
        return [frame, encodeMs](const nlohmann::json &message) {
            SafariScriptReply r = answerTo(message);
            r.frame = frame;
            r.encodeMs = encodeMs;
            return std::vector{r};
        };
    }

    // With std::nullopt the page still replies, but without a URL, which is a different case from
    // silence().
    static Answer locationAnswer(std::optional<std::string> url)
    {
        return [url](const nlohmann::json &message) {
            SafariScriptReply r = answerTo(message);
            r.url = url;
            return std::vector{r};
        };
    }

    // An empty `ok` gives a reply that carries no verdict, as opposed to a refusal (false) or no
    // reply at all.
    static Answer holdAnswer(std::optional<bool> ok)
    {
        return [ok](const nlohmann::json &message) {
            SafariScriptReply r = answerTo(message);
            r.ok = ok;
            return std::vector{r};
        };
    }

    // The page with its one video held for an offer.
    static Answer heldVideo()
    {
        return [](const nlohmann::json &message) {
            SafariVideo held = video("V1");
            held.held = true;
            return topDocument(message.at("id").get<std::string>(), pageDiscovery({held}));
        };
    }

    // An empty list still counts as an answer found, so freezeClockAfter takes effect for this
    // command although nothing reaches the channel.
    static Answer silence()
    {
        return [](const nlohmann::json &) { return std::vector<SafariScriptReply>{}; };
    }

    // A page at pageURL with one ready video whose frame is a small PNG.
    static PageScripts standard()
    {
        PageScripts scripts;
        scripts.answers["discover"] = [](const nlohmann::json &message) {
            return topDocument(message.at("id").get<std::string>(), pageDiscovery());
        };
        // The image text is the same as in FakeScreenshotStage; the size tells the two sources
        // apart, 2 x 1 here against 640 x 360 there.
        scripts.answers["extract"] =
            frameAnswer(ChromeFrame{.png = "iVBORw0KGgo=", .width = 2, .height = 1, .seconds = 1.5});
        scripts.answers["hold"] = holdAnswer(true);
        scripts.answers["location"] = locationAnswer(pageURL);
        return scripts;
    }
};

// The frame the screenshot stage hands back, and what it was given.
class FakeScreenshotStage final : public safariextension::SafariScreenshotStage
{
public:
    // Stays empty until take() runs, so a test can also check that the screenshot stage was not
    // used.
    std::optional<SafariScreenshotInput> input;
    std::optional<ChromeCaptureError> failure;
    // Measured on the host's clock: 50 ms passes after five 10 ms steps of CaptureRig::run().
    std::chrono::milliseconds takes{0};
    ChromeFrame frame{.png = "iVBORw0KGgo=", .width = 640, .height = 360, .seconds = 1.5,
                      .captureMethod = "screenshot", .timestampAccuracy = "approximate"};

    QCoro::Task<ChromeFrame> take(SafariCaptureHost &host, SafariScreenshotInput given, std::stop_token stop) override
    {
        // Recorded before the wait and the failure, so the input can be checked even when the call
        // ends in an exception.
        input = given;
        if (takes.count() > 0)
            co_await host.clock().sleep(takes, stop);
        if (failure)
            throw bridge::CaptureError(*failure);
        // Copied rather than moved out, so a second take hands back the same frame.
        ChromeFrame result = frame;
        co_return result;
    }
};

class TestHost final : public SafariCaptureHost
{
public:
    // Declaration order matters from here on: pageChannel is built from the clock, `opened` from
    // the browser and windowList from `opened`. Destruction runs in reverse, so the channel goes
    // before the clock it was given.
    platform::ManualClock manualClock;
    channeltesting::DrainEvents drain;
    safari::ScriptedBrowser browser;
    safari::ScriptedBrowser::Opened opened = browser.openWindow(QUrl(QString::fromLatin1(pageURL)));
    SafariPageChannel pageChannel{manualClock};

    // Scripted answers.
    std::vector<safari::Window> windowList{opened.windowHandle()};
    std::optional<ChromeCaptureError> targetFailure;
    std::optional<ChromeCaptureError> validateFailure;
    // Fails the validation from this call on (0: the first).
    int validateFailsFrom = 0;
    std::optional<SafariFallback> offer;
    std::optional<std::string> popup;
    std::optional<SafariTarget> popupTarget;
    std::optional<std::string> active;
    std::optional<platform::Bundle> extensionBundle; // the transport's; none: nothing to connect to
    // When false, stream() just records the messages and applies streamTakes and streamFailure.
    // When true, the messages go through the native transport and those two settings are ignored.
    bool realStream = false;
    bool sendFails = false;
    std::optional<ChromeCaptureError> streamFailure;
    std::chrono::milliseconds streamTakes{0};
    // How long send() takes for a message, on the manual clock.
    std::function<std::chrono::milliseconds(const BridgeMessage &)> sendTakes;
    // Runs when the transfer asks how to reach the application.
    std::function<void()> duringTransportSetUp;

    // Records.
    std::vector<BridgeMessage> sent;                  // through send(), addressed, when delivered
    std::vector<std::string> sendLog;                 // "start|end <type> <stage>"
    std::vector<std::vector<BridgeMessage>> streams; // through stream(), addressed
    std::vector<safari::Window> targetWindows;
    std::vector<bool> validations; // the `visible` of each call
    std::vector<std::string> ended;
    std::vector<std::string> events; // "discard", "activeWindow", "target" in order
    // Nothing in this class raises it; a test does so to play a new connection made while an
    // operation on the old one is still running.
    int revision = 0;
    bool connected = true;
    int failedOperations = 0;

    TestHost()
    {
        // activeWindow() asks the scripted browser and not windowList, so the opened window must
        // be made active there as well.
        browser.activeWindow.set(opened.windowHandle());
    }

    // Only the window comes from the argument. Tab, page and URL are those of the one opened
    // window, so a target for a second window still leads to the same page.
    SafariTarget targetOf(const safari::Window &window) const
    {
        SafariTarget target;
        target.window = window;
        target.tab = opened.tabHandle();
        target.page = opened.pageHandle();
        target.windowID = 0;
        target.tabID = 3;
        target.url = QUrl(QString::fromLatin1(pageURL));
        target.pageRevision = 1;
        return target;
    }

    platform::Clock &clock() override { return manualClock; }
    SafariPageChannel &channel() override { return pageChannel; }
    safariextension::SafariNativeTransport::Environment transportEnvironment() const override
    {
        // Runs on each call and before the bundle is read, so the hook can still change
        // extensionBundle for the transfer being set up.
        if (duringTransportSetUp)
            duringTransportSetUp();
        safariextension::SafariNativeTransport::Environment environment;
        environment.bundle = extensionBundle;
        // The method is const but the environment takes a mutable clock. The cast is valid because
        // manualClock is not declared const, provided the host object is not const either. The
        // clock is only lent, so the host must outlive the transfer.
        environment.clock = const_cast<platform::ManualClock *>(&manualClock);
        return environment;
    }

    QCoro::Task<std::optional<safari::Window>> activeWindow(std::stop_token stop) override
    {
        events.push_back("activeWindow");
        safariextension::SafariAPI::Starter<safari::Window> start = [this](safari::Completion<safari::Window> done) {
            browser.getActiveWindow(std::move(done));
        };
        // The limit runs on the manual clock: waiting out 3000 ms takes 300 steps of the rig, not
        // three real seconds.
        std::optional<safari::Window> window =
            co_await safariextension::SafariAPI::value<safari::Window>(3000ms, start, stop, manualClock);
        co_return window;
    }

    QCoro::Task<SafariTarget> target(safari::Window window, std::stop_token stop) override
    {
        events.push_back("target");
        targetWindows.push_back(window);
        // Cancellation is checked before the scripted failure, so a stopped capture gets
        // SafariCancelled even when targetFailure is set. The call has already been recorded by
        // then.
        if (stop.stop_requested())
            throw safariextension::SafariCancelled();
        if (targetFailure)
            throw bridge::CaptureError(*targetFailure);
        SafariTarget result = targetOf(window);
        co_return result;
    }

    QCoro::Task<void> validate(SafariTarget, bool visible, std::stop_token stop) override
    {
        validations.push_back(visible);
        if (stop.stop_requested())
            throw safariextension::SafariCancelled();
        // The size already includes this call. With validateFailsFrom = 1 the first call passes (1
        // > 1 is false) and the second fails (2 > 1), as do the calls after it.
        if (validateFailure && int(validations.size()) > validateFailsFrom)
            throw bridge::CaptureError(*validateFailure);
        co_return;
    }

    QCoro::Task<void> send(BridgeMessage message) override
    {
        const std::string name = message.type + " " + message.stage.value_or("-");
        // Separate start and end lines make overlaps visible: a second "start" before the first
        // "end" means two sends were under way at once.
        sendLog.push_back("start " + name);
        const std::chrono::milliseconds takes = sendTakes ? sendTakes(message) : 0ms;
        // No stop token is passed, so a slow send takes its full time even after the capture was
        // stopped. CaptureRig::settle() can move the clock on for one left running.
        if (takes.count() > 0)
            co_await manualClock.sleep(takes);
        sendLog.push_back("end " + name);
        sent.push_back(addressed(std::move(message)));
        // Thrown after the message was recorded, so a failing send still appears in `sent` and has
        // its "end" line.
        if (sendFails)
            throw bridge::CaptureError(ChromeCaptureError::disconnected);
    }

    QCoro::Task<void> stream(std::vector<BridgeMessage> messages, platform::Clock::BootTime deadline,
                             std::stop_token stop) override
    {
        std::vector<BridgeMessage> stamped;
        for (auto &message : messages)
            stamped.push_back(addressed(std::move(message)));
        // Recorded as a copy before anything is transferred: the real transport consumes
        // `stamped`, and a failed stream stays visible to the test.
        streams.push_back(stamped);
        // Noted before the wait, so that a later failure is charged to the connection the stream
        // began on, not to one made in the meantime.
        const int noted = revision;
        // Both branches leave their failure here, so connectionFailed() runs once for either
        // before the exception goes on to the caller. Whatever the transport throws counts as a
        // failure of the connection.
        std::exception_ptr error;
        if (realStream) {
            try {
                co_await safariextension::SafariNativeTransport::stream(std::move(stamped), deadline, stop,
                                                                        transportEnvironment());
            } catch (...) {
                error = std::current_exception();
            }
        } else {
            // The time passes in one jump without suspending the coroutine, and it is not added to
            // the rig's elapsedMs.
            if (streamTakes.count() > 0)
                manualClock.advance(streamTakes);
            if (streamFailure)
                error = std::make_exception_ptr(bridge::CaptureError(*streamFailure));
        }
        if (error) {
            connectionFailed(noted);
            std::rethrow_exception(error);
        }
    }

    BridgeMessage addressed(BridgeMessage message) const override
    {
        // These four fields are overwritten whatever the flow put in them, so the records show the
        // host's address and not the flow's.
        message.profileID = profileID;
        message.browser = "safari";
        message.sessionID = sessionID;
        message.nativeProfileID = "default";
        return message;
    }

    int connectionRevision() const override { return revision; }
    void connectionFailed(int notedRevision) override
    {
        ++failedOperations;
        // A failure noted on an older connection must not take down the current one. Noted 0 with
        // revision now 1: the failure is counted, but `connected` stays as it was.
        if (notedRevision == revision)
            connected = false;
    }

    void discardFallback() override
    {
        // Logged even when there was no offer, so the event shows that the flow asked and not that
        // something was dropped.
        events.push_back("discard");
        offer.reset();
    }
    // Returned by reference: the flow can place or change an offer directly, and a test sees it in
    // `offer`.
    std::optional<SafariFallback> &fallback() override { return offer; }
    bool screenshotAllowed() const override { return true; }
    const std::vector<safari::Window> &windows() const override { return windowList; }
    std::optional<std::string> popupRequest() const override { return popup; }
    std::optional<SafariTarget> popupCaptureTarget() const override { return popupTarget; }
    std::optional<std::string> activeRequest() const override { return active; }
    void captureEnded(const std::string &id) override
    {
        ended.push_back(id);
        // Only the capture that is still active clears the slot. If "CAP-1" ends after "CAP-2"
        // became active, "CAP-2" stays.
        if (active == id)
            active.reset();
    }

    // The messages of one type that went through send().
    std::vector<BridgeMessage> sentOfType(const std::string &type) const
    {
        std::vector<BridgeMessage> found;
        for (const auto &message : sent)
            if (message.type == type)
                found.push_back(message);
        return found;
    }
    // The script messages of one command sent to the page.
    std::vector<nlohmann::json> scriptMessages(const std::string &command) const
    {
        std::vector<nlohmann::json> found;
        for (const auto &message : opened.tab->page->messages())
            if (message.userInfo.value("command", "") == command)
                found.push_back(message.userInfo);
        return found;
    }
};

// One capture on a TestHost, driven step by step.
struct CaptureRig
{
    TestHost host;
    FakeScreenshotStage screenshots;
    PageScripts scripts = PageScripts::standard();
    std::stop_source capture;
    std::string id = "CAP-1";
    bool finished = false;
    int elapsedMs = 0;   // manual clock moved by the runner
    // Index of the next page message to handle. It only grows, so a message is answered at most
    // once, across several calls of run() too.
    std::size_t answered = 0;
    // Set when the runner should stop moving the manual clock (the transport
    // is reading it from its own threads): after the first reply of this command.
    std::optional<std::string> freezeClockAfter;
    bool clockFrozen = false;
    std::function<void(CaptureRig &)> atEachStep;
    // The running coroutine writes to `finished` and uses the host and screenshot stage of this
    // rig, so the rig must not be moved or copied after start().
    QCoro::Task<void> running;

    // The host's active id is copied once, here. A test that changes `id` before start() has to
    // set host.active too, or the two no longer match.
    CaptureRig() { host.active = id; }
    ~CaptureRig()
    {
        // A capture still waiting ends before the channel and host go.
        if (!finished) {
            // The manual clock stands still in this loop, so the capture has to end through the
            // stop request itself. The 2000 rounds of 1 ms keep a stuck capture from blocking the
            // test run.
            capture.request_stop();
            for (int i = 0; i < 2000 && !finished; ++i) {
                QCoreApplication::processEvents();
                std::this_thread::sleep_for(1ms);
            }
        }
    }

    // If the task throws, the last line is not reached: `finished` stays false and run() goes on
    // to its limit and returns false.
    static QCoro::Task<void> track(QCoro::Task<void> task, bool &finished)
    {
        co_await std::move(task);
        finished = true;
    }

    void start(BridgeMessage request)
    {
        // QCoro tasks start at once, so the flow runs to its first suspension before this returns.
        // Script messages may already be waiting when run() begins.
        running = track(safariextension::runSafariCapture(host, screenshots, std::move(request), id, capture),
                        finished);
    }

    // The list is read again after each message because receive() can wake the flow. Example: with
    // "discover" at index 0, its reply may make the flow send "extract"; the new list has two
    // entries, `answered` becomes 1, and "extract" is answered in the same pass.
    void answerScripts()
    {
        // Answers may make the capture send more at once: answered too, at the same time.
        for (auto messages = host.opened.tab->page->messages(); answered < messages.size();
             messages = host.opened.tab->page->messages(), ++answered) {
            const nlohmann::json message = messages[answered].userInfo;
            const std::string command = message.value("command", "");
            const auto answer = scripts.answers.find(command);
            if (answer == scripts.answers.end())
                continue;
            for (auto &reply : answer->second(message))
                host.pageChannel.receive(reply, host.opened.pageHandle());
            // Checked after the replies were delivered, so the flow has received them at the
            // current time. Nothing here unfreezes the clock again.
            if (freezeClockAfter && command == *freezeClockAfter)
                clockFrozen = true;
        }
    }

    // Runs until the capture has ended or `limitMs` of its time has passed:
    // 10 ms of manual time a step, or, once the clock is frozen, real time.
    bool run(int limitMs = 30000)
    {
        // Needed for the frozen clock: elapsedMs no longer grows then, and only this real-time
        // limit can end the loop.
        const auto realLimit = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            QCoreApplication::processEvents();
            answerScripts();
            // Lets work queued by the replies run before atEachStep looks at the state and
            // `finished` is tested.
            QCoreApplication::processEvents();
            if (atEachStep)
                atEachStep(*this);
            // Tested before the limits, so a capture that ends in the very last step still counts
            // as finished.
            if (finished)
                return true;
            // elapsedMs adds up over the life of the rig. After run(1000) has timed out, a second
            // run(1000) makes one pass and gives up; another second of capture time needs
            // run(2000).
            if (elapsedMs >= limitMs || std::chrono::steady_clock::now() > realLimit)
                return false;
            if (clockFrozen) {
                std::this_thread::sleep_for(1ms);
            } else {
                host.manualClock.advance(10ms);
                elapsedMs += 10;
            }
        }
    }

    // Moves the clock on after the capture, for what it left running.
    void settle(int ms)
    {
        // Rounds up to whole steps: 25 gives three steps, 30 ms. Scripts are not answered here,
        // elapsedMs is left alone, and the clock moves even if it was frozen.
        for (int t = 0; t < ms; t += 10) {
            host.manualClock.advance(10ms);
            QCoreApplication::processEvents();
        }
    }

    BridgeMessage request(std::vector<std::string> capabilities = {"capture-diagnostics-v1"}) const
    {
        return BridgeMessage{.type = "capture", .id = id, .capabilities = std::move(capabilities)};
    }
};

// ---------------------------------------------------------------------------
// The application's side of the socket

// A test bundle whose application executable is this program (a hard link:
// the transport's peer check sees the same file) and a private runtime folder
// with the application's socket folder (0700).
class ApplicationBundle
{
public:
    ApplicationBundle()
    {
        const auto self = std::filesystem::read_symlink("/proc/self/exe");
        char rootTemplate[4096];
        // The folder sits beside the test program and not in /tmp, because hard links cannot cross
        // file systems.
        std::snprintf(rootTemplate, sizeof rootTemplate, "%s/flow-bundle-XXXXXX", self.parent_path().c_str());
        if (!::mkdtemp(rootTemplate))
            ADD_FAILURE() << "no bundle folder";
        m_root = QString::fromLocal8Bit(rootTemplate);
        const QString contents = m_root + QStringLiteral("/Quillmote.app/Contents");
        const QString plugin = contents + QStringLiteral("/PlugIns/QuillmoteSafariExtension.appex/Contents");
        for (const QString &folder : {contents + QStringLiteral("/MacOS"), contents + QStringLiteral("/Resources"),
                                      plugin + QStringLiteral("/MacOS"), plugin + QStringLiteral("/Resources")})
            QDir().mkpath(folder);
        // The appGroup value is also the last part of folder(), where the server's socket goes.
        // Change the two together.
        const QByteArray configuration =
            R"({"hostName": "com.quillmote.capture.test", "extensionID": "abc", "appGroup": "QUILLTEST1.com.quillmote"})";
        // CFBundleExecutable has to match the name of the hard link made in MacOS below; the same
        // goes for the extension's Info.json.
        write(contents + QStringLiteral("/Info.json"),
              R"({"CFBundleIdentifier": "com.quillmote.ui-preview", "CFBundleExecutable": "Quillmote"})");
        write(contents + QStringLiteral("/Resources/BridgeConfiguration.json"), configuration);
        write(plugin + QStringLiteral("/Info.json"),
              R"({"CFBundleIdentifier": "com.quillmote.ui-preview.SafariExtension", "CFBundleExecutable": "QuillmoteSafariExtension"})");
        write(plugin + QStringLiteral("/Resources/BridgeConfiguration.json"), configuration);
        if (::link(self.c_str(), QFile::encodeName(contents + QStringLiteral("/MacOS/Quillmote")).constData()) != 0
            || ::link(self.c_str(),
                      QFile::encodeName(plugin + QStringLiteral("/MacOS/QuillmoteSafariExtension")).constData()) != 0)
            ADD_FAILURE() << "the bundle must live on the test program's file system";
        m_extension = platform::Bundle::at(m_root + QStringLiteral("/Quillmote.app/Contents/PlugIns/QuillmoteSafariExtension.appex"));

        // Kept short because a Unix socket path on Linux must fit in 108 bytes. With this template
        // socketPath() has 54 characters; the build folder's path could be far longer.
        char runtimeTemplate[] = "/tmp/qflowXXXXXX";
        if (!::mkdtemp(runtimeTemplate))
            ADD_FAILURE() << "no runtime folder";
        m_runtime = QString::fromLocal8Bit(runtimeTemplate);
        // The variable belongs to the whole process, so two bundles alive at once would redirect
        // each other. Create the bundle before anything that looks up the runtime folder.
        m_previousRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", m_runtime.toLocal8Bit());
        QDir().mkpath(folder());
        ::chmod(QFile::encodeName(folder()).constData(), 0700);
    }
    ~ApplicationBundle()
    {
        qputenv("XDG_RUNTIME_DIR", m_previousRuntime);
        // Removing the hard links only drops extra names of the test program; the program file
        // itself stays.
        QDir(m_root).removeRecursively();
        QDir(m_runtime).removeRecursively();
    }

    const std::optional<platform::Bundle> &extension() const { return m_extension; }
    QString folder() const { return m_runtime + QStringLiteral("/QUILLTEST1.com.quillmote"); }
    QString socketPath() const { return folder() + QStringLiteral("/capture.sock"); }

private:
    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            ADD_FAILURE() << "cannot write " << path.toStdString();
        file.write(bytes);
    }

    QString m_root;
    QString m_runtime;
    QByteArray m_previousRuntime;
    std::optional<platform::Bundle> m_extension;
};

// The application's socket: reads every message (with its payload) and answers
// each with a "receipt". Records the messages by connection and the
// connections' ends.
class ApplicationServer
{
public:
    struct Received
    {
        // Position in order of acceptance, from 0, so messages can be grouped by the connection
        // they came in on.
        int connection;
        BridgeMessage message;
    };

    // The folder must exist already and the path must be free, since bind() fails on an existing
    // file. The destructor leaves the socket file in place, so a second server on the same path
    // needs it removed first.
    explicit ApplicationServer(const QString &path)
    {
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto address = bridge::BridgeWire::address(path);
        if (::bind(m_listener, address.get(), address.length) != 0 || ::listen(m_listener, 8) != 0)
            ADD_FAILURE() << "cannot listen";
        ::chmod(QFile::encodeName(path).constData(), 0600);
        // Started after listen(), so a client can connect as soon as the constructor returns, even
        // before the thread first reaches accept4().
        m_acceptor = std::thread([this] { acceptLoop(); });
    }
    ~ApplicationServer()
    {
        // Set before the listener is shut down: that makes accept4() fail, and the accept loop
        // returns only if it then sees this flag.
        m_stopping = true;
        ::shutdown(m_listener, SHUT_RDWR);
        // Once the acceptor is gone, no connection or reader can be added, so the loops below may
        // walk m_readers without the lock.
        m_acceptor.join();
        {
            std::lock_guard lock(m_mutex);
            for (int fd : m_connections)
                ::shutdown(fd, SHUT_RDWR);
        }
        // The lock has to be released by now, because each reader takes it once more to count its
        // end; joining under it would deadlock.
        for (auto &thread : m_readers)
            thread.join();
        // Closed only after the readers have ended, so that no reader can use a descriptor number
        // the system has given out again.
        for (int fd : m_connections)
            ::close(fd);
        ::close(m_listener);
    }

    std::vector<Received> received() const
    {
        std::lock_guard lock(m_mutex);
        // Returns a copy, so a test can go through it while the readers keep adding messages.
        return m_received;
    }
    // Takes no lock of its own, since received() does and std::mutex cannot be locked twice by one
    // thread. The same holds for has().
    std::vector<std::string> types() const
    {
        std::vector<std::string> found;
        for (const auto &r : received())
            found.push_back(r.message.type);
        return found;
    }
    int opened() const
    {
        std::lock_guard lock(m_mutex);
        // Counts connections ever accepted, closed ones included, because descriptors are not
        // removed before the destructor. It equals ended() once the readers are done.
        return int(m_connections.size());
    }
    int ended() const
    {
        std::lock_guard lock(m_mutex);
        return m_ended;
    }
    bool has(const std::string &type) const
    {
        for (const auto &r : received())
            if (r.message.type == type)
                return true;
        return false;
    }
    // Waits (real time) until the condition holds; false after 10 s.
    bool waitFor(const std::function<bool(const ApplicationServer &)> &condition) const
    {
        // This blocks the calling thread without processing Qt events or moving the manual clock,
        // so the condition must depend on work done by other threads.
        for (int i = 0; i < 2000; ++i) {
            if (condition(*this))
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return condition(*this);
    }

private:
    void acceptLoop()
    {
        for (;;) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (m_stopping)
                    return;
                continue;
            }
            // Held while the index is taken and the reader is started, so that index and position
            // in m_connections agree. The new reader waits for this lock before it records
            // anything.
            std::lock_guard lock(m_mutex);
            const int index = int(m_connections.size());
            m_connections.push_back(fd);
            m_readers.emplace_back([this, fd, index] { serve(fd, index); });
        }
    }

    void serve(int fd, int index)
    {
        try {
            for (;;) {
                auto message = bridge::BridgeWire::read(fd, {.largeFrames = false, .allowPayload = true});
                if (!message)
                    break;
                // Copied out first, because the message is moved into the record before the
                // receipt is written.
                const std::optional<std::string> id = message->id;
                {
                    std::lock_guard lock(m_mutex);
                    // Recorded before the receipt goes out: a sender that has its receipt can
                    // count on received() to hold the message.
                    m_received.push_back({index, std::move(*message)});
                }
                bridge::BridgeWire::write(BridgeMessage{.type = "receipt", .id = id}, fd);
            }
        } catch (...) {
        }
        // Reached after a normal end of the connection as well as after an exception in read or
        // write, so ended() counts both.
        std::lock_guard lock(m_mutex);
        ++m_ended;
    }

    int m_listener = -1;
    // Atomic because the acceptor thread reads it without holding m_mutex.
    std::atomic<bool> m_stopping = false;
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    std::vector<int> m_connections;
    std::vector<std::thread> m_readers;
    std::vector<Received> m_received;
    int m_ended = 0;
};

// The "error" messages and "Capture ended" lines of a finished capture.
inline QStringList captureEndedLines(const channeltesting::ChannelLog &log)
{
    // filter() keeps the lines that contain this text. If the wording or the log category changes,
    // the result is an empty list and not an error, so tests should check the count too.
    return log.lines().filter(QStringLiteral("com.quillmote.ui-preview.SafariExtension.capture-channel: Capture ended"));
}
inline QStringList captureSentLines(const channeltesting::ChannelLog &log)
{
    return log.lines().filter(QStringLiteral("capture-timing: Capture sent"));
}

} // namespace capturetesting
