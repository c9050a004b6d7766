#pragma once

#include <QByteArray>
#include <QDateTime>

#include <optional>

namespace favoritesync {

// Where sync of one account scope stands: the engine's saved state, the
// direct fetch's change token, whether the favorites zone is known to exist
// or was deleted, and the last successful sync. Stored as one JSON object.
struct FavoriteSyncCheckpoint
{
    std::optional<QByteArray> engine;
    std::optional<QByteArray> directFetchToken;
    bool zoneKnown = false;
    bool zoneDeleted = false;
    std::optional<QDateTime> lastSuccess;

    // Compact JSON: "engine" and "directFetchToken" as Base64 strings and
    // "lastSuccess" as seconds since 2001-01-01 00:00 UTC, each only when set;
    // the two Booleans always.
    QByteArray encode() const;
    // Throws platform::json::DecodingError for anything but an object with
    // both Booleans; other keys are ignored.
    static FavoriteSyncCheckpoint decode(const QByteArray &bytes);

    friend bool operator==(const FavoriteSyncCheckpoint &, const FavoriteSyncCheckpoint &) = default;
};

} // namespace favoritesync
