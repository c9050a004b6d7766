/*
 * Decides which account the favorites belong to, and builds, drives and retires the sync engine
 * for it. Notifications, the switch and the app's activation lead to refreshAccount, which binds
 * the store to the account's scope and has configure load the checkpoint and create the engine;
 * syncNow then runs work through the request scheduler. Since these are coroutines on one thread,
 * state can change at each co_await: m_generation marks the current engine's era, and a coroutine
 * that finds its token outdated, or its QPointer to the controller null, stops. One refresh runs
 * at a time, and requests made meanwhile are folded into one that follows.
 */
#include "app/sync/FavoriteSyncController.h"

#include "app/sync/AccountKey.h"
#include "app/sync/FavoriteSyncFailures.h"
#include "app/sync/SerialNotificationQueue.h"
#include "app/sync/WebDavFavoriteSyncAccount.h"

#include "app/storage/FavoriteCloudRecord.h"
#include "app/storage/PersonalStateError.h"
#include "app/storage/PersonalStateStore.h"

#include "platform/DesktopWording.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QTimeZone>
#include <QTimer>

#include <qcoro/qcorosignal.h>

namespace favoritesync {
namespace {

using platform::DesktopSentence;
using platform::cloud::AccountStatus;
using platform::cloud::CloudError;
using platform::cloud::ErrorCode;

// A scope is this prefix followed by the account key, so "account:" and 64 hexadecimal digits. The
// store's active scope is tested for the same prefix to tell whether an account is bound.
const QString accountScopePrefix = QStringLiteral("account:");

QString sentence(DesktopSentence which)
{
    return platform::desktopSentence(which);
}

} // namespace

// m_clock is read from options before m_options moves it away, which relies on m_clock being
// declared first. With no stored setting, sync is off.
FavoriteSyncController::FavoriteSyncController(storage::PersonalStateStore &store, platform::UserDefaults &defaults,
                                               FavoriteSyncAccountFactory accountFactory, Options options,
                                               QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_defaults(defaults)
    , m_accountFactory(std::move(accountFactory))
    , m_clock(options.clock ? *options.clock : platform::Clock::system())
    , m_options(std::move(options))
    , m_enabled(defaults.boolValue(enabledKey).value_or(false))
    , m_status(sentence(DesktopSentence::syncFavoritesStoredLocally))
{
    if (!m_accountFactory)
        m_accountFactory = [] { return std::make_unique<WebDavFavoriteSyncAccount>(); };
}

FavoriteSyncController::~FavoriteSyncController()
{
    // The queues are children of this object and would otherwise live until the QObject base is
    // destroyed, after the members their handlers use are gone.
    qDeleteAll(m_observations);
    m_observations.clear();
    if (m_engine) {
        // A QCoro task starts at once and runs on when its handle is dropped, so the cancellation
        // outlives this object; the engine pointer passed by value keeps the engine alive for it.
        auto task = cancelEngine(std::move(m_engine));
        Q_UNUSED(task);
    }
}

// Keeps the engine until its operations have ended; it is never used again.
QCoro::Task<void> FavoriteSyncController::cancelEngine(std::shared_ptr<platform::cloud::SyncEngine> engine)
{
    co_await engine->cancelOperations();
}

int FavoriteSyncController::observationCount() const
{
    return int(m_observations.size());
}

// MARK: Start, switch, retire

void FavoriteSyncController::start()
{
    // Existing observers mark the controller as started, so a second call neither registers them
    // twice nor refreshes again.
    if (!m_observations.isEmpty())
        return;
    const QPointer<FavoriteSyncController> self(this);
    // The handlers below are plain lambdas that return a task, not coroutines themselves, so no
    // suspended frame depends on their captures. When the controller is gone they return a task
    // that ends immediately.
    m_observations << new SerialNotificationQueue(
        storage::PersonalStateStore::changed,
        [self](platform::Notification) -> QCoro::Task<void> {
            if (self)
                return self->enqueuePending();
            return []() -> QCoro::Task<void> { co_return; }();
        },
        this);
    m_observations << new SerialNotificationQueue(
        storage::PersonalStateStore::localFavoritesChanged,
        [self](platform::Notification notification) -> QCoro::Task<void> {
            // A notification whose "change" is missing or of another type is ignored, not passed
            // on as a default-constructed change.
            const QVariant change = notification.userInfo.value(QStringLiteral("change"));
            if (self && change.metaType() == QMetaType::fromType<storage::LocalFavoriteChange>())
                return self->localFavoritesChanged(change.value<storage::LocalFavoriteChange>());
            return []() -> QCoro::Task<void> { co_return; }();
        },
        this);
    m_observations << new SerialNotificationQueue(
        platform::cloud::accountChangedNotification,
        [self](platform::Notification) -> QCoro::Task<void> {
            if (!self)
                return []() -> QCoro::Task<void> { co_return; }();
            // Retiring first matters: a refresh that finds the same scope keeps an existing
            // engine, so without this the old one would survive the account change. It also
            // outdates a refresh already under way.
            self->retireEngine();
            return self->refreshAccount();
        },
        this);
    auto task = refreshAccount();
    Q_UNUSED(task);
}

void FavoriteSyncController::setEnabled(bool enabled)
{
    if (m_enabled != enabled) {
        m_enabled = enabled;
        Q_EMIT enabledChanged();
    }
    // Written even when the value is unchanged, so the setting is stored explicitly after any
    // call.
    m_defaults.setValue(enabledKey, enabled);
    if (enabled) {
        start();
        // start() refreshes only when it installs the observers, so enabling again later needs
        // this call. If the refresh from start() is still checking the account, this one becomes
        // its follow-up.
        auto task = refreshAccount();
        Q_UNUSED(task);
    } else {
        // Only the engine goes; m_scope and the store's binding stay, so the favorites remain
        // under the account's scope while sync is off.
        retireEngine();
        setStatus(sentence(DesktopSentence::syncOffFavoritesRemain));
        setError(std::nullopt);
    }
    updateIsSyncing();
}

// Ends the current era: coroutines holding the old token give up at their next check. A caller
// that goes on working afterwards must read m_generation again, or it would take itself for
// outdated. m_scope is left for the caller to clear.
void FavoriteSyncController::retireEngine()
{
    m_generation = QUuid::createUuid();
    requests().reset();
    m_activeRequest.reset();
    setLastRequestCompleted(std::nullopt);
    if (m_engine) {
        // m_engine is emptied before the cancellation starts, so code that runs meanwhile finds no
        // engine and cannot hand work to the one being stopped.
        std::shared_ptr<platform::cloud::SyncEngine> old = std::move(m_engine);
        m_engine.reset();
        auto task = cancelEngine(std::move(old));
        Q_UNUSED(task);
    }
}

void FavoriteSyncController::updateIsSyncing()
{
    // Two sources overlap here: callers inside syncNow, counted because several can wait at once,
    // and the scheduler's own run. The count covers the account check before the scheduler has
    // anything to do, so the indicator does not wait for the first request.
    const bool syncing = m_enabled && (m_preparingRequests > 0 || m_schedulerRunning);
    if (syncing != m_isSyncing) {
        m_isSyncing = syncing;
        Q_EMIT isSyncingChanged();
    }
}

FavoriteSyncRequestScheduler &FavoriteSyncController::requests()
{
    // Created on first use and owned as a child object. Its callbacks hold a QPointer, because
    // they may be called when the controller is already being destroyed.
    if (!m_requests) {
        const QPointer<FavoriteSyncController> self(this);
        auto delay = m_options.requestDelay ? m_options.requestDelay
                                            : FavoriteSyncRequestScheduler::defaultDelay(m_clock);
        m_requests = new FavoriteSyncRequestScheduler(
            std::move(delay),
            [self](bool running) {
                if (!self)
                    return;
                self->m_schedulerRunning = running;
                self->updateIsSyncing();
            },
            [self](Work work) -> QCoro::Task<void> {
                if (self)
                    return self->performSyncRequest(work);
                return []() -> QCoro::Task<void> { co_return; }();
            },
            this);
    }
    return *m_requests;
}

// MARK: Requests

void FavoriteSyncController::appBecameActive()
{
    if (!m_enabled || m_isConfigurationUnavailable)
        return;
    const auto now = m_clock.now();
    // Activations less than two seconds after the last accepted one are dropped, and a dropped one
    // does not move the mark. After one at 10.0 s, another at 11.5 s is ignored and one at 12.0 s
    // syncs.
    if (m_lastForegroundRequest && now - *m_lastForegroundRequest < std::chrono::seconds(2))
        return;
    m_lastForegroundRequest = now;
    // Runs from the event loop, after the activation handler has returned; with this as context
    // the call is discarded if the controller is destroyed first.
    QTimer::singleShot(0, this, [this] {
        auto task = syncNow();
        Q_UNUSED(task);
    });
}

QCoro::Task<void> FavoriteSyncController::syncNow()
{
    if (!m_enabled || m_isConfigurationUnavailable)
        co_return;
    const QPointer<FavoriteSyncController> self(this);
    // Each path on which the controller survives must reach the decrement at the end, or isSyncing
    // would stay true. The returns in between happen only when the object is gone and there is no
    // count left to restore.
    ++m_preparingRequests;
    updateIsSyncing();
    // Pressed while the account is being checked (at start, after a sign-in),
    // it waits for that and then does what it would have done after it.
    co_await refreshSettled();
    if (!self)
        co_return;
    // No engine after the wait means that sync was not set up, for instance because the last check
    // failed, so the account is tried once more before giving up.
    if (!m_engine) {
        co_await refreshAccount();
        if (!self)
            co_return;
    }
    // Checked afresh because the awaits above give time to switch sync off, retire the engine or
    // discover a deleted zone. In that last case nothing may sync until the user chooses a
    // recovery.
    if (m_enabled && m_engine && !m_needsZoneRecovery) {
        requests().request(Work::send() | Work::fetch(), true);
        co_await requests().waitUntilIdle();
        if (!self)
            co_return;
    }
    --m_preparingRequests;
    updateIsSyncing();
}

QCoro::Task<void> FavoriteSyncController::performSyncRequest(Work work)
{
    if (!m_engine || !m_scope)
        return []() -> QCoro::Task<void> { co_return; }();
    // The request works on copies taken now. If the engine is retired midway, the send still holds
    // a live engine, and the fetch carries the scope and generation it began with instead of
    // picking up those of a new account.
    const QUuid generation = m_generation;
    const std::shared_ptr<platform::cloud::SyncEngine> engine = m_engine;
    const QString scope = *m_scope;
    const QPointer<FavoriteSyncController> self(this);
    Operation send = [engine] { return engine->sendChanges({}); };
    Operation fetch = [self, scope, generation, database = engine->database()]() -> QCoro::Task<void> {
        if (!self)
            return []() -> QCoro::Task<void> { co_return; }();
        return self->fetchZoneChanges(scope, generation, [database](std::optional<QByteArray> cursor) {
            return fetchZonePage(database, std::move(cursor));
        });
    };
    return runSyncRequest(work, scope, std::move(send), std::move(fetch));
}

QDateTime FavoriteSyncController::wallNow() const
{
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.wallNow().time_since_epoch()).count(),
        QTimeZone::utc());
}

// MARK: Account

FavoriteSyncAccount &FavoriteSyncController::configuredAccount()
{
    // The account is made once and kept. A factory that returns null leaves m_account empty, so
    // the next call tries the factory again.
    if (!m_account)
        m_account = m_accountFactory();
    if (!m_account)
        throw FavoriteSyncConfigurationError(FavoriteSyncConfigurationError::notConfigured());
    return *m_account;
}

QString FavoriteSyncController::accountKey(const QString &recordName) const
{
    if (!m_account)
        throw FavoriteSyncConfigurationError(FavoriteSyncConfigurationError::environmentNotConfigured());
    return favoritesync::accountKey(m_account->accountNamespace(), recordName);
}

QCoro::Task<void> FavoriteSyncController::refreshAccount()
{
    const QPointer<FavoriteSyncController> self(this);
    // refreshAccountOnce has many early returns; emitting here covers them all, so that
    // refreshSettled is woken however the refresh ended.
    co_await refreshAccountOnce();
    if (self)
        Q_EMIT accountRefreshEnded();
}

// Returns once no account refresh runs and none is due to follow one.
QCoro::Task<void> FavoriteSyncController::refreshSettled()
{
    const QPointer<FavoriteSyncController> self(this);
    // The signal alone does not prove that the work is over: a call made during a refresh returns
    // at once and emits it while the first still runs. Hence the loop tests the flags again.
    // m_refreshFollows covers the gap between one refresh ending and the timer starting the next.
    while (self && (m_starting || m_refreshFollows))
        co_await qCoro(this, &FavoriteSyncController::accountRefreshEnded);
}

QCoro::Task<void> FavoriteSyncController::refreshAccountOnce()
{
    if (m_starting) {
        m_refreshRequested = true;
        co_return;
    }
    const QPointer<FavoriteSyncController> self(this);
    // With sync off and no scope known yet, the account is checked only if the store is still
    // bound to one, so that a sign-out or change of user is noticed. A store that is not bound to
    // an account needs no contact with the service, and a store failure here stays silent.
    if (!m_enabled && !m_scope) {
        QString active;
        try {
            active = co_await m_store.activeScope();
        } catch (...) {
            co_return;
        }
        if (!self || !active.startsWith(accountScopePrefix))
            co_return;
        // Another refresh may have begun while the store opened.
        if (m_starting) {
            m_refreshRequested = true;
            co_return;
        }
    }

    // From here on, each path on which the controller survives must reach the reset below, or
    // later refreshes would only queue. That is why outdated work leaves the switch with break and
    // not co_return.
    m_starting = true;
    QUuid token = m_generation;
    try {
        FavoriteSyncAccount &account = configuredAccount();
        setConfigurationUnavailable(false);
        const AccountStatus status = co_await account.accountStatus();
        if (!self)
            co_return;
        if (m_generation == token) {
            setError(std::nullopt);
            switch (status) {
            case AccountStatus::available: {
                const QString recordName = co_await account.userRecordID();
                if (!self)
                    co_return;
                if (m_generation != token)
                    break;
                const QString key = accountKey(recordName);
                const QString newScope = accountScopePrefix + key;
                // An unset m_scope differs too, so the first binding also opens a new generation.
                // For the same account the running engine is kept.
                if (m_scope != newScope)
                    retireEngine();
                // retireEngine may just have replaced the generation; with the old token this
                // refresh would abandon itself at the next check.
                token = m_generation;
                co_await m_store.bindAccount(key);
                if (!self)
                    co_return;
                if (m_generation != token)
                    break;
                // Set only after the store has accepted the binding, so a failed bindAccount does
                // not leave a new scope here that the store does not have.
                m_scope = newScope;
                // With sync off the account is still bound, but no engine is built.
                if (m_enabled && !m_engine)
                    co_await configure(newScope, token, account.container());
                if (!self)
                    co_return;
                break;
            }
            case AccountStatus::noAccount:
                // Signed out is a definite answer, so the scope is dropped and the store unbound.
                // The statuses below say nothing about a different user, so they change only the
                // text and leave the engine and scope in place.
                retireEngine();
                m_scope.reset();
                token = m_generation;
                co_await m_store.bindAccount(std::nullopt);
                if (!self)
                    co_return;
                if (m_generation != token)
                    break;
                setLastSuccess(std::nullopt);
                setNeedsZoneRecovery(false);
                setStatus(sentence(DesktopSentence::syncSignInRequired));
                break;
            case AccountStatus::restricted:
                setStatus(sentence(DesktopSentence::syncAccountRestricted));
                break;
            case AccountStatus::couldNotDetermine:
            case AccountStatus::temporarilyUnavailable:
                setStatus(sentence(DesktopSentence::syncAccountTemporarilyUnavailable));
                break;
            default:
                setStatus(sentence(DesktopSentence::syncAccountStatusUnavailable));
                break;
            }
        }
    } catch (...) {
        // A failure of an outdated refresh is dropped, since it would overwrite the status of
        // whatever replaced it.
        if (self && m_generation == token)
            reportRefreshFailure(std::current_exception());
    }
    if (!self)
        co_return;
    m_starting = false;
    // However many calls came in during this refresh, they set one flag and get one follow-up:
    // three calls lead to one more refresh, not three.
    if (m_refreshRequested) {
        m_refreshRequested = false;
        m_refreshFollows = true;
        QTimer::singleShot(0, this, [this] {
            m_refreshFollows = false;
            auto task = refreshAccount();
            Q_UNUSED(task);
        });
    }
}

void FavoriteSyncController::reportRefreshFailure(std::exception_ptr failure)
{
    setError(describeFailure(failure));
    // While this flag is set, appBecameActive and syncNow return at once. A later refresh that
    // obtains an account clears it.
    setConfigurationUnavailable(failureIs<FavoriteSyncConfigurationError>(failure));
    if (m_isConfigurationUnavailable)
        setStatus(sentence(DesktopSentence::syncUnavailableInBuild));
    else if (failureIs<storage::PersonalStateError>(failure))
        setStatus(QStringLiteral("Local favorite data needs attention. Your saved data has been retained."));
    else
        setStatus(QStringLiteral("Sync needs attention. Local favorites are available."));
}

// Expects the store to be bound to scope already. Exceptions, such as an unreadable checkpoint or
// a network error, pass to refreshAccountOnce, which reports them.
QCoro::Task<void> FavoriteSyncController::configure(QString scope, QUuid token,
                                                    std::shared_ptr<platform::cloud::Database> container)
{
    const QPointer<FavoriteSyncController> self(this);
    const std::optional<QByteArray> data = co_await m_store.syncState(scope);
    if (!self || m_generation != token)
        co_return;
    // Decoded into a local first, so that m_checkpoint keeps its old value if decode throws. An
    // account without saved state starts with an empty checkpoint.
    Checkpoint loaded = data ? Checkpoint::decode(*data) : Checkpoint{};
    m_checkpoint = loaded;
    setLastSuccess(m_checkpoint.lastSuccess);
    setNeedsZoneRecovery(m_checkpoint.zoneDeleted);
    if (m_needsZoneRecovery) {
        setStatus(sentence(DesktopSentence::syncZoneDeletedChooseRecovery));
        co_return;
    }

    const platform::cloud::ZoneID zoneID = storage::FavoriteCloudRecord::zoneID();
    bool zoneMissing = false;
    try {
        co_await container->fetchZone(zoneID);
    } catch (const CloudError &error) {
        // These two codes mean that the zone does not exist; anything else says nothing about it
        // and must not be taken for a deletion. The result goes into a flag because co_await is
        // not allowed inside a catch handler.
        if (error.code() != ErrorCode::zoneNotFound && error.code() != ErrorCode::unknownItem)
            throw;
        zoneMissing = true;
    }
    if (!self || m_generation != token)
        co_return;
    if (!zoneMissing) {
        // Found means known. Missing although the checkpoint knew it means that it was deleted
        // elsewhere, and sync pauses instead of silently recreating it. Missing and never known is
        // a first sync, which goes on and queues its creation below.
        m_checkpoint.zoneKnown = true;
    } else if (m_checkpoint.zoneKnown) {
        co_await pauseForZoneDeletion();
        co_return;
    }
    if (m_generation != token || !m_enabled)
        co_return;

    platform::cloud::SyncEngine::Configuration configuration;
    configuration.database = std::move(container);
    // The saved state lets the new engine continue where the previous one for this scope stopped.
    configuration.stateSerialization = m_checkpoint.engine;
    configuration.delegate = this;
    configuration.automaticallySync = true;
    configuration.pollInterval = m_options.pollInterval;
    configuration.clock = &m_clock;
    auto engine = std::make_shared<platform::cloud::SyncEngine>(std::move(configuration));
    m_engine = engine;
    // Queued before the pending favorites, which need the zone to exist.
    if (!m_checkpoint.zoneKnown)
        engine->addPendingDatabaseChanges({{platform::cloud::PendingDatabaseChange::Kind::saveZone, zoneID}});
    co_await enqueuePending();
    // Sync may have been switched off or the engine replaced during the await; announcing success
    // or requesting work then would concern the wrong engine.
    if (!self || m_generation != token || m_engine != engine || !m_enabled)
        co_return;
    setStatus(sentence(DesktopSentence::syncWithPrivateAccount));
    setError(std::nullopt);
    requests().request(Work::send() | Work::fetch(), true);
}

QCoro::Task<void> FavoriteSyncController::handleAccountChange(platform::cloud::SyncEvent::AccountChange::Type change)
{
    using Type = platform::cloud::SyncEvent::AccountChange::Type;
    if (!m_enabled)
        co_return;
    const QPointer<FavoriteSyncController> self(this);
    QUuid token = m_generation;
    try {
        std::optional<QString> key;
        switch (change) {
        case Type::signIn: {
            const QString recordName = co_await configuredAccount().userRecordID();
            if (!self || m_generation != token)
                co_return;
            key = accountKey(recordName);
            // Signing in again to the account already in use keeps the engine and checkpoint, and
            // only queues what is still to be sent. A deleted zone awaiting recovery is not
            // recreated here.
            if (m_scope == accountScopePrefix + *key) {
                if (!m_checkpoint.zoneKnown && !m_needsZoneRecovery && m_engine)
                    m_engine->addPendingDatabaseChanges({{platform::cloud::PendingDatabaseChange::Kind::saveZone,
                                                          storage::FavoriteCloudRecord::zoneID()}});
                co_await enqueuePending();
                co_return;
            }
            break;
        }
        case Type::switchAccounts: {
            const QString recordName = co_await configuredAccount().userRecordID();
            if (!self || m_generation != token)
                co_return;
            key = accountKey(recordName);
            break;
        }
        case Type::signOut:
            break;
        }
        retireEngine();
        token = m_generation;
        // Cleared before the await, so that performSyncRequest refuses work while the store is
        // between accounts.
        m_scope.reset();
        // After a sign-out key is empty, which unbinds the store; otherwise it binds the new
        // account.
        co_await m_store.bindAccount(key);
        if (!self || m_generation != token)
            co_return;
        setError(std::nullopt);
        setLastSuccess(std::nullopt);
        setLastRequestCompleted(std::nullopt);
        setNeedsZoneRecovery(false);
        // The refresh binds the same key again and, finding no engine, configures one for the new
        // scope.
        if (key)
            co_await refreshAccount();
        else
            setStatus(QStringLiteral("Signed out. Previous account state has been kept separately."));
    } catch (...) {
        if (self && m_generation == token) {
            setError(describeFailure(std::current_exception()));
            setStatus(QStringLiteral("Sync paused on an error. Pending local changes are retained."));
        }
    }
}

// MARK: Checkpoint

QCoro::Task<void> FavoriteSyncController::persistCheckpoint(QString scope)
{
    // Encoded before the await, so the bytes saved under scope are those of this moment even if
    // m_checkpoint changes while the store writes.
    const QByteArray bytes = m_checkpoint.encode();
    co_await m_store.saveSyncState(bytes, scope);
}

// MARK: Observable values

void FavoriteSyncController::setStatus(const QString &status)
{
    // Like the setters below, it ignores an equal value and stores a new one before emitting, so
    // that a slot reading the property sees the new value.
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}

void FavoriteSyncController::setError(std::optional<QString> error)
{
    if (m_error == error)
        return;
    m_error = std::move(error);
    Q_EMIT errorChanged();
}

void FavoriteSyncController::setLastSuccess(std::optional<QDateTime> lastSuccess)
{
    if (m_lastSuccess == lastSuccess)
        return;
    m_lastSuccess = std::move(lastSuccess);
    Q_EMIT lastSuccessChanged();
}

void FavoriteSyncController::setNeedsZoneRecovery(bool needs)
{
    if (m_needsZoneRecovery == needs)
        return;
    m_needsZoneRecovery = needs;
    Q_EMIT needsZoneRecoveryChanged();
}

void FavoriteSyncController::setConfigurationUnavailable(bool unavailable)
{
    if (m_isConfigurationUnavailable == unavailable)
        return;
    m_isConfigurationUnavailable = unavailable;
    Q_EMIT isConfigurationUnavailableChanged();
}

void FavoriteSyncController::setLastRequestCompleted(std::optional<QDateTime> completed)
{
    if (m_lastRequestCompleted == completed)
        return;
    m_lastRequestCompleted = std::move(completed);
    Q_EMIT lastRequestCompletedChanged();
}

void FavoriteSyncController::markActiveRequestFailed()
{
    // Without an active request, as after retireEngine, there is nothing to mark, and a late
    // failure does not count against the next request.
    if (m_activeRequest)
        m_activeRequest->failed = true;
}

} // namespace favoritesync
