#pragma once

#include <QStringList>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The desktop's applications as X11 shows them: the active window's owner,
// named by its bundle identifier.
class Workspace
{
public:
    // The bundle identifier of the application whose window is active: the
    // root window's _NET_ACTIVE_WINDOW, its _NET_WM_PID and that process's
    // executable. None without an X server, an active window or a known
    // executable. Safari, while the system Safari port says it is in front.
    static std::optional<std::string> frontmostApplication();

    // The bundle identifier an executable file name stands for, if known.
    static std::optional<std::string> bundleIdentifierForExecutable(std::string_view fileName);

    // The file name of a process's executable, from /proc.
    static std::optional<std::string> executableName(long pid);

    // Whether a process of this user runs an executable that stands for the
    // bundle identifier. The /proc scan is kept for a second.
    static bool isRunning(const std::string &bundleIdentifier);
    // Whether the application is installed: a desktop entry named for one of
    // its executables in the XDG data folders, or the executable on PATH.
    static bool isInstalled(const std::string &bundleIdentifier);
    // The executables that stand for the bundle identifier, most specific first.
    static std::vector<std::string> executablesFor(const std::string &bundleIdentifier);
    // Starts the first of those executables found on PATH with the arguments,
    // detached; false when none could be started.
    static bool start(const std::string &bundleIdentifier, const QStringList &arguments = {});
};

} // namespace platform
