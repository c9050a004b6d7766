/*
 * Hides widgets from assistive technologies, or presents them as headings or selectable items, by
 * means of dynamic properties. A setter stores its property on the widget and drops the cached
 * accessible interface where its kind must change; the next query reaches hiddenFactory, which
 * reads the properties and builds the matching interface. The setters install the factory first,
 * since the properties have no effect without it. announce works apart from this and sends an
 * alert.
 */
#include "app/ui-kit/ui/KitAccessibility.h"

#include <QAccessibleWidget>
#include <QLabel>
#include <QWidget>

namespace kit {

namespace {

constexpr const char *hiddenProperty = "quillmoteAccessibilityHidden";

class HiddenAccessible : public QAccessibleWidget
{
public:
    explicit HiddenAccessible(QWidget *widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.invisible = true;
        state.focusable = false;
        return state;
    }
    QString text(QAccessible::Text) const override { return {}; }
    // Reporting no children takes the whole subtree out of a walk through this element, not just
    // the widget itself.
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
};

constexpr const char *headingProperty = "quillmoteAccessibilityHeading";
constexpr const char *selectedProperty = "quillmoteAccessibilitySelected";

// A heading, or an element that can be selected, with its own name.
class TraitAccessible : public QAccessibleWidget
{
public:
    // The role is fixed at construction, so a later change of the heading property needs a new
    // interface. Heading wins when both properties are set.
    explicit TraitAccessible(QWidget *widget)
        : QAccessibleWidget(widget, widget->property(headingProperty).toBool() ? QAccessible::Heading
                                                                               : QAccessible::ListItem)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        const QVariant selected = widget()->property(selectedProperty);
        // An unset property means the element cannot be selected at all, while false means
        // selectable but not selected.
        if (selected.isValid()) {
            state.selectable = true;
            state.selected = selected.toBool();
        }
        return state;
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            if (const auto *label = qobject_cast<const QLabel *>(widget()))
                return label->text();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface *hiddenFactory(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        return nullptr;
    // Checked first, so a hidden heading or item stays hidden.
    if (widget->property(hiddenProperty).toBool())
        return new HiddenAccessible(widget);
    if (widget->property(headingProperty).toBool() || widget->property(selectedProperty).isValid())
        return new TraitAccessible(widget);
    // A null result lets Qt go on to the other factories.
    return nullptr;
}

void installFactory()
{
    // Installed last, so asked before the widgets' own factory.
    static const bool installed = (QAccessible::installFactory(hiddenFactory), true);
    Q_UNUSED(installed);
}

// Interfaces are cached per object: drop the old one so the next query builds
// the right kind.
void rebuildInterface(QWidget *widget)
{
    if (QAccessibleInterface *existing = QAccessible::queryAccessibleInterface(widget))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
}

} // namespace

bool isAccessibilityHidden(const QWidget *widget)
{
    return widget->property(hiddenProperty).toBool();
}

void setAccessibilityHidden(QWidget *widget, bool hidden)
{
    installFactory();
    // An unset property reads as false, so showing a widget that was never hidden keeps its
    // interface.
    if (isAccessibilityHidden(widget) == hidden)
        return;
    widget->setProperty(hiddenProperty, hidden);
    rebuildInterface(widget);
}

void setAccessibilityHeading(QWidget *widget)
{
    installFactory();
    widget->setProperty(headingProperty, true);
    rebuildInterface(widget);
}

void setAccessibilitySelected(QWidget *widget, bool selected)
{
    installFactory();
    const QVariant before = widget->property(selectedProperty);
    widget->setProperty(selectedProperty, selected);
    // The first call changes the kind of interface. Later ones change a value that state() reads
    // afresh, so an event is enough.
    if (!before.isValid()) {
        rebuildInterface(widget);
        return;
    }
    if (before.toBool() != selected) {
        QAccessible::State changed;
        // Marks which state changed, not its new value.
        changed.selected = true;
        QAccessibleStateChangeEvent event(widget, changed);
        QAccessible::updateAccessibility(&event);
    }
}

void announce(QWidget *element, const QString &message)
{
    if (!element)
        return;
    // Set before the alert is sent, because the event itself carries no text.
    element->setAccessibleDescription(message);
    QAccessibleEvent alert(element, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

} // namespace kit
