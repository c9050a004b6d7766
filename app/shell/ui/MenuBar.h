#pragma once

#include "app/shell/ui/MenuCommands.h"

#include <QHash>
#include <QObject>

#include <functional>

class QAction;
class QMenu;
class QMenuBar;

namespace platform {
class UndoManager;
}

namespace shell {

// What the menu bar does beyond the commands.
struct MenuBarHandlers
{
    // Builds the commands from the current state, each time a menu opens or an item is chosen.
    std::function<QuillmoteCommands()> commands;
    // The one path by which a command runs.
    std::function<void(preferences::ShortcutCommand)> runCommand;
    std::function<void()> showAbout;
    std::function<void()> quit;
    std::function<void()> closeWindow;
    std::function<void()> minimizeWindow;
    // Minimizes every window of the application.
    std::function<void()> hideApplication;
    // The front window's undo manager, when it has one.
    std::function<platform::UndoManager *()> undoManager = [] { return nullptr; };
};

// Fills a window's menu bar: "Quillmote", File, Edit, Library, Frame, Help.
// A command item shows its chord as text only: the shortcut store is the one
// path from key presses to commands. Quit, Hide, Close Window, Minimize Window
// and the editing items are window shortcuts. Each menu is brought up to date as it opens.
class QuillmoteMenuBar : public QObject
{
    Q_OBJECT

public:
    QuillmoteMenuBar(QMenuBar *menuBar, MenuBarHandlers handlers);

    QList<QMenu *> menus() const { return m_menus; }
    // The item of a command, for tests and screenshots.
    QAction *commandAction(preferences::ShortcutCommand command) const;
    // Brings every menu's texts and states up to date.
    void refresh();

    // Standard editing through the focus widget; false when it has no such slot.
    static bool sendToFocus(const char *slot);
    // Whether the focus widget has that editing slot of its own.
    static bool focusHandles(const char *slot);

private:
    QMenu *addMenu(const QString &title);
    QAction *addCommand(QMenu *menu, preferences::ShortcutCommand command);
    void refreshMenu(QMenu *menu);

    QMenuBar *m_menuBar;
    MenuBarHandlers m_handlers;
    QList<QMenu *> m_menus;
    QHash<preferences::ShortcutCommand, QAction *> m_commandActions;
    void refreshUndo();

    QAction *m_undo = nullptr;
    QAction *m_redo = nullptr;
    QAction *m_checkForUpdates = nullptr;
    QAction *m_gettingStarted = nullptr;
};

} // namespace shell
