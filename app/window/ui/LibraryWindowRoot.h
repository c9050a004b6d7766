#pragma once

#include "app/grid/ui/NativeLibraryGrid.h"
#include "app/preferences/FrameActions.h"
#include "app/window/LibraryLifecycle.h"
#include "app/window/WindowSession.h"

#include <QWidget>

#include <memory>

class QSplitter;

namespace library {
class LibrarySession;
}
namespace platform {
class UndoManager;
}
namespace preferences {
class Preferences;
}
namespace shortcuts {
class ShortcutStore;
}
namespace window {
class InspectorColumnHost;
class LibraryWindowSession;
class LibraryWindowState;
class FrameShare;
class SearchAnchor;
class ViewerPresenter;
class WindowCommands;
}

namespace window::ui {

class LibraryDetailPane;
class SharePicker;
class ToolbarSearch;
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

    // The cache allowance goes to the shared image pipeline unless given.
    LibraryWindowRoot(library::LibrarySession &session, preferences::Preferences &preferences,
                      grid::ui::GridServices services = {}, QWidget *parent = nullptr,
                      window::LibraryLifecycle::CacheAllowance cacheAllowance = {});
    ~LibraryWindowRoot() override;

    LibrarySidebar *sidebar() const { return m_sidebar; }
    LibraryDetailPane *detail() const { return m_detail; }
    // Not parented to the root: the window places it.
    LibraryToolbar *toolbar() const { return m_toolbar; }
    QSplitter *splitter() const { return m_splitter; }
    window::LibraryWindowState &state() const { return *m_state; }
    window::WindowCommands &commands() const { return *m_commands; }
    WindowPresentations *presentations() const { return m_presentations; }
    window::LibraryLifecycle &lifecycle() const { return *m_lifecycle; }

    void setShortcuts(const shortcuts::ShortcutStore *store);
    void setUndoManager(platform::UndoManager *undoManager) { m_undoManager = undoManager; }
    const shortcuts::ShortcutStore *shortcuts() const { return m_shortcuts; }
    platform::UndoManager *undoManager() const { return m_undoManager; }
    std::function<bool()> captureBusy = [] { return false; };

    bool canRun(preferences::ShortcutCommand command);
    void run(preferences::ShortcutCommand command);
    // What the menus reach this window through.
    preferences::FrameActions frameActions();

    // The viewer on the detail pane's stage; the window's commands give it the focus back.
    void setViewer(QWidget *stage, window::ViewerPresenter *presenter);
    // The viewer is opening or closing: the toolbar's items and menus ignore input.
    void setViewerTransitioning(bool transitioning);
    // The viewer's chrome turned to the frame or back to the grid: the
    // toolbar's items, its title block and the search field follow.
    void setViewerChromeShowsPreview(bool shows);
    // The inspector column beside the detail pane; until one is set the
    // window has none. The width is the user's, kept with the window.
    void setInspectorColumn(std::unique_ptr<window::InspectorColumnHost> host);
    window::InspectorColumnHost *inspectorColumn() const { return m_inspector.get(); }
    double inspectorWidth() const { return m_inspectorWidth; }
    void setInspectorWidth(double width);
    std::function<void(double)> onInspectorWidthCommitted = [](double) {};

    bool gridKeyboardFocus() const;
    // Gives the keyboard focus back to the grid.
    void focusGrid();
    window::SearchAnchor &searchAnchor() const { return *m_searchAnchor; }
    ToolbarSearch &toolbarSearch() const { return *m_toolbarSearch; }
    window::FrameShare &share() const { return *m_share; }
    SharePicker *sharePicker() const { return m_sharePicker; }

    // Connects a newly chosen folder and moves the frames into it; calls
    // back with true once a chosen folder was handled. The shell supplies it.
    std::function<void(const window::IdSet &, std::function<void(bool)>)> moveToNewFolder =
        [](const window::IdSet &, std::function<void(bool)> done) { done(false); };

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applySidebar();
    // Tells the search anchor whether the field is shown, focused and may take the focus.
    void updateSearch();
    void configureInspector();

    library::LibrarySession &m_session;
    preferences::Preferences &m_preferences;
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
    window::LibraryLifecycle *m_lifecycle = nullptr;
    window::SearchAnchor *m_searchAnchor = nullptr;
    ToolbarSearch *m_toolbarSearch = nullptr;
    window::FrameShare *m_share = nullptr;
    SharePicker *m_sharePicker = nullptr;
    window::ViewerPresenter *m_viewer = nullptr;
    bool m_hadPreview = false;
    std::unique_ptr<window::InspectorColumnHost> m_inspector;
    double m_inspectorWidth = 280;
};

} // namespace window::ui
