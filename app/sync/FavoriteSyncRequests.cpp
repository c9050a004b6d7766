// Favorites sync: one sync request (send, then the direct fetch of the
// favorites zone), applying fetched favorites and recording a success.
#include "app/sync/FavoriteSyncController.h"
#include "app/sync/FavoriteSyncFailures.h"

#include "app/storage/FavoriteCloudRecord.h"
#include "app/storage/PersonalStateError.h"
#include "app/storage/PersonalStateStore.h"

#include "platform/Log.h"
#include "platform/cloud/ChangeToken.h"

#include <chrono>

namespace favoritesync {
namespace {

using platform::cloud::CloudError;
using platform::cloud::ErrorCode;

constexpr int zonePageSize = 200;

const QLoggingCategory &syncLog()
{
    return platform::log::namedCategory(QStringLiteral("com.quillmote.FavoriteSync"));
}

const QString needsAttention = QStringLiteral("Sync needs attention. Pending local changes are retained.");
const QString pausedOnError = QStringLiteral("Sync paused on an error. Pending local changes are retained.");

// Errors of the server or the connection rather than of one record.
bool isServerFailure(ErrorCode code)
{
    return code == ErrorCode::zoneBusy || platform::cloud::isWholeCallFailure(code);
}

QString skippedRecordsSentence(int count, const QString &reason)
{
    const QString head = count == 1
                             ? QStringLiteral("One favorite on the sync server could not be read and was skipped; it is "
                                              "read again once it changes there.")
                             : QStringLiteral("%1 favorites on the sync server could not be read and were skipped; they "
                                              "are read again once they change there.")
                                   .arg(count);
    return head + QLatin1Char(' ') + reason;
}

bool isFavoriteRecord(const platform::cloud::RecordID &recordID, const QString &recordType)
{
    return recordType == storage::FavoriteCloudRecord::recordType
        && recordID.zoneID == storage::FavoriteCloudRecord::zoneID();
}

double secondsSince(platform::Clock &clock, platform::Clock::MonotonicTime start)
{
    return std::chrono::duration<double>(clock.now() - start).count();
}

} // namespace

// Clears the error, sends, fetches if the send went well, then judges the outcome. A step can fail
// in two ways: by throwing, or through an engine event that makes receive() mark the active
// request as failed while the step is suspended. The second way is why activeRequestFailed() is
// asked between the steps.
QCoro::Task<void> FavoriteSyncController::runSyncRequest(Work work, QString scope, Operation send, Operation fetch)
{
    // The scope passed in may no longer be the current one by the time this runs, in which case
    // the work is dropped.
    if (!m_enabled || m_isConfigurationUnavailable || m_needsZoneRecovery || !m_scope || *m_scope != scope)
        co_return;
    const QPointer<FavoriteSyncController> self(this);
    const QUuid generation = m_generation;
    const QUuid requestID = QUuid::createUuid();
    const auto started = m_clock.now();
    m_activeRequest = ActiveRequest{requestID, false};
    m_skippedRecords = {};
    setError(std::nullopt);
    qCInfo(syncLog(), "Sync request started: send=%d, fetch=%d", int(work.contains(Work::send())),
           int(work.contains(Work::fetch())));

    bool statusSet = false;
    try {
        bool goOn = true;
        if (work.contains(Work::send())) {
            co_await enqueuePending();
            if (!self)
                co_return;
            goOn = m_generation == generation && m_enabled && !m_needsZoneRecovery;
            if (goOn) {
                co_await send();
                if (!self)
                    co_return;
            }
        }
        goOn = goOn && m_generation == generation;
        if (goOn && work.contains(Work::fetch()) && !activeRequestFailed()) {
            co_await fetch();
            if (!self)
                co_return;
            goOn = m_generation == generation;
        }
        if (goOn) {
            if (!activeRequestFailed()) {
                // Passing true lets recordSyncSuccess through although this request is still
                // active. A false result without a failure mark, such as when changes are still
                // pending, gives the queued status.
                const bool completed = co_await recordSyncSuccess(scope, true);
                if (!self)
                    co_return;
                if (m_generation == generation && !activeRequestFailed()) {
                    if (completed) {
                        setLastRequestCompleted(wallNow());
                        setStatus(QStringLiteral("Sync completed."));
                    } else {
                        setStatus(QStringLiteral("Favorite changes are queued for sync."));
                    }
                    // This comes after recordSyncSuccess, which clears the error on success and
                    // would wipe the sentence.
                    if (m_skippedRecords.count > 0)
                        setError(skippedRecordsSentence(m_skippedRecords.count, m_skippedRecords.reason));
                    statusSet = true;
                }
            } else {
                setStatus(needsAttention);
                statusSet = true;
            }
        }
    } catch (...) {
        // An error from an earlier generation says nothing about the current one and is not shown.
        if (self && m_generation == generation) {
            setError(describeFailure(std::current_exception()));
            markActiveRequestFailed();
            setStatus(needsAttention);
            statusSet = true;
        }
    }
    if (!self)
        co_return;
    if (statusSet)
        qCInfo(syncLog(), "Sync request completed in %f seconds; failed=%d", secondsSince(m_clock, started),
               int(activeRequestFailed()));
    // Another request may have taken the slot during the awaits; the id keeps this one from
    // clearing it.
    if (m_activeRequest && m_activeRequest->id == requestID)
        m_activeRequest.reset();
}

// Reads the favorites zone page by page. A page is checked as a whole, then merged, and only then
// is its token stored. A failure takes one of four ways: a pause for a deleted zone, one restart
// for an expired token, retiring the engine and rethrowing for a PersonalStateError, or a plain
// rethrow.
QCoro::Task<void> FavoriteSyncController::fetchZoneChanges(QString scope, QUuid generation, PageFetcher fetchPage)
{
    const QPointer<FavoriteSyncController> self(this);
    // Asked after each page, merge and store. It also turns false once recovery is needed, so a
    // zone deletion seen by receive() stops this loop.
    const auto isCurrent = [&] {
        return self && m_generation == generation && m_scope == scope && m_enabled && !m_needsZoneRecovery;
    };
    std::optional<QByteArray> working = m_checkpoint.directFetchToken;
    // An expired token gets one restart, so a server that keeps answering the same way cannot hold
    // the loop.
    bool restartAllowed = true;
    for (;;) {
        if (!isCurrent())
            co_return;
        std::exception_ptr failure;
        try {
            const platform::cloud::ZoneChangesPage page = co_await fetchPage(working);
            if (!isCurrent())
                co_return;
            // A server that says "more" without moving on would be read forever.
            if (page.moreComing && working && page.changeToken == *working)
                throw CloudError(ErrorCode::serverRejectedRequest,
                                 QStringLiteral("The sync server repeated the same page of changes."));

            // Deletions are looked at before the modifications, so a page that removes a favorite
            // pauses sync with none of its changes merged.
            for (const auto &[recordID, recordType] : page.deletions)
                if (isFavoriteRecord(recordID, recordType)) {
                    co_await pauseForZoneDeletion();
                    co_return;
                }

            // A record the server cannot give is this record's trouble, not the
            // page's: the others are applied. One that is gone counts as deleted;
            // one that cannot be read is skipped and reported. A failure of the
            // server as a whole fails the page, which is read again next time.
            std::optional<CloudError> firstFailure;
            std::optional<CloudError> zoneFailure;
            QList<std::pair<platform::cloud::RecordID, CloudError>> unreadable;
            QList<platform::cloud::CloudRecord> favorites;
            // This first pass sorts the errors and merges nothing. With a busy zone, an unreadable
            // record and a missing zone in one page, the missing zone wins and is thrown; without
            // it the busy error is thrown; the unreadable record alone lets the page go on.
            for (const auto &[recordID, result] : page.modifications) {
                if (const auto *error = std::get_if<CloudError>(&result)) {
                    if (cloudError(*error, {ErrorCode::zoneNotFound, ErrorCode::userDeletedZone})) {
                        if (!zoneFailure)
                            zoneFailure = *error;
                    } else if (isServerFailure(error->code())) {
                        if (!firstFailure)
                            firstFailure = *error;
                    } else if (error->code() != ErrorCode::unknownItem) {
                        unreadable.append({recordID, *error});
                    }
                }
            }
            if (zoneFailure)
                throw *zoneFailure;
            if (firstFailure)
                throw *firstFailure;
            for (const auto &[recordID, result] : page.modifications) {
                const auto *found = std::get_if<platform::cloud::CloudRecord>(&result);
                if (!found)
                    continue;
                const auto &record = *found;
                // A record whose own ID differs from the ID it was listed under fails the page
                // before anything is merged; as a PersonalStateError it also retires the engine
                // below.
                if (!(record.recordID() == recordID))
                    throw storage::PersonalStateError(QStringLiteral("iCloud returned inconsistent favorite identities."));
                if (isFavoriteRecord(record.recordID(), record.recordType()))
                    favorites.append(record);
            }
            co_await accept(favorites, scope, generation);
            if (!isCurrent())
                co_return;
            // Moved on only after the merge: if the program stops in between, the page is read
            // again instead of being skipped.
            m_checkpoint.directFetchToken = page.changeToken;
            co_await persistCheckpoint(scope);
            if (!isCurrent())
                co_return;
            // Past the token now: these are not read again until they change.
            for (const auto &[recordID, error] : std::as_const(unreadable)) {
                qCWarning(syncLog(), "Skipped the unreadable favorite record %s: %s",
                          qUtf8Printable(recordID.recordName), qUtf8Printable(error.localizedDescription()));
                // The old count is compared, so the first skipped record supplies the reason and
                // later ones only raise the number.
                if (m_skippedRecords.count++ == 0)
                    m_skippedRecords.reason = error.localizedDescription();
            }
            qCInfo(syncLog(), "Direct favorite fetch page: modified=%lld, moreComing=%d", qlonglong(favorites.size()),
                   int(page.moreComing));
            if (!page.moreComing)
                co_return;
            working = page.changeToken;
            continue;
        } catch (...) {
            failure = std::current_exception();
        }

        if (!isCurrent())
            co_return;
        if (cloudError(failure, {ErrorCode::zoneNotFound, ErrorCode::userDeletedZone})) {
            co_await pauseForZoneDeletion();
            co_return;
        }
        // With no cursor the next pass reads the zone from its beginning. A second
        // changeTokenExpired finds restartAllowed false and ends in the rethrow.
        if (restartAllowed && cloudError(failure, {ErrorCode::changeTokenExpired})) {
            restartAllowed = false;
            working.reset();
            continue;
        }
        if (failureIs<storage::PersonalStateError>(failure)) {
            setError(describeFailure(failure));
            markActiveRequestFailed();
            setStatus(pausedOnError);
            m_checkpoint.engine.reset();
            retireEngine();
            // A failure to store is swallowed so that the original one reaches the caller.
            try {
                co_await persistCheckpoint(scope);
            } catch (...) {
            }
        }
        std::rethrow_exception(failure);
    }
}

QCoro::Task<platform::cloud::ZoneChangesPage>
FavoriteSyncController::fetchZonePage(std::shared_ptr<platform::cloud::Database> database,
                                      std::optional<QByteArray> cursor)
{
    // The cursor is unarchived just to check it; the raw bytes are what is passed on. Both
    // failures become a PersonalStateError, which makes fetchZoneChanges retire the engine instead
    // of asking the server with a broken token.
    if (cursor) {
        std::optional<platform::cloud::ServerChangeToken> token;
        try {
            token = platform::cloud::ServerChangeToken::unarchive(*cursor);
        } catch (const platform::cloud::ArchiveError &) {
            throw storage::PersonalStateError(QStringLiteral("The saved iCloud change token could not be read."));
        }
        if (!token)
            throw storage::PersonalStateError(QStringLiteral("The saved iCloud change token is invalid."));
    }
    co_return co_await database->recordZoneChanges(storage::FavoriteCloudRecord::zoneID(), std::move(cursor),
                                                   zonePageSize);
}

QCoro::Task<void> FavoriteSyncController::accept(QList<platform::cloud::CloudRecord> records, QString scope, QUuid token)
{
    QList<storage::FavoriteRecord> favorites;
    favorites.reserve(records.size());
    // The whole list is decoded before the store is touched, so a decode that throws leaves all of
    // it unmerged.
    for (const platform::cloud::CloudRecord &record : std::as_const(records))
        favorites.append(storage::FavoriteCloudRecord::decode(record));
    if (m_generation != token)
        co_return;
    QMap<QString, QByteArray> systemFields;
    // Keyed by record name: if a name occurs twice, the later record's fields replace the earlier
    // ones.
    for (const platform::cloud::CloudRecord &record : std::as_const(records))
        systemFields.insert(record.recordID().recordName, record.encodeSystemFields());
    const QPointer<FavoriteSyncController> self(this);
    // Tags and values in one transaction: a tag never claims a version that was not merged.
    co_await m_store.mergeRemote(favorites, systemFields, scope);
    if (!self || m_generation != token)
        co_return;
    // Merging can remove rows from the outbox, so what is left is offered to the engine again.
    co_await enqueuePending();
}

// Puts a success time in the stored checkpoint and then on display, and returns whether it did. A
// pending change, a failed request or a change of scope or generation makes the answer false.
QCoro::Task<bool> FavoriteSyncController::recordSyncSuccess(QString scope, bool completedRequest)
{
    if (activeRequestFailed())
        co_return false;
    // Calls made for engine events pass false and step back here: a running request judges its own
    // outcome, and an error on display is not cleared by such an event.
    if (!completedRequest && (m_activeRequest || m_error))
        co_return false;
    const QPointer<FavoriteSyncController> self(this);
    const QUuid generation = m_generation;
    const QDateTime successTime = wallNow();
    const std::optional<QDateTime> previous = m_checkpoint.lastSuccess;
    const bool pending = co_await m_store.hasPending(scope);
    if (!self)
        co_return false;
    if (m_generation != generation || m_scope != scope || pending || activeRequestFailed())
        co_return false;
    // persistCheckpoint is given only the scope, so the new time has to be in m_checkpoint first;
    // the previous value is kept to undo it.
    m_checkpoint.lastSuccess = successTime;
    std::exception_ptr failure;
    try {
        co_await persistCheckpoint(scope);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    if (failure) {
        // Undone only if the field still holds this call's time, so a different value set in the
        // meantime survives.
        if (m_generation == generation && m_checkpoint.lastSuccess == successTime)
            m_checkpoint.lastSuccess = previous;
        std::rethrow_exception(failure);
    }
    if (m_generation != generation || m_scope != scope || activeRequestFailed())
        co_return false;
    // Shown after the store succeeded, so the displayed time is one that was also stored.
    setLastSuccess(successTime);
    setError(std::nullopt);
    co_return true;
}

} // namespace favoritesync
