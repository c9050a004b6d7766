/*
 * Holds one process-wide atomic flag; the last request or cancel decides what the query answers.
 */
#include "app/shell/launch/Relaunch.h"

#include <atomic>

namespace shell::launch {
namespace {

std::atomic<bool> relaunchFlag{false};

} // namespace

void requestRelaunch()
{
    relaunchFlag.store(true);
}

void cancelRelaunch()
{
    relaunchFlag.store(false);
}

bool relaunchRequested()
{
    return relaunchFlag.load();
}

} // namespace shell::launch
