#include "app/shell/ui/UpdateControllerControl.h"

#include "app/updates/ReleaseHistoryStore.h"
#include "platform/Bundle.h"
#include "platform/UserDefaults.h"

namespace shell {

UpdateControllerControl::UpdateControllerControl(std::unique_ptr<updates::UpdateController> controller)
    : m_controller(std::move(controller))
{
    m_controller->prepareInstallation = [this](std::function<void(bool)> done) {
        if (prepareInstallation)
            prepareInstallation(std::move(done));
        else
            done(false);
    };
    m_controller->releaseInstallation = [this] {
        if (releaseInstallation)
            releaseInstallation();
    };
}

void UpdateControllerControl::bringUpdateWindowToFront()
{
    if (auto *engine = m_controller->engine())
        engine->bringToFront();
}

std::unique_ptr<UpdateControllerControl> makeUpdateControllerControl()
{
    updates::UpdateController::Options options;
    options.defaults = &platform::UserDefaults::standard();
    // The bundle's update settings and the history they name; no engine until the updater lands.
    if (const auto &bundle = platform::Bundle::main()) {
        options.configuration = updates::UpdateConfiguration::fromBundle(*bundle);
        options.deliveryDisabled = updates::UpdateConfiguration::deliveryDisabled(*bundle);
    }
    if (options.configuration)
        options.historyStore = std::make_shared<updates::ReleaseHistoryStore>(*options.configuration);
    return std::make_unique<UpdateControllerControl>(std::make_unique<updates::UpdateController>(std::move(options)));
}

} // namespace shell
