#pragma once

#include "app/preferences/ShortcutCommand.h"
#include "app/window/WindowSession.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace library {
class LibrarySession;
}
namespace platform {
class UndoManager;
}

namespace window {

// One entry of a toolbar menu, as the widgets build it.
struct MenuEntry
{
    enum class Kind { action, toggle, submenu, separator };
    Kind kind = Kind::action;
    QString title;
    // A symbol name of the kit ("doc.on.doc"); empty for none.
    QString symbol;
    bool checked = false;
    bool enabled = true;
    bool destructive = false;
    QList<MenuEntry> children;
    std::function<void()> choose = [] {};

    static MenuEntry separator() { return {Kind::separator, {}, {}, false, true, false, {}, [] {}}; }
};

// The toolbar's Filter menu: sort, the five filters and "Clear filters".
namespace LibraryFilterMenu {

// "line.3.horizontal.decrease.circle.fill" while a filter is active.
QString symbol(const library::LibrarySession &session);
// Every entry is disabled while the viewer opens or closes.
QList<MenuEntry> entries(library::LibrarySession &session, bool transitioning, std::function<void()> clear);

} // namespace LibraryFilterMenu

// The toolbar's More menu for the previewed frame: copy, compare copies,
// reveal, move and trash.
namespace LibraryMoreMenu {

struct Context
{
    library::LibrarySession *library = nullptr;
    WindowSession *session = nullptr;
    bool transitioning = false;
    // The window's command runner (reveal goes through it).
    std::function<void(preferences::ShortcutCommand)> run = [](preferences::ShortcutCommand) {};
    // Opens the folder chooser that connects a new folder and moves the frames into it.
    std::function<void(const IdSet &)> moveToNewFolder = [](const IdSet &) {};
    // The trash entry's title for the frames ("Move to Trash", "Remove Sample").
    std::function<QString(const FrameList &)> trashTitle;
    platform::UndoManager *undoManager = nullptr;
};

// The whole menu is disabled without a frame or in a failed or unavailable folder.
bool enabled(const std::optional<model::FrameItem> &frame, const library::LibrarySession &library);
QList<MenuEntry> entries(const std::optional<model::FrameItem> &frame, const Context &context);

} // namespace LibraryMoreMenu

} // namespace window
