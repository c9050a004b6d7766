#pragma once

#include <memory>

namespace library {
class LibrarySession;
}
namespace platform {
class UserDefaults;
}

namespace preferences {
class Preferences;
}
namespace shell {


// The process's one library session, created once by the application object
// and handed to every window. With nothing of the user's library stored it
// shows the sample library until the user's first own change (a connected
// folder, a capture, a file in Unsorted) makes it the user's library;
// otherwise it is the user's library from the start.
// Its default capture folder is copied into the preferences, so the folder it
// validated wins over the preference.
std::unique_ptr<library::LibrarySession> createAppLibrarySession(platform::UserDefaults &defaults,
                                                                 preferences::Preferences &preferences);

} // namespace shell
