#pragma once

#include "app/grid/GridCoordinator.h"
#include "app/grid/GridHover.h"
#include "app/grid/GridImageRetention.h"
#include "app/grid/GridInteraction.h"
#include "app/grid/GridPointerInput.h"
#include "app/grid/NeighbourPrefetch.h"

#include <QObject>

namespace platform {
class Clock;
}

namespace grid {

// Everything of the grid that input and motion of the view go through, in
// one object the view owns next to its coordinator: selection and keys,
// the press state machine, hover, neighbour prefetch, image retention and
// pinch. The view forwards its events here and draws what it reads back.
class GridController : public QObject
{
    Q_OBJECT

public:
    struct Parts
    {
        GridCoordinator &coordinator;
        GridInteractionHost &host;
        GridFileDrag &drag;
        GridContextMenu &menu;
        GridImageSource &images;
        platform::Clock &clock;
    };

    explicit GridController(Parts parts, QObject *parent = nullptr);
    ~GridController() override;

    void setInput(std::optional<GridInteractionInput> input);
    // The window's device pixel ratio for prefetch sizes; 2 without a window.
    void setScale(double scale) { m_scale = scale; }

    // Window activation: hover only in the active window; leaving it ends a
    // press and cancels a pinch.
    void setWindowActive(bool active);
    // One pinch event (`point` in the viewport); false when not taken.
    bool magnify(double delta, GridCoordinator::PinchPhases phase, QPointF point);
    // The grid is torn down.
    void stop();

    GridInteraction &interaction() { return m_interaction; }
    GridPointerInput &pointer() { return m_pointer; }
    GridHover &hover() { return m_hover; }
    NeighbourPrefetch &prefetch() { return m_prefetch; }
    GridImageRetention &retention() { return m_coordinator.retention(); }

private:
    void viewportChanged();
    void published();

    GridCoordinator &m_coordinator;
    GridInteraction m_interaction;
    GridPointerInput m_pointer;
    GridHover m_hover;
    NeighbourPrefetch m_prefetch;
    double m_scale = 2;
    std::optional<QPointF> m_lastPinchPoint;
};

} // namespace grid
