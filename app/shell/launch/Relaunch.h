#pragma once

// A relaunch the application asks of the Quillmote executable: once the
// application module's entry has returned, the executable starts its own
// program file again in the same process (execv), from the path it was
// started from. The module answers the query below; no path or command ever
// comes from the module or the environment.

namespace shell::launch {

// Module side: the executable is to start again after the entry returns.
void requestRelaunch();
// A request that no longer holds (the quit it was for was refused): the next
// quit ends the process without starting it again.
void cancelRelaunch();
bool relaunchRequested();

// The module's exported query, "int quillmoteRelaunchRequested()": nonzero
// when a relaunch was requested.
inline constexpr const char relaunchQuery[] = "quillmoteRelaunchRequested";

} // namespace shell::launch

extern "C" {
using QuillmoteRelaunchRequested = int();
}
