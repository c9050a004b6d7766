#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace platform::cloud {

// Where a reader of a zone's changes stands: the zone's incarnation, the
// snapshot of the zone that the reading is diffed against or walks through,
// and the offset inside that snapshot's changes. Opaque to callers, who keep
// it as the bytes of archive().
struct ServerChangeToken
{
    static constexpr std::int64_t currentVersion = 1;

    std::int64_t version = currentVersion;
    QString incarnation;
    QString snapshot;
    std::int64_t offset = 0;

    QByteArray archive() const;

    // Throws ArchiveError for bytes that are no token archive at all; gives
    // nothing for an archive whose contents are not a usable token.
    static std::optional<ServerChangeToken> unarchive(const QByteArray &bytes);

    friend bool operator==(const ServerChangeToken &, const ServerChangeToken &) = default;
};

} // namespace platform::cloud
