/*
 * Turns the events of one window into didOpen() and didClose() calls on the controller, and passes
 * each event on unconsumed. A single showing can report an opening several times, at once, on a
 * later turn and on activation, so didOpen() has to tolerate repeats until didClose().
 */
#include "app/feedback/ui/FeedbackComposerWindowObserver.h"

#include "app/feedback/FeedbackController.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace feedback::ui {

FeedbackComposerWindowObserver::FeedbackComposerWindowObserver(QWidget *window, FeedbackController &controller)
    : QObject(window), m_window(window), m_controller(&controller)
{
    window->installEventFilter(this);
}

bool FeedbackComposerWindowObserver::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Show:
        openIfVisible();
        // Once more on a later turn, when the window has surely been mapped.
        QTimer::singleShot(0, this, &FeedbackComposerWindowObserver::openIfVisible);
        break;
    case QEvent::WindowActivate:
        openIfVisible();
        break;
    case QEvent::Close:
        if (m_controller)
            m_controller->didClose();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void FeedbackComposerWindowObserver::openIfVisible()
{
    // The deferred call can arrive after the window was hidden or the controller destroyed, so
    // everything is checked again here.
    if (m_window && m_controller && m_window->isVisible())
        m_controller->didOpen();
}

} // namespace feedback::ui
