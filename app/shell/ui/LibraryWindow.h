#pragma once

#include "app/shell/FrameActions.h"
#include "app/shell/ui/WindowState.h"

#include <QMainWindow>

class QStackedWidget;

namespace library {
class LibrarySession;
}
namespace grid::ui {
class NativeLibraryGrid;
}

namespace shell {

class Preferences;

// The library window scene ("library"): titled "Quillmote", 1200 × 800 by
// default. It shows the session's frames in the library grid, and the
// library's empty state while the library has no frames (or there is no session).
class LibraryWindow : public QMainWindow
{
    Q_OBJECT

public:
    static constexpr QSize defaultSize{1200, 800};

    explicit LibraryWindow(library::LibrarySession *session = nullptr, Preferences *preferences = nullptr,
                           QWidget *parent = nullptr);

    // The grid; none without a session.
    grid::ui::NativeLibraryGrid *grid() const { return m_grid; }
    bool showsEmptyState() const;

    // What the window offers the menu bar while it is in front; the content
    // sets it. Until then no window command can run.
    FrameActions frameActions() const { return m_frameActions; }
    void setFrameActions(FrameActions actions) { m_frameActions = std::move(actions); }

    // The inspector pane's width, kept with the window's state.
    double inspectorWidth() const { return m_inspectorWidth; }
    void setInspectorWidth(double width) { m_inspectorWidth = width; }

Q_SIGNALS:
    // The content is shown (again): the start-up task runs.
    void contentShown();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showContent();

    library::LibrarySession *m_session;
    QStackedWidget *m_stack = nullptr;
    QWidget *m_emptyState = nullptr;
    grid::ui::NativeLibraryGrid *m_grid = nullptr;
    FrameActions m_frameActions;
    double m_inspectorWidth = SceneWindowState::defaultInspectorWidth;
};

} // namespace shell
