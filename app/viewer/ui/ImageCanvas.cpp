/*
 * Carries state from the viewer surface to the canvas and reports from the canvas back to the
 * surface. Each change of the surface, and each new set of images, runs update(), which pushes the
 * complete state again instead of tracking differences.
 */
#include "app/viewer/ui/ImageCanvas.h"

namespace viewer::ui {

// The callbacks and the members refer to the surface, the presentation and the canvas directly, so
// all three have to stay alive as long as the canvas can call back.
ImageCanvas::ImageCanvas(ViewerSurfaceModel &surface, ViewerPresentation &presentation, CanvasView &canvas,
                         QObject *parent)
    : QObject(parent)
    , m_surface(surface)
    , m_presentation(presentation)
    , m_canvas(canvas)
{
    m_canvas.onTick = [this](double now) { m_surface.tick(now); };
    // The expansion that belongs to the rectangle last presented.
    m_canvas.onRendered = [this](const QRectF &frame) { m_surface.rendered(frame, m_expansion); };
    m_canvas.onAnimationCompleted = [this](const QUuid &id) { m_surface.animationCompleted(id); };
    connect(&m_surface, &ViewerSurfaceModel::changed, this, &ImageCanvas::update);
}

void ImageCanvas::setImages(std::optional<QImage> image, std::optional<QImage> previous, std::optional<QImage> next)
{
    m_image = std::move(image);
    m_previous = std::move(previous);
    m_next = std::move(next);
    update();
}

void ImageCanvas::update()
{
    // Stored before presenting, so that a rectangle reported through onRendered is paired with the
    // expansion it was drawn for.
    m_expansion = m_presentation.motion().pose().expansion;
    const bool active = m_surface.active();
    m_canvas.setActive(active, m_presentation.focusRequest());
    m_canvas.setInteractive(true);
    m_canvas.setPassthroughOutsideImage(m_surface.passthroughOutsideImage());
    m_canvas.setFitViewport(m_surface.inputs().viewport);
    m_canvas.setAnimating(m_presentation.motion().isSettling());
    m_canvas.setZoomed(m_surface.zoomed());
    const QRectF rect = m_surface.canvasRect();
    m_canvas.setImageRect(rect);
    m_canvas.setToolTip(m_surface.toolTip());
    // An inactive surface gets a background opacity of 0, whatever value it would report itself.
    m_canvas.present(m_image, m_previous, m_next, rect, m_surface.swipeOffset(), m_surface.cornerRadius(),
                     m_surface.nativeAnimation(), active ? m_surface.backgroundOpacity() : 0.0);
}

} // namespace viewer::ui
