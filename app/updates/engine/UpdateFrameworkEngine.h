#pragma once

#include "app/updates/UpdateController.h"
#include "app/updates/UpdateEngine.h"
#include "app/updates/updater/UpdateFramework.h"

#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace updates {

// The alert shown when an installation the user chose is blocked by the
// application's own file work.
struct EngineAlert
{
    QString text;
    QString informativeText;
    QString button;
};

// The controller's engine over the updater. It is the updater's user-interface
// driver and delegate and the standard driver's delegate: every step the
// updater reports first updates the controller (phase, message, progress, the
// offered update and the replies the controller may send later), then goes on
// to the user driver, whose windows show it. Main thread only, except the
// automatic-download observation, which only posts to the main thread.
class UpdateFrameworkEngine final : public UpdateEngine,
                                    public updater::UserDriver,
                                    public updater::UpdaterDelegate,
                                    public updater::StandardUserDriverDelegate
{
public:
    // Creates the updater over its user driver and delegate (both this engine).
    using UpdaterFactory =
        std::function<std::unique_ptr<updater::Updater>(updater::UserDriver &, updater::UpdaterDelegate &)>;
    // Creates the standard driver with this engine as its delegate.
    using StandardDriverFactory =
        std::function<std::unique_ptr<updater::StandardUserDriver>(updater::StandardUserDriverDelegate &)>;
    // Shows the alert modally and returns once it is dismissed.
    using AlertPresenter = std::function<void(const EngineAlert &)>;

    // `userDriver` replaces the standard driver when given; otherwise
    // `makeStandardDriver` makes one. The updater is created, not started.
    UpdateFrameworkEngine(UpdateController &controller, std::unique_ptr<updater::UserDriver> userDriver,
                          const UpdaterFactory &makeUpdater, const StandardDriverFactory &makeStandardDriver,
                          AlertPresenter presentAlert);
    ~UpdateFrameworkEngine() override;
    UpdateFrameworkEngine(const UpdateFrameworkEngine &) = delete;
    UpdateFrameworkEngine &operator=(const UpdateFrameworkEngine &) = delete;

    updater::Updater &updater() const { return *m_updater; }
    updater::UserDriver &userDriver() const { return *m_userDriver; }
    bool deferredScheduledUpdate() const { return m_deferredScheduledUpdate; }

    // --- UpdateEngine ---
    std::optional<QString> begin() override;
    void setChecksAutomatically(bool checks) override;
    void setDownloadsAutomatically(bool downloads) override;
    void requestCheck() override;
    void restartCycle() override;
    void bringToFront() override;
    void presentDeferredUpdate() override;

    // --- updater::UserDriver ---
    void showPermissionRequest(std::function<void(updater::PermissionResponse)> reply) override;
    void showUserInitiatedCheck(updater::Action cancellation) override;
    void showUpdateFound(const updater::FeedItem &item, const updater::UpdateState &state,
                         updater::Reply reply) override;
    void showReleaseNotes(const QString &notes) override;
    void showReleaseNotesFailed(const updater::UpdaterError &error) override;
    void showNoUpdateFound(const updater::UpdaterError &error, updater::Action acknowledgement) override;
    void showUpdaterError(const updater::UpdaterError &error, updater::Action acknowledgement) override;
    void showDownloadInitiated(updater::Action cancellation) override;
    void showExpectedContentLength(std::uint64_t length) override;
    void showDataReceived(std::uint64_t length) override;
    void showExtractionStarted() override;
    void showExtractionProgress(double fraction) override;
    void showReadyToInstall(updater::Reply reply) override;
    void showInstalling(bool applicationTerminated, updater::Action retryTerminatingApplication) override;
    void showInstalledAndRelaunched(bool relaunched, updater::Action acknowledgement) override;
    void dismissInstallation() override;
    void showUpdateInFocus() override;
    bool supportsGentleScheduledUpdateReminders() const override;

    // --- updater::UpdaterDelegate ---
    QSet<QString> allowedChannels() override;
    void updateCycleFinished(updater::CheckKind kind, const std::optional<updater::UpdaterError> &error) override;

    // --- updater::StandardUserDriverDelegate ---
    bool shouldHandleScheduledUpdate(const updater::FeedItem &item, bool immediateFocus) override;
    void willHandleScheduledUpdate(bool handleShowingUpdate, const updater::FeedItem &item,
                                   const updater::UpdateState &state) override;
    bool shouldShowVersionHistory(const updater::FeedItem &item) override;

private:
    // Lets replies and posted tasks find out whether the engine still exists.
    struct Alive
    {
        UpdateFrameworkEngine *engine;
    };

    void choose(updater::UserChoice choice, const updater::Reply &reply);
    void installationBlocked(const updater::Reply &reply);
    void updateProgress();
    void automaticDownloadsObserved(bool downloads);
    // The standard driver, when the user driver is one.
    updater::StandardUserDriver *standardDriver() const;
    // An action the driver runs: the controller's cancel(), or the updater's
    // own cancellation once the controller is gone.
    updater::Action cancellingThroughController(const updater::Action &cancellation) const;

    QPointer<UpdateController> m_controller;
    std::unique_ptr<updater::UserDriver> m_userDriver;
    std::unique_ptr<updater::Updater> m_updater;
    updater::Updater::Observation m_downloadObservation;
    AlertPresenter m_presentAlert;
    bool m_deferredScheduledUpdate = false;
    std::uint64_t m_received = 0;
    std::uint64_t m_expected = 0;
    // Declared last: gone first, before the updater and the driver go.
    std::shared_ptr<Alive> m_alive;
};

} // namespace updates
