#pragma once

#include "platform/cloud/ChangeToken.h"
#include "platform/cloud/Database.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace platform::cloud {

// An in-memory cloud server for tests. Several FakeCloud handles on one
// server play several devices of one account. Besides what the handles do,
// a test can change the server directly ("behind the back", as another tool
// would) and make calls fail.
class FakeCloudServer
{
public:
    enum class Operation {
        accountStatus,
        userRecordName,
        fetchZone,
        saveZone,
        deleteZone,
        saveRecords,
        recordZoneChanges,
    };

    FakeCloudServer();

    AccountStatus accountStatus() const { return m_accountStatus; }
    void setAccountStatus(AccountStatus status) { m_accountStatus = status; }
    const QString &userRecordName() const { return m_userRecordName; }
    void setUserRecordName(QString name) { m_userRecordName = std::move(name); }

    // The next `times` calls of the operation fail with the error. A
    // partialFailure error on saveRecords fails only the records that its
    // partialErrorsByItemID names, each with its own error, and saves the rest.
    void failNext(Operation operation, CloudError error, int times = 1);
    // Listings report this record as unreadable with the error until cleared.
    void failRecordRead(const RecordID &recordID, std::optional<CloudError> error);
    // How many calls of the operation have been made through any handle.
    int callCount(Operation operation) const;

    // Direct changes of the server's contents.
    std::optional<RecordZone> zone(const ZoneID &zoneID) const;
    std::optional<CloudRecord> record(const RecordID &recordID) const;
    // Saves unconditionally, with a new change tag (the zone is created when missing).
    CloudRecord putRecord(CloudRecord record);
    void deleteRecord(const RecordID &recordID);
    void deleteZone(const ZoneID &zoneID);
    // Forgets every listing snapshot, so that every change token expires.
    void forgetSnapshots();

private:
    friend class FakeCloud;

    struct StoredRecord
    {
        std::optional<CloudRecord> record; // none: deleted
        QString recordType;
        std::int64_t sequence = 0;
    };
    struct Zone
    {
        ZoneID zoneID;
        QString incarnation;
        std::int64_t sequence = 0;
        // By record name.
        std::map<QString, StoredRecord> records;
    };
    struct Snapshot
    {
        QString incarnation;
        ZoneID zoneID;
        std::int64_t endSequence = 0;
        QList<QString> recordNames;
    };

    static QString zoneKey(const ZoneID &zoneID);
    Zone &createZone(const ZoneID &zoneID);
    Zone *findZone(const ZoneID &zoneID);
    const Zone *findZone(const ZoneID &zoneID) const;
    CloudRecord store(Zone &zone, CloudRecord record);
    std::optional<CloudError> takeFailure(Operation operation);
    QString makeID(const char *prefix);

    AccountStatus m_accountStatus = AccountStatus::available;
    QString m_userRecordName;
    std::map<QString, Zone> m_zones;
    std::map<QString, Snapshot> m_snapshots;
    std::map<Operation, std::pair<CloudError, int>> m_failures;
    std::map<Operation, int> m_calls;
    std::map<QString, CloudError> m_readFailures;
    std::int64_t m_nextID = 1;
};

// One device's handle on a FakeCloudServer. Every call completes on a later
// turn of the event loop, so callers really suspend; the order of completion
// is the order of the calls.
class FakeCloud final : public Database
{
public:
    explicit FakeCloud(std::shared_ptr<FakeCloudServer> server);

    const std::shared_ptr<FakeCloudServer> &server() const { return m_server; }

    QCoro::Task<AccountStatus> accountStatus() override;
    QCoro::Task<QString> userRecordName() override;
    QCoro::Task<RecordZone> fetchZone(ZoneID zoneID) override;
    QCoro::Task<RecordZone> saveZone(ZoneID zoneID) override;
    QCoro::Task<void> deleteZone(ZoneID zoneID) override;
    QCoro::Task<QList<RecordSaveResult>> saveRecords(QList<CloudRecord> records) override;
    QCoro::Task<ZoneChangesPage> recordZoneChanges(ZoneID zoneID, std::optional<QByteArray> since,
                                                   int resultsLimit) override;

private:
    std::shared_ptr<FakeCloudServer> m_server;
};

} // namespace platform::cloud
