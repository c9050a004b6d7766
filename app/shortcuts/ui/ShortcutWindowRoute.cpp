/*
 * Enters a window's callbacks in the store under a fresh id, and takes them out on destruction if
 * the store still exists.
 */
#include "app/shortcuts/ui/ShortcutWindowRoute.h"

#include <QWidget>

namespace shortcuts {

ShortcutWindowRoute::ShortcutWindowRoute(ShortcutStore &store, QWidget *window, WindowRoute callbacks)
    : QObject(window), m_store(&store)
{
    callbacks.window = window ? window->window() : nullptr;
    store.setRoute(m_id, std::move(callbacks));
}

ShortcutWindowRoute::~ShortcutWindowRoute()
{
    if (m_store)
        m_store->removeRoute(m_id);
}

} // namespace shortcuts
