/*
 * Connects the library window's grid, inspector, copies sheet and delete confirmation to the frame
 * actions. The constructor creates the menu presenter and the drag source, gridServices lends them
 * to the grid, and attach later fills in their anchors and callbacks from the finished window
 * content. Callbacks that need the window root, the grid view or the split reach them through
 * QPointers and give a null, false or empty answer once these are gone.
 */
#include "app/shell/ui/FrameActionWiring.h"

#include "app/grid/ui/NativeGridView.h"
#include "app/grid/ui/NativeLibraryGrid.h"
#include "app/library/LibrarySession.h"
#include "app/viewer/FrameMenuPolicy.h"
#include "app/viewer/ui/CopiesSheet.h"
#include "app/viewer/ui/FrameFileDragSource.h"
#include "app/viewer/ui/FrameMenuWidget.h"
#include "app/viewer/ui/InspectorHosting.h"
#include "app/window/LibraryPresentations.h"
#include "app/window/LibraryWindowState.h"
#include "app/window/ui/LibraryDetailPane.h"
#include "app/window/ui/LibraryGridHost.h"
#include "app/window/ui/LibraryWindowRoot.h"
#include "app/window/ui/WindowPresentations.h"

#include <QPointer>

namespace shell {

FrameActionWiring::FrameActionWiring(library::LibrarySession &session)
    : m_session(session), m_menu(std::make_unique<viewer::ui::FrameMenuPresenter>(session)),
      m_drag(std::make_unique<viewer::ui::FrameFileDragSource>())
{
}

FrameActionWiring::~FrameActionWiring() = default;

// The pointers are borrowed: this object keeps ownership of the drag source and the menu, so it
// has to outlive their use by the grid.
grid::ui::GridServices FrameActionWiring::gridServices() const
{
    grid::ui::GridServices services;
    services.drag = m_drag.get();
    services.menu = m_menu.get();
    return services;
}

void FrameActionWiring::attach(window::ui::LibraryWindowRoot &content, QWidget &window)
{
    grid::ui::NativeGridView &view = content.detail()->gridHost()->grid()->view();
    QPointer<window::ui::LibraryWindowRoot> root(&content);
    // The menu and the drag source each have a single anchor and set of callbacks, so attaching
    // another window's content replaces those of the first.
    m_menu->anchor = view.viewport();
    m_menu->shortcuts = [root] { return root ? root->shortcuts() : nullptr; };
    m_menu->undoManager = [root] { return root ? root->undoManager() : nullptr; };
    m_drag->source = view.viewport();
    QPointer<grid::ui::NativeGridView> grid(&view);
    // Lets the grid's pointer handling know that the drag is over, unless the view was destroyed
    // while the drag ran.
    m_drag->ended = [grid] {
        if (grid)
            grid->controller().pointer().dragEnded();
    };

    auto hosting = std::make_unique<viewer::ui::InspectorHosting>(m_session);
    hosting->shortcuts = [root] { return root ? root->shortcuts() : nullptr; };
    // Taken before the move, which leaves `hosting` empty; the split is then reached through this
    // pointer after the content has received the column.
    viewer::ui::InspectorHosting *host = hosting.get();
    content.setInspectorColumn(std::move(hosting));
    // The inspector's toggles stamp the window's motion record, and the grid
    // lays out once for the width the split is heading to.
    if (QPointer<viewer::ui::InspectorSplitView> split = host->split()) {
        split->model().motionContext = &content.state().motionContext();
        grid::ui::GridPaneSplit pane;
        // These are functions, not values, so the grid reads the split's current state whenever it
        // asks. Without a split it is told no animation, no width and no drag.
        pane.resizeAnimationAllowed = [split] { return split && split->model().gridResizeAnimationAllowed(); };
        pane.layoutWidth = [split] { return split ? split->model().gridLayoutWidth() : std::nullopt; };
        pane.dragging = [split] { return split && split->model().isDragging(); };
        grid::ui::NativeLibraryGrid *libraryGrid = content.detail()->gridHost()->grid();
        libraryGrid->setPaneMotion(&content.state().motionContext(), std::move(pane));
        // The grid is the context object, so Qt drops the connection when the grid or the split is
        // destroyed and the captured raw pointer is not used afterwards.
        QObject::connect(split, &viewer::ui::InspectorSplitView::willBeginDirectResize, libraryGrid,
                         [libraryGrid] { libraryGrid->inspectorDirectResizeBegan(); });
    }

    // Each text is computed from the frames passed in when the confirmation asks, so it fits the
    // current selection.
    window::DeleteWording wording;
    wording.title = [](const window::FrameList &frames) { return viewer::FrameMenuPolicy::confirmationTitle(frames); };
    wording.message = [](const window::FrameList &frames) {
        return viewer::FrameMenuPolicy::confirmationMessage(frames);
    };
    wording.confirmTitle = [](const window::FrameList &frames) { return viewer::FrameMenuPolicy::trashTitle(frames); };
    content.presentations()->setDeleteWording(std::move(wording));

    viewer::ui::CopiesSheet::follow(m_session, &window, [root](viewer::ui::CopiesSheet *sheet) {
        // The undo manager is looked up when the sheet asks for it, not when the sheet is
        // equipped.
        sheet->undoManager = [root] { return root ? root->undoManager() : nullptr; };
    });
}

} // namespace shell
