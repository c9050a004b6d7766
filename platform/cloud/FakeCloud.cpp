/*
 * Answers the cloud calls from maps in memory, with all state held by the FakeCloudServer that its
 * handles share. A handle's call copies the server pointer, suspends for one turn of the event
 * loop, lets takeFailure() count it and perhaps throw a planned error, and then reads or changes
 * the server. Saving or deleting a record raises its zone's sequence number. recordZoneChanges()
 * builds listings from those numbers: it freezes the changed names in a snapshot and hands out
 * tokens that point into it. Tests can reach the same maps through the server's own methods, which
 * neither suspend nor count.
 */
#include "platform/cloud/FakeCloud.h"

#include <QCoreApplication>

#include <algorithm>
#include <coroutine>

namespace platform::cloud {
namespace {

// Resumes the awaiting coroutine on the next turn of the event loop.
struct FakeCloudNextTurn
{
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        // Queued calls run in the order they were posted, so calls made in one turn also go on in
        // that order. This needs a QCoreApplication with a running event loop; without one the
        // coroutine stays suspended.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

CloudError fakeZoneNotFound()
{
    return CloudError(ErrorCode::zoneNotFound, QStringLiteral("The zone couldn’t be found."));
}

CloudError fakeServerRecordChanged(const CloudRecord &serverRecord)
{
    CloudError error(ErrorCode::serverRecordChanged, QStringLiteral("The record was changed on the server."));
    error.serverRecord = serverRecord;
    return error;
}

} // namespace

FakeCloudServer::FakeCloudServer()
    : m_userRecordName(QStringLiteral("_fake-user-1"))
{
}

void FakeCloudServer::failNext(Operation operation, CloudError error, int times)
{
    // A new plan replaces an earlier one for the same operation; the counts are not added up.
    m_failures.insert_or_assign(operation, std::pair<CloudError, int>(std::move(error), times));
}

void FakeCloudServer::failRecordRead(const RecordID &recordID, std::optional<CloudError> error)
{
    // recordZoneChanges() builds the same string to look for a failure, so the two must stay
    // alike. The entry is kept apart from the zone and outlives the deletion of the record or the
    // zone.
    const QString key = zoneKey(recordID.zoneID) + QLatin1Char('\n') + recordID.recordName;
    if (error)
        m_readFailures.insert_or_assign(key, *error);
    else
        m_readFailures.erase(key);
}

int FakeCloudServer::callCount(Operation operation) const
{
    const auto found = m_calls.find(operation);
    return found == m_calls.end() ? 0 : found->second;
}

std::optional<RecordZone> FakeCloudServer::zone(const ZoneID &zoneID) const
{
    const Zone *zone = findZone(zoneID);
    if (!zone)
        return std::nullopt;
    return RecordZone{zone->zoneID, zone->incarnation};
}

std::optional<CloudRecord> FakeCloudServer::record(const RecordID &recordID) const
{
    const Zone *zone = findZone(recordID.zoneID);
    if (!zone)
        return std::nullopt;
    const auto found = zone->records.find(recordID.recordName);
    if (found == zone->records.end())
        return std::nullopt;
    // A deleted record still has its entry, whose empty `record` gives no value here.
    return found->second.record;
}

CloudRecord FakeCloudServer::putRecord(CloudRecord record)
{
    Zone *zone = findZone(record.recordID().zoneID);
    if (!zone)
        zone = &createZone(record.recordID().zoneID);
    // The change-tag check of saveRecords() is bypassed: whatever tag the record brings, store()
    // replaces it.
    return store(*zone, std::move(record));
}

void FakeCloudServer::deleteRecord(const RecordID &recordID)
{
    Zone *zone = findZone(recordID.zoneID);
    if (!zone)
        return;
    const auto found = zone->records.find(recordID.recordName);
    // A second deletion stops here; otherwise it would raise the sequence and be listed as a new
    // change.
    if (found == zone->records.end() || !found->second.record)
        return;
    // The entry stays as a marker with its type and a new sequence, so that a listing since an
    // older token can report the deletion.
    found->second.record.reset();
    found->second.sequence = ++zone->sequence;
}

void FakeCloudServer::deleteZone(const ZoneID &zoneID)
{
    // The records and deletion markers go with the zone. Its snapshots stay, but a zone created
    // later has a new incarnation, so an old token is refused before its snapshot is looked up.
    m_zones.erase(zoneKey(zoneID));
}

void FakeCloudServer::forgetSnapshots()
{
    m_snapshots.clear();
}

QString FakeCloudServer::zoneKey(const ZoneID &zoneID)
{
    // The line feed keeps the parts apart: owner "ab" with zone "c" and owner "a" with zone "bc"
    // get different keys.
    return zoneID.ownerName + QLatin1Char('\n') + zoneID.zoneName;
}

FakeCloudServer::Zone &FakeCloudServer::createZone(const ZoneID &zoneID)
{
    Zone zone;
    zone.zoneID = zoneID;
    zone.incarnation = makeID("incarnation-");
    // An existing zone under this key would be replaced and lose its records, so callers look with
    // findZone() first. The returned reference stays good while other zones are added, as std::map
    // does not move its elements.
    return m_zones.insert_or_assign(zoneKey(zoneID), std::move(zone)).first->second;
}

FakeCloudServer::Zone *FakeCloudServer::findZone(const ZoneID &zoneID)
{
    const auto found = m_zones.find(zoneKey(zoneID));
    return found == m_zones.end() ? nullptr : &found->second;
}

const FakeCloudServer::Zone *FakeCloudServer::findZone(const ZoneID &zoneID) const
{
    const auto found = m_zones.find(zoneKey(zoneID));
    return found == m_zones.end() ? nullptr : &found->second;
}

CloudRecord FakeCloudServer::store(Zone &zone, CloudRecord record)
{
    // Even a save that changes no field gets a new tag, so a copy with the previous tag conflicts
    // from now on.
    record.setChangeTag(makeID("tag-"));
    StoredRecord &stored = zone.records[record.recordID().recordName];
    // Kept beside the record because a deletion clears the record but still has to report its
    // type.
    stored.recordType = record.recordType();
    stored.sequence = ++zone.sequence;
    stored.record = record;
    return record;
}

std::optional<CloudError> FakeCloudServer::takeFailure(Operation operation)
{
    // Counted before a failure is looked for, so failed calls count too.
    ++m_calls[operation];
    const auto found = m_failures.find(operation);
    if (found == m_failures.end())
        return std::nullopt;
    CloudError error = found->second.first;
    // With times = 2 the first call leaves 1, and the second reaches 0 and removes the plan, so
    // the third call succeeds.
    if (--found->second.second <= 0)
        m_failures.erase(found);
    return error;
}

QString FakeCloudServer::makeID(const char *prefix)
{
    // One counter serves tags, incarnations and snapshots, so no number comes twice on a server.
    return QLatin1String(prefix) + QString::number(m_nextID++);
}

FakeCloud::FakeCloud(std::shared_ptr<FakeCloudServer> server)
    : m_server(std::move(server))
{
}

// Each call copies the server pointer before suspending: the handle may be
// gone when the call resumes.

QCoro::Task<AccountStatus> FakeCloud::accountStatus()
{
    const std::shared_ptr<FakeCloudServer> server = m_server;
    co_await FakeCloudNextTurn{};
    if (auto failure = server->takeFailure(FakeCloudServer::Operation::accountStatus))
        throw *failure;
    co_return server->m_accountStatus;
}

QCoro::Task<QString> FakeCloud::userRecordName()
{
    const std::shared_ptr<FakeCloudServer> server = m_server;
    co_await FakeCloudNextTurn{};
    if (auto failure = server->takeFailure(FakeCloudServer::Operation::userRecordName))
        throw *failure;
    // The account status is checked in this call alone; zone and record calls go on whatever it
    // is.
    if (server->m_accountStatus != AccountStatus::available)
        throw CloudError(ErrorCode::notAuthenticated, QStringLiteral("No account is signed in."));
    QString name = server->m_userRecordName;
    co_return name;
}

QCoro::Task<RecordZone> FakeCloud::fetchZone(ZoneID zoneID)
{
    const std::shared_ptr<FakeCloudServer> server = m_server;
    co_await FakeCloudNextTurn{};
    if (auto failure = server->takeFailure(FakeCloudServer::Operation::fetchZone))
        throw *failure;
    const auto zone = server->zone(zoneID);
    if (!zone)
        throw fakeZoneNotFound();
    co_return *zone;
}

QCoro::Task<RecordZone> FakeCloud::saveZone(ZoneID zoneID)
{
    const std::shared_ptr<FakeCloudServer> server = m_server;
    co_await FakeCloudNextTurn{};
    if (auto failure = server->takeFailure(FakeCloudServer::Operation::saveZone))
        throw *failure;
    // An existing zone keeps its incarnation, and with it the tokens handed out for it.
    if (!server->findZone(zoneID))
        server->createZone(zoneID);
    co_return *server->zone(zoneID);
}

QCoro::Task<void> FakeCloud::deleteZone(ZoneID zoneID)
{
    const std::shared_ptr<FakeCloudServer> server = m_server;
    co_await FakeCloudNextTurn{};
    if (auto failure = server->takeFailure(FakeCloudServer::Operation::deleteZone))
        throw *failure;
    // The server's own deleteZone() ignores a missing zone, so the error has to be raised here.
    if (!server->findZone(zoneID))
        throw fakeZoneNotFound();
    server->deleteZone(zoneID);
}

QCoro::Task<QList<RecordSaveResult>> FakeCloud::saveRecords(QList<CloudRecord> records)
{
    const std::shared_ptr<FakeCloudServer> server = m_server;
    co_await FakeCloudNextTurn{};
    std::vector<ItemError> itemErrors;
    if (auto failure = server->takeFailure(FakeCloudServer::Operation::saveRecords)) {
        // A partial failure does not stop the call; it only supplies errors for single records,
        // matched by RecordID in the loop.
        if (failure->code() != ErrorCode::partialFailure)
            throw *failure;
        itemErrors = failure->partialErrorsByItemID;
    }
    QList<RecordSaveResult> results;
    for (CloudRecord &record : records) {
        // Copied because the record itself is moved into the server at the end of the loop, while
        // the result still needs its id.
        const RecordID recordID = record.recordID();
        const auto itemError = std::find_if(itemErrors.begin(), itemErrors.end(), [&](const ItemError &item) {
            const auto *id = std::get_if<RecordID>(&item.item);
            return id && *id == recordID;
        });
        if (itemError != itemErrors.end() && itemError->error) {
            results.append({recordID, *itemError->error});
            continue;
        }
        FakeCloudServer::Zone *zone = server->findZone(recordID.zoneID);
        if (!zone) {
            results.append({recordID, fakeZoneNotFound()});
            continue;
        }
        const auto existing = zone->records.find(recordID.recordName);
        // A deletion marker counts as absent: a save without a tag may create the record again,
        // while one with a tag gets unknownItem.
        const bool exists = existing != zone->records.end() && existing->second.record;
        if (!record.changeTag()) {
            if (exists) {
                results.append({recordID, fakeServerRecordChanged(*existing->second.record)});
                continue;
            }
        } else if (!exists) {
            results.append({recordID, CloudError(ErrorCode::unknownItem, QStringLiteral("The record doesn’t exist."))});
            continue;
        } else if (existing->second.record->changeTag() != record.changeTag()) {
            results.append({recordID, fakeServerRecordChanged(*existing->second.record)});
            continue;
        }
        // Stored at once, so later records of the same list see it: a new record listed twice
        // without a tag is saved first and then refused with serverRecordChanged.
        results.append({recordID, server->store(*zone, std::move(record))});
    }
    co_return results;
}

QCoro::Task<ZoneChangesPage> FakeCloud::recordZoneChanges(ZoneID zoneID, std::optional<QByteArray> since,
                                                          int resultsLimit)
{
    const std::shared_ptr<FakeCloudServer> server = m_server;
    co_await FakeCloudNextTurn{};
    if (auto failure = server->takeFailure(FakeCloudServer::Operation::recordZoneChanges))
        throw *failure;
    FakeCloudServer::Zone *zone = server->findZone(zoneID);
    if (!zone)
        throw fakeZoneNotFound();
    const CloudError expired(ErrorCode::changeTokenExpired, QStringLiteral("The change token has expired."));

    // Where to read: a snapshot and an offset in its list of changed records.
    QString snapshotID;
    std::int64_t offset = 0;
    std::optional<std::int64_t> changedAfter; // none: every live record
    if (since) {
        std::optional<ServerChangeToken> token;
        try {
            token = ServerChangeToken::unarchive(*since);
        } catch (const ArchiveError &) {
        }
        if (!token)
            throw CloudError(ErrorCode::invalidArguments, QStringLiteral("The change token is not valid."));
        // Checked before the snapshot, so a token from an earlier zone of this name gives
        // userDeletedZone even when its snapshot is forgotten too.
        if (token->incarnation != zone->incarnation)
            throw CloudError(ErrorCode::userDeletedZone, QStringLiteral("The zone was deleted and created again."));
        const auto snapshot = server->m_snapshots.find(token->snapshot);
        if (snapshot == server->m_snapshots.end() || !(snapshot->second.zoneID == zoneID)
            || token->offset > snapshot->second.recordNames.size())
            throw expired;
        // A token inside the list goes on with the same snapshot. One at its end, which includes
        // an empty list, starts a new listing of what changed after the snapshot was taken.
        if (token->offset < snapshot->second.recordNames.size()) {
            snapshotID = token->snapshot;
            offset = token->offset;
        } else {
            changedAfter = snapshot->second.endSequence;
        }
    }
    if (snapshotID.isEmpty()) {
        std::vector<std::pair<std::int64_t, QString>> changed;
        // Without a token, deletion markers are left out, since the reader has never been given
        // those records. With one, they are included as deletions.
        for (const auto &[name, stored] : zone->records)
            if (changedAfter ? stored.sequence > *changedAfter : bool(stored.record))
                changed.emplace_back(stored.sequence, name);
        std::sort(changed.begin(), changed.end());
        // The zone's present sequence is the point from which the listing after this one starts.
        FakeCloudServer::Snapshot snapshot{zone->incarnation, zoneID, zone->sequence, {}};
        for (const auto &entry : changed)
            snapshot.recordNames.append(entry.second);
        snapshotID = server->makeID("snapshot-");
        server->m_snapshots.insert_or_assign(snapshotID, std::move(snapshot));
    }

    const FakeCloudServer::Snapshot &snapshot = server->m_snapshots.at(snapshotID);
    // The limit counts as at least 1, so each page moves on. With 5 names and a limit of 2 the
    // pages end at 2, 4 and 5, and only the last has moreComing false.
    const qsizetype end = std::min<qsizetype>(snapshot.recordNames.size(), offset + std::max(resultsLimit, 1));
    ZoneChangesPage page;
    for (qsizetype index = offset; index < end; ++index) {
        const QString &name = snapshot.recordNames[index];
        const RecordID recordID{name, zoneID};
        // The snapshot fixes the names, but the contents are those of now. A record changed
        // between two pages is listed in its new state and comes again in the next listing, as its
        // sequence is above endSequence.
        const auto stored = zone->records.find(name);
        if (stored == zone->records.end())
            continue;
        if (!stored->second.record) {
            page.deletions.append({recordID, stored->second.recordType});
            continue;
        }
        const auto readFailure = server->m_readFailures.find(FakeCloudServer::zoneKey(zoneID) + QLatin1Char('\n') + name);
        if (readFailure != server->m_readFailures.end())
            page.modifications.append({recordID, readFailure->second});
        else
            page.modifications.append({recordID, *stored->second.record});
    }
    page.moreComing = end < snapshot.recordNames.size();
    ServerChangeToken next;
    next.incarnation = snapshot.incarnation;
    next.snapshot = snapshotID;
    next.offset = end;
    page.changeToken = next.archive();
    co_return page;
}

} // namespace platform::cloud
