#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The desktop's applications as X11 shows them: the active window's owner,
// named by its bundle identifier.
class Workspace
{
public:
    // The bundle identifier of the application whose window is active: the
    // root window's _NET_ACTIVE_WINDOW, its _NET_WM_PID and that process's
    // executable. None without an X server, an active window or a known
    // executable.
    static std::optional<std::string> frontmostApplication();

    // The bundle identifier an executable file name stands for, if known.
    static std::optional<std::string> bundleIdentifierForExecutable(std::string_view fileName);

    // The file name of a process's executable, from /proc.
    static std::optional<std::string> executableName(long pid);
};

} // namespace platform
