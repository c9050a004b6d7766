#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <variant>

namespace platform::cloud {

// The owner name that stands for the signed-in user.
inline const QString currentUserOwnerName = QStringLiteral("__defaultOwner__");

struct ZoneID
{
    QString zoneName;
    QString ownerName = currentUserOwnerName;

    friend bool operator==(const ZoneID &, const ZoneID &) = default;
};

struct RecordID
{
    QString recordName;
    ZoneID zoneID;

    friend bool operator==(const RecordID &, const RecordID &) = default;
};

// A field value: a string, an integer number, a floating-point number or bytes.
using FieldValue = std::variant<QString, std::int64_t, double, QByteArray>;

// The system-fields archive could not be read.
class ArchiveError : public std::runtime_error
{
public:
    ArchiveError();
};

// One cloud record: its type, its identity (name, zone and owner), the system
// fields the server keeps (the change tag) and its typed fields.
class CloudRecord
{
public:
    CloudRecord(QString recordType, RecordID recordID);

    const QString &recordType() const { return m_recordType; }
    const RecordID &recordID() const { return m_recordID; }
    const std::optional<QString> &changeTag() const { return m_changeTag; }
    void setChangeTag(std::optional<QString> tag) { m_changeTag = std::move(tag); }

    std::optional<FieldValue> field(const QString &key) const;
    // No value removes the field.
    void setField(const QString &key, std::optional<FieldValue> value);
    QStringList allKeys() const { return m_fields.keys(); }

    // The system fields (type, identity, change tag) without the fields, in a
    // versioned archive of our own.
    QByteArray encodeSystemFields() const;

    friend bool operator==(const CloudRecord &, const CloudRecord &) = default;

private:
    QString m_recordType;
    RecordID m_recordID;
    std::optional<QString> m_changeTag;
    QMap<QString, FieldValue> m_fields;
};

// Reads a system-fields archive in two steps: opening checks the container
// (format name and version) and throws ArchiveError; record() then gives the
// record it holds, or nothing when its contents are incomplete or mistyped.
class SystemFieldsArchive
{
public:
    static constexpr std::int64_t currentVersion = 1;
    static constexpr qsizetype maximumSize = 64 * 1024;

    explicit SystemFieldsArchive(const QByteArray &bytes);
    std::optional<CloudRecord> record() const;

private:
    QByteArray m_bytes;
};

} // namespace platform::cloud
