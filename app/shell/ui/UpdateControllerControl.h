#pragma once

#include "app/shell/ui/Controllers.h"
#include "app/updates/UpdateController.h"

#include <memory>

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

private:
    std::unique_ptr<updates::UpdateController> m_controller;
};

// The application's controller. Until the updater exists there is no engine
// and no configuration is read: the controller stays unconfigured.
std::unique_ptr<UpdateControllerControl> makeUpdateControllerControl();

} // namespace shell
