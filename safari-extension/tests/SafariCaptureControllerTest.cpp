/*
 * Drives a SafariCaptureController through its public calls and through messages from the
 * application, and judges it by its properties, by the messages handed to the transport and by the
 * captures that the flow recorded. Time comes from a manual clock: run and runVoid start a
 * coroutine and return its outcome, advance moves the clock so that delays and time-outs end, and
 * settle lets started work proceed. Calling make again stands for a new start of the extension
 * over the same stored settings, which is how the tests tell stored state from state in memory.
 */
#include "SafariControllerTesting.h"

#include "platform/Uuid.h"

#include <QRegularExpression>

namespace controllertesting {
namespace {

using platform::safari::PageProperties;
using platform::safari::ScriptedDelivery;

// Anchored at both ends and without capitals, so a braced or upper-case identifier does not match.
const QRegularExpression lowercaseUuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));

TEST_F(ControllerTest, ProfileIdentityIsStoredAndNormalisedAndSessionsDiffer)
{
    struct Case
    {
        const char *name;
        std::optional<QString> stored;
        // With nothing here the new identifier cannot be known in advance, so only its form is
        // checked.
        std::optional<std::string> expected; // nothing: a new identifier
    };
    const Case cases[] = {
        {"capitals", QStringLiteral("0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D"),
         "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d"},
        {"lowercase", QStringLiteral("0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d"),
         "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d"},
        {"braced", QStringLiteral("{0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d}"), std::nullopt},
        {"garbage", QStringLiteral("not a uuid"), std::nullopt},
        {"missing", std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored)
            defaults->setValue(QStringLiteral("nativeSafariProfileID"), *c.stored);
        else
            defaults->remove(QStringLiteral("nativeSafariProfileID"));
        // Both identifiers are copied out, because the second make below replaces the controller
        // they came from.
        const std::string first = make().profileID();
        const std::string firstSession = controller->sessionID();
        if (c.expected) {
            EXPECT_EQ(first, *c.expected);
        }
        // For the rejected texts this also proves the replacement: neither the braced form nor
        // "not a uuid" matches the pattern.
        EXPECT_TRUE(lowercaseUuid.match(QString::fromStdString(first)).hasMatch()) << first;
        // The store must hold the normalised text too: the identifier stored in capitals is
        // written back in lowercase.
        EXPECT_EQ(defaults->stringValue(QStringLiteral("nativeSafariProfileID")), QString::fromStdString(first));
        // The next start keeps the profile and gets a session of its own.
        make();
        EXPECT_EQ(controller->profileID(), first);
        EXPECT_NE(controller->sessionID(), firstSession);
        EXPECT_TRUE(lowercaseUuid.match(QString::fromStdString(controller->sessionID())).hasMatch());
    }
}

TEST_F(ControllerTest, ScreenshotPermissionIsReadOnceAndWrittenOnEveryAssignment)
{
    defaults->setValue(QStringLiteral("nativeScreenshotAllowed"), true);
    EXPECT_TRUE(make().screenshotAllowed());
    // The key is taken away under a living controller, so a getter that went back to the store
    // would now answer false.
    defaults->remove(QStringLiteral("nativeScreenshotAllowed"));
    EXPECT_TRUE(controller->screenshotAllowed()) << "read at creation only";
    // The value in memory is already true, so only a setter that writes without comparing first
    // puts the removed key back.
    controller->setScreenshotAllowed(true);
    EXPECT_EQ(defaults->boolValue(QStringLiteral("nativeScreenshotAllowed")), true);
    make();
    EXPECT_TRUE(controller->screenshotAllowed());
    defaults->remove(QStringLiteral("nativeScreenshotAllowed"));
    EXPECT_FALSE(make().screenshotAllowed()) << "absent reads as false";
}

TEST_F(ControllerTest, HelloCarriesEnvelopeCapabilitiesAndVersionsThenFocus)
{
    make();
    runVoid(controller->refresh());
    // The order matters as well as the content: one refresh introduces the session first and
    // reports the focus second.
    ASSERT_EQ(transport.types(), (std::vector<std::string>{"hello", "focus"}));
    const BridgeMessage &hello = transport.sent[0];
    EXPECT_EQ(hello.version, 2);
    EXPECT_EQ(hello.profileName, "Safari");
    EXPECT_EQ(hello.capabilities,
              (std::vector<std::string>{"safari-fallback-v1", "focus-v1", "native-popup-v1", "capture-diagnostics-v1",
                                        "capture-cancel-v1", "capture-stream-v1", "capture-active-v1"}));
    EXPECT_EQ(hello.extensionVersion, "1.4.2");
    EXPECT_EQ(hello.extensionBuild, "512");
    // The focus report has to carry the same envelope as the hello, so the loop covers both
    // messages.
    for (const auto &message : transport.sent) {
        EXPECT_EQ(message.profileID, controller->profileID());
        EXPECT_EQ(message.sessionID, controller->sessionID());
        EXPECT_EQ(message.browser, "safari");
        EXPECT_EQ(message.nativeProfileID, "default");
    }
    // A hello answers no request and describes no window, so these optional fields have to stay
    // unset.
    EXPECT_FALSE(hello.id || hello.windowID || hello.state || hello.detail);
    EXPECT_FALSE(controller->connected()) << "a hello does not connect";
}

TEST_F(ControllerTest, HelloSendsOnlyVersionTexts)
{
    struct Case
    {
        std::optional<std::string> text;
        std::optional<std::string> sent;
    };
    // The pairs sit on both sides of the limits: four groups pass and five do not, and six digits
    // in one group are too many. A refused text is left out of the hello, not shortened or
    // repaired.
    const Case cases[] = {
        {"1", "1"},           {"18.2.1.4", "18.2.1.4"}, {"1.2.3.4.5", std::nullopt}, {"123456", std::nullopt},
        {"1.0b", std::nullopt}, {"", std::nullopt},     {"1..2", std::nullopt},      {std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.value_or("<absent>"));
        auto d = dependencies();
        d.shortVersion = c.text;
        d.bundleVersion = c.text;
        // An absent value would be read from the bundle; the test binary has none.
        controller = std::make_unique<SafariCaptureController>(std::move(d));
        // The transport outlives each controller, so the hello of the previous case has to go
        // before index 0 can mean this one.
        transport.sent.clear();
        runVoid(controller->refresh());
        ASSERT_FALSE(transport.ofType("hello").empty());
        EXPECT_EQ(transport.ofType("hello")[0].extensionVersion, c.sent);
        EXPECT_EQ(transport.ofType("hello")[0].extensionBuild, c.sent);
    }
}

TEST_F(ControllerTest, RefreshDoesNotOverlapAndAFailedHelloShowsOpenText)
{
    make();
    connect();
    transport.sent.clear();
    // The delay keeps the first hello in flight until the clock moves, which gives the second
    // refresh something to overlap with.
    transport.delay = 1s;
    transport.failure = ChromeCaptureError::disconnected;
    auto first = runVoid(controller->refresh());
    auto second = runVoid(controller->refresh());
    EXPECT_TRUE(second->done()) << "a second refresh returns at once";
    EXPECT_FALSE(first->done());
    advance(1s);
    EXPECT_TRUE(first->done());
    // The focus report that normally follows is missing: a refresh stops at a hello that failed.
    EXPECT_EQ(transport.types(), std::vector<std::string>{"hello"});
    EXPECT_FALSE(controller->connected());
    EXPECT_EQ(controller->status(), SafariCaptureController::openToSaveText);
    // The flag is down again: the next refresh sends.
    transport.delay = 0ms;
    // The failure is still set, so this hello fails as well; the transport records it all the
    // same, and the count of attempts is what matters.
    runVoid(controller->refresh());
    EXPECT_EQ(transport.ofType("hello").size(), 2u);
}

TEST_F(ControllerTest, RefreshLoopGreetsEveryFourSecondsUntilConnectedThenEveryTwentyFive)
{
    auto d = dependencies();
    // The loop is switched on for this test alone. Its timeline: hellos at 0 s and 4 s, the
    // connection at 4 s, a third hello at 8 s and the fourth at 33 s.
    d.refreshLoop = true;
    controller = std::make_unique<SafariCaptureController>(std::move(d));
    settle();
    EXPECT_EQ(transport.ofType("hello").size(), 1u);
    advance(3900ms);
    EXPECT_EQ(transport.ofType("hello").size(), 1u);
    advance(100ms);
    EXPECT_EQ(transport.ofType("hello").size(), 2u);
    connect();
    // A sleep already begun is not stretched by connecting; the interval of 25 s is first used
    // after the hello at 8 s.
    advance(4s); // the sleep begun while disconnected
    EXPECT_EQ(transport.ofType("hello").size(), 3u);
    advance(24s);
    EXPECT_EQ(transport.ofType("hello").size(), 3u);
    advance(1s);
    EXPECT_EQ(transport.ofType("hello").size(), 4u);
}

TEST_F(ControllerTest, ProbeIsAnsweredWhateverItsIdentityOtherMessagesOnlyWhenAddressed)
{
    make();
    // A probe is otherwise answered whoever sends it, so the silence here comes from the version
    // alone.
    BridgeMessage oldProbe = fromApp("probe");
    oldProbe.version = 1;
    receive(oldProbe);
    EXPECT_TRUE(transport.sent.empty()) << "version 1 is ignored, even a probe";

    // Built without fromApp, with a foreign profile and no session, and still it must draw a
    // hello.
    BridgeMessage strangerProbe;
    strangerProbe.type = "probe";
    strangerProbe.profileID = "00000000-0000-0000-0000-000000000000";
    receive(strangerProbe);
    EXPECT_EQ(transport.ofType("hello").size(), 1u);

    struct Case
    {
        const char *name;
        std::optional<std::string> profile;
        std::optional<std::string> session;
    };
    // Each case spoils just one half of the address, so a check of the profile alone or of the
    // session alone would let one of them through.
    const Case strangers[] = {
        {"other session", controller->profileID(), "11111111-1111-1111-1111-111111111111"},
        {"no session", controller->profileID(), std::nullopt},
        {"other profile", "22222222-2222-2222-2222-222222222222", controller->sessionID()},
        {"no profile", std::nullopt, controller->sessionID()},
    };
    for (const auto &c : strangers) {
        SCOPED_TRACE(c.name);
        BridgeMessage status = fromApp("status");
        // "ready" would connect the controller if the message were accepted, so a state that stays
        // disconnected shows that it was ignored.
        status.state = "ready";
        status.profileID = c.profile;
        status.sessionID = c.session;
        receive(status);
        EXPECT_FALSE(controller->connected());
        EXPECT_EQ(controller->status(), SafariCaptureController::openToSaveText);
    }
    BridgeMessage unknown = fromApp("Status");
    unknown.state = "ready";
    receive(unknown);
    EXPECT_FALSE(controller->connected()) << "types compare case-sensitively";
}

// The cases pin one rule for "ready": it writes the line only on a new connection or when the line
// is empty. What it writes depends on the popover target: an empty line with one, the website text
// without. Any other state, or none, disconnects and shows the detail, or the connect text when
// there is no detail.
TEST_F(ControllerTest, StatusMessagesSetTheStatusLine)
{
    // The situation that the status message meets, reached through real calls in the switch below.
    // The assertions there make sure that a case starts from the line it claims to start from.
    enum class Before { fresh, preparedDisconnected, preparedConnected, connectedNoTarget, connectedRefused,
                        connectedTargetNavigated };
    struct Case
    {
        const char *name;
        Before before;
        std::optional<std::string> state;
        std::optional<std::string> detail;
        bool connectedAfter;
        QString statusAfter;
    };
    const QString open = SafariCaptureController::openToConnectText;
    const QString allow = SafariCaptureController::allowWebsiteText;
    // Taken from the error's own description, so the test follows a change of that wording.
    const QString refused = QString::fromUtf8(bridge::errorDescription(ChromeCaptureError::permission));
    const Case cases[] = {
        {"ready without popover target", Before::fresh, "ready", std::nullopt, true, allow},
        {"ready with popover target", Before::preparedDisconnected, "ready", std::nullopt, true, QString()},
        {"ready again, empty line, target", Before::preparedConnected, "ready", std::nullopt, true, QString()},
        {"ready again keeps the shown text", Before::connectedNoTarget, "ready", std::nullopt, true, allow},
        {"ready again keeps an error text", Before::connectedRefused, "ready", std::nullopt, true, refused},
        {"ready again fills an empty line", Before::connectedTargetNavigated, "ready", std::nullopt, true, allow},
        {"not ready with detail", Before::connectedNoTarget, "notPaired", "Pair first.", false,
         QStringLiteral("Pair first.")},
        {"not ready without detail", Before::preparedConnected, "starting", std::nullopt, false, open},
        {"no state", Before::fresh, std::nullopt, std::nullopt, false, open},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new controller for each case, so that no connection, target or text carries over from
        // the one before.
        make();
        auto opened = browser->openWindow(QUrl(QStringLiteral("https://example.com/watch")));
        switch (c.before) {
        case Before::fresh:
            break;
        case Before::preparedDisconnected:
            // Without a connection the popover already has a target but still shows the text about
            // opening the application.
            runVoid(controller->preparePopup(opened.windowHandle()));
            ASSERT_EQ(controller->status(), SafariCaptureController::openToSaveText);
            break;
        case Before::preparedConnected:
        case Before::connectedTargetNavigated:
            connect();
            runVoid(controller->preparePopup(opened.windowHandle()));
            ASSERT_EQ(controller->status(), QString());
            if (c.before == Before::connectedTargetNavigated) {
                // Navigation drops the popover target and leaves the line empty. That is the one
                // situation in which a repeated "ready" has something to fill in.
                controller->navigated(opened.pageHandle());
                ASSERT_FALSE(controller->popupTarget());
            }
            break;
        case Before::connectedNoTarget:
            connect();
            ASSERT_EQ(controller->status(), allow);
            break;
        case Before::connectedRefused: {
            connect();
            PageProperties privatePage;
            privatePage.url = QUrl(QStringLiteral("https://example.com/private"));
            privatePage.usesPrivateBrowsing = true;
            // A private page is refused with the permission error, which puts a text on the line
            // that a repeated "ready" must not wipe out.
            opened.tab->page->properties.set(privatePage);
            runVoid(controller->preparePopup(opened.windowHandle()));
            ASSERT_EQ(controller->status(), refused);
            break;
        }
        }
        BridgeMessage status = fromApp("status");
        status.state = c.state;
        status.detail = c.detail;
        status.captureShortcut = "Ctrl+Shift+F";
        receive(status);
        EXPECT_EQ(controller->connected(), c.connectedAfter);
        EXPECT_EQ(controller->status(), c.statusAfter);
        EXPECT_EQ(controller->shortcut(), QStringLiteral("Ctrl+Shift+F"));
    }
}

TEST_F(ControllerTest, StatusKeepsThePopoverTextWhileBusyOrSavedAndAutomaticModeAllowsScreenshots)
{
    make();
    auto opened = browser->openWindow(QUrl(QStringLiteral("https://example.com/watch")));
    connect();
    runVoid(controller->preparePopup(opened.windowHandle()));
    // Makes the controller busy, the condition under which the status line belongs to the capture.
    controller->captureFromPopup(false);
    settle();
    ASSERT_TRUE(controller->busy());
    BridgeMessage status = fromApp("status");
    // While idle, "starting" would replace the line with the connect text. Here the connection
    // drops but the capturing text has to stay.
    status.state = "starting";
    status.safariFallbackMode = "automatic";
    receive(status);
    EXPECT_FALSE(controller->connected());
    EXPECT_EQ(controller->fallbackMode(), QStringLiteral("automatic"));
    EXPECT_EQ(controller->shortcut(), QString());
    EXPECT_EQ(controller->status(), SafariCaptureController::capturingText);
    // The automatic mode grants the permission without a call to the setter, and stores it as the
    // setter would.
    EXPECT_TRUE(controller->screenshotAllowed());
    EXPECT_EQ(defaults->boolValue(QStringLiteral("nativeScreenshotAllowed")), true);

    BridgeMessage ask = fromApp("status");
    ask.state = "ready";
    ask.safariFallbackMode = "ask";
    receive(ask);
    EXPECT_TRUE(controller->screenshotAllowed()) << "a later \"ask\" does not take it back";
    BridgeMessage none = fromApp("status");
    none.state = "ready";
    // A status without a mode makes the mode unknown again; the last known one is not kept.
    receive(none);
    EXPECT_EQ(controller->fallbackMode(), std::nullopt);
}

TEST_F(ControllerTest, FallbackModeChangeWaitsFiveSecondsForItsConfirmation)
{
    make();
    // Refused while disconnected, with the mode unknown, and while busy.
    controller->setAutomaticFallback(true);
    // Connected this time, but with no mode reported, so there is still nothing to change from.
    connect(std::nullopt);
    controller->setAutomaticFallback(true);
    settle();
    EXPECT_TRUE(transport.ofType("setSafariFallbackMode").empty());

    connect("ask");
    controller->setAutomaticFallback(true);
    settle();
    auto changes = transport.ofType("setSafariFallbackMode");
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].safariFallbackMode, "automatic");
    ASSERT_TRUE(changes[0].id);
    EXPECT_TRUE(lowercaseUuid.match(QString::fromStdString(*changes[0].id)).hasMatch());
    EXPECT_TRUE(controller->updatingFallback());
    // The opposite value, so that the refusal cannot be explained by the request being the same as
    // the pending one.
    controller->setAutomaticFallback(false);
    settle();
    EXPECT_EQ(transport.ofType("setSafariFallbackMode").size(), 1u) << "one change at a time";

    // Carries the requested mode under a foreign id: the id has to match, an equal value is not
    // enough.
    BridgeMessage wrong = fromApp("safariFallbackUpdated");
    wrong.id = "33333333-3333-3333-3333-333333333333";
    wrong.safariFallbackMode = "automatic";
    receive(wrong);
    EXPECT_TRUE(controller->updatingFallback());
    // The old mode stays visible until the confirmation; the request alone changes nothing.
    EXPECT_EQ(controller->fallbackMode(), QStringLiteral("ask"));

    BridgeMessage confirmed = fromApp("safariFallbackUpdated");
    confirmed.id = changes[0].id;
    confirmed.safariFallbackMode = "automatic";
    receive(confirmed);
    EXPECT_FALSE(controller->updatingFallback());
    EXPECT_EQ(controller->fallbackMode(), QStringLiteral("automatic"));
    const QString statusBefore = controller->status();
    // Passes the moment at which the time-out would have struck, had the confirmation not called
    // it off.
    advance(5s);
    EXPECT_EQ(controller->status(), statusBefore) << "the confirmed change has no time-out";

    // Unconfirmed: after 5 s the change is abandoned.
    controller->setAutomaticFallback(false);
    settle();
    EXPECT_EQ(transport.ofType("setSafariFallbackMode").back().safariFallbackMode, "ask");
    // 4,900 ms and then 100 ms make exactly 5 s, so the change must survive the first step and end
    // with the second.
    advance(4900ms);
    EXPECT_TRUE(controller->updatingFallback());
    advance(100ms);
    EXPECT_FALSE(controller->updatingFallback());
    EXPECT_EQ(controller->status(), SafariCaptureController::settingUnconfirmedText);
    // The abandoned change to "ask" leaves the last confirmed mode in place.
    EXPECT_EQ(controller->fallbackMode(), QStringLiteral("automatic"));

    // An update without id is adopted while nothing is pending.
    BridgeMessage unasked = fromApp("safariFallbackUpdated");
    unasked.safariFallbackMode = "never";
    receive(unasked);
    EXPECT_EQ(controller->fallbackMode(), QStringLiteral("never"));

    // A send that fails abandons the change at once.
    transport.failure = ChromeCaptureError::disconnected;
    // No clock movement follows, so a change that ends here ended through the failed send and not
    // through the 5 s limit.
    controller->setAutomaticFallback(true);
    settle();
    EXPECT_FALSE(controller->updatingFallback());
    EXPECT_EQ(controller->status(), SafariCaptureController::settingFailedText);
}

TEST_F(ControllerTest, FallbackModeChangeIsRefusedWhileBusy)
{
    make();
    auto opened = browser->openWindow(QUrl(QStringLiteral("https://example.com/watch")));
    connect("ask");
    runVoid(controller->preparePopup(opened.windowHandle()));
    controller->captureFromPopup(false);
    // Called with no settle in between, so captureFromPopup has to mark the controller busy before
    // it returns, not when the capture gets going.
    controller->setAutomaticFallback(true);
    settle();
    EXPECT_TRUE(transport.ofType("setSafariFallbackMode").empty());
    EXPECT_FALSE(controller->updatingFallback());
}

TEST_F(ControllerTest, FocusReportsNameTheActiveWindowAndTab)
{
    make();
    runVoid(controller->reportFocus(std::nullopt));
    auto focus = transport.ofType("focus");
    ASSERT_EQ(focus.size(), 1u);
    // No window has been opened yet. That is reported as not focused, with no identifiers, and it
    // still uses up a revision.
    EXPECT_EQ(focus[0].focused, false);
    EXPECT_FALSE(focus[0].windowID || focus[0].tabID || focus[0].id);
    EXPECT_EQ(focus[0].focusRevision, 1);

    // Both windows are opened before the next report. The second is the active one and is seen
    // first, so it receives identifier 0 although it was opened last.
    auto first = browser->openWindow(QUrl(QStringLiteral("https://example.com/a")));
    auto second = browser->openWindow(QUrl(QStringLiteral("https://example.com/b")));
    BridgeMessage query = fromApp("focusQuery");
    query.id = "q-1";
    receive(query);
    focus = transport.ofType("focus");
    ASSERT_EQ(focus.size(), 2u);
    // The report that answers a query repeats the query's id; a report made unasked has none.
    EXPECT_EQ(focus[1].id, "q-1");
    EXPECT_EQ(focus[1].focused, true);
    EXPECT_EQ(focus[1].windowID, 0);
    EXPECT_EQ(focus[1].tabID, 0);
    EXPECT_EQ(focus[1].focusRevision, 2);

    // The first window comes back with its old identifiers.
    browser->activeWindow.set(first.windowHandle());
    runVoid(controller->reportFocus(std::nullopt));
    EXPECT_EQ(transport.ofType("focus")[2].windowID, 1);
    EXPECT_EQ(transport.ofType("focus")[2].tabID, 1);
    // Going back to a known window finds its 0 again instead of handing out a 2.
    browser->activeWindow.set(second.windowHandle());
    runVoid(controller->reportFocus(std::nullopt));
    EXPECT_EQ(transport.ofType("focus")[3].windowID, 0);
    EXPECT_EQ(controller->windowID(first.windowHandle()), 1);
    EXPECT_EQ(controller->windows().size(), 2u);

    // A tab that never answers: after 3 s the report goes without it.
    second.window->activeTab.setDelivery(ScriptedDelivery::never);
    auto pending = runVoid(controller->reportFocus(std::nullopt));
    // Still the four earlier reports: this one is held back while the tab query waits.
    EXPECT_EQ(transport.ofType("focus").size(), 4u);
    advance(3s);
    EXPECT_TRUE(pending->done());
    focus = transport.ofType("focus");
    ASSERT_EQ(focus.size(), 5u);
    EXPECT_EQ(focus[4].windowID, 0);
    EXPECT_FALSE(focus[4].tabID);
    EXPECT_EQ(focus[4].focused, true);

    // No active window answer within 3 s: not focused. A failed send is dropped.
    browser->activeWindow.setDelivery(ScriptedDelivery::never);
    transport.failure = ChromeCaptureError::disconnected;
    pending = runVoid(controller->reportFocus(std::nullopt));
    advance(3s);
    EXPECT_TRUE(pending->done());
    // The caller never learns of the failed send: a focus report ends without an error either way.
    EXPECT_FALSE(pending->error);
    EXPECT_EQ(transport.ofType("focus").back().focused, false);
    // The sixth report of this test: no window, the query, the first window, the second, the one
    // without a tab, and this one. A send that fails takes its number all the same.
    EXPECT_EQ(transport.ofType("focus").back().focusRevision, 6);
}

TEST_F(ControllerTest, TargetResolutionFailures)
{
    make();
    struct Case
    {
        const char *name;
        // Changes the freshly opened window before its target is resolved, so that each case
        // breaks one link of the chain from window to tab to page to properties.
        std::function<void(ScriptedBrowser::Opened &)> script;
        ChromeCaptureError error;
    };
    auto properties = [](std::optional<QUrl> url, bool privateBrowsing) {
        PageProperties p;
        p.url = std::move(url);
        p.usesPrivateBrowsing = privateBrowsing;
        return p;
    };
    // An absent answer and an unsuitable page both count as a missing permission; only silence
    // counts as a time-out.
    const Case cases[] = {
        {"no tab", [](auto &o) { o.window->activeTab.set(std::nullopt); }, ChromeCaptureError::permission},
        {"no page", [](auto &o) { o.tab->activePage.set(std::nullopt); }, ChromeCaptureError::permission},
        {"no properties", [](auto &o) { o.tab->page->properties.set(std::nullopt); }, ChromeCaptureError::permission},
        {"private window",
         [&](auto &o) { o.tab->page->properties.set(properties(QUrl(QStringLiteral("https://a.example/")), true)); },
         ChromeCaptureError::permission},
        {"no url", [&](auto &o) { o.tab->page->properties.set(properties(std::nullopt, false)); },
         ChromeCaptureError::permission},
        {"file scheme",
         [&](auto &o) { o.tab->page->properties.set(properties(QUrl(QStringLiteral("file:///tmp/a.html")), false)); },
         ChromeCaptureError::permission},
        {"no scheme", [&](auto &o) { o.tab->page->properties.set(properties(QUrl(QStringLiteral("a.html")), false)); },
         ChromeCaptureError::permission},
        {"tab never answers", [](auto &o) { o.window->activeTab.setDelivery(ScriptedDelivery::never); },
         ChromeCaptureError::timedOut},
        {"properties never answer",
         [](auto &o) { o.tab->page->properties.setDelivery(ScriptedDelivery::never); }, ChromeCaptureError::timedOut},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = browser->openWindow(QUrl(QStringLiteral("https://example.com/watch")));
        c.script(opened);
        auto outcome = run(controller->target(opened.windowHandle(), {}));
        // The silent cases need these 3 s to fail; for the others, which are answered already, the
        // step changes nothing.
        advance(3s);
        ASSERT_TRUE(outcome->done());
        EXPECT_EQ(outcome->code(), c.error);
    }
    // A web page resolves, http as well as https.
    auto plain = browser->openWindow(QUrl(QStringLiteral("http://example.com/watch")));
    const auto target = resolve(plain);
    EXPECT_EQ(target.url, QUrl(QStringLiteral("http://example.com/watch")));
    EXPECT_TRUE(target.page == plain.pageHandle());
    // A page starts at revision 0 when it is first resolved.
    EXPECT_EQ(target.pageRevision, 0);
}

TEST_F(ControllerTest, NavigationInvalidatesResolvedTargets)
{
    make();
    auto opened = browser->openWindow(QUrl(QStringLiteral("https://example.com/watch")));
    const auto target = resolve(opened);
    // The second argument adds the demand that the window be the active one. With nothing changed,
    // both forms accept the target.
    EXPECT_FALSE(runVoid(controller->validate(target, false, {}))->error);
    EXPECT_FALSE(runVoid(controller->validate(target, true, {}))->error);

    // Navigation to the same address still counts.
    controller->navigated(opened.pageHandle());
    EXPECT_EQ(runVoid(controller->validate(target, false, {}))->code(), ChromeCaptureError::navigated);
    EXPECT_EQ(resolve(opened).pageRevision, 1);

    // Another address, another active tab, another active window.
    auto fresh = resolve(opened);
    PageProperties moved;
    moved.url = QUrl(QStringLiteral("https://example.com/other"));
    opened.tab->page->properties.set(moved);
    EXPECT_EQ(runVoid(controller->validate(fresh, false, {}))->code(), ChromeCaptureError::navigated);
    // Each change is undone before the next one, so that only one difference at a time can cause
    // the error.
    moved.url = fresh.url;
    opened.tab->page->properties.set(moved);
    // The other tab shows the same address, so only the identity of the tab can give it away.
    auto otherTab = std::make_shared<platform::safari::ScriptedTab>(fresh.url);
    opened.window->activeTab.set(platform::safari::Tab(otherTab));
    EXPECT_EQ(runVoid(controller->validate(fresh, false, {}))->code(), ChromeCaptureError::navigated);
    opened.window->activeTab.set(opened.tabHandle());
    // Opening a window makes it the active one. The target itself is untouched and passes without
    // the visibility demand, and fails with it.
    browser->openWindow(QUrl(QStringLiteral("https://example.com/elsewhere")));
    EXPECT_FALSE(runVoid(controller->validate(fresh, false, {}))->error);
    EXPECT_EQ(runVoid(controller->validate(fresh, true, {}))->code(), ChromeCaptureError::screenshotVisibility);
    browser->activeWindow.set(std::nullopt);
    EXPECT_EQ(runVoid(controller->validate(fresh, true, {}))->code(), ChromeCaptureError::screenshotVisibility);

    // A page never resolved gets no entry; it starts at 0 when resolved later.
    auto unseen = browser->openWindow(QUrl(QStringLiteral("https://example.com/unseen")));
    // The page is not known to the controller yet, so there is no revision to raise; a count
    // started here would make the later resolve return 1.
    controller->navigated(unseen.pageHandle());
    EXPECT_EQ(resolve(unseen).pageRevision, 0);
}

TEST_F(ControllerTest, CaptureRequestsStartOneCaptureAndAnswerBusy)
{
    make();
    BridgeMessage bad = fromApp("capture");
    bad.id = "abc";
    receive(bad);
    BridgeMessage missing = fromApp("capture");
    receive(missing);
    EXPECT_TRUE(flow.runs.empty());
    // An error message has to name the request it answers, and these two give no usable id to
    // name.
    EXPECT_TRUE(transport.sent.empty()) << "no answer without a UUID id";

    BridgeMessage capture = fromApp("capture");
    capture.id = "4F1D2A9C-0B7E-4C11-9A55-2E3F4A5B6C7D"; // kept as received
    receive(capture);
    ASSERT_EQ(flow.runs.size(), 1u);
    // Unlike the profile identifier, a request id is not put into lowercase, because the
    // application has to recognise its own text in the answers.
    EXPECT_EQ(flow.runs[0].id, *capture.id);
    EXPECT_EQ(flow.runs[0].request.id, capture.id);
    EXPECT_EQ(controller->activeRequest(), capture.id);
    EXPECT_TRUE(controller->captureRunning());

    // The second id is that of the running capture: a repeated request is answered as busy too and
    // neither restarts nor joins it.
    for (const std::string id : {"5a6b7c8d-0000-4000-8000-000000000001", "4F1D2A9C-0B7E-4C11-9A55-2E3F4A5B6C7D"}) {
        SCOPED_TRACE(id);
        BridgeMessage another = fromApp("capture");
        another.id = id;
        receive(another);
        const auto errors = transport.ofType("error");
        ASSERT_FALSE(errors.empty());
        // The answer names the refused request, not the running one.
        EXPECT_EQ(errors.back().id, id);
        EXPECT_EQ(errors.back().error, "busy");
    }
    EXPECT_EQ(flow.runs.size(), 1u);

    // Cancelling another id does nothing; the running id reaches the stop source.
    BridgeMessage cancelOther = fromApp("cancelCapture");
    cancelOther.id = "5a6b7c8d-0000-4000-8000-000000000001";
    receive(cancelOther);
    BridgeMessage cancelNone = fromApp("cancelCapture");
    receive(cancelNone);
    EXPECT_FALSE(flow.runs[0].stop.stop_requested());
    BridgeMessage cancel = fromApp("cancelCapture");
    cancel.id = capture.id;
    receive(cancel);
    // The cancellation only asks the flow to stop. The capture remains the active one until
    // captureEnded reports its end.
    EXPECT_TRUE(flow.runs[0].stop.stop_requested());

    // The flow's end frees the controller for the next capture; a stale end does not.
    controller->captureEnded("5a6b7c8d-0000-4000-8000-000000000001");
    EXPECT_TRUE(controller->activeRequest());
    controller->captureEnded(*capture.id);
    EXPECT_FALSE(controller->activeRequest());
    EXPECT_FALSE(controller->captureRunning());
    BridgeMessage next = fromApp("capture");
    next.id = "5a6b7c8d-0000-4000-8000-000000000002";
    receive(next);
    EXPECT_EQ(flow.runs.size(), 2u);
}

TEST_F(ControllerTest, AFailedSendDisconnectsUnlessAStatusArrivedMeanwhile)
{
    make();
    connect();
    transport.failure = ChromeCaptureError::disconnected;
    // Holds the failing send open for a second, which leaves room for a status to arrive before
    // the failure does.
    transport.delay = 1s;
    BridgeMessage message;
    message.type = "fallbackPresented";
    auto late = runVoid(controller->send(message));
    connect(); // news while the send waits
    advance(1s);
    ASSERT_TRUE(late->done());
    EXPECT_EQ(late->code(), ChromeCaptureError::disconnected) << "the error still reaches the caller";
    // The failure is older news than the status, so it must not undo the connection.
    EXPECT_TRUE(controller->connected());

    // The same failure with no status in between, and now it does disconnect.
    auto plain = runVoid(controller->send(message));
    advance(1s);
    EXPECT_EQ(plain->code(), ChromeCaptureError::disconnected);
    EXPECT_FALSE(controller->connected());

    connect();
    // The deadline lies 14 s ahead and the failure comes after 1 s, so the error is the
    // transport's own and not a missed deadline.
    auto streamed = runVoid(controller->stream({message, message}, clock.bootNow() + 14s, {}));
    advance(1s);
    EXPECT_EQ(streamed->code(), ChromeCaptureError::disconnected);
    EXPECT_FALSE(controller->connected());
    ASSERT_GE(transport.sent.size(), 2u);
    // The message was built without a session, so the identity found here was added on the way
    // through stream.
    EXPECT_EQ(transport.sent.back().sessionID, controller->sessionID()) << "streamed messages are stamped";
}

TEST_F(ControllerTest, AddressedOverwritesTheEnvelopeOnly)
{
    make();
    BridgeMessage message;
    message.type = "frame";
    message.id = "x";
    // The four envelope fields start out filled with foreign values, so merely filling in empty
    // ones would not pass.
    message.profileID = "someone";
    message.browser = "chrome";
    message.sessionID = "old";
    message.nativeProfileID = "work";
    const auto stamped = controller->addressed(message);
    EXPECT_EQ(stamped.profileID, controller->profileID());
    EXPECT_EQ(stamped.browser, "safari");
    EXPECT_EQ(stamped.sessionID, controller->sessionID());
    EXPECT_EQ(stamped.nativeProfileID, "default");
    // The type and the id belong to the message itself and come through unchanged.
    EXPECT_EQ(stamped.type, "frame");
    EXPECT_EQ(stamped.id, "x");
}

} // namespace
} // namespace controllertesting
