#pragma once

#include "app/library/LibrarySession.h"
#include "app/preferences/ShortcutChord.h"
#include "app/preferences/ShortcutCommand.h"
#include "app/viewer/DesktopApplications.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace platform {
class UndoManager;
}
namespace shortcuts {
class ShortcutStore;
}

namespace viewer {

// One row of a frame menu: an item, a separator or a submenu. A widget turns
// rows into menu actions; the rules live here.
struct FrameMenuEntry
{
    enum class Kind { item, separator, submenu };
    enum class Role {
        separator,
        open,
        openWith,
        openLink,
        copy,
        copyLink,
        addToFavorites,
        removeFromFavorites,
        compareCopies,
        reveal,
        moveToFolder,
        trash,
        folder,
        addFolder,
        application,
        placeholder,
    };

    Kind kind = Kind::item;
    Role role = Role::separator;
    QString title;
    bool enabled = true;
    std::optional<preferences::ShortcutChord> chord;
    QString toolTip;
    // The folder of a Move to Folder row, the desktop-file id of an
    // application row; empty otherwise.
    QString target;
    QString icon;
    // Runs the action; does nothing while the entry is disabled.
    std::function<void()> perform;
    // A submenu's rows; for Open With filled each time it opens.
    QList<FrameMenuEntry> submenu;
    std::function<QList<FrameMenuEntry>()> populate;

    void trigger() const
    {
        if (kind == Kind::item && enabled && perform)
            perform();
    }
};

// What the menu reaches beyond the library session.
struct FrameMenuServices
{
    // Puts links on the clipboard (several: one line each).
    std::function<void(const QList<QUrl> &)> copyLinks;
    // Shows the files selected in the file manager.
    std::function<void(const QStringList &)> reveal;
    // Asks for a folder to connect and moves the frames there.
    std::function<void(const library::IdSet &)> addFolderAndMove;
    // The applications of Open With; absent: the submenu lists none.
    DesktopApplications *applications = nullptr;
    // Starts an Open With launch; absent: started detached.
    std::function<std::optional<QString>(const DesktopLaunch &)> launcher;
};

struct FrameMenuRequest
{
    library::LibrarySession *session = nullptr;
    QString frameID;
    library::IdSet ids;
    const shortcuts::ShortcutStore *shortcuts = nullptr;
    platform::UndoManager *undoManager = nullptr;
    // Opens the clicked frame; absent: no Open row.
    std::function<void()> onOpen;
    FrameMenuServices services;
};

// The context menu of saved frames, built afresh from the library's state for
// each click. Main thread.
namespace FrameContextMenu {

// Nothing when no menu is to be shown.
std::optional<QList<FrameMenuEntry>> make(const FrameMenuRequest &request);

// The rows of Open With for the ids, as they stand now.
QList<FrameMenuEntry> applicationEntries(library::LibrarySession &session, const library::IdSet &ids,
                                         const FrameMenuServices &services);

// The first chord of a command, or none.
std::optional<preferences::ShortcutChord> chord(const shortcuts::ShortcutStore *store, preferences::ShortcutCommand command);

// A link that may be opened in a browser: http or https, with a host and
// without user information.
bool isOpenableLink(const QUrl &url);

// "2 selected originals are unavailable."
QString unavailableNote(qsizetype count);

} // namespace FrameContextMenu

} // namespace viewer
