/*
 * Connects the search anchor with the toolbar's search field in both directions. Events of the
 * attached window pass through an application-wide filter, are turned into SearchEvent values and
 * go to the anchor, which can consume them. The anchor in turn reads and changes the field, its
 * width and the keyboard focus through the SearchToolbar methods. No window event is passed on
 * until attachToWindow() has found a native window.
 */
#include "app/window/ui/ToolbarSearch.h"

#include "app/window/ui/LibraryToolbar.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QToolButton>
#include <QWindow>

namespace window::ui {

ToolbarSearch::ToolbarSearch(window::SearchAnchor &anchor, LibraryToolbar &toolbar, std::function<void()> focusTarget,
                             QObject *parent)
    : QObject(parent), m_anchor(anchor), m_toolbar(toolbar), m_focusTarget(std::move(focusTarget))
{
    // Window events reach the application's filters before any widget.
    m_field = m_toolbar.searchField();
    qApp->installEventFilter(this);
    // Events for the field pass eventFilter() twice, once from each filter; that does no harm,
    // because they just set a flag and are never consumed.
    m_field->installEventFilter(this);
}

ToolbarSearch::~ToolbarSearch()
{
    // qApp is null once the application object is gone, and there is no filter left to remove
    // then.
    if (qApp)
        qApp->removeEventFilter(this);
}

void ToolbarSearch::attachToWindow()
{
    QWindow *window = m_toolbar.window()->windowHandle();
    // The handle is null until the native window has been created, so an early call does nothing
    // and may be repeated. A second call for the same window does not attach again.
    if (!window || window == m_window)
        return;
    m_window = window;
    m_anchor.attach(window, this);
}

bool ToolbarSearch::hasSearchField() const
{
    return true;
}

void ToolbarSearch::setRefusesFocus(bool refuses)
{
    LibrarySearchField *field = m_toolbar.searchField();
    // The focus policy itself stores the refusal, and refusesFocus() reads it back. It stops Tab
    // and clicks; a direct setFocus() still works.
    field->setFocusPolicy(refuses ? Qt::NoFocus : Qt::StrongFocus);
}

bool ToolbarSearch::refusesFocus() const
{
    return m_toolbar.searchField()->focusPolicy() == Qt::NoFocus;
}

bool ToolbarSearch::searchHidden() const
{
    return m_toolbar.searchHidden();
}

void ToolbarSearch::setSearchHidden(bool hidden)
{
    m_toolbar.setSearchHidden(hidden);
}

void ToolbarSearch::setSearchWidth(int width)
{
    m_toolbar.searchField()->setFixedWidth(width);
}

void ToolbarSearch::setItemPriority(const QString &identifier, int priority)
{
    // A toolbar here has no priorities of its own: an item below zero gives
    // up all of its width first, the others keep what they need.
    QWidget *item = identifier == QLatin1String("libraryMetadata") ? static_cast<QWidget *>(m_toolbar.metadata())
                                                                    : m_toolbar.item(identifier);
    // An unknown identifier is ignored.
    if (!item)
        return;
    item->setProperty("visibilityPriority", priority);
    if (priority < 0)
        item->setMinimumWidth(0);
}

bool ToolbarSearch::editing() const
{
    return m_toolbar.searchField()->hasFocus();
}

bool ToolbarSearch::composing() const
{
    return m_composing;
}

bool ToolbarSearch::sheetAttached() const
{
    QWidget *modal = QApplication::activeModalWidget();
    // A dialog counts only when its parent lies in the toolbar's window; one without a parent, or
    // over another window, does not.
    return modal && modal->parentWidget() && modal->parentWidget()->window() == m_toolbar.window();
}

bool ToolbarSearch::fieldContains(QPoint windowPosition) const
{
    LibrarySearchField *field = m_toolbar.searchField();
    if (!field->isVisible())
        return false;
    // With the field at (300, 8) and 200 by 28 large, a click at (310, 20) becomes (10, 12) and
    // counts as inside.
    const QPoint local = field->mapFrom(field->window(), windowPosition);
    return field->rect().contains(local);
}

void ToolbarSearch::endSearchInteraction()
{
    // The field gives up the focus; the grid takes it rather than nothing.
    if (m_toolbar.searchField()->hasFocus())
        m_focusTarget();
}

QObject *ToolbarSearch::focusObject() const
{
    // The window remembers its focus widget even while it is inactive, which the application's
    // current focus would not tell.
    return m_toolbar.window()->focusWidget();
}

void ToolbarSearch::setFocusObject(QObject *object)
{
    // Null and objects that are not widgets are ignored.
    if (auto *widget = qobject_cast<QWidget *>(object))
        widget->setFocus(Qt::OtherFocusReason);
}

QObject *ToolbarSearch::searchField() const
{
    return m_toolbar.searchField();
}

bool ToolbarSearch::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field && m_field) {
        // Text still being composed arrives as a preedit string; committing or dropping it sends
        // an empty one and ends the composition. Losing the focus ends it as well.
        if (event->type() == QEvent::InputMethod)
            m_composing = !static_cast<QInputMethodEvent *>(event)->preeditString().isEmpty();
        else if (event->type() == QEvent::FocusOut)
            m_composing = false;
        return false;
    }
    // Qt sends an input event to the native window first and then to the widgets. Matching the
    // window alone handles each one once, before the widgets.
    if (!m_window || watched != m_window)
        return false;
    window::SearchEvent seen;
    seen.window = m_window;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        seen.kind = event->type() == QEvent::MouseButtonPress ? window::SearchEvent::Kind::leftMouseDown
                                                              : window::SearchEvent::Kind::leftMouseUp;
        // For an event sent to the window this position is in window coordinates, as
        // fieldContains() expects.
        seen.windowPosition = mouse->position().toPoint();
        break;
    }
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        seen.kind = window::SearchEvent::Kind::keyDown;
        seen.key = key->key();
        break;
    }
    default:
        return false;
    }
    // Returning true consumes the event, so no widget sees that click or key.
    return m_anchor.handle(seen);
}

} // namespace window::ui
