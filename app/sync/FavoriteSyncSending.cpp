// Favorites sync: local edits become send requests, the outbox becomes the
// engine's pending saves and its batches.
#include "app/sync/FavoriteSyncController.h"
#include "app/sync/FavoriteSyncFailures.h"

#include "app/storage/FavoriteCloudRecord.h"
#include "app/storage/PersonalStateStore.h"

#include <QSet>

namespace favoritesync {
namespace {

// With 450 matching favorites in the outbox, one nextBatch call takes the first 200; the other 250
// stay in the outbox.
constexpr int maximumBatchRecords = 200;

// The favorite's key is used unchanged as the record name, so enqueuePending can compare an
// engine's recordName with an outbox key directly.
platform::cloud::RecordID favoriteRecordID(const QString &key)
{
    return platform::cloud::RecordID{key, storage::FavoriteCloudRecord::zoneID()};
}

// A stored archive that cannot give this favorite's record: it is dropped, so
// that the favorite goes as a new record and a conflict then merges it.
bool isUnusableArchive(const std::exception_ptr &failure)
{
    // Rethrowing is how the type of a stored exception is found out.
    try {
        std::rethrow_exception(failure);
    } catch (const platform::cloud::ArchiveError &) {
        return true;
    } catch (const storage::PersonalStateError &error) {
        // Of the store's errors only this one counts, and it is recognised by its exact text, so
        // the wording here must stay the same as the store's. Any other store error leaves the
        // archive in place.
        return error.message() == QLatin1String("Invalid saved iCloud record identity.");
    } catch (...) {
        return false;
    }
}

} // namespace

// Only asks for a send; the changed favorites are not passed along, since enqueuePending and
// nextBatch read the outbox from the store themselves.
QCoro::Task<void> FavoriteSyncController::localFavoritesChanged(storage::LocalFavoriteChange change)
{
    if (change.storeID != m_store.notificationID())
        co_return;
    if (!m_scope || *m_scope != change.scope)
        co_return;
    if (!m_enabled || m_isConfigurationUnavailable || m_needsZoneRecovery)
        co_return;
    // The controller can be destroyed while refreshAccount is suspended; the pointer is then null
    // and no member may be touched.
    const QPointer<FavoriteSyncController> self(this);
    if (!m_engine) {
        co_await refreshAccount();
        if (!self)
            co_return;
    }
    // Scope, settings and zone state can all have changed during the refresh, so they are checked
    // again. If there is still no engine, no request is made.
    if (!m_scope || *m_scope != change.scope || !m_enabled || !m_engine || m_needsZoneRecovery)
        co_return;
    requests().request(Work::send(), false);
}

// Brings the engine's pending saves in line with the outbox. With A and B in the outbox and A and
// C pending in the engine, C is removed, then A and B are handed over.
QCoro::Task<void> FavoriteSyncController::enqueuePending()
{
    if (!m_enabled || m_needsZoneRecovery || !m_engine || !m_scope)
        co_return;
    const QPointer<FavoriteSyncController> self(this);
    const std::shared_ptr<platform::cloud::SyncEngine> engine = m_engine;
    const QString scope = *m_scope;
    // Remembers which generation this run belongs to. If m_generation differs after the wait, the
    // result belongs to an earlier state and is dropped without reporting an error.
    const QUuid token = m_generation;
    QList<storage::FavoriteRecord> pending;
    try {
        pending = co_await m_store.pending(scope);
    } catch (...) {
        if (self && m_generation == token) {
            setError(describeFailure(std::current_exception()));
            markActiveRequestFailed();
        }
        co_return;
    }
    if (!self || m_generation != token || m_engine != engine)
        co_return;
    QList<platform::cloud::PendingRecordZoneChange> changes;
    changes.reserve(pending.size());
    QSet<QString> queued;
    queued.reserve(pending.size());
    for (const storage::FavoriteRecord &favorite : std::as_const(pending)) {
        changes.append({platform::cloud::PendingRecordZoneChange::Kind::saveRecord, favoriteRecordID(favorite.key)});
        queued.insert(favorite.key);
    }
    // A favorite that left the outbox (acknowledged, or merged from the
    // server) leaves the engine too: no batch would ever offer it, and while
    // anything is pending the engine tries to send again every second.
    QList<platform::cloud::PendingRecordZoneChange> settled;
    // Only saves in the favorites zone are compared with the outbox; other kinds of change and
    // other zones stay pending.
    for (const platform::cloud::PendingRecordZoneChange &change : engine->pendingRecordZoneChanges())
        if (change.kind == platform::cloud::PendingRecordZoneChange::Kind::saveRecord
            && change.recordID.zoneID == storage::FavoriteCloudRecord::zoneID()
            && !queued.contains(change.recordID.recordName))
            settled.append(change);
    if (!settled.isEmpty())
        engine->removePendingRecordZoneChanges(settled);
    engine->addPendingRecordZoneChanges(changes);
}

// Gives the engine its next records to save, or nullopt when there is nothing to send, when a read
// fails, or when the asking engine is not the current one. The outbox is only read here: a
// favorite put in a batch is not removed from it.
QCoro::Task<std::optional<platform::cloud::RecordZoneChangeBatch>>
FavoriteSyncController::nextBatch(platform::cloud::SendChangesContext context, platform::cloud::SyncEngine *source)
{
    if (!m_engine || m_engine.get() != source || !m_enabled || m_needsZoneRecovery || !m_scope)
        co_return std::nullopt;
    const QPointer<FavoriteSyncController> self(this);
    const QString scope = *m_scope;
    const QUuid token = m_generation;
    // Captures the locals by reference, so it may be used only inside this coroutine. A failure
    // from an earlier generation is not shown to the user.
    const auto failed = [&](const std::exception_ptr &failure) {
        if (self && m_generation == token) {
            setError(describeFailure(failure));
            markActiveRequestFailed();
        }
    };

    QList<storage::FavoriteRecord> pending;
    try {
        pending = co_await m_store.pending(scope);
    } catch (...) {
        failed(std::current_exception());
        co_return std::nullopt;
    }
    if (!self)
        co_return std::nullopt;
    QList<storage::FavoriteRecord> batch;
    for (const storage::FavoriteRecord &favorite : std::as_const(pending)) {
        // The limit counts favorites accepted by the context, not those looked at, so favorites
        // outside the context do not use up places.
        if (batch.size() == maximumBatchRecords)
            break;
        if (context.scope.contains(favoriteRecordID(favorite.key)))
            batch.append(favorite);
    }
    if (batch.isEmpty())
        co_return std::nullopt;

    // The saved system fields of the whole batch are read in one store call instead of one call
    // for each favorite.
    QList<QString> keys;
    keys.reserve(batch.size());
    for (const storage::FavoriteRecord &favorite : std::as_const(batch))
        keys.append(favorite.key);
    QMap<QString, QByteArray> systemFields;
    try {
        systemFields = co_await m_store.cloudSystemFields(keys, scope);
    } catch (...) {
        failed(std::current_exception());
        co_return std::nullopt;
    }
    // Another engine or generation may have taken over during the reads; these records must not go
    // out through the old one.
    if (!self || m_generation != token || !m_engine || m_engine.get() != source)
        co_return std::nullopt;

    // A favorite that cannot be encoded stays queued but out of the batch, so
    // that it does not hold back every other favorite of the scope.
    platform::cloud::RecordZoneChangeBatch result;
    QList<QString> unusableArchives;
    for (const storage::FavoriteRecord &favorite : std::as_const(batch)) {
        const auto stored = systemFields.constFind(favorite.key);
        try {
            // A favorite without saved system fields is encoded with nullopt, which is also what
            // happens to a favorite whose archive was cleared below.
            result.recordsToSave.append(storage::FavoriteCloudRecord::encode(
                favorite, stored == systemFields.constEnd() ? std::nullopt : std::optional<QByteArray>(*stored)));
        } catch (...) {
            // The error is reported even when the rest of the batch is sent, so one favorite that
            // fails marks the active request as failed.
            failed(std::current_exception());
            if (isUnusableArchive(std::current_exception()))
                unusableArchives.append(favorite.key);
        }
    }
    // The archives are cleared after the loop because the store call suspends. The favorites
    // concerned are not added to this batch; a later call finds no saved fields and encodes them
    // afresh. If clearing fails, the error is reported and the batch still goes out.
    if (!unusableArchives.isEmpty()) {
        try {
            co_await m_store.clearCloudSystemFields(unusableArchives, scope);
        } catch (...) {
            failed(std::current_exception());
        }
        if (!self || m_generation != token || !m_engine || m_engine.get() != source)
            co_return std::nullopt;
    }
    // Reached when no favorite of the batch could be encoded; the engine gets nullopt rather than
    // a batch without records.
    if (result.recordsToSave.isEmpty())
        co_return std::nullopt;
    co_return result;
}

// MARK: Engine delegate

QCoro::Task<void> FavoriteSyncController::handleEvent(platform::cloud::SyncEngineEvent event,
                                                      platform::cloud::SyncEngine *engine)
{
    return receive(std::move(event), engine);
}

QCoro::Task<std::optional<platform::cloud::RecordZoneChangeBatch>>
FavoriteSyncController::nextRecordZoneChangeBatch(platform::cloud::SendChangesContext context,
                                                  platform::cloud::SyncEngine *engine)
{
    return nextBatch(std::move(context), engine);
}

} // namespace favoritesync
