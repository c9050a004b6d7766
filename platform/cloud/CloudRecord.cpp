#include "platform/cloud/CloudRecord.h"

#include "platform/cloud/ArchiveObject.h"

#include "platform/Json.h"

#include <set>
#include <string>

namespace platform::cloud {
namespace {

const char *const archiveFormat = "QuillmoteCloudSystemFields";

std::optional<QString> stringMember(const json::Json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

} // namespace

json::Json openArchiveObject(const QByteArray &bytes, qsizetype maximumSize, const char *format)
{
    if (bytes.size() > maximumSize)
        throw ArchiveError();
    json::Json object;
    try {
        object = json::parseObject(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    } catch (const json::DecodingError &) {
        throw ArchiveError();
    }
    const auto found = object.find("format");
    if (found == object.end() || *found != format)
        throw ArchiveError();
    return object;
}

ArchiveError::ArchiveError()
    : std::runtime_error("The data couldn't be read because it isn't in the correct format.")
{
}

CloudRecord::CloudRecord(QString recordType, RecordID recordID)
    : m_recordType(std::move(recordType))
    , m_recordID(std::move(recordID))
{
}

std::optional<FieldValue> CloudRecord::field(const QString &key) const
{
    const auto found = m_fields.constFind(key);
    if (found == m_fields.constEnd())
        return std::nullopt;
    return *found;
}

void CloudRecord::setField(const QString &key, std::optional<FieldValue> value)
{
    if (value)
        m_fields.insert(key, std::move(*value));
    else
        m_fields.remove(key);
}

QByteArray CloudRecord::encodeSystemFields() const
{
    json::OrderedJson object{{"format", archiveFormat},
                             {"version", SystemFieldsArchive::currentVersion},
                             {"recordType", m_recordType.toStdString()},
                             {"recordName", m_recordID.recordName.toStdString()},
                             {"zoneName", m_recordID.zoneID.zoneName.toStdString()},
                             {"ownerName", m_recordID.zoneID.ownerName.toStdString()}};
    if (m_changeTag)
        object["changeTag"] = m_changeTag->toStdString();
    return QByteArray::fromStdString(json::encode(object));
}

SystemFieldsArchive::SystemFieldsArchive(const QByteArray &bytes)
    : m_bytes(bytes)
{
    const json::Json object = openArchiveObject(bytes, maximumSize, archiveFormat);
    const auto version = object.find("version");
    if (version == object.end()
        || !version->is_number_integer() || *version != currentVersion)
        throw ArchiveError();
}

std::optional<CloudRecord> SystemFieldsArchive::record() const
{
    const json::Json object = json::parseObject(std::string_view(m_bytes.constData(), std::size_t(m_bytes.size())));
    static const std::set<std::string> known{"format", "version", "recordType", "recordName",
                                             "zoneName", "ownerName", "changeTag"};
    for (const auto &item : object.items())
        if (!known.contains(item.key()))
            return std::nullopt;
    const auto type = stringMember(object, "recordType");
    const auto name = stringMember(object, "recordName");
    const auto zone = stringMember(object, "zoneName");
    const auto owner = stringMember(object, "ownerName");
    if (!type || !name || !zone || !owner || type->isEmpty() || name->isEmpty() || zone->isEmpty() || owner->isEmpty())
        return std::nullopt;
    std::optional<QString> tag;
    if (object.contains("changeTag")) {
        tag = stringMember(object, "changeTag");
        if (!tag)
            return std::nullopt;
    }
    CloudRecord record(*type, RecordID{*name, ZoneID{*zone, *owner}});
    record.setChangeTag(tag);
    return record;
}

} // namespace platform::cloud
