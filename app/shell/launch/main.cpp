// The Quillmote executable. It links neither Qt nor the application: a later
// start of a running Quillmote hands its activation over and leaves before
// any of that is loaded. Only a start that goes on loads the application
// module, keeping the instance lock for the life of the process.
#include "app/shell/launch/ApplicationEntry.h"
#include "app/shell/launch/InstanceHandOver.h"
#include "app/shell/launch/Relaunch.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace {

// This executable's path, found through /proc/self/exe.
std::string executablePath()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0)
        return {};
    return std::string(path, std::size_t(length));
}

// Starts the program at `executable` in place of this process: the path this
// process was started from, which an update has meanwhile filled with its
// new bundle. The instance lock is close-on-exec, so the new program takes
// it again. Returns only when that fails.
int relaunch(const std::string &executable, int status)
{
    std::fflush(nullptr);
    if (executable.empty() || executable.front() != '/') {
        std::fprintf(stderr, "Quillmote cannot restart because its own path is unknown.\n");
        return status;
    }
    // The desktop's token of this start was spent on its window.
    ::unsetenv("XDG_ACTIVATION_TOKEN");
    ::unsetenv("DESKTOP_STARTUP_ID");
    char *const arguments[] = {const_cast<char *>(executable.c_str()), nullptr};
    ::execv(executable.c_str(), arguments);
    std::fprintf(stderr, "Quillmote cannot restart %s (%s).\n", executable.c_str(), std::strerror(errno));
    return status;
}

// Signing in to sync from the command line: it writes the settings that a
// running Quillmote keeps its own copy of, so it runs only while none does.
bool isSyncAccountCommand(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--sync-sign-in") == 0 || std::strcmp(argv[i], "--sync-sign-out") == 0)
            return true;
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    // Peers that vanish must surface as write errors, not kill the process.
    std::signal(SIGPIPE, SIG_IGN);

    // One Quillmote per user: decided before any window or state file is opened.
    const std::string instanceDirectory = shell::instance::directory();
    shell::instance::Lock lock = shell::instance::Lock::acquire(instanceDirectory);
    if (isSyncAccountCommand(argc, argv)) {
        if (lock.state() != shell::instance::Lock::State::primary) {
            std::fprintf(stderr, "Quit Quillmote, then run this command again.\n");
            return 1;
        }
    } else if (const auto status = shell::instance::handOverToRunningInstance(lock, instanceDirectory)) {
        std::fflush(nullptr);
        ::_exit(*status);
    }

    // Taken now: once an update has replaced the bundle, /proc/self/exe names
    // the old file, which is gone.
    const std::string executable = executablePath();
    const std::string module = executable.substr(0, executable.rfind('/')) + '/' + shell::launch::applicationModule;
    void *handle = ::dlopen(module.c_str(), RTLD_LAZY | RTLD_GLOBAL);
    if (!handle) {
        std::fprintf(stderr, "Quillmote cannot start because its part %s cannot be loaded (%s).\n", module.c_str(),
                     ::dlerror());
        return 1;
    }
    auto *entry = reinterpret_cast<QuillmoteApplicationMain *>(::dlsym(handle, shell::launch::applicationEntry));
    if (!entry) {
        std::fprintf(stderr, "Quillmote cannot start because %s has no entry.\n", module.c_str());
        return 1;
    }
    const auto role = lock.state() == shell::instance::Lock::State::primary ? shell::launch::InstanceRole::primary
                                                                           : shell::launch::InstanceRole::unknown;
    const int status = entry(argc, argv, int(role));
    auto *relaunchRequested =
        reinterpret_cast<QuillmoteRelaunchRequested *>(::dlsym(handle, shell::launch::relaunchQuery));
    if (relaunchRequested && relaunchRequested() != 0)
        return relaunch(executable, status);
    return status;
}
