/*
 * Carries one JSON request and one reply between a program and a helper process it starts. On the
 * client side, exchange() spawns the helper, sends a frame, reads the answer under a deadline,
 * closes its end and reaps the child; request() does this on a separate thread for coroutines.
 * ServiceEndpoint is the helper's side of the same socket. Both sides share the framing and
 * parsing functions, so they agree on the format. The helper's waitUntilClosed() discards what it
 * reads, so it belongs after receive().
 */
#include "platform/ServiceConnection.h"

#include "platform/CodeIdentity.h"
#include "platform/FileDescriptor.h"

#include <QFile>
#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <thread>

extern char **environ;

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Puts the body's length before it, low byte first: the two-byte body {} goes out as 02 00 00 00
// and then the body, six bytes in all.
std::string frame(const nlohmann::json &message)
{
    const std::string body = message.dump();
    const auto length = static_cast<std::uint32_t>(body.size());
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
    return bytes + body;
}

bool sendAll(int fd, const std::string &bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished
        // peer into an error return instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

int remainingMilliseconds(Clock::time_point deadline)
{
    // Rounds up, so 0.4 ms left waits 1 ms rather than polling with zero and reporting a timeout
    // early. The cap keeps a long wait within poll's int.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// `closed` also covers socket errors and an end of input in the middle of a frame; `malformed`
// covers an oversized length and bytes beyond the frame.
enum class ReadResult { complete, closed, malformed, timedOut };

// Reads one frame into `body`, waiting until `deadline` (none: forever).
ReadResult readFrame(int fd, std::optional<Clock::time_point> deadline, std::string &body)
{
    std::string buffer;
    std::array<char, 16384> chunk{};
    std::optional<std::size_t> expected;
    for (;;) {
        // Runs once, as soon as the header is in. A length of 5 makes `expected` 9, header
        // included; one over the limit is refused before the body is gathered.
        if (buffer.size() >= 4 && !expected) {
            std::uint32_t length = 0;
            for (int i = 0; i < 4; ++i)
                length |= std::uint32_t(static_cast<unsigned char>(buffer[static_cast<std::size_t>(i)])) << (8 * i);
            if (length > serviceMessageLimit)
                return ReadResult::malformed;
            expected = 4 + std::size_t(length);
        }
        if (expected && buffer.size() >= *expected) {
            // Each direction carries a single message, so surplus bytes already read break the
            // protocol.
            if (buffer.size() > *expected)
                return ReadResult::malformed;
            body = buffer.substr(4);
            return ReadResult::complete;
        }
        // The remaining time is worked out afresh on each turn, so a peer that trickles bytes
        // cannot stretch the deadline. Without a deadline, recv itself blocks.
        if (deadline) {
            pollfd ready{fd, POLLIN, 0};
            const int polled = ::poll(&ready, 1, remainingMilliseconds(*deadline));
            if (polled < 0 && errno == EINTR)
                continue;
            if (polled < 0)
                return ReadResult::closed;
            if (polled == 0)
                return ReadResult::timedOut;
        }
        const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return ReadResult::closed;
        buffer.append(chunk.data(), static_cast<std::size_t>(n));
    }
}

std::optional<nlohmann::json> parseObject(const std::string &body)
{
    // The last argument turns off exceptions: bad JSON comes back as a discarded value.
    auto value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

// Waits for the child until `deadline`, then kills it; always reaps it.
void reap(pid_t pid, Clock::time_point deadline)
{
    // A pidfd becomes readable when the process exits, which lets poll wait for the child with a
    // time limit.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        const FileDescriptor owned(pidfd);
        pollfd exited{pidfd, POLLIN, 0};
        int polled;
        do
            polled = ::poll(&exited, 1, remainingMilliseconds(deadline));
        while (polled < 0 && errno == EINTR);
        if (polled <= 0)
            ::kill(pid, SIGKILL);
    } else {
        // Without pidfd: poll the child's state.
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            // Either the child was collected just now or there is none to wait for, so the final
            // waitpid is skipped.
            if (done == pid || (done < 0 && errno != EINTR))
                return;
            if (Clock::now() >= deadline) {
                ::kill(pid, SIGKILL);
                // Leaves only the loop; the blocking waitpid below then collects the killed child.
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Ties the destroy call to the scope, so each return in exchange() releases the actions. Copying
// is disabled because two copies would destroy the same contents.
struct SpawnActions
{
    posix_spawn_file_actions_t actions{};
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions &) = delete;
    SpawnActions &operator=(const SpawnActions &) = delete;
};

} // namespace

ServiceConnection::Outcome ServiceConnection::exchange(const QString &executable, const nlohmann::json &request,
                                                       std::chrono::milliseconds timeout)
{
    const QByteArray path = QFile::encodeName(executable);
    // A relative path would be looked up from the working directory.
    if (!executable.startsWith(QLatin1Char('/')))
        return {std::nullopt, Failure::couldNotStart};

    int pair[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile; a stray copy of an
    // end would hide its closing from the peer.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return {std::nullopt, Failure::couldNotStart};
    FileDescriptor own(pair[0]);
    FileDescriptor theirs(pair[1]);

    // The child gets the socket as standard input, /dev/null as standard
    // output, keeps standard error, and nothing else.
    SpawnActions spawn;
    // The actions run in the child in this order. The copy on descriptor 0 does not inherit
    // close-on-exec and survives the exec; the original is closed with everything from 3 up by the
    // last action, so that one must follow the dup2.
    posix_spawn_file_actions_adddup2(&spawn.actions, theirs.get(), STDIN_FILENO);
    posix_spawn_file_actions_addopen(&spawn.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&spawn.actions, STDERR_FILENO + 1);
    char *const arguments[] = {const_cast<char *>(path.constData()), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, path.constData(), &spawn.actions, nullptr, arguments, environ) != 0)
        return {std::nullopt, Failure::couldNotStart};
    // While this process kept the helper's end open, a helper that died would never show up as end
    // of input on ours.
    theirs = FileDescriptor();

    const auto deadline = Clock::now() + timeout;
    // Stands as it is when sending fails. With a reply set, `failure` carries no meaning, so look
    // at `reply` first.
    Outcome outcome{std::nullopt, Failure::interrupted};
    if (sendAll(own.get(), frame(request))) {
        std::string body;
        switch (readFrame(own.get(), deadline, body)) {
        case ReadResult::complete:
            if (auto reply = parseObject(body))
                outcome.reply = std::move(reply);
            else
                outcome.failure = Failure::unavailable;
            break;
        case ReadResult::closed:
            outcome.failure = Failure::interrupted;
            break;
        case ReadResult::malformed:
            outcome.failure = Failure::unavailable;
            break;
        // Killed at once, because reap() would otherwise give the helper at least another second.
        case ReadResult::timedOut:
            outcome.failure = Failure::timedOut;
            ::kill(pid, SIGKILL);
            break;
        }
    }
    // Closing our end tells the helper to exit; one that does not by the
    // deadline is killed.
    own = FileDescriptor();
    // Leaves the helper the rest of the timeout, but no less than a second: with a 10 s timeout, a
    // reply after 9.9 s still allows 1 s to exit, and one after 2 s allows 8 s.
    reap(pid, std::max(deadline, Clock::now() + std::chrono::seconds(1)));
    return outcome;
}

QCoro::Task<ServiceConnection::Outcome> ServiceConnection::request(QString executable, nlohmann::json request,
                                                                   std::chrono::milliseconds timeout)
{
    // Shared with the detached thread, which can then finish the promise even if this coroutine is
    // destroyed while it waits.
    auto promise = std::make_shared<QPromise<Outcome>>();
    QFuture<Outcome> future = promise->future();
    promise->start();
    std::thread([promise, executable = std::move(executable), request = std::move(request), timeout] {
        promise->addResult(exchange(executable, request, timeout));
        promise->finish();
    }).detach();
    co_return co_await future;
}

bool ServiceEndpoint::callerIs(const std::string &requirementText, const Bundle &bundle) const
{
    return CodeIdentity::verifyPeer(m_fd, requirementText, bundle, ::getuid());
}

std::optional<nlohmann::json> ServiceEndpoint::receive() const
{
    // No deadline: the helper waits until a request arrives or the client closes its end.
    std::string body;
    if (readFrame(m_fd, std::nullopt, body) != ReadResult::complete)
        return std::nullopt;
    return parseObject(body);
}

bool ServiceEndpoint::reply(const nlohmann::json &reply) const
{
    const std::string bytes = frame(reply);
    // The 4 header bytes do not count: a body of 65536 bytes goes out, one of 65537 is refused
    // before anything is sent, just as the reading side would refuse it.
    return bytes.size() - 4 <= serviceMessageLimit && sendAll(m_fd, bytes);
}

void ServiceEndpoint::waitUntilClosed() const
{
    std::array<char, 4096> chunk{};
    for (;;) {
        const ssize_t n = ::recv(m_fd, chunk.data(), chunk.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is the client's close; an error ends the wait as well.
        if (n <= 0)
            return;
    }
}

} // namespace platform
