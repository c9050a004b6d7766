#pragma once

// The extension's one controller: every piece of capture state of the process
// lives here. It greets the application and dispatches the application's
// messages, reports the focused window and tab, resolves and re-checks capture
// targets, starts and cancels captures, runs the popover's operations and
// keeps the remembered screenshot offer. Main thread only; the process-wide
// instance is shared(), created on first use and never released.
//
// The code is split by job:
//   SafariCaptureController.cpp   identity, envelope, sends, refresh, dispatch
//   SafariCaptureTargets.cpp      window and tab ids, targets, navigation, focus
//   SafariPopupOperations.cpp     the popover's operations and the offer

#include "safari-extension/SafariCaptureHost.h"
#include "safari-extension/SafariNativeTransport.h"
#include "safari-extension/SafariPageChannel.h"
#include "safari-extension/SafariPopupModel.h"

#include "bridge/BridgeMessage.h"
#include "platform/Clock.h"
#include "platform/safari/SafariServices.h"

#include <qcoro/qcorotask.h>

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace platform {
class UserDefaults;
}

namespace safariextension {

// What the controller runs against; every member left empty takes the
// running extension's own (see SafariCaptureController's constructor).
struct SafariControllerDependencies
{
    using Send = std::function<QCoro::Task<void>(bridge::BridgeMessage)>;
    using Stream = std::function<QCoro::Task<void>(std::vector<bridge::BridgeMessage>, platform::Clock::BootTime,
                                                   std::stop_token)>;
    using OpenApp = std::function<QCoro::Task<void>()>;
    using RunCapture = std::function<QCoro::Task<void>(SafariCaptureHost &, SafariScreenshotStage &,
                                                       bridge::BridgeMessage, std::string, std::stop_source)>;

    platform::Clock *clock = nullptr;           // the system clock
    platform::UserDefaults *defaults = nullptr; // UserDefaults::standard() of the extension
    Send send;                                  // SafariNativeTransport::send
    Stream stream;                              // SafariNativeTransport::stream
    OpenApp openApp;                            // SafariNativeTransport::openApp
    RunCapture runCapture;                      // runSafariCapture
    std::shared_ptr<SafariScreenshotStage> screenshots; // makeSafariScreenshotStage()
    // The bundle's "CFBundleShortVersionString" and "CFBundleVersion" (the
    // extension bundle's when absent); only version texts are sent.
    std::optional<std::string> shortVersion;
    std::optional<std::string> bundleVersion;
    // Greets the application every 25 s (4 s while not connected).
    bool refreshLoop = true;
};

class SafariCaptureController final : public SafariPopupModel, public SafariCaptureHost
{
    Q_OBJECT

public:
    using Target = SafariTarget;
    using Fallback = SafariFallback;
    using Window = platform::safari::Window;
    using Tab = platform::safari::Tab;
    using Page = platform::safari::Page;

    static constexpr std::chrono::seconds callbackTimeout{3};
    static constexpr std::chrono::seconds connectedRefresh{25};
    static constexpr std::chrono::seconds disconnectedRefresh{4};
    static constexpr std::chrono::seconds fallbackConfirmation{5};
    static constexpr std::chrono::seconds popupResultTimeout{20};
    static constexpr std::chrono::seconds savedDisplay{3};

    static inline const QString openToSaveText = QStringLiteral("Open Quillmote to save video frames.");
    static inline const QString openToConnectText = QStringLiteral("Open Quillmote to connect.");
    static inline const QString allowWebsiteText =
        QStringLiteral("Allow Quillmote on this website to capture video.");
    static inline const QString settingFailedText = QStringLiteral("Could not update the setting. Try again.");
    static inline const QString settingUnconfirmedText =
        QStringLiteral("The setting could not be confirmed. Try again.");
    static inline const QString capturingText = QStringLiteral("Capturing frame\u2026");
    static inline const QString savingScreenshotText = QStringLiteral("Saving screenshot\u2026");
    static inline const QString frameSavedText = QStringLiteral("Frame saved");
    static inline const QString captureFailedText = QStringLiteral("Capture failed. Try again.");
    static inline const QString timedOutText =
        QStringLiteral("Capture timed out. Check Quillmote before trying again.");
    static inline const QString openAppFailedText =
        QStringLiteral("Could not open Quillmote. Open it from Finder, then try again.");

    // The greeting's capabilities, in order.
    static const std::vector<std::string> &capabilities();

    explicit SafariCaptureController(SafariControllerDependencies dependencies = {});
    ~SafariCaptureController() override;
    SafariCaptureController(const SafariCaptureController &) = delete;
    SafariCaptureController &operator=(const SafariCaptureController &) = delete;

    // The process's controller, created on first use (on the main thread).
    static SafariCaptureController &shared();

    // Identity.
    const std::string &profileID() const { return m_profileID; }
    const std::string &sessionID() const { return m_sessionID; }

    // One message of the application (the handler's main-thread task).
    void receive(const bridge::BridgeMessage &message);
    // Greets the application; a call while one runs returns at once.
    QCoro::Task<void> refresh();
    // Sends "focus" for the active window and tab; `id` answers a "focusQuery".
    QCoro::Task<void> reportFocus(std::optional<std::string> id);
    // A page is about to load another address.
    void navigated(const Page &page);

    // The popover is about to show for the window.
    QCoro::Task<void> preparePopup(Window window);
    // The end of a popover capture: acts only for the popover's own request.
    void finishPopup(const std::string &requestID, const QString &text, bool saved);
    // Reports the remembered offer as shown, once per showing.
    void reportFallbackPresentation();

    // Window and tab identifiers (positions in tables that only grow) and
    // page revisions.
    int windowID(const Window &window);
    int tabID(const Tab &tab);
    int pageRevision(const Page &page);

    // SafariPopupModel
    bool connected() const override { return m_connected; }
    bool busy() const override { return m_busy; }
    QString status() const override { return m_status; }
    std::optional<QString> fallbackMode() const override { return m_fallbackMode; }
    bool updatingFallback() const override { return m_updatingFallback; }
    QString shortcut() const override { return m_shortcut; }
    bool saved() const override { return m_saved; }
    bool screenshotAllowed() const override { return m_screenshotAllowed; }
    bool canCapture() const override;
    bool hasScreenshotOffer() const override;
    void captureFromPopup(bool screenshot) override;
    void openApp() override;
    void setAutomaticFallback(bool automatic) override;
    void popupAppeared() override;
    void popupDisappeared() override;

    // SafariCaptureHost
    platform::Clock &clock() override { return *m_clock; }
    SafariPageChannel &channel() override { return m_channel; }
    SafariNativeTransport::Environment transportEnvironment() const override;
    QCoro::Task<std::optional<Window>> activeWindow(std::stop_token stop) override;
    QCoro::Task<SafariTarget> target(Window window, std::stop_token stop) override;
    QCoro::Task<void> validate(SafariTarget target, bool visible, std::stop_token stop) override;
    QCoro::Task<void> send(bridge::BridgeMessage message) override;
    QCoro::Task<void> stream(std::vector<bridge::BridgeMessage> messages, platform::Clock::BootTime deadline,
                             std::stop_token stop) override;
    bridge::BridgeMessage addressed(bridge::BridgeMessage message) const override;
    int connectionRevision() const override { return m_connectionRevision; }
    void connectionFailed(int notedRevision) override;
    void discardFallback() override;
    std::optional<SafariFallback> &fallback() override { return m_fallback; }
    const std::vector<Window> &windows() const override { return m_windows; }
    std::optional<std::string> popupRequest() const override { return m_popupRequest; }
    std::optional<SafariTarget> popupCaptureTarget() const override { return m_popupCaptureTarget; }
    std::optional<std::string> activeRequest() const override { return m_activeRequest; }
    void captureEnded(const std::string &id) override;

    // Observed by tests and the popover.
    void setScreenshotAllowed(bool allowed);
    const std::optional<SafariTarget> &popupTarget() const { return m_popupTarget; }
    bool popupVisible() const { return m_popupVisible; }
    const std::optional<std::string> &presentedFallback() const { return m_presentedFallback; }
    const std::string &successID() const { return m_successID; }
    bool captureRunning() const { return bool(m_captureTask); }
    int revision() const { return m_revision; }

private:
    using Alive = std::weak_ptr<int>;

    Alive alive() const { return m_alive; }
    std::stop_token lifetime() const { return m_lifetime.get_token(); }
    // Sleeps on boot time; false when the controller went away meanwhile.
    QCoro::Task<bool> pause(std::chrono::milliseconds duration);

    template<typename T>
    void assign(T &field, T value)
    {
        if (field == value)
            return;
        field = std::move(value);
        Q_EMIT changed();
    }
    void setStatus(QString text) { assign(m_status, std::move(text)); }
    void setConnected(bool value) { assign(m_connected, value); }
    void setBusy(bool value) { assign(m_busy, value); }
    void setSaved(bool value) { assign(m_saved, value); }
    void setPopupTarget(std::optional<SafariTarget> target);

    void startRefreshLoop();
    QCoro::Task<void> refreshLoop();
    void receiveStatus(const bridge::BridgeMessage &message);
    void receiveResult(const bridge::BridgeMessage &message);
    void beginCapture(const bridge::BridgeMessage &message);
    QCoro::Task<void> sendQuietly(bridge::BridgeMessage message);
    // Awaits a delivery; its failure sets `connected` false unless a "status"
    // came after `notedRevision`, and is rethrown.
    QCoro::Task<void> delivered(int notedRevision, QCoro::Task<void> delivery);
    QCoro::Task<void> confirmFallbackMode(std::string requestID, bool automatic);
    QCoro::Task<void> sendTrigger(std::string requestID, SafariTarget target, bool screenshot);
    QCoro::Task<void> popupTimeout(std::string requestID);
    QCoro::Task<void> clearSavedResult(std::string token, QString text);
    QCoro::Task<void> openAppTask();

    SafariControllerDependencies m_dependencies;
    platform::Clock *m_clock;
    platform::UserDefaults *m_defaults;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    std::stop_source m_lifetime;

    // Observable.
    bool m_connected = false;
    bool m_busy = false;
    QString m_status = openToSaveText;
    std::optional<QString> m_fallbackMode;
    bool m_updatingFallback = false;
    QString m_shortcut;
    bool m_saved = false;
    bool m_screenshotAllowed = false;

    std::string m_successID;
    std::optional<std::string> m_fallbackUpdateID;
    SafariPageChannel m_channel;
    std::string m_sessionID;
    std::string m_profileID;
    int m_revision = 0;
    bool m_refreshing = false;
    int m_connectionRevision = 0;
    std::vector<Window> m_windows;
    std::vector<Tab> m_tabs;
    std::optional<SafariTarget> m_popupTarget;
    std::optional<std::string> m_popupRequest;
    std::optional<SafariTarget> m_popupCaptureTarget;
    std::vector<std::pair<Page, int>> m_pageRevisions;
    std::optional<std::string> m_activeRequest;
    std::optional<std::stop_source> m_captureTask;
    std::optional<SafariFallback> m_fallback;
    bool m_popupVisible = false;
    std::optional<std::string> m_presentedFallback;
};

// A lower-case random UUID text.
std::string safariNewIdentifier();
// The user-facing text of a failure: a capture failure's sentence, else what().
QString safariErrorText(std::exception_ptr error);

} // namespace safariextension
