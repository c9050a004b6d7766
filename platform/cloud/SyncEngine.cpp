/*
 * Keeps the changes waiting to go to the cloud and the known zones with their change tokens, and
 * runs sends and fetches that report to a delegate through events. The public methods lead into
 * free coroutines that share one EngineCore. An operation takes a turn on operationLock, and
 * within it each event or batch request takes a turn on eventLock. A cancel raises the core's
 * generation, which the coroutines compare in engineCheck() after waiting. In automatic mode a
 * delayed send and a poll loop start these same operations. Everything is meant for one thread, as
 * nothing here is guarded against others.
 */
#include "platform/cloud/SyncEngine.h"

#include "platform/Clock.h"
#include "platform/Json.h"

#include <QCoreApplication>

#include <algorithm>
#include <coroutine>
#include <deque>
#include <stop_token>
#include <string>

namespace platform::cloud {

bool SendChangesScope::contains(const RecordID &recordID) const
{
    // No set puts everything in scope, whereas an empty set puts nothing in scope.
    return !recordIDs || recordIDs->contains(recordID);
}

namespace {

using namespace std::chrono_literals;

constexpr int engineFetchPageSize = 200;
// The shortest wait before an automatic send, which lets changes added close together go out in
// one send.
constexpr std::chrono::milliseconds engineSendDelay = 1s;
constexpr int engineStateVersion = 1;

void engineResumeLater(std::coroutine_handle<> handle)
{
    // Going through the event loop keeps a waiter from running inside release() or close(), while
    // their caller is still in the middle of its own work.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

// First come, first served, for coroutines of one thread. Closing it lets
// every waiter go on without a turn.
class EngineTurnLock
{
public:
    // Awaiting it gives true for a granted turn and false for a closed lock. It must stay at one
    // address while it waits, since the queue keeps a pointer to `granted`; the callers therefore
    // hold it in a local variable.
    struct Awaiter
    {
        EngineTurnLock &lock;
        bool granted = false;

        bool await_ready()
        {
            // Asked before m_held, so that nobody queues on a closed lock, even if its last holder
            // has not released it yet.
            if (lock.m_closed)
                return true;
            if (lock.m_held)
                return false;
            lock.m_held = granted = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> handle) { lock.m_waiters.push_back({handle, &granted}); }
        bool await_resume() const noexcept { return granted; }
    };

    Awaiter acquire() { return Awaiter{*this}; }

    void release()
    {
        if (m_waiters.empty()) {
            m_held = false;
            return;
        }
        // m_held stays true while the turn passes on, so a newcomer cannot get in before the
        // chosen waiter has resumed. With B and C waiting, a release by A grants B, and C follows
        // when B releases.
        const Waiter next = m_waiters.front();
        m_waiters.pop_front();
        *next.granted = true;
        engineResumeLater(next.handle);
    }

    void close()
    {
        m_closed = true;
        std::deque<Waiter> waiters;
        // The waiters resume with `granted` still false, so they have nothing to release. The
        // present holder keeps its turn and later releases into an empty queue.
        waiters.swap(m_waiters);
        for (const Waiter &waiter : waiters)
            engineResumeLater(waiter.handle);
    }

private:
    struct Waiter
    {
        std::coroutine_handle<> handle;
        bool *granted;
    };
    bool m_held = false;
    bool m_closed = false;
    std::deque<Waiter> m_waiters;
};

// Holds a turn until the end of its scope.
class EngineTurn
{
public:
    // Built right after the await and before engineCheck(), so that a granted turn is given back
    // even when the check throws. It shares ownership of the lock because engineCancel() may have
    // put another one into the core by then.
    EngineTurn(std::shared_ptr<EngineTurnLock> lock, bool granted)
        : m_lock(std::move(lock))
        , m_granted(granted)
    {
    }
    // A copy would release the same turn twice.
    EngineTurn(const EngineTurn &) = delete;
    EngineTurn &operator=(const EngineTurn &) = delete;
    ~EngineTurn()
    {
        if (m_granted)
            m_lock->release();
    }

private:
    std::shared_ptr<EngineTurnLock> m_lock;
    bool m_granted;
};

// Thrown inside the engine when its operation was cancelled.
struct EngineCancelled
{
};

// A zone that fetches cover. It gets into the list when engineSendZones() has saved it or when a
// stored state names it. Without a change token it is read from its beginning.
struct EngineKnownZone
{
    ZoneID zoneID;
    QString incarnation;
    std::optional<QByteArray> changeToken;
};

// Everything the engine's coroutines share; they keep it alive, so the
// engine object may go while they finish.
struct EngineCore
{
    SyncEngine *engine = nullptr;
    std::shared_ptr<Database> database;
    // Not owned. The engine's destructor sets it to null, which makes engineCheck() throw from
    // then on.
    SyncEngineDelegate *delegate = nullptr;
    Clock *clock = nullptr;
    bool automatic = false;
    std::chrono::milliseconds pollInterval{};

    QList<PendingRecordZoneChange> pendingRecords;
    QList<PendingDatabaseChange> pendingZones;
    QList<EngineKnownZone> zones;

    // Raised by each cancel. An operation remembers the value it started with and stops once the
    // two differ.
    std::uint64_t generation = 0;
    std::shared_ptr<EngineTurnLock> operationLock = std::make_shared<EngineTurnLock>();
    std::shared_ptr<EngineTurnLock> eventLock = std::make_shared<EngineTurnLock>();
    std::stop_source schedule;
    // True from the scheduling of a delayed send until that send is over, not just while it waits.
    bool sendScheduled = false;
    // The wait before an automatic send: longer after each send that failed.
    std::chrono::milliseconds sendDelay = engineSendDelay;
    // Set as well when only single items failed and no call threw, so that the wait grows after
    // such sends too.
    bool lastSendFailed = false;
    bool stateUpdateQueued = false;
};

// Needed after an await, since a cancel or the engine's destruction may have happened meanwhile.
// Throwing before a result is applied leaves the pending lists and zones as they were.
void engineCheck(const EngineCore &core, std::uint64_t generation)
{
    if (core.generation != generation || !core.delegate)
        throw EngineCancelled{};
}

// Failures of a whole call rather than of one item.
bool engineWholeCallFailure(const CloudError &error)
{
    return isWholeCallFailure(error.code());
}

CloudError engineCancelledError()
{
    return CloudError(ErrorCode::operationCancelled, QStringLiteral("The sync operation was cancelled."));
}

// --- State ---

json::OrderedJson engineZoneJson(const ZoneID &zoneID)
{
    return json::OrderedJson{{"zoneName", zoneID.zoneName.toStdString()},
                             {"ownerName", zoneID.ownerName.toStdString()}};
}

// engineDecodeState() reads this back, so both must agree on the keys, the kind names and the
// version; a state that does not fit is refused as a whole.
QByteArray engineEncodeState(const EngineCore &core)
{
    json::OrderedJson records = json::OrderedJson::array();
    for (const auto &change : core.pendingRecords) {
        json::OrderedJson item = engineZoneJson(change.recordID.zoneID);
        item["recordName"] = change.recordID.recordName.toStdString();
        item["kind"] = change.kind == PendingRecordZoneChange::Kind::saveRecord ? "saveRecord" : "deleteRecord";
        records.push_back(std::move(item));
    }
    json::OrderedJson zoneChanges = json::OrderedJson::array();
    for (const auto &change : core.pendingZones) {
        json::OrderedJson item = engineZoneJson(change.zoneID);
        item["kind"] = change.kind == PendingDatabaseChange::Kind::saveZone ? "saveZone" : "deleteZone";
        zoneChanges.push_back(std::move(item));
    }
    json::OrderedJson zones = json::OrderedJson::array();
    for (const auto &zone : core.zones) {
        json::OrderedJson item = engineZoneJson(zone.zoneID);
        item["incarnation"] = zone.incarnation.toStdString();
        // A token is arbitrary bytes, which a JSON string cannot carry, hence Base64. A zone
        // without a token has no such key, and decoding takes that as reading from the beginning.
        if (zone.changeToken)
            item["changeToken"] = zone.changeToken->toBase64().toStdString();
        zones.push_back(std::move(item));
    }
    const json::OrderedJson state{{"version", engineStateVersion},
                                  {"pendingRecordZoneChanges", std::move(records)},
                                  {"pendingDatabaseChanges", std::move(zoneChanges)},
                                  {"zones", std::move(zones)}};
    return QByteArray::fromStdString(json::encode(state));
}

// A missing key or a value of another type throws, which engineDecodeState() turns into a refusal
// of the whole state.
QString engineString(const json::Json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        throw std::invalid_argument(key);
    return QString::fromStdString(found->get<std::string>());
}

ZoneID engineZoneFromJson(const json::Json &object)
{
    ZoneID zoneID{engineString(object, "zoneName"), engineString(object, "ownerName")};
    if (zoneID.zoneName.isEmpty() || zoneID.ownerName.isEmpty())
        throw std::invalid_argument("zone");
    return zoneID;
}

const json::Json &engineArray(const json::Json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array())
        throw std::invalid_argument(key);
    return *found;
}

// Fills the core from a serialization; false (and nothing changed) when it
// cannot be read.
bool engineDecodeState(EngineCore &core, const QByteArray &bytes)
{
    // Gathered in local lists first, so that a bad item in the last array does not leave the core
    // with the first two already replaced.
    QList<PendingRecordZoneChange> records;
    QList<PendingDatabaseChange> zoneChanges;
    QList<EngineKnownZone> zones;
    try {
        const json::Json state = json::parseObject(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        const auto version = state.find("version");
        // Any other version is refused, whether lower or higher.
        if (version == state.end() || !version->is_number_integer() || *version != engineStateVersion)
            return false;
        for (const auto &item : engineArray(state, "pendingRecordZoneChanges")) {
            const QString kind = engineString(item, "kind");
            if (kind != QLatin1String("saveRecord") && kind != QLatin1String("deleteRecord"))
                return false;
            PendingRecordZoneChange change;
            change.kind = kind == QLatin1String("saveRecord") ? PendingRecordZoneChange::Kind::saveRecord
                                                              : PendingRecordZoneChange::Kind::deleteRecord;
            change.recordID = RecordID{engineString(item, "recordName"), engineZoneFromJson(item)};
            if (change.recordID.recordName.isEmpty())
                return false;
            records.append(change);
        }
        for (const auto &item : engineArray(state, "pendingDatabaseChanges")) {
            const QString kind = engineString(item, "kind");
            if (kind != QLatin1String("saveZone") && kind != QLatin1String("deleteZone"))
                return false;
            zoneChanges.append({kind == QLatin1String("saveZone") ? PendingDatabaseChange::Kind::saveZone
                                                                  : PendingDatabaseChange::Kind::deleteZone,
                                engineZoneFromJson(item)});
        }
        for (const auto &item : engineArray(state, "zones")) {
            EngineKnownZone zone{engineZoneFromJson(item), engineString(item, "incarnation"), std::nullopt};
            if (item.contains("changeToken"))
                zone.changeToken = QByteArray::fromBase64(engineString(item, "changeToken").toLatin1());
            zones.append(zone);
        }
    } catch (const std::exception &) {
        return false;
    }
    core.pendingRecords = records;
    core.pendingZones = zoneChanges;
    core.zones = zones;
    return true;
}

// The pointer leads into core.zones and holds only while that list is unchanged, so callers look
// the zone up again after an await.
EngineKnownZone *engineFindZone(EngineCore &core, const ZoneID &zoneID)
{
    for (auto &zone : core.zones)
        if (zone.zoneID == zoneID)
            return &zone;
    return nullptr;
}

// --- Events ---

// Hands one event to the delegate after the events before it.
QCoro::Task<void> engineDeliver(std::shared_ptr<EngineCore> core, std::uint64_t generation, SyncEngineEvent event)
{
    const std::shared_ptr<EngineTurnLock> lock = core->eventLock;
    auto turn = lock->acquire();
    const bool granted = co_await turn;
    const EngineTurn held(lock, granted);
    // When `granted` is false, engineCancel() has closed the lock after raising the generation, so
    // this throws before the delegate could be called without a turn.
    engineCheck(*core, generation);
    // In an operation this runs while operationLock is held. A handler that awaited sendChanges()
    // or fetchChanges() here would wait for the very operation that is waiting for it.
    co_await core->delegate->handleEvent(std::move(event), core->engine);
    // The handler may itself have cancelled the operations or destroyed the engine.
    engineCheck(*core, generation);
}

// For changes that an operation made itself: the operation goes on only when the delegate has
// handled the update. Changes from outside go through engineStateChangedOutside(), which waits for
// nothing.
QCoro::Task<void> engineStateChanged(std::shared_ptr<EngineCore> core, std::uint64_t generation)
{
    SyncEngineEvent event = SyncEvent::StateUpdate{engineEncodeState(*core)};
    co_await engineDeliver(core, generation, std::move(event));
}

// Asks under the same lock as the events, so the delegate is not asked for records while it is
// still handling an event. The second check drops a batch that arrives after a cancel.
QCoro::Task<std::optional<RecordZoneChangeBatch>> engineNextBatch(std::shared_ptr<EngineCore> core,
                                                                 std::uint64_t generation, SendChangesContext context)
{
    const std::shared_ptr<EngineTurnLock> lock = core->eventLock;
    auto turn = lock->acquire();
    const bool granted = co_await turn;
    const EngineTurn held(lock, granted);
    engineCheck(*core, generation);
    std::optional<RecordZoneChangeBatch> batch = co_await core->delegate->nextRecordZoneChangeBatch(context, core->engine);
    engineCheck(*core, generation);
    co_return batch;
}

// A state update for changes made outside an operation; one at a time is
// queued, and it carries the state of when it is delivered.
QCoro::Task<void> engineDeliverQueuedState(std::shared_ptr<EngineCore> core, std::uint64_t generation)
{
    // Nobody awaits this task, so a cancel or an error from the delegate has to end here.
    try {
        const std::shared_ptr<EngineTurnLock> lock = core->eventLock;
        auto turn = lock->acquire();
        const bool granted = co_await turn;
        const EngineTurn held(lock, granted);
        engineCheck(*core, generation);
        // Cleared before encoding, so a change made while the delegate handles this event queues
        // another update. Three changes made while the lock was busy lead to one event that holds
        // all three.
        core->stateUpdateQueued = false;
        SyncEngineEvent event = SyncEvent::StateUpdate{engineEncodeState(*core)};
        co_await core->delegate->handleEvent(std::move(event), core->engine);
    } catch (...) {
    }
}

// --- Sending ---

bool engineZoneInScope(const SendChangesScope &scope, const ZoneID &zoneID)
{
    // With a scope of records, a zone change is included when at least one of those records lies
    // in the zone.
    if (!scope.recordIDs)
        return true;
    return std::any_of(scope.recordIDs->begin(), scope.recordIDs->end(),
                       [&](const RecordID &recordID) { return recordID.zoneID == zoneID; });
}

QCoro::Task<void> engineSendZones(std::shared_ptr<EngineCore> core, std::uint64_t generation, SendChangesContext context)
{
    // A copy, because the pending list can change during the awaits below.
    QList<PendingDatabaseChange> attempts;
    for (const auto &change : core->pendingZones)
        if (engineZoneInScope(context.scope, change.zoneID))
            attempts.append(change);
    if (attempts.isEmpty())
        co_return;

    SyncEvent::SentDatabaseChanges sent;
    std::optional<CloudError> failure;
    bool changed = false;
    for (const auto &change : attempts) {
        std::optional<RecordZone> saved;
        std::optional<CloudError> error;
        try {
            if (change.kind == PendingDatabaseChange::Kind::saveZone)
                saved = co_await core->database->saveZone(change.zoneID);
            else
                co_await core->database->deleteZone(change.zoneID);
        } catch (const CloudError &thrown) {
            error = thrown;
        }
        engineCheck(*core, generation);
        // Such a failure would meet the other changes as well, so this one and those after it stay
        // pending for a later send.
        if (error && engineWholeCallFailure(*error)) {
            failure = error;
            break;
        }
        // Taken off whether it succeeded or was refused: a refused change is not tried again by
        // itself, and the delegate has to add it again after seeing the error. After a cancel the
        // check above has already thrown, and the change stays pending.
        core->pendingZones.removeAll(change);
        changed = true;
        if (error)
            core->lastSendFailed = true;
        if (error && change.kind == PendingDatabaseChange::Kind::saveZone) {
            sent.failedZoneSaves.append({change.zoneID, *error});
        } else if (error) {
            sent.failedZoneDeletes.append({change.zoneID, *error});
        } else if (saved) {
            EngineKnownZone *known = engineFindZone(*core, saved->zoneID);
            if (!known) {
                core->zones.append({saved->zoneID, saved->incarnation, std::nullopt});
            } else if (known->incarnation != saved->incarnation) {
                // The server has a new zone under this name, and a token of the former one would
                // be refused there, so the next fetch reads from the beginning.
                known->incarnation = saved->incarnation;
                known->changeToken.reset();
            }
            sent.savedZones.append(*saved);
        } else {
            core->zones.removeIf([&](const EngineKnownZone &zone) { return zone.zoneID == change.zoneID; });
            sent.deletedZoneIDs.append(change.zoneID);
        }
    }
    // Results so far are reported even if a later change stopped the loop. If the first of three
    // changes is saved and the second meets a whole-call failure, the event names the first, two
    // remain pending, and then the failure is thrown.
    if (changed) {
        co_await engineStateChanged(core, generation);
        SyncEngineEvent event = std::move(sent);
        co_await engineDeliver(core, generation, std::move(event));
    }
    if (failure)
        throw *failure;
}

QCoro::Task<void> engineSendRecords(std::shared_ptr<EngineCore> core, std::uint64_t generation,
                                    SendChangesContext context)
{
    // Ids already attempted in this send. If A and B were sent, B failed and the delegate adds B
    // again, the loop finds nothing untried and ends; B waits for the next send.
    QList<RecordID> tried;
    const auto isNew = [&](const RecordID &recordID) {
        return !tried.contains(recordID)
               && std::any_of(core->pendingRecords.begin(), core->pendingRecords.end(),
                              [&](const PendingRecordZoneChange &change) { return change.recordID == recordID; });
    };
    for (;;) {
        if (!std::any_of(core->pendingRecords.begin(), core->pendingRecords.end(), [&](const auto &change) {
                return context.scope.contains(change.recordID) && !tried.contains(change.recordID);
            }))
            co_return;
        const std::optional<RecordZoneChangeBatch> batch = co_await engineNextBatch(core, generation, context);
        if (!batch || (batch->recordsToSave.isEmpty() && batch->recordIDsToDelete.isEmpty()))
            co_return;
        // Saves and deletions are put in one list, so that both count as tried and leave the
        // pending list together.
        QList<RecordID> batchIDs = batch->recordIDsToDelete;
        for (const auto &record : batch->recordsToSave)
            batchIDs.append(record.recordID());
        // A batch of records already tried (or never pending) ends the send:
        // a delegate that keeps offering a failed record cannot loop it.
        if (std::none_of(batchIDs.begin(), batchIDs.end(), isNew))
            co_return;

        QList<RecordSaveResult> results;
        if (!batch->recordsToSave.isEmpty())
            results = co_await core->database->saveRecords(batch->recordsToSave);
        // If the call threw or the operation was cancelled, the pending list has not been touched
        // yet and the same records can be sent again.
        engineCheck(*core, generation);

        tried.append(batchIDs);
        // Matched by id alone, so a pending save and a pending deletion of the same record are
        // both removed.
        core->pendingRecords.removeIf(
            [&](const PendingRecordZoneChange &change) { return batchIDs.contains(change.recordID); });
        SyncEvent::SentRecordZoneChanges sent;
        for (auto &result : results) {
            if (auto *saved = std::get_if<CloudRecord>(&result.result)) {
                sent.savedRecords.append(std::move(*saved));
                continue;
            }
            // The failure is reported with the record as the delegate handed it in; the server's
            // own record, if there is one, is inside the error.
            const auto attempted = std::find_if(batch->recordsToSave.begin(), batch->recordsToSave.end(),
                                                [&](const CloudRecord &record) {
                                                    return record.recordID() == result.recordID;
                                                });
            if (attempted != batch->recordsToSave.end())
                sent.failedRecordSaves.append({*attempted, std::get<CloudError>(result.result)});
        }
        if (!sent.failedRecordSaves.isEmpty())
            core->lastSendFailed = true;
        // The state without these changes goes out before their results, so whatever the delegate
        // adds again while handling the results appears in a later state.
        co_await engineStateChanged(core, generation);
        SyncEngineEvent event = std::move(sent);
        co_await engineDeliver(core, generation, std::move(event));
    }
}

QCoro::Task<void> engineSendLocked(std::shared_ptr<EngineCore> core, std::uint64_t generation,
                                   SendChangesContext context)
{
    SyncEngineEvent willSend = SyncEvent::WillSendChanges{context};
    co_await engineDeliver(core, generation, std::move(willSend));
    // Starts anew for each send; the two steps below set it for failed items, and the handler for
    // a failed call.
    core->lastSendFailed = false;
    std::optional<CloudError> failure;
    try {
        // Zones go first, because a record saved into a missing zone is refused with zoneNotFound.
        // If a whole-call failure is thrown here, the records are not tried.
        co_await engineSendZones(core, generation, context);
        co_await engineSendRecords(core, generation, context);
    } catch (const CloudError &error) {
        // Kept until after the closing event, as C++ allows no co_await inside a catch handler.
        // EngineCancelled passes through, so a cancelled send delivers no DidSendChanges.
        failure = error;
        core->lastSendFailed = true;
    }
    SyncEngineEvent didSend = SyncEvent::DidSendChanges{context};
    co_await engineDeliver(core, generation, std::move(didSend));
    if (failure)
        throw *failure;
}

QCoro::Task<void> engineSend(std::shared_ptr<EngineCore> core, SendChangesContext context)
{
    // Read before waiting for the turn, so that a cancel made while this call is still queued
    // stops it too.
    const std::uint64_t generation = core->generation;
    bool cancelled = false;
    try {
        const std::shared_ptr<EngineTurnLock> lock = core->operationLock;
        auto turn = lock->acquire();
        const bool granted = co_await turn;
        const EngineTurn held(lock, granted);
        engineCheck(*core, generation);
        co_await engineSendLocked(core, generation, context);
    } catch (const EngineCancelled &) {
        cancelled = true;
    }
    // EngineCancelled does not leave the engine; callers get a CloudError with operationCancelled.
    if (cancelled)
        throw engineCancelledError();
}

// --- Fetching ---

QCoro::Task<void> engineFetchDatabase(std::shared_ptr<EngineCore> core, std::uint64_t generation)
{
    SyncEvent::FetchedDatabaseChanges changes;
    // The loop awaits between zones, so it goes through a copy and core->zones is changed only
    // after it.
    const QList<EngineKnownZone> known = core->zones;
    for (const auto &zone : known) {
        std::optional<RecordZone> found;
        std::optional<CloudError> error;
        try {
            found = co_await core->database->fetchZone(zone.zoneID);
        } catch (const CloudError &thrown) {
            error = thrown;
        }
        engineCheck(*core, generation);
        // A missing zone is noted as deleted, and another error of this zone alone leaves it known
        // for the next fetch. A whole-call failure ends the check without reporting the deletions
        // noted so far; those zones stay known, so the next fetch finds them again.
        if (error) {
            if (error->code() == ErrorCode::zoneNotFound || error->code() == ErrorCode::userDeletedZone)
                changes.deletions.append({zone.zoneID, SyncEvent::ZoneDeletion::Reason::deleted});
            else if (engineWholeCallFailure(*error))
                throw *error;
        } else if (found->incarnation != zone.incarnation) {
            // The name exists but belongs to a zone created anew, so what was fetched from the
            // former one no longer applies.
            changes.deletions.append({zone.zoneID, SyncEvent::ZoneDeletion::Reason::purged});
        }
    }
    if (changes.deletions.isEmpty())
        co_return;
    core->zones.removeIf([&](const EngineKnownZone &zone) {
        return std::any_of(changes.deletions.begin(), changes.deletions.end(),
                           [&](const SyncEvent::ZoneDeletion &deletion) { return deletion.zoneID == zone.zoneID; });
    });
    co_await engineStateChanged(core, generation);
    SyncEngineEvent event = std::move(changes);
    co_await engineDeliver(core, generation, std::move(event));
}

QCoro::Task<void> engineFetchZone(std::shared_ptr<EngineCore> core, std::uint64_t generation, ZoneID zoneID)
{
    SyncEngineEvent willFetch = SyncEvent::WillFetchRecordZoneChanges{zoneID};
    co_await engineDeliver(core, generation, std::move(willFetch));
    std::optional<CloudError> zoneError;
    bool restarted = false;
    for (;;) {
        const EngineKnownZone *known = engineFindZone(*core, zoneID);
        if (!known)
            break;
        // Copied, since `known` must not be used after the await.
        const std::optional<QByteArray> token = known->changeToken;
        std::optional<ZoneChangesPage> page;
        std::optional<CloudError> error;
        try {
            page = co_await core->database->recordZoneChanges(zoneID, token, engineFetchPageSize);
        } catch (const CloudError &thrown) {
            error = thrown;
        }
        engineCheck(*core, generation);
        if (error) {
            // An expired token reads the zone again from its beginning, once.
            EngineKnownZone *stale = engineFindZone(*core, zoneID);
            // Restarting needs a token to drop, and only one restart is allowed, so a server that
            // keeps answering with an expired token ends the loop with that error.
            if (error->code() == ErrorCode::changeTokenExpired && token && !restarted && stale) {
                restarted = true;
                stale->changeToken.reset();
                continue;
            }
            zoneError = error;
            break;
        }
        SyncEvent::FetchedRecordZoneChanges changes;
        for (auto &[recordID, result] : page->modifications)
            if (auto *record = std::get_if<CloudRecord>(&result))
                changes.modifications.append(std::move(*record));
        for (const auto &[recordID, recordType] : page->deletions)
            changes.deletions.append({recordID, recordType});
        // A page without changes raises no event, but its token is still taken over below.
        if (!changes.modifications.isEmpty() || !changes.deletions.isEmpty()) {
            SyncEngineEvent event = std::move(changes);
            co_await engineDeliver(core, generation, std::move(event));
        }
        // The token moves on once the delegate has the page.
        EngineKnownZone *current = engineFindZone(*core, zoneID);
        // If the program ends between the event and the new state, the stored token still points
        // before the page, which is then fetched again instead of being missed. The delegate must
        // therefore cope with seeing the same change twice.
        if (current && current->changeToken != page->changeToken) {
            current->changeToken = page->changeToken;
            co_await engineStateChanged(core, generation);
        }
        if (!page->moreComing)
            break;
    }
    SyncEngineEvent didFetch = SyncEvent::DidFetchRecordZoneChanges{zoneID, zoneError};
    co_await engineDeliver(core, generation, std::move(didFetch));
    // An error of this zone alone is told only through the event, and the fetch goes on with the
    // next zone. A whole-call failure ends the remaining zones too.
    if (zoneError && engineWholeCallFailure(*zoneError))
        throw *zoneError;
}

QCoro::Task<void> engineFetchLocked(std::shared_ptr<EngineCore> core, std::uint64_t generation)
{
    SyncEngineEvent willFetch = SyncEvent::WillFetchChanges{};
    co_await engineDeliver(core, generation, std::move(willFetch));
    std::optional<CloudError> failure;
    try {
        co_await engineFetchDatabase(core, generation);
        // Collected after the database check, which may have dropped zones, and as a separate list
        // because fetching awaits between them.
        QList<ZoneID> zoneIDs;
        for (const auto &zone : core->zones)
            zoneIDs.append(zone.zoneID);
        for (const auto &zoneID : zoneIDs)
            if (engineFindZone(*core, zoneID))
                co_await engineFetchZone(core, generation, zoneID);
    } catch (const CloudError &error) {
        failure = error;
    }
    SyncEngineEvent didFetch = SyncEvent::DidFetchChanges{};
    co_await engineDeliver(core, generation, std::move(didFetch));
    if (failure)
        throw *failure;
}

QCoro::Task<void> engineFetch(std::shared_ptr<EngineCore> core)
{
    const std::uint64_t generation = core->generation;
    bool cancelled = false;
    try {
        // The same lock as in engineSend(), so that a fetch and a send do not change zones and
        // tokens in between each other's steps.
        const std::shared_ptr<EngineTurnLock> lock = core->operationLock;
        auto turn = lock->acquire();
        const bool granted = co_await turn;
        const EngineTurn held(lock, granted);
        engineCheck(*core, generation);
        co_await engineFetchLocked(core, generation);
    } catch (const EngineCancelled &) {
        cancelled = true;
    }
    if (cancelled)
        throw engineCancelledError();
}

// --- Automatic sync ---

bool engineHasPending(const EngineCore &core)
{
    return !core.pendingRecords.isEmpty() || !core.pendingZones.isEmpty();
}

// Declared ahead because it and engineDelayedSend() call each other.
void engineScheduleSend(const std::shared_ptr<EngineCore> &core);

// Waits, sends what is pending and schedules itself again while changes remain. The wait doubles
// after each failed send and returns to one second after a good one: with a poll interval of 60
// seconds it runs 1, 2, 4, 8, 16, 32 and then stays at 60.
QCoro::Task<void> engineDelayedSend(std::shared_ptr<EngineCore> core, std::stop_token stop)
{
    const bool slept = co_await core->clock->sleep(core->sendDelay, stop);
    if (!slept || stop.stop_requested())
        co_return;
    if (engineHasPending(*core)) {
        bool failed = false;
        try {
            SendChangesContext context{SendChangesContext::Reason::scheduled, {}};
            co_await engineSend(core, std::move(context));
        } catch (...) {
            // Reported through the events; tried again later.
            failed = true;
        }
        // engineCancel() has already cleared sendScheduled, so nothing is left to put back here.
        if (stop.stop_requested())
            co_return;
        // What failed and is pending again waits longer each time, up to a poll.
        core->sendDelay = failed || core->lastSendFailed
                              ? std::min(core->sendDelay * 2, std::max(core->pollInterval, engineSendDelay))
                              : engineSendDelay;
    }
    // Changes added while the send ran are sent after the next wait.
    core->sendScheduled = false;
    // engineScheduleSend() returns at once while sendScheduled is set, so the flag has to be
    // cleared before this call.
    if (engineHasPending(*core))
        engineScheduleSend(core);
}

QCoro::Task<void> enginePoll(std::shared_ptr<EngineCore> core, std::stop_token stop)
{
    for (;;) {
        // Sleeps before the first fetch, so a new engine does not fetch until one interval has
        // passed. A failed fetch is simply followed by the next one.
        const bool slept = co_await core->clock->sleep(core->pollInterval, stop);
        if (!slept || stop.stop_requested())
            co_return;
        // Does nothing when a send is already scheduled, so polling cannot start a second one
        // beside it.
        if (engineHasPending(*core))
            engineScheduleSend(core);
        try {
            co_await engineFetch(core);
        } catch (...) {
        }
        if (stop.stop_requested())
            co_return;
    }
}

void engineScheduleSend(const std::shared_ptr<EngineCore> &core)
{
    if (!core->automatic || core->sendScheduled || core->schedule.stop_requested())
        return;
    // Set before the coroutine starts, because a QCoro task runs at once up to its first
    // suspension. The returned task is dropped, and the coroutine runs on without it.
    core->sendScheduled = true;
    engineDelayedSend(core, core->schedule.get_token());
}

void engineStateChangedOutside(const std::shared_ptr<EngineCore> &core)
{
    if (!core->stateUpdateQueued && core->delegate) {
        // Set first, because with a free event lock the coroutine clears it and calls the delegate
        // before returning here. Set afterwards, it would stay true and hold back later updates.
        core->stateUpdateQueued = true;
        engineDeliverQueuedState(core, core->generation);
    }
}

void engineCancel(EngineCore &core)
{
    // Raised before anything is woken, so that each coroutine resumed by the steps below already
    // finds itself cancelled. A database call under way is not interrupted; its result is dropped
    // at the next check.
    ++core.generation;
    // The stop source is not replaced, so automatic sends and polls end for this engine, while
    // explicit calls still work.
    core.schedule.request_stop();
    core.sendScheduled = false;
    core.stateUpdateQueued = false;
    core.operationLock->close();
    core.eventLock->close();
    // A closed lock grants no more turns, so new operations need fresh ones. They do not wait for
    // a cancelled operation that still holds the old lock.
    core.operationLock = std::make_shared<EngineTurnLock>();
    core.eventLock = std::make_shared<EngineTurnLock>();
}

// Adds what is not pending yet; true when the state changed (it is then reported).
template<typename Change>
bool engineAddPending(const std::shared_ptr<EngineCore> &core, QList<Change> &pending, const QList<Change> &changes)
{
    bool changed = false;
    // Each added change is in the list before the next is compared, so repeats within `changes`
    // are dropped as well: with A pending, adding A, B and B appends one B.
    for (const Change &change : changes)
        if (!pending.contains(change)) {
            pending.append(change);
            changed = true;
        }
    if (changed)
        engineStateChangedOutside(core);
    return changed;
}

template<typename Change>
void engineRemovePending(const std::shared_ptr<EngineCore> &core, QList<Change> &pending, const QList<Change> &changes)
{
    // Counts what was really removed, so that asking for changes that are not pending sends no
    // state update.
    qsizetype removed = 0;
    for (const Change &change : changes)
        removed += pending.removeAll(change);
    if (removed)
        engineStateChangedOutside(core);
}

} // namespace

struct SyncEngine::Private
{
    std::shared_ptr<EngineCore> core = std::make_shared<EngineCore>();
};

SyncEngine::SyncEngine(Configuration configuration, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    EngineCore &core = *d->core;
    core.engine = this;
    core.database = std::move(configuration.database);
    core.delegate = configuration.delegate;
    core.clock = configuration.clock ? configuration.clock : &Clock::system();
    core.automatic = configuration.automaticallySync;
    // At least one millisecond, as a zero or negative interval would let the poll loop run without
    // a pause.
    core.pollInterval = std::max(configuration.pollInterval, std::chrono::milliseconds(1));
    // Done before the automatic part starts, so that restored changes are scheduled below. A state
    // that cannot be read leaves the lists empty, and the engine starts afresh.
    if (configuration.stateSerialization)
        engineDecodeState(core, *configuration.stateSerialization);
    if (core.automatic) {
        enginePoll(d->core, core.schedule.get_token());
        if (engineHasPending(core))
            engineScheduleSend(d->core);
    }
}

SyncEngine::~SyncEngine()
{
    // Running coroutines may still hold the core, so the pointers to the engine and the delegate
    // are cleared before the cancel wakes any of them. The core goes when the last coroutine lets
    // go of it.
    d->core->engine = nullptr;
    d->core->delegate = nullptr;
    engineCancel(*d->core);
}

const std::shared_ptr<Database> &SyncEngine::database() const
{
    return d->core->database;
}

QByteArray SyncEngine::stateSerialization() const
{
    // Encoded at the time of the call, so it includes changes whose queued state update has not
    // been delivered yet.
    return engineEncodeState(*d->core);
}

void SyncEngine::addPendingRecordZoneChanges(const QList<PendingRecordZoneChange> &changes)
{
    // The delegate may receive the state update before this returns, when the event lock is free.
    // Nothing is scheduled if all the changes were pending already.
    if (engineAddPending(d->core, d->core->pendingRecords, changes))
        engineScheduleSend(d->core);
}

void SyncEngine::removePendingRecordZoneChanges(const QList<PendingRecordZoneChange> &changes)
{
    // A send already scheduled is left alone; if nothing is pending when its wait ends, it sends
    // nothing.
    engineRemovePending(d->core, d->core->pendingRecords, changes);
}

void SyncEngine::addPendingDatabaseChanges(const QList<PendingDatabaseChange> &changes)
{
    if (engineAddPending(d->core, d->core->pendingZones, changes))
        engineScheduleSend(d->core);
}

void SyncEngine::removePendingDatabaseChanges(const QList<PendingDatabaseChange> &changes)
{
    engineRemovePending(d->core, d->core->pendingZones, changes);
}

QList<PendingRecordZoneChange> SyncEngine::pendingRecordZoneChanges() const
{
    return d->core->pendingRecords;
}

QList<PendingDatabaseChange> SyncEngine::pendingDatabaseChanges() const
{
    return d->core->pendingZones;
}

QCoro::Task<void> SyncEngine::sendChanges(SendChangesScope scope)
{
    // The operation starts with this call, not when the task is awaited, and runs on even if the
    // caller drops the task.
    return engineSend(d->core, SendChangesContext{SendChangesContext::Reason::explicitly, std::move(scope)});
}

QCoro::Task<void> SyncEngine::fetchChanges()
{
    return engineFetch(d->core);
}

QCoro::Task<void> SyncEngine::cancelOperations()
{
    // Runs at once, before the returned task is awaited. It does not wait until the cancelled
    // operations have ended; they stop when they next resume.
    engineCancel(*d->core);
    co_return;
}

} // namespace platform::cloud
