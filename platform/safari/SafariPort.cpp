#include "platform/safari/SafariPort.h"

#include "platform/safari/SimulatorSafari.h"

namespace platform::safari {
namespace {

SimulatorSafari &systemSimulatorSafari()
{
    // Kept for the life of the process: completions may still arrive while it ends.
    static auto *port = new SimulatorSafari(SimulatorSafari::Options{});
    return *port;
}

} // namespace

SafariPort &SafariPort::system()
{
    return systemSimulatorSafari();
}

void SafariPort::useSystemFolder(const QString &folder)
{
    systemSimulatorSafari().useFolder(folder);
}

} // namespace platform::safari
