/*
 * Runs a real capture bridge on its Unix socket and checks both what it publishes to observers and
 * what connected hosts receive. The fixture supplies the folder, the socket path, the options and
 * the greeting messages; work on the bridge goes through runAndWait, while effects that arrive
 * over the socket are polled with eventually. The tests follow a connection's life: starting on a
 * clear or blocked path, greeting, becoming ready, being refused or replaced, and leaving. Later
 * ones cover the peer limit, a foreign program and a host that stops reading. A table of version
 * texts closes the set.
 */
#include "app/capture/tests/BridgeTestFixture.h"

#include "bridge/BridgeConnection.h"
#include "bridge/BridgeWire.h"
#include "platform/Bundle.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace capturetest;

using namespace Qt::StringLiterals;
using bridge::BridgeConnection;
using bridge::BridgeMessage;
using capture::CaptureBridgeStatus;
using capture::ChromeConnectionIssue;
using capture::ExtensionCaptureBridge;

// The file type and permissions as stat(1) reports them, e.g. "socket 600".
std::string statOf(const QString &path)
{
    // The check is made by an outside program, so it doesn't rely on the bridge's own view of its
    // files. For a missing path stat writes only to standard error, which leaves the result empty
    // and fails the comparison.
    QProcess stat;
    stat.start(u"stat"_s, {u"-c"_s, u"%F %a"_s, path});
    EXPECT_TRUE(stat.waitForFinished(30000));
    return stat.readAllStandardOutput().trimmed().toStdString();
}

TEST_F(BridgeFixture, StartsOnceWithAPrivateFolderAndSocket)
{
    auto observed = startBridge();
    EXPECT_EQ(statOf(folder()), "directory 700");
    EXPECT_EQ(statOf(socketPath()), "socket 600");
    const auto status = observed.status();
    EXPECT_EQ(status.state, "Not Connected");
    EXPECT_EQ(status.detail, "Enable Quillmote in Chrome or Chromium. Older extensions need an update for capture routing.");
    EXPECT_FALSE(status.setupIssue);
    EXPECT_EQ(observed.count(), 1u);

    // runAndWait returns after the call has run, so the count below is read once the second start
    // is over.
    observed.bridge->runAndWait([b = observed.bridge.get()] { b->startNow(); });
    EXPECT_EQ(observed.count(), 1u) << "a second start publishes nothing";
}

TEST_F(BridgeFixture, BeforeStartTheStatusAsksForSetupWithoutAnIssue)
{
    // Built directly instead of through startBridge, because the point is the status before
    // startNow has run.
    ExtensionCaptureBridge bridge(options());
    const auto status = bridge.runAndWait([&] { return bridge.statusNow(); });
    EXPECT_EQ(status.state, "Setup Required");
    EXPECT_FALSE(status.setupIssue);
    EXPECT_EQ(status.detail, "Enable Quillmote in Chrome or Chromium. Older extensions need an update for capture routing.");
}

TEST_F(BridgeFixture, AStaleSocketIsReplaced)
{
    // The folder must already have mode 700. With wider permissions the start would be refused for
    // the folder, as the FolderOpenToOthers case shows, and the stale socket would not be what is
    // tested.
    ASSERT_TRUE(QDir().mkdir(folder()));
    ASSERT_EQ(::chmod(QFile::encodeName(folder()).constData(), 0700), 0);
    // A socket bound and closed without unlinking: nobody listens on it.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const auto address = bridge::BridgeWire::address(socketPath());
    ASSERT_EQ(::bind(stale, address.get(), address.length), 0);
    ::close(stale);

    auto observed = startBridge();
    EXPECT_EQ(observed.status().state, "Not Connected");
    // A host that gets through shows that a live listener now sits at the path, which the status
    // text alone would not prove.
    auto connection = connectHost();
    EXPECT_TRUE(eventually([&] { return observed.peers() == 1; }));
}

// One row of the setup failure table. The obstacle is a function rather than ready data because
// the folder and socket paths are known only once the fixture exists, so the test body calls it
// before starting the bridge.
struct Obstacle
{
    const char *name;
    // Puts something at the socket path (or the folder); returns what must
    // still be there untouched afterwards.
    std::function<QString(const QString &folder, const QString &socket)> place;
    // The expected setupIssue, which also selects the detail text the test expects.
    ChromeConnectionIssue issue;
};

// Failure reports name the case instead of dumping its bytes.
void PrintTo(const Obstacle &c, std::ostream *out)
{
    *out << c.name;
}

class BridgeObstacleTest : public BridgeFixture, public ::testing::WithParamInterface<Obstacle>
{
};

TEST_P(BridgeObstacleTest, ASetupFailureIsReportedAndLeavesThePathAlone)
{
    // Declared before the observed bridge, so it is destroyed after it and keeps listening for the
    // whole test.
    std::unique_ptr<ExtensionCaptureBridge> first;
    const QString kept = GetParam().place(folder(), socketPath());
    // "live" is a marker, not a path: here the obstacle is another bridge with the same options.
    // It has to report "Not Connected", meaning it started, before the second one tries, or the
    // two could swap roles.
    if (kept == u"live"_s) {
        first = std::make_unique<ExtensionCaptureBridge>(options());
        first->runAndWait([b = first.get()] { b->startNow(); });
        ASSERT_EQ(first->runAndWait([b = first.get()] { return b->statusNow().state; }), "Not Connected");
    }
    QByteArray before;
    // Only a regular file has contents to compare. For the folder cases the saved bytes stay
    // empty, which also skips the comparison further down.
    if (kept != u"live"_s && QFileInfo(kept).isFile()) {
        QFile file(kept);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        before = file.readAll();
    }

    auto observed = startBridge();
    const auto status = observed.status();
    EXPECT_EQ(status.state, "Setup Required");
    EXPECT_EQ(status.setupIssue, GetParam().issue);
    EXPECT_EQ(status.detail, GetParam().issue == ChromeConnectionIssue::anotherInstance
                                 ? "The browser connection is already in use or could not be reached. Quit other copies of Quillmote, then check again."
                                 : "The browser connection helper could not start. Check the Quillmote installation and try again.");
    // A failed start publishes its result once, just as a successful one does.
    EXPECT_EQ(observed.count(), 1u);
    if (!before.isEmpty()) {
        QFile file(kept);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), before);
    }
    if (first) {
        // The running listener still serves.
        auto connection = connectHost();
        // The peer is counted on the first bridge, since that is the listener the connection must
        // have reached.
        EXPECT_TRUE(eventually([&] { return first->runAndWait([b = first.get()] { return b->peerIDsNow().size(); }) == 1; }));
    }
}

// The last argument turns each row's name into the test name's suffix, so names must be unique and
// free of spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Paths, BridgeObstacleTest,
    ::testing::Values(
        Obstacle{"RegularFile",
                 [](const QString &folder, const QString &socket) {
                     // The folder itself is acceptable here, so the file at the socket path is the
                     // only reason to refuse. The explicit chmod is needed because the mode mkdir
                     // leaves depends on the umask.
                     QDir().mkdir(folder);
                     ::chmod(QFile::encodeName(folder).constData(), 0700);
                     // The file is closed when this object goes out of scope, so its twelve bytes
                     // are on disk before the test reads them back.
                     QFile file(socket);
                     file.open(QIODevice::WriteOnly);
                     file.write("not a socket");
                     return socket;
                 },
                 ChromeConnectionIssue::installation},
        Obstacle{"FolderOpenToOthers",
                 [](const QString &folder, const QString &) {
                     // Mode 755 lets the group and others list and enter the folder; the socket
                     // path is left empty so that nothing else is wrong.
                     QDir().mkdir(folder);
                     ::chmod(QFile::encodeName(folder).constData(), 0755);
                     return folder;
                 },
                 ChromeConnectionIssue::installation},
        Obstacle{"FolderIsALink",
                 [](const QString &folder, const QString &) {
                     // The target is a proper folder with mode 700, which leaves the link itself
                     // as the only thing to object to.
                     const QString target = folder + u"-target"_s;
                     QDir().mkdir(target);
                     ::chmod(QFile::encodeName(target).constData(), 0700);
                     QFile::link(target, folder);
                     return folder;
                 },
                 ChromeConnectionIssue::installation},
        Obstacle{"AnotherInstance", [](const QString &, const QString &) { return u"live"_s; },
                 ChromeConnectionIssue::anotherInstance}),
    [](const ::testing::TestParamInfo<Obstacle> &info) { return std::string(info.param.name); });

TEST_F(BridgeFixture, AGreetedHostIsReadyAndGetsStatusUntilItLeaves)
{
    auto observed = startBridge();
    // The values are set before a host connects, so the reply to the greeting has to carry stored
    // state and not just later changes.
    observed.bridge->runAndWait([b = observed.bridge.get()] {
        b->updateCaptureShortcutNow("⌃⇧S");
        b->updateChromeFallbackModeNow("never");
        // Not an accepted mode. The status below still says "never", so a bad value leaves the
        // earlier one in place.
        b->updateChromeFallbackModeNow("sometimes");
    });
    auto host = connectHost();
    // A connection counts as a peer before it has greeted; readiness is a separate step that needs
    // the hello.
    ASSERT_TRUE(eventually([&] { return observed.peers() == 1; }));
    EXPECT_EQ(observed.status().state, "Not Connected") << "not ready before the greeting";

    host->send(hello(profileA, {"focus-v1", "chrome-fallback-v1"}));
    const auto status = host->receive();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->type, "status");
    EXPECT_EQ(status->state, "ready");
    EXPECT_EQ(status->detail, "Connected to Quillmote");
    EXPECT_EQ(status->captureShortcut, "⌃⇧S");
    EXPECT_EQ(status->chromeFallbackMode, "never");
    // Nothing in this test sets this mode, so the field is left out of the message.
    EXPECT_FALSE(status->safariFallbackMode);

    auto ready = observed.status();
    EXPECT_EQ(ready.state, "Ready");
    EXPECT_TRUE(ready.chromeConnected);
    // The detail text explains what is missing, so it is absent once the state is "Ready".
    EXPECT_FALSE(ready.detail);
    ASSERT_EQ(ready.profiles.size(), 1u);
    EXPECT_EQ(ready.profiles[0], (capture::ChromeProfile{profileA, "Work", "chrome"}));

    host->close();
    // The bridge notices the closed socket in its own time, hence the polling; the state is read
    // only after the peer is gone.
    EXPECT_TRUE(eventually([&] { return observed.peers() == 0; }));
    EXPECT_EQ(observed.status().state, "Not Connected");
}

TEST_F(BridgeFixture, GreetingsThatAreRefusedOrReplaceAnOlderConnection)
{
    auto observed = startBridge();
    auto first = connectHost();
    // An empty feature list is still answered with a status, so the greeting is accepted even
    // though it does not make the bridge ready.
    first->send(hello(profileA, {}));
    ASSERT_TRUE(first->receive());
    EXPECT_EQ(observed.status().state, "Not Connected") << "a host without focus-v1 is not ready";

    // The same browser profile again: the older connection is dropped.
    auto second = connectHost();
    second->send(hello(profileA));
    ASSERT_TRUE(second->receive());
    EXPECT_TRUE(endsAfterStatuses(*first)) << "the replaced connection ends";
    EXPECT_TRUE(eventually([&] { return observed.peers() == 1; }));

    // A connection cannot change its profile.
    second->send(hello(profileB));
    // This connection greeted as profileA, so a second hello naming profileB ends it instead of
    // moving it over.
    EXPECT_TRUE(endsAfterStatuses(*second));

    // A bad profile id, an empty or overlong name, and another version.
    for (auto message : {BridgeMessage{.type = "hello", .profileID = "not-a-uuid", .profileName = "Work"},
                         BridgeMessage{.type = "hello", .profileID = profileA, .profileName = ""},
                         BridgeMessage{.type = "hello", .profileID = profileA, .profileName = std::string(61, 'x')}}) {
        // Each bad greeting needs its own connection, because a refused one is closed. It gets no
        // message first, unlike the version mismatch below.
        auto host = connectHost();
        host->send(message);
        EXPECT_FALSE(host->receive()) << message.encode();
    }
    auto old = connectHost();
    // The fields are otherwise valid, so only the version is at fault. This host is told why
    // before the connection ends.
    old->send(BridgeMessage{.version = 1, .type = "hello", .profileID = profileA, .profileName = "Work"});
    const auto refusal = old->receive();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->state, "incompatible");
    EXPECT_EQ(refusal->detail, "Update Quillmote and its browser extension together, then reconnect.");
    EXPECT_FALSE(old->receive());
    // Replaced and refused connections must all give up their places, or they would count towards
    // the peer limit.
    EXPECT_TRUE(eventually([&] { return observed.peers() == 0; }));
}

TEST_F(BridgeFixture, AtMostEightPeersAndANewOneOnceOneLeaves)
{
    auto observed = startBridge();
    std::vector<std::shared_ptr<BridgeConnection>> hosts;
    for (int i = 0; i < 8; ++i)
        hosts.push_back(connectHost());
    // All eight must be registered before the ninth connects, or it could take a free place. None
    // of them greets, so the limit applies to bare connections.
    ASSERT_TRUE(eventually([&] { return observed.peers() == 8; }));
    auto ninth = connectHost();
    EXPECT_FALSE(ninth->receive()) << "the ninth host is closed at once";
    hosts.front()->close();
    // Waiting for the place to come free matters: a replacement that connected sooner could still
    // meet a full bridge.
    ASSERT_TRUE(eventually([&] { return observed.peers() == 7; }));
    auto replacement = connectHost();
    EXPECT_TRUE(eventually([&] { return observed.peers() == 8; }));
}

TEST_F(BridgeFixture, AnotherProgramOfTheSameUserIsClosedUnheard)
{
    auto observed = startBridge();
    // Kept to show that the foreign connection changes nothing observers can see.
    const auto before = observed.status();
    QProcess python;
    // The script sends a length of 5, low byte first, and five bytes of text. The bridge may close
    // before or after that send, so an end of stream, a reset and a broken pipe all print
    // "closed". A 20 second timeout is not caught: it prints nothing to standard output and fails
    // the comparison, still within the 30 second wait.
    python.start(u"python3"_s, {u"-c"_s, QString::fromUtf8(R"(
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
s.settimeout(20)
try:
    s.sendall(b"\x05\x00\x00\x00hello")
    print("closed" if s.recv(1) == b"" else "data")
except (ConnectionResetError, BrokenPipeError):
    print("closed")
)"), socketPath()});
    ASSERT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.readAllStandardOutput().trimmed(), "closed") << python.readAllStandardError().toStdString();
    EXPECT_EQ(observed.peers(), 0u);
    EXPECT_EQ(observed.status(), before);
    EXPECT_EQ(observed.count(), 1u);
}

TEST_F(BridgeFixture, AHostThatStopsReadingDoesNotHoldUpTheOthers)
{
    auto observed = startBridge();
    // Small buffers, so that the stalled host's socket fills quickly.
    auto stalled = connectHost();
    const int small = 4096;
    ::setsockopt(stalled->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // Nothing is received on this connection after the greeting, so whatever the bridge sends it
    // piles up.
    stalled->send(hello(profileA));
    auto reader = connectHost();
    reader->send(hello(profileB));
    ASSERT_TRUE(reader->receive());
    // Both profiles must be listed before the loop starts, because the loop takes a single profile
    // to mean that the stalled host was dropped.
    ASSERT_TRUE(eventually([&] { return observed.status().profiles.size() == 2; }));

    // Every publish sends to both; the stalled host's queue runs over and it
    // is closed, while the reader gets every status.
    const std::string longShortcut(2000, 'k');
    // Each status carries over 2000 characters, so 400 rounds offer the stalled host more than
    // 800,000 bytes. The round number at the end of the shortcut ties a status to the round that
    // caused it.
    for (int i = 0; i < 400; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        observed.bridge->runAndWait([&, b = observed.bridge.get()] {
            b->updateCaptureShortcutNow(longShortcut + std::to_string(i));
        });
        // A send blocked on the stalled host would hold the executor for the
        // whole send timeout.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, bridge::BridgeWire::sendTimeout - std::chrono::seconds(1));
        // Dropping the stalled host publishes once more: skip repeats.
        std::optional<BridgeMessage> status;
        do {
            status = reader->receive();
            ASSERT_TRUE(status);
        } while (status->captureShortcut != longShortcut + std::to_string(i));
        // The loop stops as soon as the drop is seen; the check after it also allows for a drop
        // that follows the last round.
        if (observed.status().profiles.size() == 1)
            break;
    }
    EXPECT_TRUE(eventually([&] { return observed.status().profiles.size() == 1; })) << "the stalled host was dropped";
}

TEST(ValidVersion, MatchesOnlyWholeVersionTexts)
{
    struct Case
    {
        // No value stands for a version that was not given at all, which is a different case from
        // an empty text.
        std::optional<std::string> text;
        bool valid;
    };
    // Rows come in pairs around a limit: four parts pass and five fail, 32 characters pass and 33
    // fail. The trailing newline row catches a pattern whose end anchor also matches before a
    // final newline, and the last row is a digit outside ASCII.
    const Case cases[] = {
        {"1", true},          {"1.2", true},       {"10.20.30.40", true}, {std::string(32, '1'), true},
        {"1.2\n", false},     {"\n1.2", false},    {"1.2.3.4.5", false},  {std::string(33, '1'), false},
        {"", false},          {".1", false},       {"1.", false},         {"1..2", false},
        {"v1", false},        {"1.2-beta", false}, {std::nullopt, false}, {"١", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ExtensionCaptureBridge::validVersion(c.text).has_value(), c.valid) << c.text.value_or("(none)");
}

} // namespace
