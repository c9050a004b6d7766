#pragma once

#include "app/updates/ReleaseHistorySource.h"
#include "app/updates/UpdateConfiguration.h"
#include "app/updates/UpdateEngine.h"
#include "app/updates/UpdatePhase.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace platform {
class UserDefaults;
}

namespace updates {

// Preference keys owned by the controller.
inline constexpr const char *automaticChecksKey = "updates.automaticChecks";
inline constexpr const char *automaticDownloadsKey = "updates.automaticDownloads";
inline constexpr const char *betaUpdatesKey = "updates.beta";
inline constexpr const char *lastCheckedKey = "updates.lastChecked";
inline constexpr const char *permissionAnsweredKey = "updates.permissionAnswered";

inline constexpr const char *notConfiguredMessage = "Updates are not configured in this build.";
inline constexpr const char *privateBuildMessage = "Automatic updates aren\u2019t available for this private build. "
                                                   "Install a newer build from the person who shared Quillmote.";
inline constexpr const char *checkPromptMessage = "Check for a newer version of Quillmote.";
inline constexpr const char *checkingMessage = "Checking for updates\u2026";
inline constexpr const char *canceledMessage = "Update canceled. You can check again when you\u2019re ready.";
inline constexpr const char *startingDownloadMessage = "Starting download\u2026";
inline constexpr const char *preparingMessage = "Preparing to restart\u2026";
inline constexpr const char *installingMessage = "Installing update and restarting Quillmote\u2026";
inline constexpr const char *blockedMessage = "Finish the current capture or file operation, then try again.";

// The single source of truth for software updates: phase, status line, the
// offered update, the user's update preferences and the installation hold.
// It drives the update framework through an UpdateEngine, which reports back
// through the setters, the action slots and the cycle methods below. Main
// thread only. changed() follows every change of an observable property;
// assigning an equal value notifies nothing.
class UpdateController : public QObject
{
    Q_OBJECT

public:
    using Phase = UpdatePhase;
    using Action = std::function<void()>;
    using PermissionReply = std::function<void(bool checks, bool downloads)>;

    struct Options
    {
        std::optional<UpdateConfiguration> configuration;
        platform::UserDefaults *defaults = nullptr;
        // The running application's version and build; the main bundle's
        // when absent.
        std::optional<QString> version;
        std::optional<qint64> build;
        // The bundle marks automatic updates unavailable in this build.
        bool deliveryDisabled = false;
        // The release history's store; none when history is off.
        std::shared_ptr<ReleaseHistorySource> historyStore;
        bool historyEnabled = true;
        // Creates the engine on the first start() that passes its guards.
        std::function<std::unique_ptr<UpdateEngine>(UpdateController &)> makeEngine;
    };

    explicit UpdateController(Options options, QObject *parent = nullptr);
    ~UpdateController() override;

    // --- observable state ---
    Phase phase() const { return m_phase; }
    const QString &message() const { return m_message; }
    std::optional<double> progress() const { return m_progress; }
    std::optional<qint64> availableBuild() const { return m_availableBuild; }
    const std::optional<QString> &availableVersion() const { return m_availableVersion; }
    const std::optional<QUrl> &informationURL() const { return m_informationURL; }
    const std::optional<QDateTime> &availableReleaseDate() const { return m_availableReleaseDate; }
    const std::optional<ReleaseHistory> &history() const { return m_history; }
    const std::optional<QString> &historyMessage() const { return m_historyMessage; }
    bool refreshingHistory() const { return m_refreshingHistory; }
    bool permissionPending() const { return m_permissionPending; }
    bool automaticChecks() const { return m_automaticChecks; }
    bool automaticDownloads() const { return m_automaticDownloads; }
    bool betaUpdates() const { return m_betaUpdates; }
    const std::optional<QDateTime> &lastChecked() const { return m_lastChecked; }
    bool presentationAllowed() const { return m_presentationAllowed; }
    bool installationPrepared() const { return m_installationPrepared; }

    // Set by the engine as the framework reports.
    void setPhase(Phase phase);
    void setMessage(const QString &message);
    void setProgress(std::optional<double> progress);
    void setAvailableBuild(std::optional<qint64> build);
    void setAvailableVersion(std::optional<QString> version);
    void setInformationURL(std::optional<QUrl> url);
    void setAvailableReleaseDate(std::optional<QDateTime> date);
    void setPermissionPending(bool pending);
    // Every assignment, also an unchanged one, shows a held-back scheduled
    // update when the value is true.
    void setPresentationAllowed(bool allowed);

    // --- fixed state ---
    const QString &installedVersion() const { return m_installedVersion; }
    qint64 installedBuild() const { return m_installedBuild; }
    const std::optional<UpdateConfiguration> &configuration() const { return m_configuration; }
    UpdateEngine *engine() const { return m_engine.get(); }
    bool started() const { return m_started; }

    bool canCheck() const;
    bool canChangeChannel() const { return canCheck(); }

    // The framework's replies to the request open now. Each runs at most once:
    // the controller takes it out of its slot before running it, or drops it.
    Action cancelAction;
    Action installAction;
    PermissionReply permissionReply;

    // Set by the application: stops its file work before an installation and
    // answers true when it did; undoes a successful preparation.
    std::function<void(std::function<void(bool)> done)> prepareInstallation;
    Action releaseInstallation;

    // --- operations ---
    void start();
    void check();
    void cancel();
    void install(Action onBlocked = {});
    void finishCycle();
    void fail(const QString &description);
    void clearActions();
    void checked();
    void requestPermissionIfNeeded();
    void applyAutomaticPreferences(bool checks, bool downloads);
    void resolvePermission();
    void setAutomaticDownloads(bool downloads);
    // Starts a refresh of the release history unless one is running.
    void refreshHistory();
    void setBetaUpdates(bool beta);

Q_SIGNALS:
    void changed();

private:
    template <typename T>
    void assign(T &field, T value);
    void store(const char *key, const QVariant &value);
    void releasePreparedInstallation();
    void runPreparation(quint64 generation, Action install, Action onBlocked);
    void historyRefreshed(std::optional<ReleaseHistory> refreshed, const QString &error);
    void preparationFinished(quint64 generation, bool prepared, Action install, Action onBlocked);

    Phase m_phase = Phase::unconfigured;
    QString m_message;
    std::optional<double> m_progress;
    std::optional<qint64> m_availableBuild;
    std::optional<QString> m_availableVersion;
    std::optional<QUrl> m_informationURL;
    std::optional<ReleaseHistory> m_history;
    std::optional<QString> m_historyMessage;
    bool m_refreshingHistory = false;
    bool m_permissionPending = false;
    bool m_automaticChecks = false;
    bool m_automaticDownloads = false;
    bool m_betaUpdates = false;
    std::optional<QDateTime> m_lastChecked;
    bool m_presentationAllowed = true;
    bool m_installationPrepared = false;
    std::optional<QDateTime> m_availableReleaseDate;

    QString m_installedVersion;
    qint64 m_installedBuild = 0;
    std::optional<UpdateConfiguration> m_configuration;
    platform::UserDefaults *m_defaults;
    std::function<std::unique_ptr<UpdateEngine>(UpdateController &)> m_makeEngine;
    std::unique_ptr<UpdateEngine> m_engine;
    std::shared_ptr<ReleaseHistorySource> m_historyStore;
    bool m_started = false;
    // Changes with every end of a cycle (finishCycle(), fail()): a preparation
    // that resumes under another generation belongs to a cycle that is over.
    quint64 m_cycleGeneration = 0;
};

} // namespace updates
