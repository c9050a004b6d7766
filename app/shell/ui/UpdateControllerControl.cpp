/*
 * Connects the update controller to the application's hooks and assembles the objects behind it.
 * The factory reads the bundle's settings, gives the controller a recipe for its engine, and then
 * creates the control that owns the controller. The recipe reaches the control through a shared
 * pointer slot filled at the end, and it records the updater it makes, which installWaitingUpdate
 * later uses.
 */
#include "app/shell/ui/UpdateControllerControl.h"

#include "app/updates/ReleaseHistoryStore.h"
#include "app/updates/ui/UpdateEngineWithDialogs.h"
#include "app/updates/updater/BundleInstaller.h"
#include "app/updates/updater/FeedUpdater.h"
#include "platform/Bundle.h"
#include "platform/UserDefaults.h"

#include <QtGlobal>

namespace shell {

UpdateControllerControl::UpdateControllerControl(std::unique_ptr<updates::UpdateController> controller)
    : m_controller(std::move(controller))
{
    // The hook is looked up when the controller calls, so it may be set after construction.
    // Without one, done still gets an answer, false, and the request does not stay open.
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
    // The controller may have no engine, and then there is no window to raise.
    if (auto *engine = m_controller->engine())
        engine->bringToFront();
}

void UpdateControllerControl::installWaitingUpdate()
{
    // The pointer is set only when the engine recipe builds an updater; before that there is
    // nothing to install.
    if (!m_updater)
        return;
    // A returned value is the failure text. It is only logged, so the caller carries on either
    // way.
    if (const auto failure = m_updater->installPendingOnQuit())
        qWarning("The downloaded update was not installed: %s", qUtf8Printable(*failure));
}

std::unique_ptr<UpdateControllerControl> makeUpdateControllerControl()
{
    updates::UpdateController::Options options;
    options.defaults = &platform::UserDefaults::standard();
    // The bundle's update settings and the history they name.
    if (const auto &bundle = platform::Bundle::main()) {
        options.configuration = updates::UpdateConfiguration::fromBundle(*bundle);
        options.deliveryDisabled = updates::UpdateConfiguration::deliveryDisabled(*bundle);
    }
    // The history store is built from the configuration, so without one it stays unset.
    if (options.configuration)
        options.historyStore = std::make_shared<updates::ReleaseHistoryStore>(*options.configuration);
    // The control owns the controller, and so the engine and the updater
    // the controller keeps: the engine's updater may refer back to it.
    auto owner = std::make_shared<UpdateControllerControl *>(nullptr);
    // Captures the slot and not the control, which does not exist yet when this recipe is written.
    options.makeEngine = [owner](updates::UpdateController &controller) {
        return updates::makeEngineWithDialogs(
            controller, [owner, &controller](updater::UserDriver &driver, updater::UpdaterDelegate &delegate)
                            -> std::unique_ptr<updater::Updater> {
                updater::BundleInstaller::Options installing;
                // The updater quits through the guard once it has asked for the relaunch.
                installing.quit = [] {};
                updater::FeedUpdater::Options updating;
                // Dereferenced without a check: the controller must have a configuration by the
                // time its updater is made.
                updating.configuration = *controller.configuration();
                updating.installedBuild = controller.installedBuild();
                updating.userDriver = &driver;
                updating.delegate = &delegate;
                updating.installer = std::make_shared<updater::BundleInstaller>(std::move(installing));
                updating.defaults = &platform::UserDefaults::standard();
                // Reads both the slot and the hook at the moment of quitting, so a quitApplication
                // set later is still used; with none set, nothing happens.
                updating.quitApplication = [owner] {
                    if (*owner && (*owner)->quitApplication)
                        (*owner)->quitApplication();
                };
                auto made = std::make_unique<updater::FeedUpdater>(std::move(updating));
                // Only a borrowed pointer is kept, since ownership leaves with the return value.
                // It must be taken before the return, while made still holds the object.
                if (*owner)
                    (*owner)->m_updater = made.get();
                return made;
            });
    };
    // The slot is filled just after this construction, so an updater made while the controller is
    // being constructed would not be recorded in m_updater.
    auto control =
        std::make_unique<UpdateControllerControl>(std::make_unique<updates::UpdateController>(std::move(options)));
    *owner = control.get();
    return control;
}

} // namespace shell
