// The instance lock and the activation socket, with real sockets and processes:
// the executable's side (shell::instance) against the running Quillmote's server.
#include "app/shell/ui/SingleInstance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using shell::instance::Lock;

// The lock and socket functions take std::string paths, so the name is converted to the encoding
// that the file system uses.
std::string local(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// Runs the event loop until the future is ready.
template <typename T>
T serve(std::future<T> &future)
{
    // The server lives in this thread and can answer only while events are processed. Blocking on
    // the future instead would leave the client waiting for a reply that cannot come. The loop has
    // no limit of its own, so the work behind the future has to end by itself.
    while (future.wait_for(0ms) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // get() also rethrows an exception from the worker and leaves the future empty, so each future
    // can be served once.
    return future.get();
}

// Sends raw bytes and reads until the server closes; what came back.
QByteArray exchangeRaw(const QString &path, const QByteArray &bytes)
{
    // Talks to the socket directly because the regular client builds well-formed requests only,
    // and the tests need malformed ones too.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed so that the copied path ends in a null byte; the size of the QByteArray doesn't
    // include one.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        ::close(fd);
        // A text rather than an empty reply, because the tests take an empty reply as a refusal by
        // the server.
        return "connect failed";
    }
    ::send(fd, bytes.constData(), std::size_t(bytes.size()), MSG_NOSIGNAL);
    QByteArray reply;
    char buffer[256];
    while (true) {
        const ssize_t count = ::recv(fd, buffer, sizeof(buffer), 0);
        // Zero means that the server closed the connection, a negative count is an error. Both end
        // the reading, and what arrived before is still returned.
        if (count <= 0)
            break;
        reply.append(buffer, count);
    }
    ::close(fd);
    return reply;
}

TEST(InstanceLock, OneHolderAtATimeAndFreedWhenTheHolderEnds)
{
    QTemporaryDir dir;
    // The folder doesn't exist yet; acquire() has to create it, and its mode is checked below.
    const QString folder = dir.filePath(QStringLiteral("Quillmote"));
    {
        // Held until the end of this block, whose closing brace frees the lock for the next
        // acquire().
        Lock first = Lock::acquire(local(folder));
        EXPECT_EQ(first.state(), Lock::State::primary);
        // A second attempt is refused even within the same process, so the lock belongs to the
        // open file and not to the process.
        EXPECT_EQ(Lock::acquire(local(folder)).state(), Lock::State::secondary);

        // Another process sees the same.
        const QByteArray command = "flock -n " + QFile::encodeName(folder) + "/instance.lock true";
        // With -n flock(1) fails at once instead of waiting, which makes the exit status non-zero
        // while the lock is held.
        EXPECT_NE(std::system(command.constData()), 0);
    }
    EXPECT_EQ(Lock::acquire(local(folder)).state(), Lock::State::primary);

    struct stat info{};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A process killed while holding it leaves it free.
    QProcess holder;
    holder.start(QStringLiteral("flock"), {QStringLiteral("-x"), QStringLiteral("-o"), folder + QStringLiteral("/instance.lock"),
                                           QStringLiteral("sleep"), QStringLiteral("60")});
    ASSERT_TRUE(holder.waitForStarted());
    // waitForStarted() says only that the process runs, not that it has the lock already. Each
    // probe that wins the lock drops it again before the sleep, which leaves flock(1) room to take
    // it. 500 rounds of 10 ms give it about five seconds.
    for (int i = 0; i < 500 && Lock::acquire(local(folder)).state() == Lock::State::primary; ++i)
        ::usleep(10000);
    EXPECT_EQ(Lock::acquire(local(folder)).state(), Lock::State::secondary);
    // With -o only flock(1) itself holds the lock, not the sleep it runs.
    ::kill(pid_t(holder.processId()), SIGKILL);
    holder.waitForFinished();
    // The kernel frees the lock as the killed process goes away; the loop allows for a delay,
    // again of about five seconds.
    for (int i = 0; i < 500 && Lock::acquire(local(folder)).state() != Lock::State::primary; ++i)
        ::usleep(10000);
    EXPECT_EQ(Lock::acquire(local(folder)).state(), Lock::State::primary);
}

TEST(InstanceLock, MakesTheMissingCacheFolderOfANewAccount)
{
    QTemporaryDir dir;
    // Neither home nor .cache exists, so acquire() has to make every level down to the lock's own
    // folder.
    const QString caches = dir.filePath(QStringLiteral("home/.cache"));
    const Lock lock = Lock::acquire(local(caches + QStringLiteral("/Quillmote")));
    EXPECT_EQ(lock.state(), Lock::State::primary) << lock.problem();
    struct stat info{};
    ASSERT_EQ(::stat(QFile::encodeName(caches).constData(), &info), 0);
    // The cache folder made on the way is private too, not just the folder inside it.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(InstanceLock, RefusesAFolderThatIsALink)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("elsewhere"));
    // The target is a real, writable folder, so the link is the one thing left to refuse.
    ASSERT_TRUE(QDir().mkpath(target));
    const QString link = dir.filePath(QStringLiteral("Quillmote"));
    ASSERT_TRUE(QFile::link(target, link));
    const Lock lock = Lock::acquire(local(link));
    EXPECT_EQ(lock.state(), Lock::State::unavailable);
    EXPECT_FALSE(lock.problem().empty());
    // The refusal has to come before the lock file is created, or it would appear in the folder
    // behind the link.
    EXPECT_FALSE(QFile::exists(target + QStringLiteral("/instance.lock")));
}

// The executable's whole decision: hand over to a holder that answers, take
// the lock when the holder ends without answering.
TEST(HandOver, ToTheHolderOrInItsPlace)
{
    QTemporaryDir dir;
    const std::string folder = local(dir.filePath(QStringLiteral("Quillmote")));
    {
        // Stays primary for the whole block, so the start simulated below can only be secondary.
        const Lock holder = Lock::acquire(folder);
        ASSERT_EQ(holder.state(), Lock::State::primary);
        shell::InstanceServer server;
        // The name matters: handOverToRunningInstance() gets only the folder and has to find the
        // socket in it.
        ASSERT_TRUE(server.listen(QFile::decodeName(QByteArray::fromStdString(folder + "/instance.sock"))));
        QSignalSpy requests(&server, &shell::InstanceServer::activationRequested);
        // The environment belongs to the whole process, so it is set before the worker starts and
        // cleared only after the worker has finished.
        qputenv("XDG_ACTIVATION_TOKEN", "handed-over");
        // The hand-over blocks until it is answered, so it runs in a worker while serve() lets the
        // server answer from this thread.
        auto status = std::async(std::launch::async, [&folder] {
            Lock lock = Lock::acquire(folder);
            return std::pair(shell::instance::handOverToRunningInstance(lock, folder), lock.state());
        });
        const auto [exit, state] = serve(status);
        qunsetenv("XDG_ACTIVATION_TOKEN");
        // A value is the exit status for the start that handed over; std::nullopt, as further
        // down, means that it should go on.
        EXPECT_EQ(exit, 0);
        EXPECT_EQ(state, Lock::State::secondary);
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests.at(0).at(0).toString(), QStringLiteral("handed-over"));
    }

    // A holder that serves no socket and then ends: this start goes on, holding the lock.
    QProcess holder;
    holder.start(QStringLiteral("flock"), {QStringLiteral("-x"), QStringLiteral("-o"),
                                           QString::fromStdString(folder + "/instance.lock"), QStringLiteral("sleep"),
                                           QStringLiteral("60")});
    ASSERT_TRUE(holder.waitForStarted());
    // Waits until flock(1) really has the lock, as a started process may not have taken it yet.
    for (int i = 0; i < 500 && Lock::acquire(folder).state() == Lock::State::primary; ++i)
        ::usleep(10000);
    Lock lock = Lock::acquire(folder);
    ASSERT_EQ(lock.state(), Lock::State::secondary);
    // The holder ends about 300 ms later, normally while the call below is still waiting for an
    // answer.
    auto ending = std::async(std::launch::async, [&holder] {
        ::usleep(300000);
        ::kill(pid_t(holder.processId()), SIGKILL);
    });
    EXPECT_EQ(shell::instance::handOverToRunningInstance(lock, folder), std::nullopt);
    // The hand-over works on the caller's Lock, so the same object that was secondary now holds
    // the lock.
    EXPECT_EQ(lock.state(), Lock::State::primary);
    // Joins the worker before the QProcess is used again here, so the two threads never use it at
    // the same time.
    ending.get();
    holder.waitForFinished();
}

TEST(ActivationRequest, LineAndParsing)
{
    EXPECT_EQ(shell::instance::activationRequest("id_TIME42"), "{\"activate\":true,\"token\":\"id_TIME42\"}\n");
    // Whatever the environment held, the line is valid JSON that the server takes.
    const std::string odd = shell::instance::activationRequest("a\"b\\c\n\xff");
    // The parser takes the line without its end, so the last character is cut off. Quote,
    // backslash and newline come back unchanged, while the byte 0xFF, which is not valid UTF-8,
    // comes back as U+FFFD.
    EXPECT_EQ(shell::parseActivationRequest(QByteArray::fromStdString(odd.substr(0, odd.size() - 1))),
              QStringLiteral("a\"b\\c\n\uFFFD"));
    EXPECT_EQ(shell::parseActivationRequest("{\"activate\":true,\"token\":\"x\"}"), QStringLiteral("x"));
    // The order of the keys doesn't matter, and an empty token is still a valid request: the
    // result is an empty string, not std::nullopt.
    EXPECT_EQ(shell::parseActivationRequest("{\"token\":\"\",\"activate\":true}"), QString());
    // Both keys must be there with the right types, activate must be true, and a further key is
    // refused. The last entry lacks its closing brace.
    for (const char *bad : {"", "[]", "{\"activate\":false,\"token\":\"x\"}", "{\"activate\":true}",
                            "{\"activate\":true,\"token\":1}", "{\"activate\":1,\"token\":\"x\"}",
                            "{\"activate\":true,\"token\":\"x\",\"more\":1}", "{\"activate\":true,\"token\":\"x\""})
        EXPECT_EQ(shell::parseActivationRequest(bad), std::nullopt) << bad;
}

TEST(ActivationRequest, TokenFromTheEnvironment)
{
    qputenv("XDG_ACTIVATION_TOKEN", "wayland-token");
    qputenv("DESKTOP_STARTUP_ID", "x11-id_TIME7");
    // With both variables set, XDG_ACTIVATION_TOKEN wins; DESKTOP_STARTUP_ID is used only once the
    // first is gone.
    EXPECT_EQ(shell::instance::tokenFromEnvironment(), "wayland-token");
    qunsetenv("XDG_ACTIVATION_TOKEN");
    EXPECT_EQ(shell::instance::tokenFromEnvironment(), "x11-id_TIME7");
    qunsetenv("DESKTOP_STARTUP_ID");
    EXPECT_EQ(shell::instance::tokenFromEnvironment(), "");
}

class InstanceSocket : public ::testing::Test
{
protected:
    // The body runs after all members are built, so path and server are ready. EXPECT is used
    // because GoogleTest's fatal assertions cannot be used in a constructor.
    InstanceSocket() { EXPECT_TRUE(server.listen(path)); }

    QTemporaryDir dir;
    // Built from dir and needed by listen(), so it has to stay declared after dir.
    QString path = dir.filePath(QStringLiteral("instance.sock"));
    shell::InstanceServer server;
    QSignalSpy requests{&server, &shell::InstanceServer::activationRequested};
};

TEST_F(InstanceSocket, ALaterStartIsAnsweredAndTheTokenHandedOver)
{
    // The client blocks for up to five seconds, so it runs in a worker while this thread serves
    // it.
    auto sent = std::async(std::launch::async, [this] { return shell::instance::sendActivation(local(path), "id_TIME99", 5s); });
    EXPECT_TRUE(serve(sent));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.at(0).at(0).toString(), QStringLiteral("id_TIME99"));

    // A stale socket of an earlier holder is replaced.
    shell::InstanceServer second;
    // The first server still exists and its socket file is still there, so listen() has to take
    // over a path that is in use.
    ASSERT_TRUE(second.listen(path));
    QSignalSpy secondRequests(&second, &shell::InstanceServer::activationRequested);
    // An empty token must still raise the signal: a start without a token is an activation too.
    auto again = std::async(std::launch::async, [this] { return shell::instance::sendActivation(local(path), "", 5s); });
    EXPECT_TRUE(serve(again));
    EXPECT_EQ(secondRequests.size(), 1);
}

TEST_F(InstanceSocket, RefusesWhatIsNotOneSmallRequest)
{
    // The third case is 26 + 5000 + 3 = 5029 bytes and so over the limit. The last fills 4096
    // bytes without a line end, which must be refused rather than waited on for more.
    const std::vector<std::pair<const char *, QByteArray>> cases{
        {"garbage", "hello\n"},
        {"wrong object", "{\"activate\":false,\"token\":\"\"}\n"},
        {"too long", QByteArray("{\"activate\":true,\"token\":\"") + QByteArray(5000, 'a') + "\"}\n"},
        {"no line end within 4 KiB", QByteArray(4096, '{')},
    };
    for (const auto &[name, bytes] : cases) {
        // The init capture gives the worker its own copy of the bytes.
        auto reply = std::async(std::launch::async, [this, bytes = bytes] { return exchangeRaw(path, bytes); });
        // A refusal is a connection closed without a single byte in reply, not an error message.
        EXPECT_EQ(serve(reply), QByteArray()) << name;
    }
    EXPECT_EQ(requests.size(), 0);

    // Exactly 4 KiB with its line end is still one request.
    const QByteArray prefix = "{\"activate\":true,\"token\":\"";
    // The prefix has 26 bytes and the ending 3, so 4096 - 26 - 3 = 4067 letters bring the line to
    // exactly 4096 bytes.
    const QByteArray largest = prefix + QByteArray(4096 - prefix.size() - 3, 'b') + "\"}\n";
    ASSERT_EQ(largest.size(), 4096);
    auto reply = std::async(std::launch::async, [this, largest] { return exchangeRaw(path, largest); });
    EXPECT_EQ(serve(reply), QByteArray("{\"activated\":true}\n"));
    EXPECT_EQ(requests.size(), 1);
}

TEST_F(InstanceSocket, RefusesAnotherUser)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    // The other user must reach the socket to be refused by the server.
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    ::chmod(QFile::encodeName(path).constData(), 0777);
    // Exits with 0 if the server sends anything and with 1 if it closes without a reply, since
    // recv() then returns an empty, false value.
    const QString client = QStringLiteral(
        "import socket,sys\n"
        "s=socket.socket(socket.AF_UNIX)\n"
        "s.connect(sys.argv[1])\n"
        "s.sendall(b'{\"activate\":true,\"token\":\"stranger\"}\\n')\n"
        "sys.exit(0 if s.recv(100) else 1)\n");
    // The QProcess is created, waited for and destroyed in the worker, which leaves this thread
    // free to run the server.
    auto status = std::async(std::launch::async, [this, client] {
        QProcess process;
        process.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                  QStringLiteral("--clear-groups"), QStringLiteral("/usr/bin/python3"),
                                                  QStringLiteral("-c"), client, path});
        process.waitForFinished(20000);
        // A crashed client gives -1, which cannot be mistaken for the 1 of a refusal.
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    });
    EXPECT_EQ(serve(status), 1);
    EXPECT_EQ(requests.size(), 0);
}

} // namespace
