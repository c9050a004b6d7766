#pragma once

#include "platform/cloud/Database.h"

#include <QByteArray>
#include <QList>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <variant>

namespace platform {
class Clock;
}

namespace platform::cloud {

class SyncEngine;

// What the engine was asked to send: every zone, or only some records.
struct SendChangesScope
{
    std::optional<QList<RecordID>> recordIDs; // none: all zones
    bool contains(const RecordID &recordID) const;
};

struct SendChangesContext
{
    enum class Reason { scheduled, explicitly };
    Reason reason = Reason::scheduled;
    SendChangesScope scope;
};

struct RecordZoneChangeBatch
{
    QList<CloudRecord> recordsToSave;
    QList<RecordID> recordIDsToDelete;
    bool atomicByZone = false;
};

namespace SyncEvent {

struct StateUpdate { QByteArray stateSerialization; };
struct AccountChange { enum class Type { signIn, signOut, switchAccounts } type; };
struct ZoneDeletion { ZoneID zoneID; enum class Reason { deleted, purged, encryptedDataReset } reason; };
struct FetchedDatabaseChanges { QList<RecordZone> modifications; QList<ZoneDeletion> deletions; };
struct RecordDeletion { RecordID recordID; QString recordType; };
struct FetchedRecordZoneChanges { QList<CloudRecord> modifications; QList<RecordDeletion> deletions; };
struct FailedZoneSave { ZoneID zoneID; CloudError error; };
struct FailedZoneDelete { ZoneID zoneID; CloudError error; };
struct SentDatabaseChanges
{
    QList<RecordZone> savedZones;
    QList<FailedZoneSave> failedZoneSaves;
    QList<ZoneID> deletedZoneIDs;
    QList<FailedZoneDelete> failedZoneDeletes;
};
struct FailedRecordSave { CloudRecord record; CloudError error; };
struct SentRecordZoneChanges { QList<CloudRecord> savedRecords; QList<FailedRecordSave> failedRecordSaves; };
struct WillFetchChanges {};
struct WillFetchRecordZoneChanges { ZoneID zoneID; };
struct DidFetchRecordZoneChanges { ZoneID zoneID; std::optional<CloudError> error; };
struct DidFetchChanges {};
struct WillSendChanges { SendChangesContext context; };
struct DidSendChanges { SendChangesContext context; };

} // namespace SyncEvent

// The kinds, in declaration order.
using SyncEngineEvent = std::variant<SyncEvent::StateUpdate, SyncEvent::AccountChange, SyncEvent::FetchedDatabaseChanges,
                                     SyncEvent::FetchedRecordZoneChanges, SyncEvent::SentDatabaseChanges,
                                     SyncEvent::SentRecordZoneChanges, SyncEvent::WillFetchChanges,
                                     SyncEvent::WillFetchRecordZoneChanges, SyncEvent::DidFetchRecordZoneChanges,
                                     SyncEvent::DidFetchChanges, SyncEvent::WillSendChanges,
                                     SyncEvent::DidSendChanges>;

// The engine's owner. Called on the engine's thread, one call at a time: the
// engine waits for each before it goes on.
class SyncEngineDelegate
{
public:
    virtual ~SyncEngineDelegate() = default;
    virtual QCoro::Task<void> handleEvent(SyncEngineEvent event, SyncEngine *engine) = 0;
    // The next records to send, or none when there is nothing (more).
    virtual QCoro::Task<std::optional<RecordZoneChangeBatch>> nextRecordZoneChangeBatch(SendChangesContext context,
                                                                                         SyncEngine *engine) = 0;
};

struct PendingRecordZoneChange
{
    enum class Kind { saveRecord, deleteRecord };
    Kind kind = Kind::saveRecord;
    RecordID recordID;
    friend bool operator==(const PendingRecordZoneChange &, const PendingRecordZoneChange &) = default;
};

struct PendingDatabaseChange
{
    enum class Kind { saveZone, deleteZone };
    Kind kind = Kind::saveZone;
    ZoneID zoneID;
    friend bool operator==(const PendingDatabaseChange &, const PendingDatabaseChange &) = default;
};

// Sends pending record and zone saves to a database and fetches its changes,
// reporting everything to the delegate as events. Its state (pending changes,
// known zones, change tokens) goes out as versioned JSON in StateUpdate and
// comes back in through the configuration.
//
// A send saves the pending zone changes, then asks the delegate for batches
// while it offers records that are pending and not yet tried in this send;
// each record tried leaves the pending list, saved or failed (a delegate
// re-adds what it wants sent again). Record deletions of a batch leave the
// pending list unsent: the database saves records only. A fetch looks up
// every known zone (gone or created again: a zone deletion) and reads the
// changes of the others in pages of 200. Sends and fetches run one at a
// time; events reach the delegate one at a time, each awaited. Automatic
// sync sends 1 s after changes are added (waiting twice as long after each
// send that failed, up to the poll interval) and fetches at each poll.
//
// The clock and the delegate must outlive the engine.
class SyncEngine : public QObject
{
    Q_OBJECT

public:
    struct Configuration
    {
        std::shared_ptr<Database> database;
        std::optional<QByteArray> stateSerialization;
        SyncEngineDelegate *delegate = nullptr;
        // Sends soon after changes are added, and fetches every pollInterval.
        bool automaticallySync = true;
        std::chrono::milliseconds pollInterval = std::chrono::minutes(5);
        // Default: Clock::system().
        Clock *clock = nullptr;
    };

    // A state that cannot be read starts the engine fresh.
    explicit SyncEngine(Configuration configuration, QObject *parent = nullptr);
    ~SyncEngine() override;

    const std::shared_ptr<Database> &database() const;
    // The state as the last StateUpdate carried it or the next will.
    QByteArray stateSerialization() const;

    // The pending changes; adding one that is pending already changes nothing.
    void addPendingRecordZoneChanges(const QList<PendingRecordZoneChange> &changes);
    void removePendingRecordZoneChanges(const QList<PendingRecordZoneChange> &changes);
    void addPendingDatabaseChanges(const QList<PendingDatabaseChange> &changes);
    void removePendingDatabaseChanges(const QList<PendingDatabaseChange> &changes);
    QList<PendingRecordZoneChange> pendingRecordZoneChanges() const;
    QList<PendingDatabaseChange> pendingDatabaseChanges() const;

    // Sends the pending changes now; throws CloudError when the send as a
    // whole fails (per-record failures come as events), after DidSendChanges.
    // Never call it from the delegate: it waits for the running operation.
    QCoro::Task<void> sendChanges(SendChangesScope scope = {});
    // Fetches database and zone changes now; throws as sendChanges does.
    QCoro::Task<void> fetchChanges();
    // Ends what runs and what is scheduled, without waiting for database
    // calls under way (their results are dropped; the operations that made
    // them throw operationCancelled). No event is delivered after it returns,
    // and automatic sync stays off; explicit sends and fetches still work.
    QCoro::Task<void> cancelOperations();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace platform::cloud
