// The Quillmote executable. It links neither Qt nor the application: a later
// start of a running Quillmote hands its activation over and leaves before
// any of that is loaded. Only a start that goes on loads the application
// module, keeping the instance lock for the life of the process.
#include "app/shell/launch/ApplicationEntry.h"
#include "app/shell/launch/InstanceHandOver.h"

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace {

// The folder of this executable, found through /proc/self/exe.
std::string executableFolder()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0)
        return {};
    const std::string executable(path, std::size_t(length));
    return executable.substr(0, executable.rfind('/'));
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

    const std::string module = executableFolder() + '/' + shell::launch::applicationModule;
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
    return entry(argc, argv, int(role));
}
