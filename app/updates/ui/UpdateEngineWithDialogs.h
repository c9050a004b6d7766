#pragma once

#include "app/updates/engine/UpdateFrameworkEngine.h"

#include <memory>

namespace updates {

// The engine as the application runs it: the updater's own dialogs
// (QtStandardUserDriver) and the blocked-installation alert as a message box.
std::unique_ptr<UpdateFrameworkEngine> makeEngineWithDialogs(UpdateController &controller,
                                                             const UpdateFrameworkEngine::UpdaterFactory &makeUpdater);

} // namespace updates
