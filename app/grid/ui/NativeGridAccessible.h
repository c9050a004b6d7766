#pragma once

#include "app/grid/ui/NativeGridView.h"

#include <QAccessibleInterface>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>

namespace grid::ui {

// One painted tile or header of the grid as an accessible button: its label
// and value, where it is drawn, selection and focus, and the press action.
// It reads the view live and turns invalid once the element left the pool.
class GridElementAccessible : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    using Kind = NativeGridView::AccessibleElement::Kind;

    GridElementAccessible(NativeGridView *view, Kind kind, QString id);

    Kind kind() const { return m_kind; }
    const QString &id() const { return m_id; }

    bool isValid() const override;
    QObject *object() const override { return nullptr; }
    QWindow *window() const override;
    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override;
    void *interface_cast(QAccessible::InterfaceType type) override;

    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    std::optional<NativeGridView::AccessibleElement> element() const;

    QPointer<NativeGridView> m_view;
    Kind m_kind;
    QString m_id;
};

// The grid as a list whose children are its tiles and headers in reading
// order. Each element keeps one interface while it stays in the pool.
class NativeGridViewAccessible : public QAccessibleWidget
{
public:
    explicit NativeGridViewAccessible(NativeGridView *view);
    ~NativeGridViewAccessible() override;

    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *focusChild() const override;

    // The interface of an element, made on first use.
    QAccessibleInterface *interfaceFor(GridElementAccessible::Kind kind, const QString &id) const;

private:
    NativeGridView *view() const;
    std::vector<NativeGridView::AccessibleElement> elements() const;

    mutable QHash<QString, QAccessible::Id> m_ids;
};

// Makes the grid view accessible through NativeGridViewAccessible; safe to call repeatedly.
void installGridAccessibility();

} // namespace grid::ui
