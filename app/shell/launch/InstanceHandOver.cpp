/*
 * Settles which process of a user goes on and which one hands its start over. An flock on a file
 * in a private folder picks the first process; a later one connects to the Unix socket in the same
 * folder, writes one JSON line and waits for one JSON line back. The caller acquires the lock
 * first, then passes it with the same folder to the hand-over, which alternates between asking and
 * locking again until one succeeds or time runs out.
 */
#include "app/shell/launch/InstanceHandOver.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace shell::instance {
namespace {

using Clock = std::chrono::steady_clock;

std::string absoluteVariable(const char *name)
{
    // A variable set to "" is dropped like a relative path, because its first character is the
    // terminator and not a slash.
    const char *value = std::getenv(name);
    if (!value || value[0] != '/')
        return {};
    return value;
}

std::string homeDirectory()
{
    if (std::string home = absoluteVariable("HOME"); !home.empty())
        return home;
    if (const passwd *entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/";
}

std::string errnoText(int error)
{
    return std::strerror(error);
}

// Closes a descriptor when it goes out of scope.
struct Descriptor
{
    int fd;
    // A negative descriptor, as a failed socket() returns, is held without being closed.
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The folders above `directory` that are missing: a new account may have no
// ~/.cache yet. Made private, as the XDG base folders are; a failure shows at
// the folder itself.
void makeParents(const std::string &directory)
{
    // The search starts at 1 to skip the root slash and stops before the last name:
    // "/home/a/.cache/Quillmote" tries /home, /home/a and /home/a/.cache. Folders that exist
    // merely fail with EEXIST.
    for (std::size_t slash = directory.find('/', 1); slash != std::string::npos; slash = directory.find('/', slash + 1))
        ::mkdir(directory.substr(0, slash).c_str(), 0700);
}

} // namespace

std::string directory()
{
    if (std::string runtime = absoluteVariable("XDG_RUNTIME_DIR"); !runtime.empty())
        return runtime + "/Quillmote";
    std::string caches = absoluteVariable("XDG_CACHE_HOME");
    if (caches.empty())
        caches = homeDirectory() + "/.cache";
    return caches + "/Quillmote";
}

Lock Lock::acquire(const std::string &directory)
{
    makeParents(directory);
    // EEXIST is the usual case after the first start; whatever stands at that path is examined
    // next.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        return {State::unavailable, -1, "The folder " + directory + " cannot be created (" + errnoText(errno) + ")."};
    struct stat info{};
    // lstat describes a symbolic link itself, so a link to a folder fails S_ISDIR instead of being
    // followed.
    if (::lstat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return {State::unavailable, -1, "The folder " + directory + " is not a folder of this user."};
    // The mask 077 picks the group and other bits: 0755 leaves 055 and is tightened, 0700 leaves 0
    // and needs no chmod.
    if ((info.st_mode & 077) != 0 && ::chmod(directory.c_str(), 0700) != 0)
        return {State::unavailable, -1,
                "The folder " + directory + " cannot be made private (" + errnoText(errno) + ")."};

    const std::string path = directory + "/instance.lock";
    // Without O_CLOEXEC a program started by execv would inherit this descriptor and its flock,
    // and would then find the file locked when it opens it anew.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return {State::unavailable, -1, "The file " + path + " cannot be opened (" + errnoText(errno) + ")."};
    int result;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result == 0)
        return {State::primary, fd, {}};
    // Kept before close(), which may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
        return {State::secondary, -1, {}};
    return {State::unavailable, -1, "The file " + path + " cannot be locked (" + errnoText(error) + ")."};
}

// Taking the descriptor out of `other` keeps its destructor from closing it, which would drop the
// flock. The state is only copied, so the moved-from object still reports the old one.
Lock::Lock(Lock &&other) noexcept
    : m_state(other.m_state)
    , m_fd(std::exchange(other.m_fd, -1))
    , m_problem(std::move(other.m_problem))
{
}

Lock &Lock::operator=(Lock &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_state = other.m_state;
        m_fd = std::exchange(other.m_fd, -1);
        m_problem = std::move(other.m_problem);
    }
    return *this;
}

Lock::~Lock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string activationRequest(std::string_view token)
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["activate"] = true;
    object["token"] = std::string(token);
    // With the default handler dump() would throw on a token that is not valid UTF-8.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
}

std::string tokenFromEnvironment()
{
    // A variable that is set but empty is passed over, so the second name still gets its turn.
    for (const char *name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
        if (const char *value = std::getenv(name); value && *value)
            return value;
    return {};
}

bool sendActivation(const std::string &socketPath, std::string_view token, std::chrono::milliseconds timeout)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that exactly fills sun_path is refused too, which leaves at least one zero byte from
    // the initialised address as its terminator.
    if (socketPath.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    const Descriptor socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (socket.fd < 0)
        return false;
    if (::connect(socket.fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0)
        return false;

    const std::string request = activationRequest(token);
    std::size_t sent = 0;
    while (sent < request.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of SIGPIPE; a partial
        // write continues at `sent`.
        const ssize_t written = ::send(socket.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        sent += std::size_t(written);
    }

    // One deadline spans all reads, so a reply that trickles in does not restart the timeout.
    const auto deadline = Clock::now() + timeout;
    std::string reply;
    char buffer[512];
    while (reply.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd descriptor{socket.fd, POLLIN, 0};
        const int ready = ::poll(&descriptor, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t count = ::recv(socket.fd, buffer, sizeof(buffer), 0);
        if (count < 0 && errno == EINTR)
            continue;
        // A count of 0 means the peer closed before finishing its line.
        if (count <= 0 || reply.size() + std::size_t(count) > maximumRequest)
            return false;
        reply.append(buffer, std::size_t(count));
    }
    // Parsing without exceptions yields a discarded value for malformed text, which then fails the
    // object test.
    const auto object = nlohmann::json::parse(reply.substr(0, reply.find('\n')), nullptr, false);
    if (!object.is_object())
        return false;
    const auto activated = object.find("activated");
    // The type is tested first because get<bool>() throws on anything but a boolean.
    return activated != object.end() && activated->is_boolean() && activated->get<bool>();
}

std::optional<int> handOverToRunningInstance(Lock &lock, const std::string &directory)
{
    using namespace std::chrono_literals;
    const std::string socket = directory + "/instance.sock";
    const std::string token = tokenFromEnvironment();
    const auto deadline = Clock::now() + 15s;
    // The lock holder may not be listening yet, so a failed attempt is repeated after 100 ms. The
    // deadline is checked only between attempts: one begun at 14.9 s may still wait its own 3 s
    // for a reply.
    while (lock.state() == Lock::State::secondary) {
        if (sendActivation(socket, token, 3s))
            return 0;
        if (Clock::now() > deadline) {
            std::fprintf(stderr, "Quillmote is already running but does not answer; quit it and start Quillmote again.\n");
            return 1;
        }
        std::this_thread::sleep_for(100ms);
        // If the holder has ended, this makes the state primary, the loop stops and the start goes
        // on.
        lock = Lock::acquire(directory);
    }
    // Without a usable lock the start still goes on; only the message tells of it.
    if (lock.state() == Lock::State::unavailable)
        std::fprintf(stderr, "%s Quillmote cannot tell whether it is already running.\n", lock.problem().c_str());
    return std::nullopt;
}

} // namespace shell::instance
