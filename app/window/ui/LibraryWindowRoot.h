#pragma once

#include "app/grid/ui/NativeLibraryGrid.h"
#include "app/shell/FrameActions.h"

#include <QWidget>

#include <memory>

class QSplitter;

namespace library {
class LibrarySession;
}
namespace platform {
class UndoManager;
}
namespace shell {
class Preferences;
}
namespace shortcuts {
class ShortcutStore;
}
namespace window {
class LibraryWindowSession;
class LibraryWindowState;
class ViewerPresenter;
class WindowCommands;
}

namespace window::ui {

class LibraryDetailPane;
class LibrarySidebar;
class LibraryToolbar;
class WindowPresentations;

// The content of the library window: the sidebar and the detail pane side by
// side, and the toolbar the window places above them. It owns the window's
// state and its one command sink, and wires its children to them.
class LibraryWindowRoot : public QWidget
{
    Q_OBJECT

public:
    static constexpr QSize minimumWindowSize{480, 560};

    LibraryWindowRoot(library::LibrarySession &session, shell::Preferences &preferences,
                      grid::ui::GridServices services = {}, QWidget *parent = nullptr);
    ~LibraryWindowRoot() override;

    LibrarySidebar *sidebar() const { return m_sidebar; }
    LibraryDetailPane *detail() const { return m_detail; }
    // Not parented to the root: the window places it.
    LibraryToolbar *toolbar() const { return m_toolbar; }
    QSplitter *splitter() const { return m_splitter; }
    window::LibraryWindowState &state() const { return *m_state; }
    window::WindowCommands &commands() const { return *m_commands; }
    WindowPresentations *presentations() const { return m_presentations; }

    void setShortcuts(const shortcuts::ShortcutStore *store);
    void setUndoManager(platform::UndoManager *undoManager) { m_undoManager = undoManager; }
    std::function<bool()> captureBusy = [] { return false; };

    bool canRun(shell::ShortcutCommand command);
    void run(shell::ShortcutCommand command);
    // What the menus reach this window through.
    shell::FrameActions frameActions();

    // The viewer on the detail pane's stage; the window's commands give it the focus back.
    void setViewer(QWidget *stage, window::ViewerPresenter *presenter);

    bool gridKeyboardFocus() const;
    // Gives the keyboard focus to the search field, or back to the grid.
    void activateSearch();
    void focusGrid();

private:
    void applySidebar();

    library::LibrarySession &m_session;
    shell::Preferences &m_preferences;
    const shortcuts::ShortcutStore *m_shortcuts = nullptr;
    platform::UndoManager *m_undoManager = nullptr;
    window::LibraryWindowState *m_state;
    std::unique_ptr<window::LibraryWindowSession> m_windowSession;
    window::WindowCommands *m_commands;
    LibraryToolbar *m_toolbar;
    QSplitter *m_splitter;
    LibrarySidebar *m_sidebar;
    LibraryDetailPane *m_detail;
    WindowPresentations *m_presentations = nullptr;
    window::ViewerPresenter *m_viewer = nullptr;
    bool m_hadPreview = false;
};

} // namespace window::ui
