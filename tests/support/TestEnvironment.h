#pragma once

#include <QString>

namespace testsupport {

// The per-process temporary root that HOME and the XDG folders point into.
QString testRoot();

// Called by the test mains before any Qt object exists.
void isolateEnvironment();
void removeEnvironment();

// Source and build folders, for fixtures and built helper programs.
QString sourceDirectory();
QString buildDirectory();

} // namespace testsupport
