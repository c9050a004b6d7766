/*
 * Takes over file drags for a whole widget area by filtering the application's events before their
 * receivers see them. Enter and move events decide whether the area is targeted, and a drop is
 * accepted just when that state still holds. Returning true keeps an event from the widget
 * beneath, while breaking out of the switch lets it through.
 */
#include "app/feedback/ui/FeedbackFileDropSurface.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

namespace feedback::ui {

FeedbackFileDropSurface::FeedbackFileDropSurface(QWidget *area) : QObject(area), m_area(area)
{
    area->setAcceptDrops(true);
    // Drags go to the deepest widget that takes drops (a text field would
    // take the paths as text): the application's filter sees them first.
    qApp->installEventFilter(this);
}

FeedbackFileDropSurface::~FeedbackFileDropSurface()
{
    qApp->removeEventFilter(this);
}

std::optional<QList<QUrl>> FeedbackFileDropSurface::fileUrls(const QMimeData *data)
{
    if (!data || !data->hasUrls())
        return std::nullopt;
    const QList<QUrl> urls = data->urls();
    if (urls.isEmpty())
        return std::nullopt;
    // One URL that is not a local file refuses the whole drag, so a mixed drag is left to the
    // widgets rather than taken in part.
    for (const QUrl &url : urls)
        if (!url.isLocalFile() || url.toLocalFile().isEmpty())
            return std::nullopt;
    return urls;
}

void FeedbackFileDropSurface::setEnabled(bool enabled)
{
    m_enabled = enabled;
    // Disabling in the middle of a drag drops the highlight at once, without waiting for the next
    // move.
    if (!enabled)
        setActive(false);
}

bool FeedbackFileDropSurface::covers(QObject *watched) const
{
    if (!m_area || !watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    return widget == m_area || m_area->isAncestorOf(widget);
}

void FeedbackFileDropSurface::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    Q_EMIT targetedChanged(active);
}

bool FeedbackFileDropSurface::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        if (!covers(watched))
            break;
        auto *drag = static_cast<QDragMoveEvent *>(event);
        const bool files = fileUrls(drag->mimeData()).has_value();
        if (!files) {
            // Not ours: text and images go to the fields as usual.
            setActive(false);
            break;
        }
        // While disabled, a file drag is still consumed, but ignored, so that a text field below
        // does not take the paths.
        setActive(m_enabled);
        if (m_active) {
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
        } else {
            drag->ignore();
        }
        return true;
    }
    case QEvent::DragLeave:
        if (covers(watched))
            setActive(false);
        break;
    case QEvent::Drop: {
        if (!covers(watched))
            break;
        auto *drop = static_cast<QDropEvent *>(event);
        const auto urls = fileUrls(drop->mimeData());
        if (!urls)
            break;
        // Read before the reset below, which clears m_active. Listeners to received() then find
        // the surface no longer targeted.
        const bool accepted = m_enabled && m_active;
        setActive(false);
        if (!accepted) {
            drop->ignore();
            return true;
        }
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        Q_EMIT received(*urls);
        return true;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace feedback::ui
