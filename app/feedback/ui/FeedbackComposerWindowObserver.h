#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace feedback {
class FeedbackController;
}

namespace feedback::ui {

// Tells the controller when the feedback window opens and closes: didOpen()
// when it is shown or activated while visible (the controller counts one
// opening until the next close), and didClose() when it closes.
class FeedbackComposerWindowObserver : public QObject
{
    Q_OBJECT

public:
    FeedbackComposerWindowObserver(QWidget *window, FeedbackController &controller);

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void openIfVisible();

    QPointer<QWidget> m_window;
    QPointer<FeedbackController> m_controller;
};

} // namespace feedback::ui
