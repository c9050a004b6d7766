#pragma once

#include "app/shell/ui/Controllers.h"
#include "app/updates/UpdateController.h"

#include <functional>
#include <memory>

namespace updater {
class FeedUpdater;
}

namespace shell {

// The update controller as the shell sees it. The preparation and release
// hooks that the start-up task sets here are the controller's.
class UpdateControllerControl final : public UpdateControl
{
public:
    explicit UpdateControllerControl(std::unique_ptr<updates::UpdateController> controller);

    bool hasConfiguration() const override { return m_controller->configuration().has_value(); }
    bool installationPrepared() const override { return m_controller->installationPrepared(); }
    Phase phase() const override { return m_controller->phase(); }
    QString message() const override { return m_controller->message(); }
    void setMessage(const QString &message) override { m_controller->setMessage(message); }
    void bringUpdateWindowToFront() override;
    void start() override { m_controller->start(); }
    void check() override { m_controller->check(); }

    updates::UpdateController &controller() const { return *m_controller; }

    // How the updater ends the application after an installation: through
    // the quit guard. Set by the start-up task.
    std::function<void()> quitApplication;
    // At quit: swaps in an update that was downloaded and prepared in the
    // background, without a relaunch. Blocking; nothing when none waits.
    void installWaitingUpdate();

private:
    friend std::unique_ptr<UpdateControllerControl> makeUpdateControllerControl();

    std::unique_ptr<updates::UpdateController> m_controller;
    // The updater the engine owns, once the controller has started it.
    updater::FeedUpdater *m_updater = nullptr;
};

// The application's controller: the bundle's update settings, the release
// history they name, and the updater with its dialogs as the engine.
std::unique_ptr<UpdateControllerControl> makeUpdateControllerControl();

} // namespace shell
