/*
 * Opens, checks and runs one end of the bridge's local socket, leaving the framing to BridgeWire.
 * A client starts at connectToApplication(), which takes the path from the configuration and has
 * connect() verify the peer before the connection is handed out. From then on send() and close()
 * share a mutex and the closed flag, while receive() works on the descriptor without them. close()
 * only ends the traffic; the destructor gives the descriptor back.
 */
#include "bridge/BridgeConnection.h"

#include "bridge/BridgeConfiguration.h"
#include "platform/CodeIdentity.h"
#include "platform/Uuid.h"

#include <QUuid>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace bridge {

BridgeConnection::BridgeConnection(int fd)
    : m_id(platform::uppercaseUuidString(QUuid::createUuid()).toStdString()), m_fd(fd)
{
    BridgeWire::configure(m_fd);
}

BridgeConnection::~BridgeConnection()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void BridgeConnection::send(const BridgeMessage &message)
{
    // Held over both the closed test and the write, so a close cannot slip in between and two
    // frames cannot mix their bytes.
    const std::lock_guard lock(m_mutex);
    if (m_closed)
        throw CaptureError(ChromeCaptureError::disconnected);
    BridgeWire::write(message, m_fd);
}

void BridgeConnection::close()
{
    const std::lock_guard lock(m_mutex);
    if (m_closed)
        return;
    m_closed = true;
    ::shutdown(m_fd, SHUT_RDWR);
}

bool BridgeConnection::isClosed() const
{
    const std::lock_guard lock(m_mutex);
    return m_closed;
}

std::optional<BridgeMessage> BridgeConnection::receive(BridgeWire::ReadOptions options)
{
    // Takes no lock: a read waiting for data would otherwise hold up send() and the very close()
    // that is meant to wake it.
    return BridgeWire::read(m_fd, options);
}

void BridgeConnection::setReceiveTimeout(std::chrono::milliseconds timeout)
{
    timeval value{};
    // Split because tv_usec must stay below one million: 1500 ms becomes 1 s and 500,000 µs.
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
}

std::shared_ptr<BridgeConnection> BridgeConnection::connect(const QString &socketPath, const PeerCheck &check)
{
    // SOCK_CLOEXEC keeps the descriptor from passing to programs this process starts.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw CaptureError(ChromeCaptureError::disconnected);
    // Owned at once: every failure below releases the descriptor.
    auto connection = std::make_shared<BridgeConnection>(fd);
    const BridgeWire::Address address = BridgeWire::address(socketPath);
    int result;
    do {
        // A signal can interrupt the call with EINTR, which is tried again; any other error ends
        // the loop.
        result = ::connect(fd, address.get(), address.length);
    } while (result != 0 && errno == EINTR);
    const auto peer = result == 0 ? platform::peerCredentials(fd) : std::nullopt;
    // The tests run from left to right, so `check` sees only a peer of the same user. An empty
    // `check` refuses the peer instead of being called.
    if (!peer || peer->uid != ::getuid() || !check || !check(fd)) {
        connection->close();
        throw CaptureError(ChromeCaptureError::disconnected);
    }
    return connection;
}

namespace {

std::shared_ptr<BridgeConnection> connectToApplicationWith(const BridgeConfiguration &configuration,
                                                           const BridgeConnection::PeerCheck &check)
{
    // socketPath() is evaluated first, so a configuration error is thrown before any socket
    // exists.
    auto connection = BridgeConnection::connect(configuration.socketPath(), check);
    // Room for a whole frame in the socket (the kernel caps it at its own
    // limit): the frame goes out in one write instead of a chunk per wake-up
    // of the application's reader.
    const int sendBuffer = 4 << 20;
    ::setsockopt(connection->fd(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    return connection;
}

} // namespace

std::shared_ptr<BridgeConnection> BridgeConnection::connectToApplication(const BridgeConfiguration &configuration)
{
    // Capturing by reference is enough, since connect() runs the check before it returns and does
    // not keep it.
    return connectToApplicationWith(configuration, [&configuration](int fd) {
        return BridgeWire::verifyPeer(fd, configuration, BridgeWire::applicationIdentifier);
    });
}

std::shared_ptr<BridgeConnection> BridgeConnection::connectToApplication(const BridgeConfiguration &configuration,
                                                                         const platform::Bundle &bundle)
{
    return connectToApplicationWith(configuration, [&configuration, &bundle](int fd) {
        return BridgeWire::verifyPeer(fd, configuration, BridgeWire::applicationIdentifier, bundle, ::getuid());
    });
}

} // namespace bridge
