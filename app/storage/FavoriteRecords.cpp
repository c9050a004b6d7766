/*
 * Holds the ordering and validity rules for favorite keys and versions, and their JSON forms.
 * Versions fall back on compareText() as the last tie-break, and a record's JSON nests that of its
 * version in both directions. Reading JSON does not apply isValidFavoriteKey(), so that check is
 * left to the caller.
 */
#include "app/storage/FavoriteRecords.h"

#include "platform/Uuid.h"

#include <algorithm>

namespace storage {

int compareText(const QString &a, const QString &b)
{
    if (a == b)
        return 0;
    // Whole code points are compared because UTF-16 units would put U+1F600, stored with a leading
    // D83D, before U+FF21. Composed and decomposed forms of a letter give 0 here although
    // operator== tells them apart.
    const QList<uint> left = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> right = b.normalized(QString::NormalizationForm_C).toUcs4();
    const auto [l, r] = std::mismatch(left.begin(), left.end(), right.begin(), right.end());
    // A text that is a prefix of the other comes first: "ab" before "abc".
    if (l == left.end())
        return r == right.end() ? 0 : -1;
    if (r == right.end())
        return 1;
    return *l < *r ? -1 : 1;
}

bool isCaptureKey(const QString &key)
{
    return platform::parseUuid(key).has_value();
}

bool isValidFavoriteKey(const QString &key)
{
    // 4102 is the six bytes of "local:" plus 4096, the limit that FileOccurrence::isValid() sets
    // for an id.
    if (key.contains(QChar(0)) || key.toUtf8().size() > 4102)
        return false;
    if (const auto uuid = platform::parseUuid(key))
        return platform::lowercaseUuidString(*uuid) == key;
    return key.startsWith(QLatin1String("local:")) && key.size() > 6;
}

bool operator<(const FavoriteVersion &a, const FavoriteVersion &b)
{
    // Outranks the counter: an explicit version with counter 1 is newer than an implicit one with
    // counter 100.
    if (a.isExplicit != b.isExplicit)
        return !a.isExplicit;
    if (a.counter != b.counter)
        return a.counter < b.counter;
    return compareText(a.device, b.device) < 0;
}

platform::json::Json toJson(const FavoriteVersion &version)
{
    return {{"explicit", version.isExplicit}, {"counter", version.counter}, {"device", version.device.toStdString()}};
}

platform::json::Json toJson(const FavoriteRecord &record)
{
    return {{"key", record.key.toStdString()}, {"value", record.value}, {"version", toJson(record.version)}};
}

FavoriteVersion favoriteVersionFromJson(const platform::json::Json &object)
{
    namespace json = platform::json;
    if (!object.is_object())
        json::throwTypeMismatch("version", "an object");
    return {json::required<bool>(object, "explicit"), json::required<std::int64_t>(object, "counter"),
            json::required<QString>(object, "device")};
}

FavoriteRecord favoriteRecordFromJson(const platform::json::Json &object)
{
    namespace json = platform::json;
    if (!object.is_object())
        json::throwTypeMismatch("", "an object");
    return {json::required<QString>(object, "key"), json::required<bool>(object, "value"),
            favoriteVersionFromJson(json::required<json::Json>(object, "version"))};
}

} // namespace storage
