#pragma once

#include "app/viewer/ViewerInput.h"
#include "app/viewer/ViewerPresentation.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>

namespace viewer {

// What the inspection view's gestures act on: the library's zoom and
// navigation, the return to the grid and the closing of the viewer.
class InspectionTarget
{
public:
    virtual ~InspectionTarget() = default;

    virtual double imageZoom() const = 0;
    // Written only when it changes.
    virtual void setImageZoom(double zoom) = 0;
    virtual double fittedImageScale() const = 0;
    // The pixel size of the frame on screen; none without one.
    virtual std::optional<QSizeF> activePixelSize() const = 0;
    virtual bool hasNeighbor(int offset) const = 0;
    // Steps the preview to a neighbour (nothing at the ends or while a return is requested).
    virtual void navigate(int offset) = 0;
    // Shows a frame chosen in the filmstrip: focus and preview.
    virtual void show(const QString &frameID) = 0;
    // Renews the request that animates the image back to fit.
    virtual void requestFit() = 0;
    virtual void cancelReturn() = 0;
    virtual void prepareReturn() = 0;
    virtual void close() = 0;
};

// Turns viewer input into swipes, pulls, pans, pinches and zooms: drives the
// gesture model, applies zoom about the pointer, keeps the pan inside its
// limits and finishes each gesture with a settlement or a navigation.
// Non-finite input is dropped at the door. Main thread only.
class InspectionGestures
{
public:
    static constexpr double slideGap = 20;
    static constexpr double navigationDuration = 0.22;
    static constexpr double settleDuration = 0.28;

    InspectionGestures(ViewerPresentation &presentation, InspectionTarget &target, std::function<double()> mediaTime);

    bool reducedMotion = false;
    const ScrollSequence &sequence() const { return m_sequence; }

    void handle(const ViewerInput &input, const QRectF &viewport);
    void zoom(double factor, QPointF point, const QRectF &viewport);
    void clampPan(const QRectF &viewport);
    void finish(ViewerInteraction::Outcome outcome, double width);
    void imageClicked();
    // Arrow keys and the canvas's own navigation.
    void navigateBy(int offset);
    // The filmstrip.
    void navigateTo(const QString &frameID);
    // The library's zoom changed (from any source).
    void imageZoomChanged(const QRectF &viewport);

private:
    void handleScroll(const ViewerInput &input, const QRectF &viewport, bool zoomedIn);

    ViewerPresentation &m_presentation;
    InspectionTarget &m_target;
    std::function<double()> m_mediaTime;
    ScrollSequence m_sequence;
};

} // namespace viewer
