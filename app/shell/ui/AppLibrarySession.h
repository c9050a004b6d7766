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
// and handed to every window. With no saved folder connection it shows the
// sample library and restores nothing; otherwise it is the user's library.
// Its default capture folder is copied into the preferences, so the folder it
// validated wins over the preference.
std::unique_ptr<library::LibrarySession> createAppLibrarySession(platform::UserDefaults &defaults,
                                                                 preferences::Preferences &preferences);

} // namespace shell
