#pragma once

#include "platform/cloud/CloudRecord.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform::cloud::webdav {

// Whether a record or zone name can be a file or collection name on the
// server as it is: not empty, at most 200 bytes of UTF-8, no slash,
// backslash or control character, no leading dot. Record names also may not
// be "zone" (the zone's own file), in any case.
bool isSafeZoneName(const QString &name);
bool isSafeRecordName(const QString &name);

// A name as one percent-encoded path segment.
QString pathSegment(const QString &name);

// A record's file: its type, a revision id new at each save and its typed
// fields. Throws CloudError invalidArguments for a value JSON cannot hold (a
// double that is not finite).
QByteArray encodeRecordFile(const CloudRecord &record, const QString &revision);

struct RecordFile
{
    CloudRecord record;
    QString revision;
};

// Nothing when the bytes are no record file.
std::optional<RecordFile> decodeRecordFile(const QByteArray &bytes, const RecordID &recordID);

// The change tag: the revision and the ETag it was saved under.
QString makeChangeTag(const QString &revision, const QByteArray &etag);
struct ChangeTagParts
{
    QString revision;
    QByteArray etag;
};
std::optional<ChangeTagParts> parseChangeTag(const QString &tag);

} // namespace platform::cloud::webdav
