#pragma once

#include "app/shortcuts/ShortcutStore.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

class QWidget;

namespace shortcuts {

// Registers one window's commands with the store's key routing for as long
// as it lives. Make it a child of the window (a top-level widget).
class ShortcutWindowRoute : public QObject
{
    Q_OBJECT

public:
    ShortcutWindowRoute(ShortcutStore &store, QWidget *window, WindowRoute callbacks);
    ~ShortcutWindowRoute() override;

    const QUuid &id() const { return m_id; }

private:
    QPointer<ShortcutStore> m_store;
    QUuid m_id = QUuid::createUuid();
};

} // namespace shortcuts
