#pragma once

#include "app/grid/ui/NativeLibraryGrid.h"
#include "app/shell/FrameActions.h"

#include <QWidget>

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

namespace window::ui {

class LibraryDetailPane;
class LibrarySidebar;
class LibraryToolbar;

// The content of the library window: the sidebar and the detail pane side by
// side, and the toolbar the window places above them. It owns the window's
// transient state (info column, sidebar hidden for the viewer, keyboard focus,
// search) and is the one place the window's commands run.
class LibraryWindowRoot : public QWidget
{
    Q_OBJECT

public:
    static constexpr QSize minimumWindowSize{480, 560};

    // Without preferences the sidebar choice lives only as long as the window.
    LibraryWindowRoot(library::LibrarySession &session, shell::Preferences *preferences,
                      grid::ui::GridServices services = {}, QWidget *parent = nullptr);
    ~LibraryWindowRoot() override;

    LibrarySidebar *sidebar() const { return m_sidebar; }
    LibraryDetailPane *detail() const { return m_detail; }
    // Not parented to the root: the window places it.
    LibraryToolbar *toolbar() const { return m_toolbar; }
    QSplitter *splitter() const { return m_splitter; }

    void setShortcuts(const shortcuts::ShortcutStore *store);
    void setUndoManager(platform::UndoManager *undoManager) { m_undoManager = undoManager; }
    std::function<bool()> captureBusy = [] { return false; };

    bool canRun(shell::ShortcutCommand command) const;
    void run(shell::ShortcutCommand command);
    // What the menus reach this window through.
    shell::FrameActions frameActions();

    bool sidebarShown() const;
    void setSidebarVisible(bool visible);
    bool infoPresented() const { return m_infoPresented; }
    void setInfoPresented(bool presented);
    bool gridKeyboardFocus() const { return m_gridKeyboardFocus; }
    // Asks the search field to take the keyboard focus (find).
    void activateSearch();
    // Gives the keyboard focus back to the grid.
    void focusGrid();

private:
    void applySidebar();
    void previewChanged();
    bool folderBlocked() const;

    library::LibrarySession &m_session;
    shell::Preferences *m_preferences;
    bool m_sidebarVisible = true;
    const shortcuts::ShortcutStore *m_shortcuts = nullptr;
    platform::UndoManager *m_undoManager = nullptr;
    LibraryToolbar *m_toolbar;
    QSplitter *m_splitter;
    LibrarySidebar *m_sidebar;
    LibraryDetailPane *m_detail;
    bool m_automaticallyHidden = false;
    bool m_infoPresented = false;
    bool m_gridKeyboardFocus = false;
    bool m_hadPreview = false;
};

} // namespace window::ui
