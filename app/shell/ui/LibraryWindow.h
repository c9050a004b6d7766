#pragma once

#include "app/preferences/FrameActions.h"
#include "app/shell/ui/WindowState.h"

#include <QMainWindow>

#include <memory>

namespace library {
class LibrarySession;
}
namespace grid::ui {
class NativeLibraryGrid;
}
namespace window::ui {
class LibraryWindowRoot;
}
namespace platform {
class UndoManager;
}
namespace onboarding {
class OnboardingCoordinator;
}
namespace updates {
class UpdateController;
}
namespace updates::ui {
class UpdatePresentationRoute;
}

namespace preferences {
class Preferences;
}
namespace shell {

class FrameActionWiring;
class ViewerStage;

// The library window scene ("library"): titled "Quillmote", 1200 × 800 by
// default, at least 480 × 560. With a session its content is the library
// window's root (sidebar, toolbar, grid); without one, the empty state.
class LibraryWindow : public QMainWindow
{
    Q_OBJECT

public:
    static constexpr QSize defaultSize{1200, 800};

    explicit LibraryWindow(library::LibrarySession *session = nullptr, preferences::Preferences *preferences = nullptr,
                           QWidget *parent = nullptr);
    ~LibraryWindow() override;

    // The grid and the window's content; none without a session.
    grid::ui::NativeLibraryGrid *grid() const { return m_grid; }
    window::ui::LibraryWindowRoot *content() const { return m_content; }
    // The frame viewer over the grid; none without a session.
    ViewerStage *viewer() const { return m_viewer; }
    // What Edit ▸ Undo and Redo run: favorites and moves made in this window.
    platform::UndoManager *undoManager() const { return m_undoManager; }
    // The view has no frames to show.
    bool showsEmptyState() const;

    // What the window offers the menu bar while it is in front: the
    // content's, unless other actions were set (without a session and
    // without set actions no window command runs).
    preferences::FrameActions frameActions() const;
    void setFrameActions(preferences::FrameActions actions)
    {
        m_frameActions = std::move(actions);
        m_frameActionsSet = true;
    }

    // Lets update interface come up over the window while no onboarding step
    // shows, and asks the update permission question there. Once.
    void presentUpdates(updates::UpdateController &updates, onboarding::OnboardingCoordinator *onboarding);
    updates::ui::UpdatePresentationRoute *updateRoute() const { return m_updateRoute; }

    // The inspector pane's width, kept with the window's state.
    double inspectorWidth() const { return m_inspectorWidth; }
    void setInspectorWidth(double width);

Q_SIGNALS:
    // The content is shown (again): the start-up task runs.
    void contentShown();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    library::LibrarySession *m_session;
    // The standard preferences, when the window was given none.
    std::unique_ptr<preferences::Preferences> m_ownPreferences;
    // Outlives the content, whose grid starts its drags and menus.
    std::unique_ptr<FrameActionWiring> m_frameActionWiring;
    QWidget *m_emptyState = nullptr;
    window::ui::LibraryWindowRoot *m_content = nullptr;
    grid::ui::NativeLibraryGrid *m_grid = nullptr;
    ViewerStage *m_viewer = nullptr;
    platform::UndoManager *m_undoManager = nullptr;
    updates::ui::UpdatePresentationRoute *m_updateRoute = nullptr;
    preferences::FrameActions m_frameActions;
    bool m_frameActionsSet = false;
    double m_inspectorWidth = SceneWindowState::defaultInspectorWidth;
};

} // namespace shell
