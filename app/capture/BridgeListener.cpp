/*
 * Turns a folder path into a listening Unix socket, or into the issue that prevented it.
 * openListener works in a fixed order: the folder is vetted, the address is built, whatever sits
 * at the path is cleared, and only then is a new socket bound, restricted and set listening. A
 * failure ends the call at that step, and one after a successful bind also removes the socket
 * file. Nothing is kept between calls.
 */
#include "app/capture/BridgeListener.h"

#include "bridge/BridgeWire.h"
#include "platform/Log.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace capture {
namespace {

constexpr int backlog = 8;

ListenerFailure fail() { return {ChromeConnectionIssue::installation}; }

// Creates the folder when missing; either way it must now be a real folder
// of ours that nobody else can enter.
bool prepareFolder(const std::string &folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info{};
    // lstat does not follow links, so a symbolic link fails S_ISDIR even when it points at a
    // proper folder. Mode 0750 fails as well, since 0750 & 077 leaves 050.
    if (::lstat(folder.c_str(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// What is at the socket path before binding.
enum class Leftover { none, removed, live, foreign };

Leftover clearLeftover(const std::string &path)
{
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0)
        return Leftover::none;
    if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid())
        return Leftover::foreign;
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return Leftover::foreign;
    const auto address = bridge::BridgeWire::address(path);
    int error = 0;
    if (::connect(probe, address.get(), address.length) != 0)
        error = errno;
    ::close(probe);
    // Only a refused connection is taken as a leftover. A successful connect leaves error at 0,
    // and that or another errno counts as live, so the file stays.
    if (error != ECONNREFUSED)
        return Leftover::live;
    return ::unlink(path.c_str()) == 0 ? Leftover::removed : Leftover::foreign;
}

} // namespace

std::variant<OpenedListener, ListenerFailure> openListener(const QString &directory)
{
    const std::string folder = directory.toStdString();
    if (!prepareFolder(folder)) {
        qCWarning(platform::log::category("bridge")) << "The bridge folder is unusable:" << directory;
        return fail();
    }
    const QString socketPath = directory + QLatin1Char('/') + QLatin1String(bridge::BridgeWire::socketName);
    const std::string path = socketPath.toStdString();
    // Built here first so that a throw becomes a failure; clearLeftover builds it again without a
    // handler.
    bridge::BridgeWire::Address address;
    try {
        address = bridge::BridgeWire::address(path);
    } catch (...) {
        return fail();
    }
    switch (clearLeftover(path)) {
    case Leftover::live:
        return ListenerFailure{ChromeConnectionIssue::anotherInstance};
    case Leftover::foreign:
        return fail();
    case Leftover::none:
    case Leftover::removed:
        break;
    }

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail();
    // The file is born 0600: no moment in which others could connect.
    const mode_t previous = ::umask(0177);
    const int bound = ::bind(fd, address.get(), address.length);
    ::umask(previous);
    if (bound != 0) {
        // Saved before close, which may overwrite errno.
        const int error = errno;
        ::close(fd);
        return error == EADDRINUSE ? ListenerFailure{ChromeConnectionIssue::anotherInstance} : fail();
    }
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd, backlog) != 0
        || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        ::close(fd);
        ::unlink(path.c_str());
        return fail();
    }
    return OpenedListener{fd, socketPath};
}

} // namespace capture
