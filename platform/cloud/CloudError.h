#pragma once

#include "platform/cloud/CloudRecord.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace platform::cloud {

// Error codes by their public numbers; everything not listed here is passed
// on by number.
enum class ErrorCode : int {
    internalError = 1,
    partialFailure = 2,
    networkUnavailable = 3,
    networkFailure = 4,
    serviceUnavailable = 6,
    requestRateLimited = 7,
    notAuthenticated = 9,
    permissionFailure = 10,
    unknownItem = 11,
    invalidArguments = 12,
    serverRecordChanged = 14,
    serverRejectedRequest = 15,
    operationCancelled = 20,
    changeTokenExpired = 21,
    zoneBusy = 23,
    zoneNotFound = 26,
    limitExceeded = 27,
    userDeletedZone = 28,
};

class CloudError;

// One failed item of a partial failure: a record or a zone.
struct ItemError
{
    std::variant<RecordID, ZoneID> item;
    std::shared_ptr<const CloudError> error;
};

// Errors of the server or the connection as a whole (unreachable, refusing
// this account, limiting the rate, cancelled) rather than of one record.
bool isWholeCallFailure(ErrorCode code);

// An error of the cloud database. Its description is one sentence for the user.
class CloudError : public std::exception
{
public:
    CloudError(ErrorCode code, QString description);

    ErrorCode code() const { return m_code; }
    int codeValue() const { return int(m_code); }
    const QString &localizedDescription() const { return m_description; }
    const char *what() const noexcept override { return m_what.constData(); }

    // With serverRecordChanged: the record as the server holds it.
    std::optional<CloudRecord> serverRecord;
    // With partialFailure: the error of each failed item.
    std::vector<ItemError> partialErrorsByItemID;

private:
    ErrorCode m_code;
    QString m_description;
    QByteArray m_what;
};

} // namespace platform::cloud
