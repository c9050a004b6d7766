#pragma once

// One connected browser-extension instance: a native host on its own socket,
// or a Safari session reached through the extension's message dispatch.

#include "app/capture/ConnectionWriter.h"
#include "bridge/BridgeConnection.h"
#include "bridge/BridgeMessage.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace capture {

// Closes a connection at once, even while another thread is blocked sending on it.
void shutDown(bridge::BridgeConnection &connection);

struct BrowserBridgePeer
{
    std::string id;
    std::shared_ptr<bridge::BridgeConnection> connection; // native hosts only
    std::unique_ptr<ConnectionWriter> writer;              // with connection
    std::string browser;                                   // "chrome" or "safari"
    std::optional<std::string> profileID;
    std::optional<std::string> sessionID;
    std::optional<std::string> nativeProfileID;
    std::vector<std::string> capabilities;
    std::optional<std::string> extensionVersion;
    std::optional<std::string> extensionBuild;
    std::optional<std::int64_t> browserMajor;
    std::int64_t focusRevision = -1;
    // monotonicNow() of the last accepted message: Safari presence, and how
    // long any peer has been idle.
    std::uint64_t lastSeen = 0;
    // Renewed by every accepted Safari message: tells a failed delivery
    // apart from one that a newer message has overtaken.
    std::uint64_t liveness = 0;
    // Unique to this object for the bridge's life: a later peer of the same
    // id is another peer.
    std::uint64_t serial = 0;
    // Delivery for a peer without a connection (Safari); throws on failure.
    std::function<void(const bridge::BridgeMessage &)> deliver;

    bool can(std::string_view capability) const;
    // Queues the message for the peer. Throws CaptureError `disconnected` when
    // it cannot be queued (the connection is then closed).
    void send(const bridge::BridgeMessage &message);
    // send() for replies and notices that may be lost: false when it failed.
    bool trySend(const bridge::BridgeMessage &message);
    // Closes a socket peer's connection once what was sent to it is written;
    // nothing for a Safari peer.
    void close();
};

} // namespace capture
