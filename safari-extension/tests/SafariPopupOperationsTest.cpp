/*
 * Exercises the popover side of the capture controller with a scripted browser, a recording
 * transport and a manual clock. preparePopup() resolves the front tab and greets the application,
 * captureFromPopup() sends a "trigger" whose id is remembered, and a later result with that id
 * sets the status text. A screenshot offer runs alongside and is reported to the application when
 * it is shown, dismissed or invalidated. The work is asynchronous, so the tests let it proceed
 * with settle() or advance() before they look at what was sent.
 */
#include "SafariControllerTesting.h"

namespace controllertesting {
namespace {

using platform::safari::PageProperties;
using platform::safari::ScriptedDelivery;
using safariextension::SafariFallback;

// Starts with one ordinary tab open and no connection, so a test that is to capture calls
// connectAndPrepare() first.
class PopupTest : public ControllerTest
{
protected:
    void SetUp() override
    {
        make();
        opened = browser->openWindow(QUrl(QStringLiteral("https://example.com/watch")));
    }

    // Capturing needs both a connection and a resolved tab. The assertion reports a broken setup
    // here rather than as a missing trigger later.
    void connectAndPrepare()
    {
        connect();
        runVoid(controller->preparePopup(opened.windowHandle()));
        ASSERT_TRUE(controller->canCapture());
    }

    // The offer a blocked capture leaves, as the capture flow stores it.
    void storeOffer(std::string handle = "7c0e4f0a-1d2b-4c3d-8e9f-0a1b2c3d4e5f")
    {
        // The offer is written straight into the controller, so storing it sends no report; a
        // presentation needs a later call.
        SafariFallback offer;
        offer.target = resolve(opened);
        offer.selected.document = "top";
        offer.handle = std::move(handle);
        // The end is a point on boot time 60 s ahead, so advancing or suspending the clock brings
        // it closer.
        offer.expires = clock.bootNow() + SafariFallback::lifetime;
        controller->fallback() = offer;
    }

    // The id may be missing, which stands for a result tied to no request.
    BridgeMessage result(const char *type, std::optional<std::string> id)
    {
        BridgeMessage message = fromApp(type);
        message.id = std::move(id);
        return message;
    }

    // Lists the messages whose type begins with "fallback" as "type:handle" in sending order, so
    // one comparison covers kind, handle, order and number.
    std::vector<std::string> offerReports() const
    {
        std::vector<std::string> reports;
        for (const auto &message : transport.sent)
            if (message.type.rfind("fallback", 0) == 0)
                reports.push_back(message.type + ":" + message.fallbackHandle.value_or(""));
        return reports;
    }

    ScriptedBrowser::Opened opened;
};

// Prepares the same window four times: unconnected, connected, private and unanswered. Each
// preparation has to replace the status left by the one before.
TEST_F(PopupTest, PreparingResolvesTheFrontTabAndGreets)
{
    runVoid(controller->preparePopup(opened.windowHandle()));
    EXPECT_TRUE(controller->popupTarget());
    EXPECT_EQ(controller->status(), SafariCaptureController::openToSaveText);
    EXPECT_FALSE(controller->canCapture()) << "not connected";
    EXPECT_EQ(transport.ofType("hello").size(), 1u);

    connect();
    runVoid(controller->preparePopup(opened.windowHandle()));
    EXPECT_EQ(controller->status(), QString());
    EXPECT_TRUE(controller->canCapture());

    // A private tab: the permission sentence and no capture.
    PageProperties privatePage;
    privatePage.url = QUrl(QStringLiteral("https://example.com/private"));
    privatePage.usesPrivateBrowsing = true;
    // The window is the same and its last preparation succeeded, so the target is dropped only if
    // the properties are read afresh.
    opened.tab->page->properties.set(privatePage);
    runVoid(controller->preparePopup(opened.windowHandle()));
    EXPECT_FALSE(controller->popupTarget());
    EXPECT_EQ(controller->status(), QString::fromUtf8(bridge::errorDescription(ChromeCaptureError::permission)));
    EXPECT_FALSE(controller->canCapture());

    // Safari not answering: the timed-out sentence after 3 s.
    opened.tab->page->properties.set(PageProperties{QUrl(QStringLiteral("https://example.com/watch")), {}, false,
                                                    true},
                                     ScriptedDelivery::never);
    // The properties are not delivered, so the operation stays open until the clock reaches its 3
    // s limit.
    auto pending = runVoid(controller->preparePopup(opened.windowHandle()));
    advance(3s);
    EXPECT_TRUE(pending->done());
    EXPECT_EQ(controller->status(), QString::fromUtf8(bridge::errorDescription(ChromeCaptureError::timedOut)));
    EXPECT_EQ(transport.ofType("hello").size(), 4u) << "every preparation greets";
}

// While a capture waits, preparing must leave everything alone: a fresh look at the now private
// tab would clear the target and replace the capturing text. The unchanged message count shows
// that no greeting goes out either.
TEST_F(PopupTest, PreparingWhileAPopoverCaptureWaitsChangesNothing)
{
    connectAndPrepare();
    controller->captureFromPopup(false);
    settle();
    const auto sentBefore = transport.sent.size();
    PageProperties privatePage;
    privatePage.usesPrivateBrowsing = true;
    opened.tab->page->properties.set(privatePage);
    runVoid(controller->preparePopup(opened.windowHandle()));
    EXPECT_EQ(transport.sent.size(), sentBefore);
    EXPECT_TRUE(controller->popupTarget());
    EXPECT_EQ(controller->status(), SafariCaptureController::capturingText);
}

// Follows one request from its trigger to the cleared text. popupRequest() holds the trigger's id
// until the result arrives, and the match with that id ends the busy state.
TEST_F(PopupTest, CaptureSendsTriggerAndShowsTheSavedResultForThreeSeconds)
{
    connectAndPrepare();
    const std::string tokenBefore = controller->successID();
    controller->captureFromPopup(false);
    settle();
    const auto triggers = transport.ofType("trigger");
    ASSERT_EQ(triggers.size(), 1u);
    ASSERT_TRUE(triggers[0].id);
    EXPECT_EQ(controller->popupRequest(), triggers[0].id);
    EXPECT_EQ(triggers[0].windowID, 0);
    EXPECT_EQ(triggers[0].tabID, 0);
    EXPECT_FALSE(triggers[0].fallbackHandle);
    EXPECT_TRUE(controller->busy());
    EXPECT_FALSE(controller->canCapture());
    // The token already changes when the capture starts, not when the saved result arrives.
    EXPECT_NE(controller->successID(), tokenBefore);
    EXPECT_EQ(controller->status(), SafariCaptureController::capturingText);
    ASSERT_TRUE(controller->popupCaptureTarget());
    EXPECT_TRUE(controller->popupCaptureTarget()->page == opened.pageHandle());

    receive(result("saved", triggers[0].id));
    EXPECT_FALSE(controller->busy());
    EXPECT_TRUE(controller->saved());
    EXPECT_EQ(controller->status(), SafariCaptureController::frameSavedText);
    EXPECT_FALSE(controller->popupRequest());
    EXPECT_FALSE(controller->popupCaptureTarget());

    // A status within the 3 s does not replace the text; the clear comes at 3 s.
    connect();
    // 2,900 ms and 100 ms add up to exactly 3 s: the text stands just before the mark and is gone
    // on it.
    advance(2900ms);
    EXPECT_EQ(controller->status(), SafariCaptureController::frameSavedText);
    advance(100ms);
    EXPECT_EQ(controller->status(), QString());
    EXPECT_FALSE(controller->saved());

    // The application's detail is shown instead when it gives one.
    controller->captureFromPopup(false);
    settle();
    BridgeMessage saved = result("saved", transport.ofType("trigger").back().id);
    saved.detail = "Saved to Unsorted";
    receive(saved);
    EXPECT_EQ(controller->status(), QStringLiteral("Saved to Unsorted"));
}

// With the first result at 0 s, its clear is due at 3 s. The second capture starts at 1 s and
// still runs at 3 s, when the old clear must not wipe its text. Its result arrives at 3 s, so the
// saved text stands at 5 s and goes at 6 s.
TEST_F(PopupTest, ANewCaptureDisarmsTheEarlierClear)
{
    connectAndPrepare();
    controller->captureFromPopup(false);
    settle();
    receive(result("saved", transport.ofType("trigger").back().id));
    advance(1s);
    controller->captureFromPopup(false);
    settle();
    advance(2s);
    EXPECT_TRUE(controller->busy());
    EXPECT_EQ(controller->status(), SafariCaptureController::capturingText);
    receive(result("saved", transport.ofType("trigger").back().id));
    advance(2s);
    EXPECT_EQ(controller->status(), SafariCaptureController::frameSavedText) << "the first clear did nothing";
    advance(1s);
    EXPECT_EQ(controller->status(), QString());
}

// The popover's state follows only results with its own id, but "saved" discards the offer
// whatever id it has. A failure discards the offer here when it answers the popover's request and
// names no handle.
TEST_F(PopupTest, ResultsOfOtherRequestsLeaveThePopoverButASavedOneDiscardsTheOffer)
{
    connectAndPrepare();
    storeOffer();
    controller->captureFromPopup(false);
    settle();
    receive(result("saved", "11111111-2222-3333-4444-555555555555"));
    EXPECT_TRUE(controller->busy());
    EXPECT_EQ(controller->status(), SafariCaptureController::capturingText);
    EXPECT_FALSE(controller->fallback());
    EXPECT_EQ(offerReports(), std::vector<std::string>{"fallbackInvalidated:7c0e4f0a-1d2b-4c3d-8e9f-0a1b2c3d4e5f"});

    // A failure of the popover's own request without handle: the text, offer gone.
    storeOffer("second");
    receive(result("failure", controller->popupRequest()));
    EXPECT_FALSE(controller->busy());
    EXPECT_FALSE(controller->saved());
    EXPECT_EQ(controller->status(), SafariCaptureController::captureFailedText);
    EXPECT_FALSE(controller->fallback());
    // 5 s is well past the 3 s after which a saved text would be cleared.
    advance(5s);
    EXPECT_EQ(controller->status(), SafariCaptureController::captureFailedText) << "failure texts stay";

    // Results without id: "saved" discards, a "failure" without handle keeps.
    storeOffer("third");
    receive(result("failure", std::nullopt));
    EXPECT_TRUE(controller->fallback());
    receive(result("saved", std::nullopt));
    EXPECT_FALSE(controller->fallback());
}

// A capture without an answer ends by itself at 20 s: after 19.9 s it is busy, 0.1 s later it is
// over. The offer goes with it and is reported once.
TEST_F(PopupTest, PopoverCaptureTimesOutAfterTwentySeconds)
{
    connectAndPrepare();
    storeOffer();
    controller->captureFromPopup(false);
    settle();
    const auto id = controller->popupRequest();
    advance(19900ms);
    EXPECT_TRUE(controller->busy());
    advance(100ms);
    EXPECT_FALSE(controller->busy());
    EXPECT_EQ(controller->status(), SafariCaptureController::timedOutText);
    EXPECT_FALSE(controller->fallback());
    EXPECT_EQ(offerReports().size(), 1u);
    // A late result is ignored by the popover.
    receive(result("saved", id));
    // The request ended with the timeout, so its id no longer matches and the timed-out text
    // stays.
    EXPECT_EQ(controller->status(), SafariCaptureController::timedOutText);
    EXPECT_FALSE(controller->saved());
}

// A trigger that cannot be sent ends the capture at once and marks the controller disconnected.
// The last step lets the 20 s pass: a timeout still armed would replace the error text with its
// own.
TEST_F(PopupTest, AFailedTriggerEndsTheCaptureWithItsErrorText)
{
    connectAndPrepare();
    storeOffer();
    transport.failure = ChromeCaptureError::disconnected;
    controller->captureFromPopup(false);
    settle();
    EXPECT_FALSE(controller->busy());
    EXPECT_FALSE(controller->saved());
    EXPECT_EQ(controller->status(), QString::fromUtf8(bridge::errorDescription(ChromeCaptureError::disconnected)));
    EXPECT_FALSE(controller->fallback());
    EXPECT_FALSE(controller->connected());
    advance(20s);
    EXPECT_EQ(controller->status(), QString::fromUtf8(bridge::errorDescription(ChromeCaptureError::disconnected)));
}

// A screenshot takes its target from the offer, not from the tab the popover was opened on.
// Without an offer nothing is sent and no consent is recorded.
TEST_F(PopupTest, ScreenshotCaptureNamesTheOfferAndKeepsTheConsent)
{
    connectAndPrepare();
    controller->captureFromPopup(true);
    settle();
    EXPECT_TRUE(transport.ofType("trigger").empty()) << "no offer, no screenshot";
    EXPECT_FALSE(controller->screenshotAllowed());

    // The offer is for a tab in another window.
    auto other = browser->openWindow(QUrl(QStringLiteral("https://video.example/clip")));
    SafariFallback offer;
    offer.target = resolve(other);
    offer.handle = "offer-1";
    offer.expires = clock.bootNow() + SafariFallback::lifetime;
    controller->fallback() = offer;
    // A lapsed offer still goes out; the capture flow refuses it.
    advance(61s);
    // 61 s exceed the 60 s lifetime, so the offer no longer counts as available, yet it is still
    // stored and captureFromPopup() still uses it.
    EXPECT_FALSE(controller->hasScreenshotOffer());
    controller->captureFromPopup(true);
    settle();
    const auto triggers = transport.ofType("trigger");
    ASSERT_EQ(triggers.size(), 1u);
    EXPECT_EQ(triggers[0].fallbackHandle, "offer-1");
    // The other window and its tab have number 1; the popover's own tab would have given 0 for
    // both.
    EXPECT_EQ(triggers[0].windowID, 1);
    EXPECT_EQ(triggers[0].tabID, 1);
    EXPECT_TRUE(controller->popupCaptureTarget()->page == other.pageHandle());
    EXPECT_EQ(controller->status(), SafariCaptureController::savingScreenshotText);
    EXPECT_TRUE(controller->screenshotAllowed());
    // The consent is in the stored defaults as soon as the trigger is out, before the outcome of
    // the screenshot is known.
    EXPECT_EQ(defaults->boolValue(QStringLiteral("nativeScreenshotAllowed")), true);
    receive(result("failure", controller->popupRequest()));
    EXPECT_TRUE(controller->screenshotAllowed()) << "kept after a failure";
}

// Connection and offer are both present, so the missing target alone stops either kind of capture.
TEST_F(PopupTest, NoPopoverTargetNoScreenshotEvenWithAnOffer)
{
    connect();
    storeOffer();
    PageProperties privatePage;
    privatePage.usesPrivateBrowsing = true;
    auto privateWindow = browser->openWindow(QUrl(QStringLiteral("https://example.com/p")));
    privateWindow.tab->page->properties.set(privatePage);
    // Preparing on the private window leaves no target, although the offer points to the ordinary
    // tab.
    runVoid(controller->preparePopup(privateWindow.windowHandle()));
    controller->captureFromPopup(true);
    controller->captureFromPopup(false);
    settle();
    EXPECT_TRUE(transport.ofType("trigger").empty());
}

// A failure naming the stored offer's handle keeps the offer and, with the popover open, presents
// it. Closing sends one dismissal and empties presentedFallback(), so a second close is silent and
// a later showing can report again.
TEST_F(PopupTest, OfferIsReportedOncePerShowingAndDismissedOnClose)
{
    connectAndPrepare();
    controller->captureFromPopup(false);
    settle();
    const auto id = controller->popupRequest();
    controller->popupAppeared();
    // The capture flow stores the offer; the application's failure names it.
    storeOffer("h1");
    BridgeMessage failure = result("failure", id);
    failure.fallbackHandle = "h1";
    failure.detail = "The page blocked the frame.";
    receive(failure);
    EXPECT_EQ(controller->status(), QStringLiteral("The page blocked the frame."));
    EXPECT_TRUE(controller->fallback()) << "an offer that allows a screenshot stays";
    EXPECT_TRUE(controller->hasScreenshotOffer());
    EXPECT_EQ(offerReports(), std::vector<std::string>{"fallbackPresented:h1"});
    controller->reportFallbackPresentation();
    settle();
    EXPECT_EQ(offerReports().size(), 1u) << "once while it is shown";

    controller->popupDisappeared();
    settle();
    EXPECT_EQ(offerReports(), (std::vector<std::string>{"fallbackPresented:h1", "fallbackDismissed:h1"}));
    EXPECT_FALSE(controller->presentedFallback());
    controller->popupDisappeared();
    settle();
    EXPECT_EQ(offerReports().size(), 2u);

    // Reopened within 60 s: reported again.
    advance(30s);
    controller->popupAppeared();
    settle();
    EXPECT_EQ(offerReports().back(), "fallbackPresented:h1");
    controller->popupDisappeared();
    // After 60 s it has lapsed: no report, but it stays stored.
    advance(30s);
    // 30 s and 30 s make the full lifetime of 60 s. The reports stay at four: presented and
    // dismissed, twice.
    EXPECT_FALSE(controller->hasScreenshotOffer());
    controller->popupAppeared();
    settle();
    EXPECT_EQ(offerReports().size(), 4u);
    EXPECT_TRUE(controller->fallback());
}

// A report needs a connection and a shown popover at the same time, and the first two attempts
// each lack one of them. Closing after the first sends no dismissal, since nothing had been
// presented.
TEST_F(PopupTest, OfferIsNotReportedWhileDisconnectedOrHiddenAndNotDismissedWhileCapturing)
{
    storeOffer("h2");
    controller->popupAppeared();
    settle();
    EXPECT_TRUE(offerReports().empty()) << "not connected";
    controller->popupDisappeared();
    connectAndPrepare();
    controller->reportFallbackPresentation();
    settle();
    EXPECT_TRUE(offerReports().empty()) << "popover not shown";

    controller->popupAppeared();
    settle();
    EXPECT_EQ(offerReports(), std::vector<std::string>{"fallbackPresented:h2"});
    // The user chose the screenshot, and the popover closes.
    controller->captureFromPopup(true);
    // Closing would otherwise dismiss h2, but the capture just started uses that offer, so the
    // list must stay as it was.
    controller->popupDisappeared();
    settle();
    EXPECT_EQ(offerReports(), std::vector<std::string>{"fallbackPresented:h2"});
}

// When the page holding the offer navigates, the offer is removed from the controller, reported to
// the application and released in the page. There "clear" comes first, then "release" with the
// handle.
TEST_F(PopupTest, DiscardingTheOfferReleasesItInThePageAndReportsItOnce)
{
    connect();
    storeOffer("h3");
    // Counted beforehand, so that messages posted to the page earlier do not shift the two
    // positions checked below.
    const auto before = opened.tab->page->messages().size();
    controller->navigated(opened.pageHandle());
    settle();
    EXPECT_FALSE(controller->fallback());
    EXPECT_EQ(offerReports(), std::vector<std::string>{"fallbackInvalidated:h3"});
    const auto messages = opened.tab->page->messages();
    ASSERT_EQ(messages.size(), before + 2);
    EXPECT_EQ(messages[before].name, "quillmote-script");
    EXPECT_EQ(messages[before].userInfo.value("command", ""), "clear");
    // The default "x" tells a missing captureID from an empty one: the key has to be present with
    // an empty value.
    EXPECT_EQ(messages[before].userInfo.value("captureID", "x"), "");
    EXPECT_EQ(messages[before + 1].userInfo.value("command", ""), "release");
    EXPECT_EQ(messages[before + 1].userInfo.value("handle", ""), "h3");

    controller->discardFallback();
    settle();
    EXPECT_EQ(offerReports().size(), 1u) << "a second discard sends nothing";

    // Navigating another page leaves the offer.
    storeOffer("h4");
    auto other = browser->openWindow(QUrl(QStringLiteral("https://example.com/other")));
    // The offer's target is still the first page, so a navigation of this one does not match it.
    resolve(other);
    controller->navigated(other.pageHandle());
    EXPECT_TRUE(controller->fallback());
}

// A step of two hours would end a 60 s offer at once if the wall clock counted. Suspended time
// does count: the offer stands after 59 s and has lapsed at 60 s, so the end point itself is
// already too late.
TEST_F(PopupTest, OfferExpiryIsMeasuredOnBootTime)
{
    storeOffer();
    clock.setWallNow(clock.wallNow() + std::chrono::hours(2)); // a step of the wall clock
    EXPECT_TRUE(controller->hasScreenshotOffer());
    clock.suspend(59s); // a suspended computer counts
    EXPECT_TRUE(controller->hasScreenshotOffer());
    clock.suspend(1s);
    EXPECT_FALSE(controller->hasScreenshotOffer());
}

// The greeting depends on the opening: after a failure there is only the status text, after a
// success one "hello" goes out.
TEST_F(PopupTest, OpeningTheApplication)
{
    transport.openAppFails = true;
    controller->openApp();
    settle();
    EXPECT_EQ(transport.openAppCalls, 1);
    EXPECT_EQ(controller->status(), SafariCaptureController::openAppFailedText);
    EXPECT_TRUE(transport.ofType("hello").empty());

    transport.openAppFails = false;
    controller->openApp();
    settle();
    EXPECT_EQ(transport.ofType("hello").size(), 1u);
}

// Counts signals instead of comparing values. The first connection must signal at least once, and
// an identical status must add nothing, which spares listeners a needless refresh.
TEST_F(PopupTest, ModelSignalsChangesOnlyWhenAValueChanges)
{
    int changes = 0;
    QObject::connect(controller.get(), &safariextension::SafariPopupModel::changed, [&] { ++changes; });
    connect();
    const int afterConnect = changes;
    EXPECT_GT(afterConnect, 0);
    connect();
    EXPECT_EQ(changes, afterConnect) << "the same status again changes nothing";
}

} // namespace
} // namespace controllertesting
