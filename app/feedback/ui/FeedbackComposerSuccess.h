#pragma once

#include <QWidget>

class QKeyEvent;
class QLabel;

namespace kit {
class QmdButton;
}

namespace feedback::ui {

// What replaces the form once the service has confirmed the report: a check
// mark, the thanks, and New Message and Done (Return).
class FeedbackComposerSuccess : public QWidget
{
    Q_OBJECT

public:
    explicit FeedbackComposerSuccess(bool reducedMotion, QWidget *parent = nullptr);

    kit::QmdButton *newMessageButton() const { return m_newMessage; }
    kit::QmdButton *doneButton() const { return m_done; }
    QLabel *heading() const { return m_heading; }

    // Return runs Done; true when the key is Return.
    bool handleKey(const QKeyEvent &event);

Q_SIGNALS:
    void newMessage();
    void done();

private:
    QLabel *m_heading;
    kit::QmdButton *m_newMessage;
    kit::QmdButton *m_done;
};

} // namespace feedback::ui
