#pragma once

#include "platform/cloud/CloudError.h"
#include "platform/cloud/CloudRecord.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>
#include <variant>

namespace platform::cloud {

// Numbers as the account status is known by.
enum class AccountStatus : int {
    couldNotDetermine = 0,
    available = 1,
    restricted = 2,
    noAccount = 3,
    temporarilyUnavailable = 4,
};

// Posted on the default notification center when the signed-in account of
// the cloud changes: sign in, sign out, another server or another user.
inline const QString accountChangedNotification = QStringLiteral("QuillmoteCloudAccountChanged");

struct RecordZone
{
    ZoneID zoneID;
    // New each time a zone of this name is created; a token of an earlier
    // incarnation reads as userDeletedZone.
    QString incarnation;

    friend bool operator==(const RecordZone &, const RecordZone &) = default;
};

// One page of the changes of a zone since a token.
struct ZoneChangesPage
{
    // Each changed record by the id the server listed it under, with the
    // record as read or the error of reading it.
    QList<std::pair<RecordID, std::variant<CloudRecord, CloudError>>> modifications;
    // Deleted records with their record type.
    QList<std::pair<RecordID, QString>> deletions;
    // ServerChangeToken::archive() of the position after this page.
    QByteArray changeToken;
    bool moreComing = false;
};

// The result of saving one record: the record as saved (with its new change
// tag) or the error (serverRecordChanged carries the server's record).
struct RecordSaveResult
{
    RecordID recordID;
    std::variant<CloudRecord, CloudError> result;
};

// The user's private database of one account. Every call may throw
// CloudError; results come back on the calling (event-loop) thread.
class Database
{
public:
    virtual ~Database() = default;

    virtual QCoro::Task<AccountStatus> accountStatus() = 0;
    // The user's own record name, the same on every device of the account.
    virtual QCoro::Task<QString> userRecordName() = 0;

    // zoneNotFound when the zone does not exist.
    virtual QCoro::Task<RecordZone> fetchZone(ZoneID zoneID) = 0;
    // Creates the zone when it does not exist; an existing zone is kept.
    virtual QCoro::Task<RecordZone> saveZone(ZoneID zoneID) = 0;
    virtual QCoro::Task<void> deleteZone(ZoneID zoneID) = 0;

    // Saves conditionally: a record without a change tag only when none of
    // its name exists; one with a tag only while the server still holds that
    // tag (serverRecordChanged with the server's record otherwise, unknownItem
    // when it is gone). A missing zone fails each record with zoneNotFound.
    virtual QCoro::Task<QList<RecordSaveResult>> saveRecords(QList<CloudRecord> records) = 0;

    // The changes of a zone since the token (none: from the beginning), at
    // most `resultsLimit` records a page. changeTokenExpired for a token the
    // database no longer knows; zoneNotFound or userDeletedZone for a zone
    // that is gone or was created again.
    virtual QCoro::Task<ZoneChangesPage> recordZoneChanges(ZoneID zoneID, std::optional<QByteArray> since,
                                                           int resultsLimit) = 0;
};

} // namespace platform::cloud
