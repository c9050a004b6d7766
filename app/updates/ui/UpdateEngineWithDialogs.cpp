/*
 * Builds the update engine with two user interface parts plugged in: a factory for the dialog
 * driver, which the engine calls with its delegate, and the function that shows alerts.
 */
#include "app/updates/ui/UpdateEngineWithDialogs.h"

#include "app/updates/ui/QtStandardUserDriver.h"
#include "app/updates/ui/UpdateEngineAlert.h"

namespace updates {

std::unique_ptr<UpdateFrameworkEngine> makeEngineWithDialogs(UpdateController &controller,
                                                             const UpdateFrameworkEngine::UpdaterFactory &makeUpdater)
{
    return std::make_unique<UpdateFrameworkEngine>(
        controller, nullptr, makeUpdater,
        [](updater::StandardUserDriverDelegate &delegate) {
            // The driver keeps this address as a plain pointer, so the delegate must outlive the
            // driver.
            return std::make_unique<updater::QtStandardUserDriver>(&delegate);
        },
        showUpdateEngineAlert);
}

} // namespace updates
