/*
 * Connects the grid's coordinator to selection, pointer input, hover and prefetch. Input from the
 * view goes to the interaction, and the coordinator's signals come back here to refresh what
 * depends on tile positions. Hover is refreshed after each of these changes, since tiles can move
 * under a pointer that stands still.
 */
#include "app/grid/GridController.h"

namespace grid {

GridController::GridController(Parts parts, QObject *parent)
    : QObject(parent), m_coordinator(parts.coordinator), m_interaction(parts.coordinator, parts.host),
      m_pointer(m_interaction, parts.drag, parts.menu), m_hover(m_interaction), m_prefetch(parts.images)
{
    connect(&m_coordinator, &GridCoordinator::viewportChanged, this, &GridController::viewportChanged);
    connect(&m_coordinator, &GridCoordinator::published, this, &GridController::published);
    connect(&m_coordinator.motion(), &GridMotion::tilesMoved, this, [this] { m_hover.refresh(); });
    connect(&m_coordinator, &GridCoordinator::provisionalZoomChanged, this, [this](std::optional<double> zoom) {
        if (library::LibrarySession *session = m_interaction.session())
            session->setProvisionalGridZoom(zoom);
    });
}

GridController::~GridController() = default;

void GridController::setInput(std::optional<GridInteractionInput> input)
{
    // Read before the input is moved from on the next line. No input counts as motion allowed.
    m_hover.setReducedMotion(input && input->reducedMotion);
    m_interaction.setInput(std::move(input));
    m_hover.refresh();
}

// Prefetches around the visible part, or cancels it when there is no session or host, or while a
// preview is open.
void GridController::viewportChanged()
{
    library::LibrarySession *session = m_interaction.session();
    GridViewHost *view = m_coordinator.host();
    if (!session || session->previewID() || !view)
        m_prefetch.cancelAll();
    else
        m_prefetch.update(m_coordinator.layout(), session->snapshot(), view->unobscuredViewport(), m_scale);
    m_hover.refresh();
}

void GridController::published()
{
    m_hover.refresh();
    m_hover.refreshSourceHover();
    m_interaction.resolveReturn();
}

void GridController::setWindowActive(bool active)
{
    if (!active) {
        m_pointer.deactivated();
        // Cancelling needs a point, so the one from the last pinch event is reused. Without this
        // the pinch would stay open, as its end may go to another window.
        if (m_coordinator.pinch() && m_lastPinchPoint)
            m_coordinator.magnifyGrid(0, GridCoordinator::PinchPhase::cancelled, *m_lastPinchPoint);
    }
    m_hover.setWindowActive(active);
}

bool GridController::magnify(double delta, GridCoordinator::PinchPhases phase, QPointF point)
{
    std::optional<GridCoordinator::PointerTile> tile;
    if (GridViewHost *view = m_coordinator.host()) {
        // The point is relative to the viewport and hits are tested in the document: y 40 with the
        // viewport top at 1200 becomes 1240.
        const QPointF document = point + QPointF(0, view->unobscuredViewport().top());
        // The tile is passed with the rectangle it is drawn in now, which can differ from its
        // layout while it moves. Without a hit among the visible tiles it stays empty.
        if (const std::optional<QString> id = m_interaction.hit(document))
            for (const GridTileState &state : m_interaction.host().visibleTiles())
                if (state.frameID == *id)
                    tile = GridCoordinator::PointerTile{*id, state.drawnRect};
    }
    m_lastPinchPoint = point;
    return m_coordinator.magnifyGrid(delta, phase, point, tile);
}

void GridController::stop()
{
    m_pointer.stopMarquee();
    m_hover.stop();
    m_prefetch.cancelAll();
}

} // namespace grid
