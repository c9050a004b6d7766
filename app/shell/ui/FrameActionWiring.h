#pragma once

#include "app/grid/ui/NativeLibraryGrid.h"

#include <memory>

class QWidget;

namespace library {
class LibrarySession;
}
namespace viewer::ui {
class FrameFileDragSource;
class FrameMenuPresenter;
}
namespace window::ui {
class LibraryWindowRoot;
}

namespace shell {

// The frame actions and the inspector in the library window: the grid's
// context menu and file drag, the inspector column, the copies sheet and the
// delete confirmation's wording from the frame action policy.
class FrameActionWiring
{
public:
    explicit FrameActionWiring(library::LibrarySession &session);
    ~FrameActionWiring();

    // What the grid starts drags and menus with.
    grid::ui::GridServices gridServices() const;
    // Once the content exists: anchors, the column, the sheet and the wording.
    void attach(window::ui::LibraryWindowRoot &content, QWidget &window);

    viewer::ui::FrameMenuPresenter &menu() const { return *m_menu; }
    viewer::ui::FrameFileDragSource &drag() const { return *m_drag; }

private:
    library::LibrarySession &m_session;
    std::unique_ptr<viewer::ui::FrameMenuPresenter> m_menu;
    std::unique_ptr<viewer::ui::FrameFileDragSource> m_drag;
};

} // namespace shell
