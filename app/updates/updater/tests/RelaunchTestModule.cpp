// Stands in for the application module in a copy of the bundle. Generation 1
// (Contents/Resources/generation) swaps in the bundle the test prepared beside
// it, ".Quillmote.app.next", and asks for a relaunch; every generation appends
// "<generation> <instance role> <pid> <activation token or ->" to
// $QUILLMOTE_TEST_RELAUNCH_LOG.
#include "app/shell/launch/ApplicationEntry.h"
#include "app/shell/launch/Relaunch.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

std::string rtmParent(const std::string &path)
{
    return path.substr(0, path.rfind('/'));
}

} // namespace

extern "C" __attribute__((visibility("default"))) int quillmoteApplicationMain(int, char **, int instanceRole)
{
    char executable[4096] = {};
    if (::readlink("/proc/self/exe", executable, sizeof(executable) - 1) <= 0)
        return 20;
    const std::string bundle = rtmParent(rtmParent(rtmParent(executable)));
    std::ifstream file(bundle + "/Contents/Resources/generation");
    const std::string generation{std::istreambuf_iterator<char>(file), {}};
    const char *log = std::getenv("QUILLMOTE_TEST_RELAUNCH_LOG");
    if (!log)
        return 21;
    const char *token = std::getenv("XDG_ACTIVATION_TOKEN");
    std::ofstream(log, std::ios::app) << generation << ' ' << instanceRole << ' ' << ::getpid() << ' '
                                      << (token ? token : "-") << '\n';
    if (generation == "1") {
        const std::string next = rtmParent(bundle) + "/.Quillmote.app.next";
        if (::renameat2(AT_FDCWD, next.c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) != 0)
            return 22;
        shell::launch::requestRelaunch();
        return 23;
    }
    return 5;
}

extern "C" __attribute__((visibility("default"))) int quillmoteRelaunchRequested()
{
    return shell::launch::relaunchRequested() ? 1 : 0;
}
