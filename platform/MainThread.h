#pragma once

#include <functional>

namespace platform {

// Whether the caller runs on the thread of the Qt application object.
bool isMainThread();

// Runs the function on the main thread's event loop, later (never inline).
void runOnMainThread(std::function<void()> function);

// Aborts with a message when called off the main thread; controllers call it
// on entry to their public methods.
void assertMainThread(const char *where);

} // namespace platform
