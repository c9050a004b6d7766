// Favorites sync: what the controller does with each event of its engine.
#include "app/sync/FavoriteSyncController.h"
#include "app/sync/FavoriteSyncFailures.h"

#include "app/storage/FavoriteCloudRecord.h"
#include "app/storage/PersonalStateStore.h"

#include "platform/DesktopWording.h"
#include "platform/Log.h"

#include <chrono>

namespace favoritesync {
namespace {

using platform::cloud::CloudError;
using platform::cloud::ErrorCode;
namespace SyncEvent = platform::cloud::SyncEvent;

const QLoggingCategory &eventLog()
{
    return platform::log::namedCategory(QStringLiteral("com.quillmote.FavoriteSync"));
}

bool isFavoritesZone(const platform::cloud::ZoneID &zoneID)
{
    return zoneID == storage::FavoriteCloudRecord::zoneID();
}

// Looks at the error's own code alone. Errors nested in a partial failure are not searched here,
// unlike in cloudError of FavoriteSyncFailures.h.
bool isZoneGone(const CloudError &error)
{
    return error.code() == ErrorCode::zoneNotFound || error.code() == ErrorCode::userDeletedZone;
}

double elapsedSeconds(const platform::Clock &clock, const std::optional<platform::Clock::MonotonicTime> &start)
{
    return start ? std::chrono::duration<double>(clock.now() - *start).count() : 0.0;
}

} // namespace

// Each branch handles one event type, and an exception from a branch ends in the shared pause at
// the bottom. The event is taken by value, so it lives in the coroutine frame and the pointers
// from std::get_if stay valid across the co_awaits.
QCoro::Task<void> FavoriteSyncController::receive(platform::cloud::SyncEngineEvent event,
                                                  platform::cloud::SyncEngine *source)
{
    // An engine that has been replaced can still have an event on its way. Comparing the sender
    // with the engine now held keeps such an event from writing over the checkpoint.
    if (!m_engine || m_engine.get() != source)
        co_return;
    if (!m_enabled || !m_scope)
        co_return;
    // Scope and generation are copied because both members can change while a co_await is
    // suspended; the later steps must go on with the values this event started with.
    const QString scope = *m_scope;
    const QUuid token = m_generation;
    const QPointer<FavoriteSyncController> self(this);
    // Tests self first: if the controller was destroyed during a co_await, m_generation must not
    // be read.
    const auto current = [&] { return self && m_generation == token; };

    std::exception_ptr failure;
    try {
        if (const auto *update = std::get_if<SyncEvent::StateUpdate>(&event)) {
            m_checkpoint.engine = update->stateSerialization;
            co_await persistCheckpoint(scope);
        } else if (const auto *change = std::get_if<SyncEvent::AccountChange>(&event)) {
            co_await handleAccountChange(change->type);
        } else if (const auto *database = std::get_if<SyncEvent::FetchedDatabaseChanges>(&event)) {
            for (const SyncEvent::ZoneDeletion &deletion : database->deletions)
                if (isFavoritesZone(deletion.zoneID)) {
                    co_await pauseForZoneDeletion();
                    break;
                }
        } else if (const auto *fetched = std::get_if<SyncEvent::FetchedRecordZoneChanges>(&event)) {
            qCInfo(eventLog(), "Fetched favorite changes: modified=%lld, deleted=%lld",
                   qlonglong(fetched->modifications.size()), qlonglong(fetched->deletions.size()));
            // A single deleted favorite record is treated like the loss of the whole zone: sync
            // pauses, and the modifications that came in the same event are not merged.
            bool deletedFavorite = false;
            for (const SyncEvent::RecordDeletion &deletion : fetched->deletions)
                deletedFavorite = deletedFavorite
                    || (isFavoritesZone(deletion.recordID.zoneID)
                        && deletion.recordType == storage::FavoriteCloudRecord::recordType);
            if (deletedFavorite) {
                co_await pauseForZoneDeletion();
            } else {
                QList<platform::cloud::CloudRecord> favorites;
                for (const platform::cloud::CloudRecord &record : fetched->modifications)
                    if (record.recordType() == storage::FavoriteCloudRecord::recordType
                        && isFavoritesZone(record.recordID().zoneID))
                        favorites.append(record);
                co_await accept(favorites, scope, token);
            }
        } else if (const auto *zones = std::get_if<SyncEvent::SentDatabaseChanges>(&event)) {
            qCInfo(eventLog(), "Sent zone changes: saved=%lld, failed=%lld", qlonglong(zones->savedZones.size()),
                   qlonglong(zones->failedZoneSaves.size()));
            bool savedFavoritesZone = false;
            for (const platform::cloud::RecordZone &zone : zones->savedZones)
                savedFavoritesZone = savedFavoritesZone || isFavoritesZone(zone.zoneID);
            if (savedFavoritesZone) {
                m_checkpoint.zoneKnown = true;
                co_await persistCheckpoint(scope);
            }
            if (self && !zones->failedZoneSaves.isEmpty()) {
                const CloudError &error = zones->failedZoneSaves.first().error;
                if (isZoneGone(error)) {
                    co_await pauseForZoneDeletion();
                } else {
                    setError(error.localizedDescription());
                    markActiveRequestFailed();
                }
            }
        } else if (const auto *sent = std::get_if<SyncEvent::SentRecordZoneChanges>(&event)) {
            qCInfo(eventLog(), "Sent favorite changes: saved=%lld, failed=%lld", qlonglong(sent->savedRecords.size()),
                   qlonglong(sent->failedRecordSaves.size()));
            // Set once the rest of the batch must be left alone, either because sync was paused or
            // because the generation moved on during a merge.
            bool handled = false;
            // Conflicts merge together, each run of them in one call: merged
            // one by one, every merge would hand the whole outbox to the
            // engine again, the rest of the batch included, whose rows the
            // next merges remove while the engine keeps them pending.
            QList<platform::cloud::CloudRecord> serverRecords;
            // For failures in the order conflict A, conflict B, other error C, conflict D, the
            // loop merges A and B together on reaching C, then records C's error; D is merged
            // after the loop. If C says the zone is gone, sync pauses and D is not merged.
            for (const SyncEvent::FailedRecordSave &failed : sent->failedRecordSaves) {
                // A conflict that carries no server copy has nothing to merge and is reported like
                // the other errors.
                if (failed.error.code() == ErrorCode::serverRecordChanged && failed.error.serverRecord) {
                    serverRecords.append(*failed.error.serverRecord);
                    continue;
                }
                if (!serverRecords.isEmpty()) {
                    QList<platform::cloud::CloudRecord> merging = std::move(serverRecords);
                    // A moved-from list has no guaranteed content, so it is emptied before the
                    // next run collects into it.
                    serverRecords.clear();
                    co_await accept(std::move(merging), scope, token);
                    if (!current()) {
                        handled = true;
                        break;
                    }
                }
                setError(failed.error.localizedDescription());
                markActiveRequestFailed();
                if (isZoneGone(failed.error)) {
                    co_await pauseForZoneDeletion();
                    handled = true;
                    break;
                }
            }
            if (!handled && !serverRecords.isEmpty()) {
                co_await accept(std::move(serverRecords), scope, token);
                handled = !current();
            }
            if (!handled) {
                QList<storage::FavoriteRecord> saved;
                QMap<QString, QByteArray> systemFields;
                for (const platform::cloud::CloudRecord &record : sent->savedRecords)
                    saved.append(storage::FavoriteCloudRecord::decode(record));
                for (const platform::cloud::CloudRecord &record : sent->savedRecords)
                    systemFields.insert(record.recordID().recordName, record.encodeSystemFields());
                // The new tags are stored first and the acknowledgement follows, so an error while
                // storing them leaves the records unacknowledged.
                co_await m_store.saveCloudSystemFields(systemFields, scope);
                if (current()) {
                    co_await m_store.acknowledge(saved, scope);
                    if (current()) {
                        // A batch with failures is no success. Passing false also makes
                        // recordSyncSuccess step back while a request is active or an error is
                        // shown.
                        if (sent->failedRecordSaves.isEmpty())
                            co_await recordSyncSuccess(scope, false);
                        if (self)
                            co_await enqueuePending();
                    }
                }
            }
        } else if (std::holds_alternative<SyncEvent::WillFetchChanges>(event)) {
            m_fetchStarted = m_clock.now();
        } else if (const auto *zoneFetch = std::get_if<SyncEvent::DidFetchRecordZoneChanges>(&event)) {
            if (zoneFetch->error) {
                if (isZoneGone(*zoneFetch->error)) {
                    co_await pauseForZoneDeletion();
                } else {
                    setError(zoneFetch->error->localizedDescription());
                    markActiveRequestFailed();
                }
            } else if (isFavoritesZone(zoneFetch->zoneID)) {
                co_await recordSyncSuccess(scope, false);
            }
        } else if (std::holds_alternative<SyncEvent::DidFetchChanges>(event)) {
            qCInfo(eventLog(), "Engine fetch completed in %f seconds", elapsedSeconds(m_clock, m_fetchStarted));
            m_fetchStarted.reset();
        } else if (std::holds_alternative<SyncEvent::WillSendChanges>(event)) {
            m_sendStarted = m_clock.now();
        } else if (std::holds_alternative<SyncEvent::DidSendChanges>(event)) {
            qCInfo(eventLog(), "Engine send completed in %f seconds", elapsedSeconds(m_clock, m_sendStarted));
            m_sendStarted.reset();
        }
    } catch (...) {
        // C++ does not allow co_await inside a catch handler, so the exception is kept here and
        // the pause, which has to store the checkpoint, runs after the block.
        failure = std::current_exception();
    }
    // A failure from an earlier generation is dropped: its pause would hit whatever engine and
    // scope are in use now.
    if (!failure || !current())
        co_return;
    // Sync pauses; every local change stays queued for the next engine.
    setError(describeFailure(failure));
    setStatus(QStringLiteral("Sync paused on an error. Pending local changes are retained."));
    // The engine's state is dropped before the checkpoint is stored, so the stored copy no longer
    // has it. The direct fetch token stays, unlike in pauseForZoneDeletion.
    m_checkpoint.engine.reset();
    retireEngine();
    try {
        co_await persistCheckpoint(scope);
    } catch (...) {
    }
}

// MARK: Zone deletion and recovery

QCoro::Task<void> FavoriteSyncController::pauseForZoneDeletion()
{
    if (!m_scope)
        co_return;
    const QString scope = *m_scope;
    const QPointer<FavoriteSyncController> self(this);
    // The marks are set in memory before the first suspension, so coroutines that run while the
    // checkpoint is being stored already find that recovery is needed: runSyncRequest refuses to
    // start and fetchZoneChanges stops at its next check.
    m_checkpoint.zoneDeleted = true;
    m_checkpoint.engine.reset();
    m_checkpoint.directFetchToken.reset();
    setNeedsZoneRecovery(true);
    retireEngine();
    // The sentence only once the pause is stored: a pause that could not be
    // stored is not restored after a restart, and the status does not claim it.
    co_await persistCheckpoint(scope);
    if (!self)
        co_return;
    setStatus(platform::desktopSentence(platform::DesktopSentence::syncZoneDeletedUploadsPaused));
}

// Rebuilds the cloud side from local data: it starts a blank checkpoint, clears the saved record
// tags, queues the captures again, stores the checkpoint and then runs refreshAccount. A change of
// scope or generation on the way ends it early.
QCoro::Task<void> FavoriteSyncController::restoreCloudFromThisMac()
{
    // A refresh under way may load the checkpoint this replaces, or find the
    // deletion only now: the recovery waits for it.
    const QPointer<FavoriteSyncController> self(this);
    co_await refreshSettled();
    if (!self || !m_needsZoneRecovery || !m_scope)
        co_return;
    const QString scope = *m_scope;
    const QUuid generation = m_generation;
    const auto unchanged = [&] { return self && m_generation == generation && m_scope == scope; };
    m_checkpoint = Checkpoint{};
    setNeedsZoneRecovery(false);
    try {
        // The saved tags describe records of the zone that was deleted; they are cleared before
        // the captures are queued so that the uploads do not start from them.
        co_await m_store.clearCloudSystemFields(scope);
        if (!unchanged())
            co_return;
        co_await m_store.enqueueAllCaptures(scope);
        if (!unchanged())
            co_return;
        // Comes after both store calls: if one of them throws, this method has not yet replaced
        // the stored checkpoint.
        co_await persistCheckpoint(scope);
        if (!unchanged())
            co_return;
    } catch (...) {
        if (self)
            setError(describeFailure(std::current_exception()));
        co_return;
    }
    co_await refreshAccount();
}

} // namespace favoritesync
