#include "app/ui-kit/ui/KitAccessibility.h"

#include <QAccessibleWidget>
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
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
};

QAccessibleInterface *hiddenFactory(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (widget && widget->property(hiddenProperty).toBool())
        return new HiddenAccessible(widget);
    return nullptr;
}

} // namespace

bool isAccessibilityHidden(const QWidget *widget)
{
    return widget->property(hiddenProperty).toBool();
}

void setAccessibilityHidden(QWidget *widget, bool hidden)
{
    // Installed last, so asked before the widgets' own factory.
    static const bool installed = (QAccessible::installFactory(hiddenFactory), true);
    Q_UNUSED(installed);
    if (isAccessibilityHidden(widget) == hidden)
        return;
    widget->setProperty(hiddenProperty, hidden);
    // Interfaces are cached per object: drop the old one so the next query
    // builds the right kind.
    if (QAccessibleInterface *existing = QAccessible::queryAccessibleInterface(widget))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
}

void announce(QWidget *element, const QString &message)
{
    if (!element)
        return;
    element->setAccessibleDescription(message);
    QAccessibleEvent alert(element, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

} // namespace kit
