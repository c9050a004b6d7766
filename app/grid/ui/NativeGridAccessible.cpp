/*
 * Exposes the grid's painted tiles and headers, which are no widgets of their own, to assistive
 * technology. A factory makes one interface for the view, and that one makes a child interface per
 * element on demand and remembers its id. Children store just a kind and an id and ask the view
 * again at each query, so they follow scrolling and selection without being updated. Reading the
 * element list also drops the interfaces of elements that are gone.
 */
#include "app/grid/ui/NativeGridAccessible.h"

#include <QWidget>
#include <QWindow>

namespace grid::ui {

namespace {

// The prefix keeps a tile and a header with the same id apart: "t:A" and "h:A".
QString keyOf(GridElementAccessible::Kind kind, const QString &id)
{
    return (kind == GridElementAccessible::Kind::tile ? QStringLiteral("t:") : QStringLiteral("h:")) + id;
}

QAccessibleInterface *gridFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String(NativeGridView::staticMetaObject.className()) && object && object->isWidgetType())
        return new NativeGridViewAccessible(static_cast<NativeGridView *>(object));
    // Null tells Qt that this factory has no interface for the class.
    return nullptr;
}

} // namespace

GridElementAccessible::GridElementAccessible(NativeGridView *view, Kind kind, QString id)
    : m_view(view), m_kind(kind), m_id(std::move(id))
{
}

std::optional<NativeGridView::AccessibleElement> GridElementAccessible::element() const
{
    // The view pointer clears itself when the widget is destroyed, so a child that outlives the
    // view reports itself as invalid.
    return m_view ? m_view->accessibleElement(m_kind, m_id) : std::nullopt;
}

bool GridElementAccessible::isValid() const
{
    return element().has_value();
}

QWindow *GridElementAccessible::window() const
{
    return m_view && m_view->window() ? m_view->window()->windowHandle() : nullptr;
}

QAccessibleInterface *GridElementAccessible::parent() const
{
    return m_view ? QAccessible::queryAccessibleInterface(m_view.data()) : nullptr;
}

QString GridElementAccessible::text(QAccessible::Text t) const
{
    const std::optional<NativeGridView::AccessibleElement> found = element();
    if (!found)
        return {};
    switch (t) {
    case QAccessible::Name:
        return found->label;
    case QAccessible::Value:
        return found->value;
    default:
        return {};
    }
}

QRect GridElementAccessible::rect() const
{
    const std::optional<NativeGridView::AccessibleElement> found = element();
    if (!found || !m_view)
        return {};
    // Rounds outwards to whole pixels: x 20.4 with width 100.2 becomes 20 with width 101. Only the
    // corner is mapped to the screen; the size carries over.
    const QRect inViewport = found->rect.toAlignedRect();
    return QRect(m_view->viewport()->mapToGlobal(inViewport.topLeft()), inViewport.size());
}

QAccessible::State GridElementAccessible::state() const
{
    QAccessible::State state;
    const std::optional<NativeGridView::AccessibleElement> found = element();
    if (!found) {
        state.invalid = true;
        return state;
    }
    state.disabled = !found->enabled;
    // An element can be in the pool without being on screen, in which case it stays valid but is
    // reported as invisible.
    state.invisible = !found->onScreen;
    state.offscreen = !found->onScreen;
    if (m_kind == Kind::tile) {
        state.focusable = true;
        state.selectable = true;
        state.multiSelectable = true;
        state.selected = found->selected;
        state.focused = found->focused;
    } else {
        state.expandable = true;
        state.expanded = !found->collapsed;
        state.collapsed = found->collapsed;
    }
    return state;
}

void *GridElementAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The action interface is the second base class, so its address differs from that of this
    // object. The cast has to happen before the pointer turns into void *, which can no longer be
    // adjusted.
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
}

QStringList GridElementAccessible::actionNames() const
{
    const std::optional<NativeGridView::AccessibleElement> found = element();
    return found && found->enabled ? QStringList{QAccessibleActionInterface::pressAction()} : QStringList{};
}

void GridElementAccessible::doAction(const QString &actionName)
{
    if (actionName == QAccessibleActionInterface::pressAction() && m_view)
        m_view->pressAccessible(m_kind, m_id);
}

NativeGridViewAccessible::NativeGridViewAccessible(NativeGridView *view) : QAccessibleWidget(view, QAccessible::List)
{
}

NativeGridViewAccessible::~NativeGridViewAccessible()
{
    // Children have no QObject behind them whose destruction would make Qt drop their interfaces,
    // so they are released here by id.
    for (const QAccessible::Id id : std::as_const(m_ids))
        QAccessible::deleteAccessibleInterface(id);
}

NativeGridView *NativeGridViewAccessible::view() const
{
    return static_cast<NativeGridView *>(widget());
}

// Despite being const this may delete child interfaces, so a child pointer obtained earlier must
// not be used after its element has left and the list was read again.
std::vector<NativeGridView::AccessibleElement> NativeGridViewAccessible::elements() const
{
    std::vector<NativeGridView::AccessibleElement> found = view()->accessibleElements();
    // Elements that left the pool drop their interfaces.
    QSet<QString> alive;
    for (const NativeGridView::AccessibleElement &element : found)
        alive.insert(keyOf(element.kind, element.id));
    for (auto it = m_ids.begin(); it != m_ids.end();) {
        if (alive.contains(it.key())) {
            ++it;
        } else {
            QAccessible::deleteAccessibleInterface(it.value());
            // erase() returns the next entry, so the iterator is advanced only in the other
            // branch.
            it = m_ids.erase(it);
        }
    }
    return found;
}

QAccessibleInterface *NativeGridViewAccessible::interfaceFor(GridElementAccessible::Kind kind,
                                                            const QString &id) const
{
    const QString key = keyOf(kind, id);
    // An id that Qt no longer knows yields null here; a new interface is then registered and its
    // id replaces the stale one.
    if (const auto found = m_ids.constFind(key); found != m_ids.constEnd())
        if (QAccessibleInterface *existing = QAccessible::accessibleInterface(*found))
            return existing;
    auto *created = new GridElementAccessible(view(), kind, id);
    m_ids.insert(key, QAccessible::registerAccessibleInterface(created));
    return created;
}

int NativeGridViewAccessible::childCount() const
{
    return int(elements().size());
}

QAccessibleInterface *NativeGridViewAccessible::child(int index) const
{
    // An index is valid for the list as it is now; the element behind it can change as the pool
    // does.
    const std::vector<NativeGridView::AccessibleElement> found = elements();
    if (index < 0 || index >= int(found.size()))
        return nullptr;
    return interfaceFor(found[std::size_t(index)].kind, found[std::size_t(index)].id);
}

int NativeGridViewAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    const auto *element = dynamic_cast<const GridElementAccessible *>(child);
    if (!element)
        return -1;
    // Compared by kind and id, not by pointer.
    const std::vector<NativeGridView::AccessibleElement> found = elements();
    for (std::size_t i = 0; i < found.size(); ++i)
        if (found[i].kind == element->kind() && found[i].id == element->id())
            return int(i);
    return -1;
}

QAccessibleInterface *NativeGridViewAccessible::childAt(int x, int y) const
{
    const QPointF inViewport = view()->viewport()->mapFromGlobal(QPoint(x, y));
    const std::vector<NativeGridView::AccessibleElement> found = elements();
    // Searched from the end, so where two elements overlap the later one in the list wins.
    for (auto it = found.rbegin(); it != found.rend(); ++it)
        if (it->onScreen && it->rect.contains(inViewport))
            return interfaceFor(it->kind, it->id);
    return nullptr;
}

QAccessibleInterface *NativeGridViewAccessible::focusChild() const
{
    for (const NativeGridView::AccessibleElement &element : elements())
        if (element.focused)
            return interfaceFor(element.kind, element.id);
    return nullptr;
}

void installGridAccessibility()
{
    // The initialiser of a local static runs once, so later calls register nothing.
    static const bool installed = [] {
        QAccessible::installFactory(gridFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace grid::ui
