#pragma once

// The bridge protocol's constants, its framing over any file descriptor (a
// socket, or the native-messaging host's stdin and stdout), the socket address
// and options, and the peer check.
//
// One frame: a 4-byte length L (native byte order, never 0), L bytes of UTF-8
// JSON of one BridgeMessage, then "payloadBytes" raw bytes when the JSON
// carries that key (only on a "frame").
//
// Every operation throws CaptureError (`invalid`, `disconnected`, `tooLarge`)
// or passes on platform::json::DecodingError / nlohmann::json errors of the
// JSON coding.

#include "bridge/BridgeMessage.h"

#include <QString>

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {
class Bundle;
class RequirementCache;
}

namespace bridge {

struct BridgeConfiguration;

namespace BridgeWire {

inline constexpr std::int64_t version = 2;
// Largest JSON a writer produces and a normal reader accepts.
inline constexpr std::int64_t maxMessage = 262'144;
// Largest payload (the "32 MB" of the user messages).
inline constexpr std::int64_t maxPNGBytes = 33'554'432;
// Length of the base64 text of maxPNGBytes bytes.
inline constexpr std::int64_t maxEncodedSize = 44'739'244;
// Base64 characters in one "chunk" message.
inline constexpr std::int64_t chunkSize = 196'608;
// Largest JSON a large-frame reader accepts, and only for type "frame".
inline constexpr std::int64_t maxFrameMessage = maxEncodedSize + 65'536;
inline constexpr const char *wholeFrameCapability = "capture-whole-v1";
// The socket's file name inside the bridge directory.
inline constexpr const char *socketName = "capture.sock";
// Longest socket path in bytes (the address holds it and a NUL in 104 bytes).
inline constexpr std::size_t maxSocketPath = 103;
inline constexpr std::chrono::seconds sendTimeout{5};

struct ReadOptions
{
    // Accept JSON up to maxFrameMessage for type "frame" (the native host's stdin).
    bool largeFrames = false;
    // Accept a payload after the JSON of a "frame" (the application's peers).
    bool allowPayload = false;
};

// Reads one frame. Nothing when the stream ended cleanly before the first
// byte of a frame. Retries EINTR. Reads from one thread at a time per fd.
std::optional<BridgeMessage> read(int fd, ReadOptions options = {});

// Writes one frame: the message with "payloadBytes" set from its payload.
// JSON over maxMessage, or a payload that is empty or over maxPNGBytes, is
// refused with `tooLarge` before anything is written. Sockets are written
// with MSG_NOSIGNAL, so a vanished peer gives `disconnected`, never SIGPIPE,
// and a socket that takes no byte for its send timeout (SO_SNDTIMEO, see
// configure()) gives `disconnected` too; other descriptors (pipes) rely on
// the process ignoring SIGPIPE (ignoreSigpipe()). Callers serialise writes
// per fd.
void write(const BridgeMessage &message, int fd);

// The frame bytes write() would produce (length, JSON, payload), with the
// same refusals. For tests and tools.
QByteArray frameBytes(const BridgeMessage &message);

// A Unix-domain socket address for a path of at most 103 bytes.
struct Address
{
    sockaddr_un storage{};
    socklen_t length = 0;

    const sockaddr *get() const { return reinterpret_cast<const sockaddr *>(&storage); }
};
// Throws `invalid` for an empty path, a path with a NUL byte, or one longer
// than 103 bytes (UTF-8, the file-system encoding).
Address address(const std::string &path);
Address address(const QString &path);

// Sets the options every bridge socket gets: a 5 s send timeout. (There is no
// SO_NOSIGPIPE on Linux; sends use MSG_NOSIGNAL instead.) Reports nothing.
void configure(int fd);

// Ignores SIGPIPE for the whole process; every executable that speaks the
// bridge protocol calls it once at start-up.
void ignoreSigpipe();

// Whether the process at the other end of a connected Unix-domain socket runs
// the bundle's executable for `identifier`, as the same user, for a
// configuration whose developer-team prefix (first 10 characters of appGroup)
// is well formed. A development configuration whose hostName does not end in
// ".dev" fails every peer; otherwise development mode is checked the same way.
// Never throws, never closes fd.
bool verifyPeer(int fd, const BridgeConfiguration &configuration, const std::string &identifier);

// The same against a given bundle and expected user id (tests).
bool verifyPeer(int fd, const BridgeConfiguration &configuration, const std::string &identifier,
                const platform::Bundle &bundle, uid_t expectedUid);

// The developer-team identifier of a configuration: the first 10 characters
// of appGroup when they are ASCII capitals or digits; nothing otherwise.
std::optional<std::string> teamIdentifier(const BridgeConfiguration &configuration);

// The process-wide cache of compiled peer requirements (at most 8 entries).
platform::RequirementCache &requirements();

// Signing identifiers of the three browser-facing executables.
inline constexpr const char *applicationIdentifier = "com.quillmote.ui-preview";
inline constexpr const char *safariExtensionIdentifier = "com.quillmote.ui-preview.SafariExtension";
inline constexpr const char *nativeHostIdentifier = "com.quillmote.native-host";

} // namespace BridgeWire
} // namespace bridge
