#pragma once

#include "app/feedback/FeedbackController.h"
#include "app/shell/ui/Controllers.h"

namespace shell {

// The feedback controller as the shell's menus, windows and usage bridge see
// it: the usage hooks set on this control are the controller's. The
// controller is not owned.
class FeedbackControllerControl final : public FeedbackControl
{
public:
    explicit FeedbackControllerControl(feedback::FeedbackController &controller) : m_controller(controller)
    {
        controller.onOpened = [this](FeedbackEntry entry) { onOpened(entry); };
        controller.onBeginSend = [this] { return onBeginSend(); };
    }

    bool isVisible() const override { return m_controller.isVisible(); }
    FeedbackEntry pendingEntry() const override { return m_controller.pendingEntry(); }
    void setPendingEntry(FeedbackEntry entry) override { m_controller.setPendingEntry(entry); }
    void didOpen() override { m_controller.didOpen(); }
    void didClose() override { m_controller.didClose(); }

    feedback::FeedbackController &controller() const { return m_controller; }

private:
    feedback::FeedbackController &m_controller;
};

} // namespace shell
