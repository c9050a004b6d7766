/*
 * Turns a favorite flag into a cloud record and back. encode() starts from a fresh record or from
 * one restored from saved system fields, unsets what it holds and writes six fields. decode()
 * checks type, zone, name and each of those fields in turn, and ends in incompatible() at the
 * first mismatch. Both sides rely on the same zoneID(), field names and value forms, so a change
 * to one needs the matching change to the other.
 */
#include "app/storage/FavoriteCloudRecord.h"

#include "app/storage/PersonalStateError.h"

#include "platform/Uuid.h"

#include <cmath>

namespace storage::FavoriteCloudRecord {
namespace {

using platform::cloud::CloudRecord;
using platform::cloud::FieldValue;

// The largest counter a record may carry; see the remote merge.
constexpr std::int64_t largestCounter = std::int64_t(1) << 62;

[[noreturn]] void incompatible()
{
    throw PersonalStateError(QStringLiteral("iCloud returned incompatible favorite data."));
}

// A missing field and one of another type both give nullopt, so decode() needs only one check.
std::optional<QString> stringField(const CloudRecord &record, const QString &key)
{
    const auto value = record.field(key);
    if (!value)
        return std::nullopt;
    if (const auto *text = std::get_if<QString>(&*value))
        return *text;
    return std::nullopt;
}

// A number field read as an exact whole value within [0, limit]. A floating
// value must be finite; its fraction is dropped, as an integer reading does.
std::optional<std::int64_t> wholeNumber(const CloudRecord &record, const QString &key, std::int64_t limit, bool truncate)
{
    const auto value = record.field(key);
    if (!value)
        return std::nullopt;
    if (const auto *integer = std::get_if<std::int64_t>(&*value))
        return *integer >= 0 && *integer <= limit ? std::optional(*integer) : std::nullopt;
    if (const auto *real = std::get_if<double>(&*value)) {
        // The range is checked before the conversion, because converting a double that does not
        // fit an integer is undefined behaviour.
        if (!std::isfinite(*real) || *real < 0.0 || *real > double(limit))
            return std::nullopt;
        // With truncate a stored 7.9 reads as 7; without it the field is refused.
        if (!truncate && std::trunc(*real) != *real)
            return std::nullopt;
        return std::int64_t(*real);
    }
    return std::nullopt;
}

std::optional<bool> flagField(const CloudRecord &record, const QString &key)
{
    // The limit of 1 leaves just 0 and 1: a floating 1.0 reads as true, while 2 or 0.5 gives
    // nullopt rather than true.
    const auto value = wholeNumber(record, key, 1, false);
    if (!value)
        return std::nullopt;
    return *value == 1;
}

} // namespace

const platform::cloud::ZoneID &zoneID()
{
    static const platform::cloud::ZoneID zone{QStringLiteral("QuillmoteFavorites-v1"),
                                              platform::cloud::currentUserOwnerName};
    return zone;
}

// The key is not checked here. decode() accepts only lower-case UUID names, so a "local:" key
// would make a record that cannot be read back.
CloudRecord encode(const FavoriteRecord &favorite, const std::optional<QByteArray> &systemFields)
{
    std::optional<CloudRecord> record;
    if (!systemFields) {
        record.emplace(recordType, platform::cloud::RecordID{favorite.key, zoneID()});
    } else {
        const platform::cloud::SystemFieldsArchive archive(*systemFields);
        record = archive.record();
        // Guards against system fields saved for another favorite, which would send this flag to
        // the wrong record.
        if (!record || record->recordID().recordName != favorite.key || record->recordID().zoneID != zoneID())
            throw PersonalStateError(QStringLiteral("Invalid saved iCloud record identity."));
    }
    // Unsets the fields that came with a restored record, so that the six below alone define the
    // contents.
    for (const QString &key : record->allKeys())
        record->setField(key, std::nullopt);
    record->setField(QStringLiteral("captureID"), FieldValue(favorite.key));
    record->setField(QStringLiteral("favorite"), FieldValue(std::int64_t(favorite.value ? 1 : 0)));
    record->setField(QStringLiteral("explicit"), FieldValue(std::int64_t(favorite.version.isExplicit ? 1 : 0)));
    record->setField(QStringLiteral("counter"), FieldValue(favorite.version.counter));
    record->setField(QStringLiteral("device"), FieldValue(favorite.version.device));
    record->setField(QStringLiteral("schema"), FieldValue(std::int64_t(1)));
    return *record;
}

FavoriteRecord decode(const CloudRecord &record)
{
    if (record.recordType() != recordType || record.recordID().zoneID != zoneID())
        incompatible();
    const auto captureID = stringField(record, QStringLiteral("captureID"));
    if (!captureID || *captureID != record.recordID().recordName || *captureID != captureID->toLower())
        incompatible();
    // Parsing and printing again must give the same text, which refuses any spelling that parses
    // but is not the canonical one.
    const auto uuid = platform::parseUuid(*captureID);
    if (!uuid || platform::lowercaseUuidString(*uuid) != *captureID)
        incompatible();
    const auto favorite = flagField(record, QStringLiteral("favorite"));
    const auto isExplicit = flagField(record, QStringLiteral("explicit"));
    if (!favorite || !isExplicit)
        incompatible();
    // The upper limit of 2^62 is half the range of the integer type, which leaves ample room for
    // later increments.
    const auto counter = wholeNumber(record, QStringLiteral("counter"), largestCounter, true);
    if (!counter)
        incompatible();
    const auto device = stringField(record, QStringLiteral("device"));
    // A missing device counts as 0 bytes and fails the same check, so the dereference at the end
    // is valid. Bytes are counted, not characters: 64 two-byte characters just fit, 65 do not.
    const qsizetype deviceBytes = device ? device->toUtf8().size() : 0;
    if (deviceBytes < 1 || deviceBytes > 128)
        incompatible();
    const auto schema = wholeNumber(record, QStringLiteral("schema"), 1, false);
    // The range check alone would let 0 through.
    if (!schema || *schema != 1)
        incompatible();
    return {*captureID, *favorite, FavoriteVersion{*isExplicit, *counter, *device}};
}

} // namespace storage::FavoriteCloudRecord
