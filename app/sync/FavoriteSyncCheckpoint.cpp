/*
 * Turns a checkpoint into JSON bytes and back. encode leaves unset optionals out and decode reads
 * a missing one as unset, so the two mirror each other, with lastSuccess kept to the millisecond.
 * A malformed member makes decode throw, so a half-read checkpoint is not returned.
 */
#include "app/sync/FavoriteSyncCheckpoint.h"

#include "platform/Json.h"

#include <QTimeZone>

#include <cmath>

#include <string>

namespace favoritesync {
namespace {

namespace json = platform::json;

// 2001-01-01 00:00:00 UTC in Unix milliseconds.
constexpr qint64 referenceDateMSecs = 978307200000LL;

std::optional<QByteArray> base64Member(const json::Json &object, const char *key)
{
    const auto text = json::optional<std::string>(object, key);
    if (!text)
        return std::nullopt;
    // Without the abort option Qt would skip a stray character and return altered bytes instead of
    // reporting an error.
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(*text),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        json::throwInvalid(key, "not Base64");
    return *decoded;
}

} // namespace

QByteArray FavoriteSyncCheckpoint::encode() const
{
    json::OrderedJson object = json::OrderedJson::object();
    if (engine)
        object["engine"] = engine->toBase64().toStdString();
    if (directFetchToken)
        object["directFetchToken"] = directFetchToken->toBase64().toStdString();
    object["zoneKnown"] = zoneKnown;
    object["zoneDeleted"] = zoneDeleted;
    // A time of 978307201500 Unix milliseconds is 1500 past the reference date and is written as
    // 1.5.
    if (lastSuccess)
        object["lastSuccess"] = double(lastSuccess->toMSecsSinceEpoch() - referenceDateMSecs) / 1000.0;
    return QByteArray::fromStdString(json::encode(object));
}

FavoriteSyncCheckpoint FavoriteSyncCheckpoint::decode(const QByteArray &bytes)
{
    const json::Json object = json::parseObject(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    FavoriteSyncCheckpoint checkpoint;
    checkpoint.engine = base64Member(object, "engine");
    checkpoint.directFetchToken = base64Member(object, "directFetchToken");
    checkpoint.zoneKnown = json::required<bool>(object, "zoneKnown");
    checkpoint.zoneDeleted = json::required<bool>(object, "zoneDeleted");
    if (const auto seconds = json::optional<double>(object, "lastSuccess")) {
        // The bound keeps the conversion below in range: 1e12 seconds are 1e15 milliseconds, which
        // fit a qint64. NaN and the infinities have no integer value for llround to give.
        if (!std::isfinite(*seconds) || std::abs(*seconds) > 1e12)
            json::throwInvalid("lastSuccess", "out of range");
        // Rounding, not truncating, absorbs the error of binary fractions, so the millisecond that
        // was encoded comes back.
        checkpoint.lastSuccess =
            QDateTime::fromMSecsSinceEpoch(referenceDateMSecs + qint64(std::llround(*seconds * 1000.0)), QTimeZone::utc());
    }
    return checkpoint;
}

} // namespace favoritesync
