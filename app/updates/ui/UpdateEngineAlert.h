#pragma once

#include "app/updates/engine/UpdateFrameworkEngine.h"

namespace updates {

// The engine's alert as a modal message box; returns once it is dismissed.
void showUpdateEngineAlert(const EngineAlert &alert);

} // namespace updates
