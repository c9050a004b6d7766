#pragma once

#include "app/shell/ui/Controllers.h"

#include <memory>

namespace library {
class LibrarySession;
}
namespace shortcuts {
class GlobalCaptureShortcut;
}

namespace preferences {
class Preferences;
}
namespace shell {


// The application's capture: the coordinator over the library session, with
// its notification panel and the desktop's services.
std::unique_ptr<CaptureControl> makeCaptureCoordinatorControl(preferences::Preferences &preferences,
                                                              library::LibrarySession &session,
                                                              shortcuts::ShortcutStore &shortcuts,
                                                              shortcuts::GlobalCaptureShortcut &hotKey);

} // namespace shell
