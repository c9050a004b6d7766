/*
 * Answers which known application is in front, running or installed, and starts one, by
 * translating between bundle identifiers and Linux executable names through executableTable. The
 * front application comes from Safari's port or, failing that, from the X11 active window's
 * process; running ones come from /proc, and both of the latter paths resolve a process ID with
 * executableName(). Processes whose name is missing from the table yield no identifier.
 * Installation is judged from desktop entries and PATH, while start() uses PATH alone.
 */
#include "platform/Workspace.h"

#include "platform/XcbWindows.h"
#include "platform/safari/SafariPort.h"

#include <QProcess>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

namespace platform {

namespace {

std::optional<long> activeWindowProcess()
{
    int screenNumber = 0;
    const xcbwindows::Connection connection(xcb_connect(nullptr, &screenNumber));
    // xcb_connect() reports failure through an error state rather than null, so it must be asked
    // for before the first request.
    if (!connection || xcb_connection_has_error(connection.get()))
        return std::nullopt;
    const auto root = xcbwindows::defaultRoot(connection.get(), screenNumber);
    return root ? xcbwindows::activeWindowProcess(connection.get(), *root) : std::nullopt;
}

} // namespace

std::optional<std::string> Workspace::frontmostApplication()
{
    // Safari has no window here: its port tells when it is in front.
    if (safari::SafariPort::system().frontmost())
        return safari::safariBundleIdentifier;
    const auto pid = activeWindowProcess();
    if (!pid)
        return std::nullopt;
    const auto name = executableName(*pid);
    return name ? bundleIdentifierForExecutable(*name) : std::nullopt;
}

namespace {

// Several names may share an identifier. Row order is the order start() tries them in:
// google-chrome, then chromium, then chrome.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> executableTable{{
    {"google-chrome", "com.google.Chrome"},
    {"chromium", "com.google.Chrome"},
    {"chrome", "com.google.Chrome"},
}};

} // namespace

std::vector<std::string> Workspace::executablesFor(const std::string &bundleIdentifier)
{
    std::vector<std::string> names;
    for (const auto &[executable, identifier] : executableTable)
        if (identifier == bundleIdentifier)
            names.emplace_back(executable);
    return names;
}

// Scans /proc at most about once a second and keeps the result for all identifiers, so an answer
// can be about a second old: after a scan at 0 s, a call at 0.8 s reuses it and one at 1.2 s scans
// again. The lock is held during the scan, so callers on other threads wait and then share it.
bool Workspace::isRunning(const std::string &bundleIdentifier)
{
    struct Scan
    {
        std::chrono::steady_clock::time_point at;
        std::set<std::string> identifiers;
    };
    static std::mutex mutex;
    static std::optional<Scan> last;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex);
    if (!last || now - last->at > std::chrono::seconds(1)) {
        Scan scan{now, {}};
        const uid_t user = ::getuid();
        std::error_code error;
        for (const auto &entry : std::filesystem::directory_iterator("/proc", error)) {
            const std::string name = entry.path().filename().string();
            // Process directories are named by digits alone; this skips entries such as self and
            // gives the stol() below only digits.
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            struct stat info{};
            if (::stat(entry.path().c_str(), &info) != 0 || info.st_uid != user)
                continue;
            if (const auto executable = executableName(std::stol(name)))
                if (const auto identifier = bundleIdentifierForExecutable(*executable))
                    scan.identifiers.insert(*identifier);
        }
        last = std::move(scan);
    }
    return last->identifiers.contains(bundleIdentifier);
}

bool Workspace::isInstalled(const std::string &bundleIdentifier)
{
    // An unknown identifier gives an empty list, so both searches below find nothing.
    const auto executables = executablesFor(bundleIdentifier);
    std::vector<std::filesystem::path> dataDirs;
    const char *home = std::getenv("XDG_DATA_HOME");
    if (home && *home)
        dataDirs.emplace_back(home);
    else if (const char *userHome = std::getenv("HOME"))
        dataDirs.emplace_back(std::filesystem::path(userHome) / ".local/share");
    const char *dirs = std::getenv("XDG_DATA_DIRS");
    std::string_view list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    while (!list.empty()) {
        const auto colon = list.find(':');
        // With no colon left, substr() takes the rest. "/a::/b" yields "/a", an empty part that is
        // skipped, and "/b".
        const std::string_view part = list.substr(0, colon);
        if (!part.empty())
            dataDirs.emplace_back(std::string(part));
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
    std::error_code error;
    for (const auto &dir : dataDirs)
        for (const auto &executable : executables)
            if (std::filesystem::is_regular_file(dir / "applications" / (executable + ".desktop"), error))
                return true;
    const char *path = std::getenv("PATH");
    std::string_view paths = path ? path : "";
    while (!paths.empty()) {
        const auto colon = paths.find(':');
        const std::string part(paths.substr(0, colon));
        for (const auto &executable : executables) {
            const auto candidate = std::filesystem::path(part) / executable;
            // access() with X_OK also succeeds for a searchable directory, hence the regular-file
            // test.
            if (!part.empty() && ::access(candidate.c_str(), X_OK) == 0
                && std::filesystem::is_regular_file(candidate, error))
                return true;
        }
        paths = colon == std::string_view::npos ? std::string_view() : paths.substr(colon + 1);
    }
    return false;
}

std::optional<std::string> Workspace::bundleIdentifierForExecutable(std::string_view fileName)
{
    const auto &table = executableTable;
    for (const auto &[executable, identifier] : table) {
        if (executable == fileName)
            return std::string(identifier);
    }
    return std::nullopt;
}

// Gives nothing for a process that has ended or whose exe link may not be read, as is usual with
// another user's.
std::optional<std::string> Workspace::executableName(long pid)
{
    if (pid <= 0)
        return std::nullopt;
    std::error_code error;
    const auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error)
        return std::nullopt;
    std::string name = target.filename().string();
    // A browser updated while running still runs its replaced executable.
    static constexpr std::string_view deleted = " (deleted)";
    // Linux appends this suffix to the link of a removed file: "chrome (deleted)" has 16
    // characters, minus 10 leaves "chrome".
    if (name.size() > deleted.size() && name.ends_with(deleted))
        name.resize(name.size() - deleted.size());
    return name;
}

namespace xcbwindows {

// The 1 asks for an existing atom only, so a name no client has used gives XCB_ATOM_NONE instead
// of being created.
xcb_atom_t existingAtom(xcb_connection_t *connection, std::string_view name)
{
    const auto cookie = xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(name.size()), name.data());
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Reads one 32-bit item; the length argument counts 4-byte units. On a type mismatch the server
// answers with the actual type and no data, which the type test catches, as it does a missing
// property.
std::optional<std::uint32_t> singleValue(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t property,
                                         xcb_atom_t type)
{
    const auto cookie = xcb_get_property(connection, 0, window, property, type, 0, 1);
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr));
    if (!reply || reply->type != type || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 4)
        return std::nullopt;
    std::uint32_t value = 0;
    std::memcpy(&value, xcb_get_property_value(reply.get()), sizeof value);
    return value;
}

std::optional<xcb_window_t> defaultRoot(xcb_connection_t *connection, int screenNumber)
{
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem <= 0)
        return std::nullopt;
    return screens.data->root;
}

// Takes two steps: the root window names the active window, and that window's own property names
// its process. Clients set _NET_WM_PID themselves, so a window without it gives nothing.
std::optional<long> activeWindowProcess(xcb_connection_t *connection, xcb_window_t root)
{
    const xcb_atom_t activeWindow = existingAtom(connection, "_NET_ACTIVE_WINDOW");
    const xcb_atom_t windowProcess = existingAtom(connection, "_NET_WM_PID");
    if (activeWindow == XCB_ATOM_NONE || windowProcess == XCB_ATOM_NONE)
        return std::nullopt;
    const auto window = singleValue(connection, root, activeWindow, XCB_ATOM_WINDOW);
    if (!window || *window == XCB_WINDOW_NONE)
        return std::nullopt;
    const auto pid = singleValue(connection, *window, windowProcess, XCB_ATOM_CARDINAL);
    if (!pid || *pid == 0)
        return std::nullopt;
    return static_cast<long>(*pid);
}

} // namespace xcbwindows

// Moves on to the next name when one is not in PATH or fails to launch. True means the process was
// started detached, not that it keeps running.
bool Workspace::start(const std::string &bundleIdentifier, const QStringList &arguments)
{
    for (const std::string &name : executablesFor(bundleIdentifier)) {
        const QString program = QStandardPaths::findExecutable(QString::fromStdString(name));
        if (!program.isEmpty() && QProcess::startDetached(program, arguments))
            return true;
    }
    return false;
}

} // namespace platform
