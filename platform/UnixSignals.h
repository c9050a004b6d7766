#pragma once

namespace platform {

// Turns SIGTERM, SIGINT and SIGHUP into QCoreApplication::quit() on the main
// thread, so that the process ends through its normal shutdown path.
// Call once, after the application object exists.
void quitOnTerminationSignals();

} // namespace platform
