#pragma once

// The one main-thread controller behind every capture: it starts the bridge
// and the global hot key, gates each capture, obtains the frame, offers a
// screenshot when the page refuses the pixels, saves the frame through the
// library's journaled write and confirms the result in the notification panel.

#include "app/analytics/CaptureUsageOperation.h"
#include "app/capture/CaptureBridgeStatus.h"
#include "app/capture/CaptureDesktop.h"
#include "app/capture/CaptureLibrary.h"
#include "app/capture/CaptureRouting.h"
#include "app/capture/CaptureToasts.h"
#include "app/capture/ChromeConnectionSetup.h"
#include "app/preferences/Preferences.h"
#include "app/preferences/ScreenshotFallbackMode.h"
#include "bridge/BridgeConfiguration.h"
#include "bridge/ChromeFrame.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class WorkspaceEvents;
}

namespace shortcuts {
class GlobalCaptureShortcut;
class ShortcutStore;
} // namespace shortcuts

namespace capture {

class ExtensionCaptureBridge;
class SafariConnection;

// Per-capture stage timer; one line per saved capture.
struct CaptureSaveTiming
{
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit CaptureSaveTiming(Clock clock);
    void mark(const QString &name);
    void note(const QString &name, std::optional<std::int64_t> milliseconds);
    // "total=<ms> <stage>=<ms> …"
    QString line() const;
    void log() const;

    Clock clock;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point last;
    QStringList stages;
};

class CaptureCoordinator final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool captureHandlerReady READ captureHandlerReady NOTIFY captureHandlerReadyChanged)
    Q_PROPERTY(bool safariConnected READ safariConnected NOTIFY safariConnectedChanged)
    Q_PROPERTY(bool chromeConnected READ chromeConnected NOTIFY chromeConnectedChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool preparingForUpdate READ preparingForUpdate NOTIFY preparingForUpdateChanged)
    Q_PROPERTY(QString access READ access NOTIFY accessChanged)
    Q_PROPERTY(bool checkingConnection READ checkingConnection NOTIFY checkingConnectionChanged)
    Q_PROPERTY(bool shortcutUnavailable READ shortcutUnavailable NOTIFY shortcutUnavailableChanged)

public:
    using CheckConnection = std::function<QCoro::Task<CaptureBridgeStatus>()>;
    using CaptureFrame = std::function<QCoro::Task<bridge::ChromeFrame>()>;
    using CaptureFallback =
        std::function<QCoro::Task<bridge::ChromeFrame>(std::optional<std::string> requestID, std::string handle)>;
    using CompleteSave = std::function<QCoro::Task<void>(
        std::optional<std::string> requestID, std::optional<bridge::ChromeCaptureError> error,
        std::optional<std::string> fallbackHandle, std::optional<std::string> detail)>;

    struct Options
    {
        // The shared bridge unless given.
        ExtensionCaptureBridge *bridge = nullptr;
        std::optional<bridge::BridgeConfiguration> bridgeConfiguration{};
        // The ways to reach the bridge; the bridge's own unless given.
        CheckConnection checkConnection{};
        CaptureFrame captureFrame{};
        CaptureFallback captureFallback{};
        // Tells the extension whose trigger owns the save how it ended.
        CompleteSave completeSave{};
        CaptureDesktop desktop{};
        ToastPresenter *toasts = nullptr;
        platform::Clock *clock = nullptr;
        analytics::UsageAnalytics *analytics = nullptr;
        // The process arguments; the application's unless given.
        std::optional<QStringList> arguments{};
        // The application's shortcut store and hot key; the coordinator's own
        // unless given. The coordinator installs its callbacks on them.
        shortcuts::ShortcutStore *shortcuts = nullptr;
        shortcuts::GlobalCaptureShortcut *hotKey = nullptr;
        // False: an own hot key is never registered with the system (tests).
        bool systemHotKey = true;
        // The desktop's activations and browser ends, started by start();
        // none observed unless given.
        platform::WorkspaceEvents *workspace = nullptr;
        // The bundle the Chrome host registration is for; the running one unless given.
        std::optional<platform::Bundle> bundle{};
        ChromeConnectionSetup::Request chromeRequest{};
        // Where the diagnostics read the system's name; /etc/os-release by default.
        QString osReleasePath = QStringLiteral("/etc/os-release");
    };

    CaptureCoordinator(preferences::Preferences &preferences, CaptureLibrary &library, SafariConnection &safari,
                       Options options, QObject *parent = nullptr);
    ~CaptureCoordinator() override;

    static constexpr const char *chromeBundleID = "com.google.Chrome";
    static constexpr const char *safariBundleID = "com.apple.Safari";

    // --- state ---
    preferences::Preferences &preferences() const { return m_preferences; }
    const CaptureLibrary &library() const { return m_library; }
    shortcuts::ShortcutStore &shortcuts() const { return *m_shortcuts; }
    shortcuts::GlobalCaptureShortcut &hotKey() const { return *m_shortcut; }
    // None where the application runs outside a bundle.
    ChromeConnectionSetup *chromeSetup() const { return m_chromeSetup.get(); }
    SafariConnection &safari() const { return m_safari; }
    const std::optional<QUrl> &extensionStoreURL() const { return m_extensionStoreURL; }
    const std::optional<QUrl> &extensionDownloadURL() const { return m_extensionDownloadURL; }
    const std::optional<QString> &developmentBridgeDirectory() const { return m_developmentBridgeDirectory; }
    // The unpacked copy of the browser extension in or beside the bundle, in
    // any kind of build; none when it is missing.
    std::optional<QString> bundledExtensionFolder() const;
    // The folder that Chrome's Install opens for the user to load it: present
    // when the build has no store link, is not a development build and ships
    // the folder.
    std::optional<QString> bundledExtensionInstall() const;
    std::int64_t connectionRevision() const { return m_connectionRevision; }
    bool started() const { return m_started; }

    bool captureHandlerReady() const { return m_captureHandlerReady; }
    bool safariConnected() const { return m_safariConnected; }
    bool chromeConnected() const { return m_chromeConnected; }
    bool busy() const { return m_busy; }
    bool preparingForUpdate() const { return m_preparingForUpdate; }
    const QString &access() const { return m_access; }
    const std::vector<ChromeProfile> &chromeProfiles() const { return m_chromeProfiles; }
    const QString &selectedChromeProfileID() const { return m_selectedChromeProfileID; }
    const std::optional<QString> &accessDetail() const { return m_accessDetail; }
    // Why Install could not open the bundled extension folder; cleared when it
    // opens or Chrome connects. Unlike accessDetail, no bridge status replaces it.
    const std::optional<QString> &extensionFolderProblem() const { return m_extensionFolderProblem; }
    bool checkingConnection() const { return m_checkingConnection; }
    const std::optional<QString> &connectionCheckFailure() const { return m_connectionCheckFailure; }
    const std::optional<ChromeConnectionIssue> &connectionSetupIssue() const { return m_connectionSetupIssue; }
    const std::optional<QString> &captureOperationMessage() const { return m_captureOperationMessage; }
    const std::optional<QString> &diagnosticsMessage() const { return m_diagnosticsMessage; }
    const std::optional<QString> &storageOperation() const { return m_storageOperation; }
    const std::optional<QString> &storageCompletion() const { return m_storageCompletion; }
    const std::optional<QString> &storageError() const { return m_storageError; }
    bool shortcutUnavailable() const { return m_shortcutUnavailable; }
    // While the shortcut is unavailable for a cause the desktop gave (no
    // global shortcuts, not granted, its shortcut service stopped), that cause
    // in one sentence; none otherwise, where each place words a refusal itself.
    const std::optional<QString> &shortcutUnavailableCause() const { return m_shortcutUnavailableCause; }
    const std::optional<model::FrameItem> &lastSavedFrame() const { return m_lastSavedFrame; }
    const analytics::UsageOperationHandle &lastSavedUsageOperation() const { return m_lastSavedUsageOperation; }
    const std::optional<QUuid> &toastID() const { return m_toastID; }
    // Records of the captures whose screenshot fallback is pending, by handle.
    const std::map<std::string, std::shared_ptr<analytics::CaptureUsageOperation>> &fallbackUsage() const
    {
        return m_fallbackUsage;
    }

    // --- start-up and connection state ---
    void start();
    void registerShortcut();
    QCoro::Task<void> refreshAccess();
    void receiveBridgeStatus(const CaptureBridgeStatus &status);
    void browserTerminated(const std::optional<std::string> &bundleIdentifier);
    // A browser or this application came to the front.
    void applicationActivated(const std::optional<std::string> &bundleIdentifier);
    QCoro::Task<bool> prepareForUpdate();
    // Undoes prepareForUpdate() when the update does not go ahead.
    void releaseUpdateHold();
    bool chromeInstalled() const;
    // Whether the desktop lists a running process of the application.
    bool desktopRunning(const char *bundleIdentifier) const { return m_options.desktop.running(bundleIdentifier); }

    // --- capture entry ---
    void capture(std::optional<std::string> extensionRequestID, std::optional<std::string> fallbackHandle,
                 analytics::UsageCaptureTrigger trigger);
    std::optional<QString> captureReadinessMessage() const;
    bool hasCaptureDestination() const;

    // --- connection and destination actions ---
    void requestAccess();
    void showDevelopmentExtension();
    // Asks the Chrome extension (of one profile, or any) to open its settings
    // page through the bridge; throws ExtensionSettingsError.
    QCoro::Task<void> openChromeSettings(std::optional<std::string> profileID);
    void chooseDestination();

    // --- screenshot fallback ---
    void setChromeFallbackMode(preferences::ScreenshotFallbackMode mode);
    void setSafariFallbackMode(preferences::ScreenshotFallbackMode mode);

    // --- toasts ---
    void showToast(const QString &message, double seconds);
    void dismissToast(const QUuid &id);
    void resizeToast(const QUuid &id, QSizeF size);
    void showSavedBadge(int width, int height, CaptureBadgeKind kind, const QImage &thumbnail);

    // --- storage and diagnostics ---
    void performStorageOperation(const QString &title, std::function<QCoro::Task<QString>()> action);
    // The failure alert was dismissed.
    void clearStorageError();
    void exportDiagnostics();
    // The diagnostics object as it would be written now (sorted, pretty-printed).
    QByteArray diagnosticsJson() const;

    // The waits of the capture and storage tasks started so far (tests).
    QCoro::Task<void> idle();

Q_SIGNALS:
    void captureHandlerReadyChanged();
    void safariConnectedChanged();
    void chromeConnectedChanged();
    void busyChanged();
    void preparingForUpdateChanged();
    void accessChanged();
    void chromeProfilesChanged();
    void selectedChromeProfileIDChanged();
    void accessDetailChanged();
    void extensionFolderProblemChanged();
    void checkingConnectionChanged();
    void connectionCheckFailureChanged();
    void connectionSetupIssueChanged();
    void captureOperationMessageChanged();
    void diagnosticsMessageChanged();
    void storageOperationChanged();
    void storageCompletionChanged();
    void storageErrorChanged();
    void shortcutUnavailableChanged();
    void lastSavedFrameChanged();

private:
    using Usage = std::shared_ptr<analytics::CaptureUsageOperation>;
    struct CaptureInputs
    {
        std::optional<std::string> requestID;
        std::optional<std::string> fallbackHandle;
        std::string routing;
        QList<model::LibraryFolder> candidates;
        Usage usage;
        model::CaptureImageFormat format;
        model::CaptureJPGQuality quality;
    };

    ExtensionCaptureBridge &bridge() const;
    // The bundle's path; empty where the application runs outside a bundle.
    QString bundlePath() const;
    // Install without a store link: opens the bundled extension folder.
    void openBundledExtension();
    bool browserRunning(const char *bundleIdentifier) const;
    std::optional<std::string> ownBundleIdentifier() const;
    void observeWorkspace();
    void applyBridgeStatus(const CaptureBridgeStatus &status);
    void publishCaptureShortcut();
    // Sets shortcutUnavailable and its cause (dropped when available) and
    // tells the shortcut store the sentence for its rows.
    void setShortcutUnavailable(bool unavailable, std::optional<QString> cause);
    // shortcutUnavailable as the hot key's outage says.
    void followHotKey();
    QCoro::Task<void> runBridgeTask();
    QCoro::Task<void> runAccessCheck(std::int64_t revision);
    QCoro::Task<void> runCapture(CaptureInputs inputs);
    // What the user is shown of a save once the capture itself is over.
    struct SavedCapture
    {
        QString path;
        // The frame's cache image from the write; null when it gave none.
        QImage cached;
        std::int64_t width = 0;
        std::int64_t height = 0;
        bool screenshot = false;
        // The capture count when this one ended.
        std::uint64_t serial = 0;
    };
    // Saves and indexes the frame, tells the extension and clears `busy`.
    QCoro::Task<SavedCapture> saveFrame(const CaptureInputs &inputs, bridge::ChromeFrame frame,
                                        model::LibraryFolder destination, CaptureSaveTiming &timing,
                                        bool &writeFailed);
    // The post-save actions the user chose and the badge.
    QCoro::Task<void> presentSaved(SavedCapture saved, CaptureSaveTiming &timing);
    // `destination` is the folder the frame was to be saved in, once chosen.
    QCoro::Task<void> handleCaptureError(const CaptureInputs &inputs, std::exception_ptr error, bool writeFailed,
                                         bool automaticAttempt, std::optional<model::LibraryFolder> destination);
    // The alert of a save that failed; it replaces one still shown.
    void showSaveAlert(const QString &informative);
    QCoro::Task<void> completeSave(std::optional<std::string> requestID,
                                   std::optional<bridge::ChromeCaptureError> error,
                                   std::optional<std::string> fallbackHandle, std::optional<std::string> detail);
    preferences::ScreenshotFallbackMode fallbackMode(const std::optional<std::string> &browser) const;
    void forgetFallback(const Usage &usage);
    void clearBusy();
    void fallbackLifecycle(const CaptureFallbackLifecycle &event);
    QCoro::Task<void> connectDestination(QString chosen);
    // The notice for a capture that found no browser when none can connect
    // to this copy of the application; none otherwise.
    std::optional<QString> unreachableCopyNotice(bridge::ChromeCaptureError code) const;
    void showScreenshotOffer(const bridge::RecoverableCaptureFailure &failure, const Usage &usage);
    void answerOffer(const ScreenshotOffer &offer, const std::string &handle, const std::optional<std::string> &browser,
                     const Usage &usage, ScreenshotOffer::Action action, bool remember);
    void presentToast(ToastRequest request);
    void startToastTimer(const QUuid &id, std::chrono::milliseconds duration);
    void track(QCoro::Task<void> &&task);

    template<typename T>
    void set(T &member, const T &value, void (CaptureCoordinator::*changed)())
    {
        if (member == value)
            return;
        member = value;
        Q_EMIT(this->*changed)();
    }

    preferences::Preferences &m_preferences;
    CaptureLibrary &m_library;
    SafariConnection &m_safari;
    Options m_options;
    std::unique_ptr<shortcuts::ShortcutStore> m_ownShortcuts;
    std::unique_ptr<shortcuts::GlobalCaptureShortcut> m_ownShortcut;
    shortcuts::ShortcutStore *m_shortcuts = nullptr;
    shortcuts::GlobalCaptureShortcut *m_shortcut = nullptr;
    std::unique_ptr<ChromeConnectionSetup> m_chromeSetup;
    std::optional<QUrl> m_extensionStoreURL;
    std::optional<QUrl> m_extensionDownloadURL;
    std::optional<QString> m_developmentBridgeDirectory;
    std::shared_ptr<QCoro::Task<void>> m_accessRefresh;
    std::shared_ptr<bool> m_accessRefreshDone;
    std::int64_t m_connectionRevision = 0;
    bool m_captureHandlerReady = false;
    bool m_safariConnected = false;
    bool m_chromeConnected = false;
    bool m_busy = false;
    bool m_preparingForUpdate = false;
    QString m_access = QStringLiteral("Not Connected");
    std::vector<ChromeProfile> m_chromeProfiles;
    QString m_selectedChromeProfileID;
    std::optional<QString> m_accessDetail;
    std::optional<QString> m_extensionFolderProblem;
    bool m_checkingConnection = false;
    std::optional<QString> m_connectionCheckFailure;
    std::optional<ChromeConnectionIssue> m_connectionSetupIssue;
    std::optional<QString> m_captureOperationMessage;
    std::optional<QString> m_diagnosticsMessage;
    std::optional<QString> m_storageOperation;
    std::optional<QString> m_storageCompletion;
    std::optional<QString> m_storageError;
    bool m_shortcutUnavailable = false;
    std::optional<QString> m_shortcutUnavailableCause;
    std::optional<model::FrameItem> m_lastSavedFrame;
    analytics::UsageOperationHandle m_lastSavedUsageOperation;
    bool m_started = false;
    std::optional<QUuid> m_toastID;
    std::shared_ptr<std::stop_source> m_toastTask;
    std::function<void()> m_toastDismissal;
    std::map<std::string, Usage> m_fallbackUsage;
    CheckConnection m_checkConnection;
    CaptureFrame m_captureFrame;
    CaptureFallback m_captureFallback;
    int m_runningTasks = 0;
    // Counts the captures started, so that a save's late badge does not
    // cover what a newer capture shows.
    std::uint64_t m_captureSerial = 0;
    // Closes the save alert on screen; empty when none is.
    std::function<void()> m_closeSaveAlert;
    std::uint64_t m_saveAlertSerial = 0;
    // Alive while the coordinator is; callbacks hold it weakly.
    std::shared_ptr<CaptureCoordinator *> m_self;
};

} // namespace capture
