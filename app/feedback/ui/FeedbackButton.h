#pragma once

#include "app/feedback/FeedbackEntry.h"

#include <QPointer>
#include <QPushButton>

#include <functional>

namespace feedback {
class FeedbackController;
}

namespace feedback::ui {

// "Send Feedback…": records which surface asked for the window (unless the
// window is already open) and opens it, or brings it to the front. Disabled
// without a controller.
class FeedbackButton : public QPushButton
{
    Q_OBJECT

public:
    FeedbackButton(FeedbackEntry entry, FeedbackController *controller, std::function<void()> openWindow,
                   QWidget *parent = nullptr);

    FeedbackEntry entry() const { return m_entry; }

private:
    void open();

    FeedbackEntry m_entry;
    QPointer<FeedbackController> m_controller;
    std::function<void()> m_openWindow;
};

} // namespace feedback::ui
