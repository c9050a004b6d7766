/*
 * Exercises a framed message connection over Unix stream sockets: sending, receiving, closing,
 * timeouts and the check made on a peer while connecting. Tests of an established connection use a
 * socket pair, with the test reading or closing the far end directly. Tests of connecting use a
 * real listening socket in a temporary folder. Nearly all failures are expected as the one error
 * "disconnected", whatever the cause, so timing, end of stream and the frames that arrive tell the
 * cases apart.
 */
#include "bridge/BridgeConnection.h"

#include "bridge/BridgeConfiguration.h"
#include "bridge/tests/StreamHelpers.h"
#include "platform/Uuid.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace {

using bridgetest::failureOf;

using bridge::BridgeConnection;
using bridge::BridgeMessage;
using bridge::CaptureError;
using bridge::ChromeCaptureError;
using bridgetest::SocketPair;
namespace wire = bridge::BridgeWire;

// Connection over one end of a socket pair; the pair keeps the other end.
struct Connected
{
    // Must stay declared before the connection, whose initializer takes a descriptor out of it.
    SocketPair pair;
    std::shared_ptr<BridgeConnection> connection;
    // The exchange leaves -1 in the pair, so the connection alone holds that descriptor and it is
    // not closed from two places.
    Connected() : connection(std::make_shared<BridgeConnection>(std::exchange(pair.a, -1))) {}
};

TEST(BridgeConnection, IdIsAnUppercaseUuidPerConnection)
{
    Connected one;
    Connected two;
    EXPECT_TRUE(platform::parseUuid(one.connection->id()));
    // Compares the id with its own upper-case form, so a single lower-case hex digit fails.
    EXPECT_EQ(QString::fromStdString(one.connection->id()), QString::fromStdString(one.connection->id()).toUpper());
    EXPECT_NE(one.connection->id(), two.connection->id());
}

TEST(BridgeConnection, ClosingTwiceIsHarmlessAndSendsThenFail)
{
    Connected c;
    // Sent before the close, this small frame waits in the socket buffer and must still reach the
    // peer afterwards.
    c.connection->send(BridgeMessage{.type = "hello"});
    c.connection->close();
    c.connection->close();
    EXPECT_TRUE(c.connection->isClosed());
    EXPECT_EQ(failureOf([&] { c.connection->send(BridgeMessage{.type = "hello"}); }), ChromeCaptureError::disconnected);
    // The peer sees the one frame, then end of stream.
    EXPECT_EQ(wire::read(c.pair.b)->type, "hello");
    // End of stream between frames gives an empty result, not an exception.
    EXPECT_FALSE(wire::read(c.pair.b));
}

TEST(BridgeConnection, CloseWakesABlockedReader)
{
    Connected c;
    std::atomic<bool> woke{false};
    std::thread reader([&] {
        // Either way out of receive() is accepted, a return or a CaptureError. The catch is also
        // needed because an exception leaving a thread function ends the process.
        try {
            c.connection->receive();
        } catch (const CaptureError &) {
        }
        woke = true;
    });
    // Gives the thread time to block in receive() before the close.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.connection->close();
    // If the close did not wake the reader, the test would hang here instead of failing an
    // expectation.
    reader.join();
    EXPECT_TRUE(woke);
}

TEST(BridgeConnection, ConcurrentSendsKeepFramesWhole)
{
    Connected c;
    constexpr int threads = 4;
    constexpr int perThread = 50;
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t) {
        senders.emplace_back([&, t] {
            // Number, length and fill letter are all tied to the thread: t = 2, i = 7 gives id 107
            // and 4098 bytes of 'c'. Interleaved writes would break that match.
            for (int i = 0; i < perThread; ++i)
                c.connection->send(BridgeMessage{.type = "frame", .id = std::to_string(t * perThread + i),
                                                 .payload = QByteArray(4096 + t, char('a' + t))});
        });
    }
    std::set<std::string> ids;
    // Reads while the senders are still running. The payloads add up to over 800,000 bytes, so
    // joining first could leave the senders blocked on a full socket buffer.
    for (int n = 0; n < threads * perThread; ++n) {
        const auto message = wire::read(c.pair.b, {.allowPayload = true});
        ASSERT_TRUE(message);
        // Recovers the sender from the id: 107 / 50 = 2.
        const int t = std::stoi(*message->id) / perThread;
        EXPECT_EQ(*message->payload, QByteArray(4096 + t, char('a' + t)));
        ids.insert(*message->id);
    }
    for (auto &sender : senders)
        sender.join();
    // Ids are collected in a set, so 200 entries prove that no frame was lost or repeated.
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(threads * perThread));
}

TEST(BridgeConnection, PeerThatStopsReadingFailsTheSend)
{
    // The 5 s send timeout ends a write that cannot proceed: once, counted
    // from the last byte that went out, not again after a short write.
    Connected c;
    // A payload of the largest PNG size is meant to overfill the socket buffer, as nobody reads
    // the other end.
    const BridgeMessage big{.type = "frame", .payload = QByteArray(wire::maxPNGBytes, 'p')};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failureOf([&] { c.connection->send(big); }), ChromeCaptureError::disconnected);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The lower bound leaves 100 ms of slack under the 5 s timeout. The upper bound lies below two
    // timeouts, so waiting a second full 5 s, about 10 s in all, would fail.
    EXPECT_GE(elapsed, std::chrono::milliseconds(4900));
    EXPECT_LT(elapsed, std::chrono::seconds(8));
    // A failed send does not close the connection; that remains up to its owner.
    EXPECT_FALSE(c.connection->isClosed());
}

TEST(BridgeConnection, PeerGoneIsDisconnectedWithoutASignal)
{
    // With the default action, a SIGPIPE would kill the whole test process, so reaching the
    // expectation shows that send() raised none.
    const bridgetest::ScopedSignalHandler defaultSigpipe(SIGPIPE, SIG_DFL);
    Connected c;
    c.pair.closeB();
    EXPECT_EQ(failureOf([&] { c.connection->send(BridgeMessage{.type = "hello"}); }), ChromeCaptureError::disconnected);
}

TEST(BridgeConnection, ReceiveTimeout)
{
    Connected c;
    c.connection->setReceiveTimeout(std::chrono::milliseconds(100));
    // A receive that times out looks the same to the caller as a lost peer.
    EXPECT_EQ(failureOf([&] { c.connection->receive(); }), ChromeCaptureError::disconnected);
}

// A listening socket in a temporary folder.
class Listener
{
public:
    // Once listen() has run, the kernel completes connections into the backlog by itself. That is
    // why tests can connect first and call accept() later on the same thread.
    Listener()
    {
        m_path = m_directory.filePath(QStringLiteral("capture.sock"));
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto address = wire::address(m_path);
        ::bind(m_fd, address.get(), address.length);
        ::listen(m_fd, 8);
    }
    ~Listener() { ::close(m_fd); }
    const QString &path() const { return m_path; }
    const testsupport::TemporaryDirectory &directory() const { return m_directory; }
    // The next accepted connection, or -1.
    int accept() const
    {
        // Bounds the wait to 5 s so that a connection that never comes yields -1 rather than a
        // hang.
        pollfd ready{m_fd, POLLIN, 0};
        if (::poll(&ready, 1, 5000) != 1)
            return -1;
        return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    testsupport::TemporaryDirectory m_directory;
    QString m_path;
    int m_fd = -1;
};

TEST(BridgeConnection, ConnectsWhenThePeerPasses)
{
    Listener listener;
    int seenFd = -1;
    const auto connection = BridgeConnection::connect(listener.path(), [&](int fd) {
        seenFd = fd;
        return true;
    });
    ASSERT_TRUE(connection);
    // The check is given the very descriptor that the connection goes on to use, not a second one.
    EXPECT_EQ(seenFd, connection->fd());
    const int server = listener.accept();
    connection->send(BridgeMessage{.type = "hello"});
    EXPECT_EQ(wire::read(server)->type, "hello");
    ::close(server);
}

TEST(BridgeConnection, RefusedPeerGetsNothing)
{
    Listener listener;
    EXPECT_EQ(failureOf([&] { BridgeConnection::connect(listener.path(), [](int) { return false; }); }),
              ChromeCaptureError::disconnected);
    // The check runs on a socket that is already connected, so the listener still gets a
    // connection to accept even though the peer was refused.
    const int server = listener.accept();
    ASSERT_GE(server, 0);
    EXPECT_FALSE(wire::read(server)); // end of stream, no byte
    ::close(server);
}

TEST(BridgeConnection, ConnectFailures)
{
    Listener listener;
    const auto pass = [](int) { return true; };
    EXPECT_EQ(failureOf([&] { BridgeConnection::connect(listener.directory().filePath(QStringLiteral("none")), pass); }),
              ChromeCaptureError::disconnected);
    // 5 + 99 = 104 characters. That would fit the 108-byte sun_path of Linux, yet the path is
    // expected to be refused as invalid, unlike the merely absent socket above.
    const QString longPath = QStringLiteral("/tmp/") + QString(99, QLatin1Char('a'));
    EXPECT_EQ(failureOf([&] { BridgeConnection::connect(longPath, pass); }), ChromeCaptureError::invalid);

    // No runtime folder: no container, so no application to reach.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    const bridge::BridgeConfiguration configuration{.hostName = "com.quillmote.capture",
                                                    .extensionID = "kpgmlaihcbhdnoepfaahcgmkhmgjfbld",
                                                    .appGroup = "QMTDEVTEAM.com.quillmote"};
    EXPECT_EQ(failureOf([&] { BridgeConnection::connectToApplication(configuration); }),
              ChromeCaptureError::disconnected);
    qputenv("XDG_RUNTIME_DIR", runtime);
    // A listener that is not the application (this test process has no bundle).
    bridge::BridgeConfiguration development = configuration;
    // In development mode the socket is capture.sock inside the given folder, the name the
    // Listener has bound. Something is therefore listening there, and the failure has to come from
    // the peer not being the application.
    development.hostName = "com.quillmote.capture.dev";
    development.developmentDirectory = listener.directory().path().toStdString();
    EXPECT_EQ(failureOf([&] { BridgeConnection::connectToApplication(development); }),
              ChromeCaptureError::disconnected);
}

} // namespace
