/*
 * Fills a menu bar and keeps its texts and enabled states current. Command items are made by
 * addCommand(), which records them by command, and run through the runCommand handler; the other
 * items call a handler, the focus widget or a freshly built QuillmoteCommands directly. Each
 * opening menu passes through refreshMenu(), while Undo and Redo are also refreshed when the undo
 * manager or the focus changes. Editing items offer themselves to the focus widget first, and some
 * fall back to the window's frames or undo manager.
 */
#include "app/shell/ui/MenuBar.h"

#include "app/shortcuts/ShortcutStore.h"
#include "app/shell/ui/Controllers.h"
#include "app/shell/ui/MenuSymbols.h"
#include "platform/UndoManager.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>

namespace shell {

// The menu bar is the parent, so this object and its connections go away with it.
QuillmoteMenuBar::QuillmoteMenuBar(QMenuBar *menuBar, MenuBarHandlers handlers)
    : QObject(menuBar)
    , m_menuBar(menuBar)
    , m_handlers(std::move(handlers))
{
    // Only items set up through this helper own a live key. Giving a command item one as well
    // would open a second path beside the shortcut store.
    auto windowShortcut = [](QAction *action, const QKeySequence &keys) {
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
    };

    QMenu *app = addMenu(QStringLiteral("Quillmote"));
    connect(app->addAction(QStringLiteral("About Quillmote")), &QAction::triggered, this, [this] { m_handlers.showAbout(); });
    m_checkForUpdates = app->addAction(menuSymbol(QStringLiteral("arrow.triangle.2.circlepath")), QStringLiteral("Check for Updates…"));
    // The enabled state is asked again on choosing, because the item shows what held at its last
    // refresh.
    connect(m_checkForUpdates, &QAction::triggered, this, [this] {
        const QuillmoteCommands commands = m_handlers.commands();
        if (commands.checkForUpdatesEnabled())
            commands.checkForUpdates();
    });
    app->addSeparator();
    addCommand(app, preferences::ShortcutCommand::settings)->setIcon(menuSymbol(QStringLiteral("gearshape")));
    app->addSeparator();
    QAction *hide = app->addAction(QStringLiteral("Hide Quillmote"));
    windowShortcut(hide, QKeySequence(Qt::CTRL | Qt::Key_H));
    connect(hide, &QAction::triggered, this, [this] { m_handlers.hideApplication(); });
    app->addSeparator();
    QAction *quit = app->addAction(QStringLiteral("Quit Quillmote"));
    windowShortcut(quit, QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, [this] { m_handlers.quit(); });

    QMenu *file = addMenu(QStringLiteral("File"));
    addCommand(file, preferences::ShortcutCommand::addFolder);
    file->addSeparator();
    QAction *close = file->addAction(QStringLiteral("Close Window"));
    windowShortcut(close, QKeySequence(Qt::CTRL | Qt::Key_W));
    connect(close, &QAction::triggered, this, [this] { m_handlers.closeWindow(); });
    QAction *minimize = file->addAction(QStringLiteral("Minimize Window"));
    windowShortcut(minimize, QKeySequence(Qt::CTRL | Qt::Key_M));
    connect(minimize, &QAction::triggered, this, [this] { m_handlers.minimizeWindow(); });

    QMenu *edit = addMenu(QStringLiteral("Edit"));
    // A field being edited undoes its own text; otherwise the window's favorites and moves.
    m_undo = edit->addAction(QStringLiteral("Undo"));
    windowShortcut(m_undo, QKeySequence(Qt::CTRL | Qt::Key_Z));
    // The manager is looked up on every use, so a null result simply makes the item do nothing. It
    // is not tried once the focus widget has taken the call.
    connect(m_undo, &QAction::triggered, this, [this] {
        if (sendToFocus("undo"))
            return;
        if (platform::UndoManager *manager = m_handlers.undoManager())
            manager->undo();
    });
    m_redo = edit->addAction(QStringLiteral("Redo"));
    windowShortcut(m_redo, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    connect(m_redo, &QAction::triggered, this, [this] {
        if (sendToFocus("redo"))
            return;
        if (platform::UndoManager *manager = m_handlers.undoManager())
            manager->redo();
    });
    edit->addSeparator();
    QAction *cut = edit->addAction(QStringLiteral("Cut"));
    windowShortcut(cut, QKeySequence(Qt::CTRL | Qt::Key_X));
    // Cut and Paste have no fallback: without a focus widget that has the slot, nothing happens.
    connect(cut, &QAction::triggered, this, [] { sendToFocus("cut"); });
    QAction *paste = edit->addAction(QStringLiteral("Paste"));
    windowShortcut(paste, QKeySequence(Qt::CTRL | Qt::Key_V));
    connect(paste, &QAction::triggered, this, [] { sendToFocus("paste"); });
    QAction *copy = edit->addAction(QStringLiteral("Copy"));
    windowShortcut(copy, QKeySequence(Qt::CTRL | Qt::Key_C));
    connect(copy, &QAction::triggered, this, [this] {
        if (sendToFocus("copy"))
            return;
        // The commands need a named local: `actions` below is a reference into their context and
        // would dangle if they were a temporary. Frames are copied only when a library window is
        // in front and its info is not presented.
        const QuillmoteCommands commands = m_handlers.commands();
        if (const auto &actions = commands.context().actions; actions && !actions->infoPresented)
            actions->copy();
    });
    QAction *selectAll = edit->addAction(QStringLiteral("Select All"));
    windowShortcut(selectAll, QKeySequence(Qt::CTRL | Qt::Key_A));
    connect(selectAll, &QAction::triggered, this, [this] {
        if (sendToFocus("selectAll"))
            return;
        const QuillmoteCommands commands = m_handlers.commands();
        if (const auto &actions = commands.context().actions; actions && !actions->infoPresented)
            actions->selectAll();
    });
    edit->addSeparator();
    addCommand(edit, preferences::ShortcutCommand::find);
    QAction *clearSelection = edit->addAction(QStringLiteral("Clear Selection"));
    windowShortcut(clearSelection, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
    // Unlike Select All, this does not ask the focus widget first and works on the frames even
    // while the info is presented.
    connect(clearSelection, &QAction::triggered, this, [this] {
        const QuillmoteCommands commands = m_handlers.commands();
        if (const auto &actions = commands.context().actions)
            actions->clearSelection();
    });

    QMenu *library = addMenu(QStringLiteral("Library"));
    for (const auto command : {preferences::ShortcutCommand::sidebar, preferences::ShortcutCommand::favoritesFilter, preferences::ShortcutCommand::clearFilters})
        addCommand(library, command);
    library->addSeparator();
    // Items follow the order of allShortcutCommands, and a command joining this group there gets
    // its item without a change here. A command should be added to one menu only, since the hash
    // keeps a single action for each.
    for (const auto command : preferences::allShortcutCommands)
        if (group(command) == preferences::ShortcutGroup::folders)
            addCommand(library, command);

    QMenu *frame = addMenu(QStringLiteral("Frame"));
    addCommand(frame, preferences::ShortcutCommand::capture);
    frame->addSeparator();
    for (const auto command : preferences::allShortcutCommands)
        if (group(command) == preferences::ShortcutGroup::frames)
            addCommand(frame, command);
    frame->addSeparator();
    for (const auto command : preferences::allShortcutCommands)
        if (group(command) == preferences::ShortcutGroup::zoom)
            addCommand(frame, command);

    QMenu *help = addMenu(QStringLiteral("Help"));
    addCommand(help, preferences::ShortcutCommand::feedback);
    help->addSeparator();
    m_gettingStarted = help->addAction(QStringLiteral("Getting Started"));
    connect(m_gettingStarted, &QAction::triggered, this, [this] {
        const QuillmoteCommands commands = m_handlers.commands();
        if (commands.gettingStartedEnabled())
            commands.gettingStarted();
    });

    // Undo and Redo follow the front window's manager and the focus as they
    // change, so that their keys are live exactly when something can be undone.
    if (platform::UndoManager *manager = m_handlers.undoManager())
        connect(manager, &platform::UndoManager::changed, this, &QuillmoteMenuBar::refreshUndo);
    // The cast gives null when the running application is not a QApplication, and then there is no
    // focus to follow.
    if (auto *application = qobject_cast<QApplication *>(QCoreApplication::instance()))
        connect(application, &QApplication::focusChanged, this, &QuillmoteMenuBar::refreshUndo);

    // This has to come last: refreshing goes through every menu made above and uses the Undo,
    // Redo, update and Getting Started items, which are null until created.
    refresh();
}

// The object name comes from the title, so "File" becomes "menu.file", and changing a title
// changes the name too.
QMenu *QuillmoteMenuBar::addMenu(const QString &title)
{
    QMenu *menu = m_menuBar->addMenu(title);
    menu->setObjectName(QStringLiteral("menu.") + title.toLower());
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { refreshMenu(menu); });
    m_menus.push_back(menu);
    return menu;
}

// Choosing the item passes the command on without a check of its own; QuillmoteCommands::run()
// tests the state where it matters.
QAction *QuillmoteMenuBar::addCommand(QMenu *menu, preferences::ShortcutCommand command)
{
    QAction *action = menu->addAction(QuillmoteCommands::title(command));
    action->setObjectName(QStringLiteral("command.") + toString(command));
    connect(action, &QAction::triggered, this, [this, command] { m_handlers.runCommand(command); });
    m_commandActions.insert(command, action);
    return action;
}

QAction *QuillmoteMenuBar::commandAction(preferences::ShortcutCommand command) const
{
    // A command without an item gives null, the hash's default value.
    return m_commandActions.value(command);
}

void QuillmoteMenuBar::refresh()
{
    for (QMenu *menu : std::as_const(m_menus))
        refreshMenu(menu);
}

void QuillmoteMenuBar::refreshMenu(QMenu *menu)
{
    const QuillmoteCommands commands = m_handlers.commands();
    for (QAction *action : menu->actions()) {
        // For an action that is not in the hash, key() returns a default-constructed command,
        // which may be a real one. Looking that command up again and comparing the actions tells
        // the two cases apart, so items such as Cut keep their text and state.
        const auto command = m_commandActions.key(action);
        if (m_commandActions.value(command) != action)
            continue;
        QString text = QuillmoteCommands::title(command);
        // The text is rebuilt from the title each time, so chords never pile up. QMenu draws what
        // follows the tab in its shortcut column, which shows the chord without making it a live
        // key.
        if (commands.context().capture) {
            const QString chord = effectiveShortcutLabel(commands.context().capture->shortcuts(), command);
            if (!chord.isEmpty())
                text += QLatin1Char('\t') + chord;
        }
        action->setText(text);
        action->setEnabled(commands.isEnabled(command));
    }
    // These items are outside the hash and belong to one menu each, so they are updated only along
    // with that menu.
    if (menu->actions().contains(m_undo))
        refreshUndo();
    if (menu->actions().contains(m_checkForUpdates))
        m_checkForUpdates->setEnabled(commands.checkForUpdatesEnabled());
    if (menu->actions().contains(m_gettingStarted))
        m_gettingStarted->setEnabled(commands.gettingStartedEnabled());
}

void QuillmoteMenuBar::refreshUndo()
{
    // A focused field undoes its own typing; otherwise an item is enabled only
    // while the window's manager has something to undo or redo, and names it.
    const platform::UndoManager *manager = m_handlers.undoManager();
    const bool canUndo = manager && manager->canUndo();
    const bool canRedo = manager && manager->canRedo();
    // The name is asked for only when there is a step to name; an empty name leaves the bare word.
    const QString undoName = canUndo ? manager->undoActionName() : QString();
    const QString redoName = canRedo ? manager->redoActionName() : QString();
    m_undo->setText(undoName.isEmpty() ? QStringLiteral("Undo") : QStringLiteral("Undo ") + undoName);
    m_redo->setText(redoName.isEmpty() ? QStringLiteral("Redo") : QStringLiteral("Redo ") + redoName);
    m_undo->setEnabled(canUndo || focusHandles("undo"));
    m_redo->setEnabled(canRedo || focusHandles("redo"));
}

// Looks for a method without arguments by its signature, so "undo" is searched as "undo()".
// Inherited methods count too, which is how subclasses of QLineEdit or QTextEdit qualify. A
// missing method gives -1, hence the comparison with zero.
bool QuillmoteMenuBar::focusHandles(const char *slot)
{
    QWidget *focus = QApplication::focusWidget();
    if (!focus)
        return false;
    const QByteArray signature = QByteArray(slot) + "()";
    return focus->metaObject()->indexOfMethod(signature.constData()) >= 0;
}

// True means that the slot was called, not that it changed anything: a text field with nothing to
// undo still takes the call, and the window's manager is left alone. Testing first also avoids the
// warning Qt prints when asked to invoke a missing method.
bool QuillmoteMenuBar::sendToFocus(const char *slot)
{
    if (!focusHandles(slot))
        return false;
    return QMetaObject::invokeMethod(QApplication::focusWidget(), slot);
}

} // namespace shell
