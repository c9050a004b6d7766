#pragma once

#include <QWidget>

class QKeyEvent;

namespace kit {
class QmdButton;
}

namespace feedback::ui {

class FeedbackActivityIndicator;

// The buttons at the foot of the form: Send Feedback (Retry after a failed
// send) and Cancel; while sending, a disabled "Sending…" in the same place
// and Cancel Sending.
class FeedbackComposerActions : public QWidget
{
    Q_OBJECT

public:
    struct State
    {
        bool isSending = false;
        bool isRetry = false;
        bool canSend = false;
        bool serviceAvailable = false;
    };

    explicit FeedbackComposerActions(bool reducedMotion, QWidget *parent = nullptr);

    void setState(const State &state);
    const State &state() const { return m_state; }

    kit::QmdButton *primaryButton() const { return m_primary; }
    kit::QmdButton *cancelButton() const { return m_cancel; }
    FeedbackActivityIndicator *activityIndicator() const { return m_indicator; }

    // The keyboard equivalents: Ctrl+Return for the primary button, Escape for
    // Cancel or Cancel Sending. True when the key is one of them.
    bool handleKey(const QKeyEvent &event);

Q_SIGNALS:
    void send();
    void cancelSending();
    void dismiss();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeIndicator();

    State m_state;
    kit::QmdButton *m_primary;
    kit::QmdButton *m_cancel;
    FeedbackActivityIndicator *m_indicator;
};

// Whether a key press is Ctrl+Return (or Ctrl+Enter on the keypad).
bool isCommandReturn(const QKeyEvent &event);
// Whether a key press is Escape without modifiers.
bool isCancelKey(const QKeyEvent &event);
// Whether a key press is Return or Enter without modifiers.
bool isDefaultKey(const QKeyEvent &event);

} // namespace feedback::ui
