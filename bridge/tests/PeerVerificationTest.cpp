/*
 * Starts real processes and checks which of them wire::verifyPeer accepts as a program of a given
 * bundle. The fixture first builds the bundle and a listening socket, then connectPeer spawns an
 * executable and accepts its connection, and verify asks about that connection. Each refusal comes
 * from changing the executable, the user, the configuration or the identifier. The helper process
 * stays until its connection closes, so it is still running while it is checked.
 */
#include "bridge/BridgeConfiguration.h"
#include "bridge/BridgeWire.h"

#include "platform/Bundle.h"
#include "platform/CodeIdentity.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

// POSIX leaves this declaration to the program; posix_spawn gets it so that the peer inherits the
// test's environment.
extern char **environ;

namespace {

using bridge::BridgeConfiguration;
namespace wire = bridge::BridgeWire;

// The part of appGroup before the first dot is the team identifier, here the ten characters
// QMTDEVTEAM. Tests copy this value and change single fields.
const BridgeConfiguration kConfiguration{.hostName = "com.quillmote.capture",
                                         .extensionID = "kpgmlaihcbhdnoepfaahcgmkhmgjfbld",
                                         .appGroup = "QMTDEVTEAM.com.quillmote"};

// A bundle in a temporary folder whose executables are copies of the peer
// helper, and a listening socket beside it.
class PeerVerification : public testing::Test
{
protected:
    void SetUp() override
    {
        const QString contents = m_directory.filePath(QStringLiteral("Quillmote.app/Contents"));
        ASSERT_TRUE(QDir().mkpath(contents + QStringLiteral("/MacOS")));
        QFile info(contents + QStringLiteral("/Info.json"));
        ASSERT_TRUE(info.open(QIODevice::WriteOnly));
        info.write(R"({"CFBundleIdentifier":"com.quillmote.ui-preview","CFBundleExecutable":"Quillmote"})");
        // Closing writes out the buffered JSON, which has to be on disk before Bundle::at looks at
        // the folder.
        info.close();
        m_bundle = platform::Bundle::at(m_directory.filePath(QStringLiteral("Quillmote.app")));
        ASSERT_TRUE(m_bundle);
        addExecutable(QStringLiteral("Quillmote"));

        // The name is one letter because a Unix socket path must fit in the small sun_path array;
        // the helper exits with 2 when it does not.
        m_socketPath = m_directory.filePath(QStringLiteral("s")).toStdString();
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto address = wire::address(m_socketPath);
        ASSERT_EQ(::bind(m_listener, address.get(), address.length), 0);
        ASSERT_EQ(::listen(m_listener, 8), 0);
    }

    void TearDown() override
    {
        // The accepted connections stay open until the destructor, which runs after TearDown, so
        // the peers are still blocked in read. Without the signal waitpid would not return, and
        // without waitpid the ended children would remain as zombies.
        for (const pid_t pid : m_children) {
            int status = 0;
            ::kill(pid, SIGTERM);
            ::waitpid(pid, &status, 0);
        }
        if (m_listener >= 0)
            ::close(m_listener);
    }

    void addExecutable(const QString &name)
    {
        const QString path = m_bundle->executablePath(name);
        // QFile::copy does not overwrite, so a name can be added once per test.
        ASSERT_TRUE(QFile::copy(QStringLiteral(QUILLMOTE_PEER_HELPER), path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Starts `executable` as a peer and returns the accepted connection to it.
    int connectPeer(const QString &executable)
    {
        const QByteArray program = QFile::encodeName(executable);
        char *argv[] = {const_cast<char *>(program.constData()), const_cast<char *>(m_socketPath.c_str()), nullptr};
        pid_t pid = 0;
        if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0)
            return -1;
        // Recorded before the wait, so that TearDown also ends a peer that never connects.
        m_children.push_back(pid);
        // The 20-second limit turns a peer that fails to connect into -1, where accept4 alone
        // would block.
        pollfd ready{m_listener, POLLIN, 0};
        if (::poll(&ready, 1, 20'000) != 1)
            return -1;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        // The fixture owns the descriptor and closes it; tests must not.
        m_accepted.push_back(fd);
        return fd;
    }

    bool verify(int fd, const std::string &identifier, const BridgeConfiguration &configuration = kConfiguration,
                uid_t uid = ::getuid())
    {
        return wire::verifyPeer(fd, configuration, identifier, *m_bundle, uid);
    }

    ~PeerVerification() override
    {
        for (const int fd : m_accepted)
            ::close(fd);
    }

    testsupport::TemporaryDirectory m_directory;
    std::optional<platform::Bundle> m_bundle;
    std::string m_socketPath;
    int m_listener = -1;
    std::vector<pid_t> m_children;
    std::vector<int> m_accepted;
};

TEST_F(PeerVerification, TheBundleExecutablePasses)
{
    const int fd = connectPeer(m_bundle->executablePath(QStringLiteral("Quillmote")));
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(verify(fd, wire::applicationIdentifier));
    // Development mode is checked the same way.
    BridgeConfiguration development = kConfiguration;
    // The .dev host name and the development directory belong together; ConfigurationRefusals sets
    // the directory alone and is refused.
    development.hostName = "com.quillmote.capture.dev";
    development.developmentDirectory = "/tmp/quillmote-dev";
    EXPECT_TRUE(verify(fd, wire::applicationIdentifier, development));
}

TEST_F(PeerVerification, AnotherExecutableOfTheSameUserFails)
{
    // This is the very file the bundle's executable was copied from, run by the same user, so its
    // place outside the bundle is what sets it apart.
    const int fd = connectPeer(QStringLiteral(QUILLMOTE_PEER_HELPER));
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(verify(fd, wire::applicationIdentifier));
}

TEST_F(PeerVerification, AnotherUserFails)
{
    const int fd = connectPeer(m_bundle->executablePath(QStringLiteral("Quillmote")));
    ASSERT_GE(fd, 0);
    // Raising the expected uid by one gives a mismatch without needing a second account.
    EXPECT_FALSE(verify(fd, wire::applicationIdentifier, kConfiguration, ::getuid() + 1));
}

TEST_F(PeerVerification, ConfigurationRefusals)
{
    const int fd = connectPeer(m_bundle->executablePath(QStringLiteral("Quillmote")));
    ASSERT_GE(fd, 0);
    BridgeConfiguration notDev = kConfiguration;
    notDev.developmentDirectory = "/tmp/quillmote-dev";
    EXPECT_FALSE(verify(fd, wire::applicationIdentifier, notDev)) << "development without .dev";
    // A lower-case letter, a first part of three characters, one of nine, and an empty group: none
    // yields a team identifier. Ten capitals do, even with no dot after them, as the last check
    // shows.
    for (const char *group : {"QMTdEVTEAM.com.quillmote", "QMT.EVTEAM.com", "QMTDEVTEA", ""}) {
        BridgeConfiguration badTeam = kConfiguration;
        badTeam.appGroup = group;
        EXPECT_FALSE(verify(fd, wire::applicationIdentifier, badTeam)) << group;
        EXPECT_FALSE(wire::teamIdentifier(badTeam)) << group;
    }
    EXPECT_EQ(wire::teamIdentifier(kConfiguration), "QMTDEVTEAM");
    EXPECT_EQ(wire::teamIdentifier(BridgeConfiguration{.appGroup = "QMTDEVTEAM"}), "QMTDEVTEAM");
}

TEST_F(PeerVerification, ApplicationClassifiesSafariThenHost)
{
    addExecutable(QStringLiteral("QuillmoteNativeHost"));
    const int host = connectPeer(m_bundle->executablePath(QStringLiteral("QuillmoteNativeHost")));
    ASSERT_GE(host, 0);
    // The same connection is asked about three times, and just the native host's identifier may
    // match, although the application's executable lies in the same bundle.
    EXPECT_FALSE(verify(host, wire::safariExtensionIdentifier));
    EXPECT_TRUE(verify(host, wire::nativeHostIdentifier));
    EXPECT_FALSE(verify(host, wire::applicationIdentifier));
}

TEST_F(PeerVerification, ManyIdentifiersStillVerify)
{
    const int fd = connectPeer(m_bundle->executablePath(QStringLiteral("Quillmote")));
    ASSERT_GE(fd, 0);
    // Nine different identifiers put pressure on the requirement cache: it must stay within its
    // capacity, and a correct identifier must still verify afterwards.
    for (int i = 0; i < 9; ++i)
        EXPECT_FALSE(verify(fd, "com.example.identifier" + std::to_string(i)));
    EXPECT_LE(wire::requirements().size(), platform::RequirementCache::capacity);
    EXPECT_TRUE(verify(fd, wire::applicationIdentifier));
}

} // namespace
