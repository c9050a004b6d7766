#pragma once

// One connected bridge socket. Sends are serialised under the connection's
// lock, so any thread may send and close; reading is the owner's, from one
// thread, with receive() or BridgeWire::read on fd(). close() shuts the
// socket down (waking a blocked reader with end of stream) but keeps the
// descriptor until the object is destroyed, so it is never reused under a
// reader. Share it through std::shared_ptr.

#include "bridge/BridgeMessage.h"
#include "bridge/BridgeWire.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {
class Bundle;
}

namespace bridge {

struct BridgeConfiguration;

class BridgeConnection
{
public:
    // Takes ownership of a connected socket; sets the bridge socket options.
    explicit BridgeConnection(int fd);
    ~BridgeConnection();
    BridgeConnection(const BridgeConnection &) = delete;
    BridgeConnection &operator=(const BridgeConnection &) = delete;

    // A new UUID in upper-case text form, made with the object.
    const std::string &id() const { return m_id; }
    int fd() const { return m_fd; }

    // Writes one frame. Throws `disconnected` once closed; framing errors
    // (`disconnected`, `tooLarge`, JSON errors) pass through and leave the
    // connection open: the caller decides.
    void send(const BridgeMessage &message);
    // The first call shuts the socket down in both directions; later calls do
    // nothing. Waits for a send in progress.
    void close();
    bool isClosed() const;

    // Reads one frame from fd() (BridgeWire::read).
    std::optional<BridgeMessage> receive(BridgeWire::ReadOptions options = {});
    // SO_RCVTIMEO; zero means none. A read that times out throws `disconnected`.
    void setReceiveTimeout(std::chrono::milliseconds timeout);

    // Decides whether the peer of a connected socket may be spoken to.
    using PeerCheck = std::function<bool(int fd)>;

    // The client's steps: socket, address (`invalid` for a path over 103
    // bytes), connect, the peer's uid must be ours (SO_PEERCRED), then
    // `check`. Any failure closes the socket and throws: `invalid` for the
    // path, `disconnected` otherwise. Nothing is written before it returns.
    static std::shared_ptr<BridgeConnection> connect(const QString &socketPath, const PeerCheck &check);

    // Connects to the application's socket of this configuration and checks
    // that the application is on the other end. Throws what
    // BridgeConfiguration::directory() throws, and what connect() throws.
    static std::shared_ptr<BridgeConnection> connectToApplication(const BridgeConfiguration &configuration);
    // The same, with the application's executable looked up from `bundle` (the
    // caller's own bundle, which may be a plug-in of the application).
    static std::shared_ptr<BridgeConnection> connectToApplication(const BridgeConfiguration &configuration,
                                                                  const platform::Bundle &bundle);

private:
    const std::string m_id;
    const int m_fd;
    mutable std::mutex m_mutex;
    bool m_closed = false;
};

} // namespace bridge
