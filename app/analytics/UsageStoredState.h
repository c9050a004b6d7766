#pragma once

#include "app/analytics/UsageEnvelope.h"
#include "app/analytics/UsageValues.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace analytics {

// What usage analytics keeps across launches: the installation identity, the
// event sequence, the last session, the setup flow and the upload queue.
struct UsageStoredState
{
    std::string destination;
    std::string installation;
    std::int64_t sequence = 0;
    std::int64_t lastSession = -1;
    std::optional<QUuid> setupFlow;
    std::optional<UsageSetupMode> setupMode;
    std::vector<UsageEnvelope> queue;

    bool operator==(const UsageStoredState &) const = default;

    // A new identity for the destination, with an empty queue.
    static UsageStoredState fresh(const std::string &destination);

    nlohmann::ordered_json toJson() const;
    // The compact file text, the same bytes as the encoding of toJson(),
    // written without building the tree; throws when a text is not valid UTF-8.
    std::string encoded() const;
    // The text up to the first event: everything but the queue's contents and "]}".
    std::string encodedOpening() const;
    // Throws on a missing key, a wrong type, an undecodable envelope or an unknown setup mode.
    static UsageStoredState fromJson(const nlohmann::ordered_json &json);
};

// The state file: where it lives, how it is read, bounded and written.
namespace UsageStateFile {

inline constexpr qint64 maxFileBytes = 1'048'576;
inline constexpr std::size_t maxEvents = 1'000;
inline constexpr double maxAgeSeconds = 259'200;
inline constexpr std::int64_t maxStoredSequence = 9'007'199'254'740'990;

// <application support>/Quillmote/Analytics/<bundle id>/release-<production|test>/state.json
QString defaultStateURL(const std::string &environment, const QString &bundleID);

// The stored state when the file is readable, at most 1,048,576 bytes, well
// formed and of this destination; nothing when a new state must be created.
// A stored setup flow comes back "resumed" unless it was "help".
std::optional<UsageStoredState> read(const QString &path, const std::string &destination);

// Drops envelopes older than 72 h or of another installation, then the oldest
// beyond 1,000 and beyond 1,048,576 encoded bytes, in one pass over the queue.
// Returns the encoded result, or nothing when it could not be encoded.
std::optional<std::string> prune(UsageStoredState &state, double wallSeconds);

// Writes the state (or its encoding) atomically: 0700 folders, a 0600 file.
// False when it could not.
bool write(const QString &path, const UsageStoredState &state);
bool write(const QString &path, const std::string &encoded);

} // namespace UsageStateFile
} // namespace analytics
