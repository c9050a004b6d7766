#pragma once

#include "app/sync/FavoriteSyncAccount.h"
#include "app/sync/FavoriteSyncCheckpoint.h"
#include "app/sync/FavoriteSyncRequestScheduler.h"

#include "platform/Clock.h"
#include "platform/cloud/SyncEngine.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace platform {
class UserDefaults;
struct Notification;
}

namespace storage {
class PersonalStateStore;
struct LocalFavoriteChange;
}

namespace favoritesync {

class SerialNotificationQueue;

struct FavoriteSyncControllerOptions
{
    // Default: Clock::system().
    platform::Clock *clock = nullptr;
    // How often a running engine looks for remote changes by itself.
    std::chrono::milliseconds pollInterval = std::chrono::minutes(5);
    // Default: the scheduler's 0.3 s on the clock.
    FavoriteSyncRequestScheduler::Delay requestDelay;
};

// Keeps the favorite flags of the personal-state store in step with the
// user's private cloud database. One instance for the life of the process,
// on the main thread; the Sync settings page observes its properties.
class FavoriteSyncController final : public QObject, private platform::cloud::SyncEngineDelegate
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool needsZoneRecovery READ needsZoneRecovery NOTIFY needsZoneRecoveryChanged)
    Q_PROPERTY(bool isConfigurationUnavailable READ isConfigurationUnavailable NOTIFY isConfigurationUnavailableChanged)
    Q_PROPERTY(bool isSyncing READ isSyncing NOTIFY isSyncingChanged)

public:
    using Checkpoint = FavoriteSyncCheckpoint;
    using Work = FavoriteSyncRequestScheduler::Work;

    static inline const QString enabledKey = QStringLiteral("syncFavoritesWithICloud");

    using Options = FavoriteSyncControllerOptions;

    // Starts nothing. Without a factory, the product's account is made on
    // first use.
    FavoriteSyncController(storage::PersonalStateStore &store, platform::UserDefaults &defaults,
                           FavoriteSyncAccountFactory accountFactory = {}, Options options = {},
                           QObject *parent = nullptr);
    ~FavoriteSyncController() override;

    bool enabled() const { return m_enabled; }
    const QString &status() const { return m_status; }
    const std::optional<QDateTime> &lastSuccess() const { return m_lastSuccess; }
    const std::optional<QString> &error() const { return m_error; }
    bool needsZoneRecovery() const { return m_needsZoneRecovery; }
    bool isConfigurationUnavailable() const { return m_isConfigurationUnavailable; }
    bool isSyncing() const { return m_isSyncing; }
    const std::optional<QDateTime> &lastRequestCompleted() const { return m_lastRequestCompleted; }

    void start();
    void setEnabled(bool enabled);
    void appBecameActive();
    QCoro::Task<void> syncNow();

    QCoro::Task<void> refreshAccount();
    QCoro::Task<void> handleAccountChange(platform::cloud::SyncEvent::AccountChange::Type change);
    QCoro::Task<void> localFavoritesChanged(storage::LocalFavoriteChange change);
    // The Sync page's recovery after the favorites zone was deleted: the
    // cloud is rebuilt from this computer's favorites.
    QCoro::Task<void> restoreCloudFromThisMac();

    // For tests and the settings page.
    const std::optional<QString> &scope() const { return m_scope; }
    const Checkpoint &checkpoint() const { return m_checkpoint; }
    platform::cloud::SyncEngine *engine() const { return m_engine.get(); }
    QUuid generation() const { return m_generation; }
    int observationCount() const;

Q_SIGNALS:
    void enabledChanged();
    void statusChanged();
    void lastSuccessChanged();
    void errorChanged();
    void needsZoneRecoveryChanged();
    void isConfigurationUnavailableChanged();
    void isSyncingChanged();
    void lastRequestCompletedChanged();
    // An account refresh came to its end, whether or not it did anything.
    void accountRefreshEnded();

private:
    struct ActiveRequest
    {
        QUuid id;
        bool failed = false;
    };

    // Engine delegate.
    QCoro::Task<void> handleEvent(platform::cloud::SyncEngineEvent event, platform::cloud::SyncEngine *engine) override;
    QCoro::Task<std::optional<platform::cloud::RecordZoneChangeBatch>>
    nextRecordZoneChangeBatch(platform::cloud::SendChangesContext context, platform::cloud::SyncEngine *engine) override;

    static QCoro::Task<void> cancelEngine(std::shared_ptr<platform::cloud::SyncEngine> engine);
    void retireEngine();
    void updateIsSyncing();
    FavoriteSyncRequestScheduler &requests();
    FavoriteSyncAccount &configuredAccount();
    QString accountKey(const QString &recordName) const;
    QCoro::Task<void> refreshAccountOnce();
    QCoro::Task<void> refreshSettled();
    QCoro::Task<void> configure(QString scope, QUuid token, std::shared_ptr<platform::cloud::Database> container);
    QCoro::Task<void> persistCheckpoint(QString scope);
    QCoro::Task<void> performSyncRequest(Work work);
    QCoro::Task<void> enqueuePending();
    QCoro::Task<void> pauseForZoneDeletion();

    // Sending, requests and the direct fetch, engine events.
    using Operation = std::function<QCoro::Task<void>()>;
    using PageFetcher = std::function<QCoro::Task<platform::cloud::ZoneChangesPage>(std::optional<QByteArray>)>;
    QCoro::Task<std::optional<platform::cloud::RecordZoneChangeBatch>>
    nextBatch(platform::cloud::SendChangesContext context, platform::cloud::SyncEngine *source);
    QCoro::Task<void> runSyncRequest(Work work, QString scope, Operation send, Operation fetch);
    QCoro::Task<void> fetchZoneChanges(QString scope, QUuid generation, PageFetcher fetchPage);
    static QCoro::Task<platform::cloud::ZoneChangesPage> fetchZonePage(std::shared_ptr<platform::cloud::Database> database,
                                                                       std::optional<QByteArray> cursor);
    QCoro::Task<void> accept(QList<platform::cloud::CloudRecord> records, QString scope, QUuid token);
    QCoro::Task<bool> recordSyncSuccess(QString scope, bool completedRequest);
    QCoro::Task<void> receive(platform::cloud::SyncEngineEvent event, platform::cloud::SyncEngine *source);
    bool activeRequestFailed() const { return m_activeRequest && m_activeRequest->failed; }
    QDateTime wallNow() const;
    void reportRefreshFailure(std::exception_ptr failure);

    void setStatus(const QString &status);
    void setError(std::optional<QString> error);
    void setLastSuccess(std::optional<QDateTime> lastSuccess);
    void setNeedsZoneRecovery(bool needs);
    void setConfigurationUnavailable(bool unavailable);
    void setLastRequestCompleted(std::optional<QDateTime> completed);
    void markActiveRequestFailed();

    storage::PersonalStateStore &m_store;
    platform::UserDefaults &m_defaults;
    FavoriteSyncAccountFactory m_accountFactory;
    platform::Clock &m_clock;
    Options m_options;

    bool m_enabled = false;
    QString m_status;
    std::optional<QDateTime> m_lastSuccess;
    std::optional<QString> m_error;
    bool m_needsZoneRecovery = false;
    bool m_isConfigurationUnavailable = false;
    bool m_isSyncing = false;
    std::optional<QDateTime> m_lastRequestCompleted;

    std::shared_ptr<platform::cloud::SyncEngine> m_engine;
    std::unique_ptr<FavoriteSyncAccount> m_account;
    std::optional<QString> m_scope;
    QUuid m_generation = QUuid::createUuid();
    Checkpoint m_checkpoint;
    QList<SerialNotificationQueue *> m_observations;
    bool m_starting = false;
    bool m_refreshRequested = false;
    // The refresh asked for during the last one is about to start.
    bool m_refreshFollows = false;
    int m_preparingRequests = 0;
    bool m_schedulerRunning = false;
    // Monotonic, so that setting the wall clock back cannot stop foreground syncs.
    std::optional<platform::Clock::MonotonicTime> m_lastForegroundRequest;
    std::optional<ActiveRequest> m_activeRequest;
    std::optional<platform::Clock::MonotonicTime> m_fetchStarted;
    std::optional<platform::Clock::MonotonicTime> m_sendStarted;
    // Records the running request's fetch skipped because they could not be
    // read, and why the first could not.
    struct SkippedRecords
    {
        int count = 0;
        QString reason;
    };
    SkippedRecords m_skippedRecords;
    FavoriteSyncRequestScheduler *m_requests = nullptr;
};

} // namespace favoritesync
