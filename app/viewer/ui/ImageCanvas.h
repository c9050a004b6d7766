#pragma once

#include "app/viewer/ViewerSurfaceModel.h"
#include "app/viewer/ui/CanvasView.h"

#include <QImage>
#include <QObject>

#include <optional>

namespace viewer::ui {

// Binds a viewer surface to its canvas: pushes every state of the surface
// into the canvas, and relays the canvas's ticks, rendered rectangles and
// finished animations back. Re-presenting an unchanged state leaves running
// animations alone.
class ImageCanvas : public QObject
{
    Q_OBJECT

public:
    ImageCanvas(ViewerSurfaceModel &surface, ViewerPresentation &presentation, CanvasView &canvas,
                QObject *parent = nullptr);

    void setImages(std::optional<QImage> image, std::optional<QImage> previous, std::optional<QImage> next);
    // Presents the surface's current state.
    void update();

private:
    ViewerSurfaceModel &m_surface;
    ViewerPresentation &m_presentation;
    CanvasView &m_canvas;
    std::optional<QImage> m_image;
    std::optional<QImage> m_previous;
    std::optional<QImage> m_next;
    double m_expansion = 1;
};

} // namespace viewer::ui
