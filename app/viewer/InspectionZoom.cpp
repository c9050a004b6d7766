/*
 * Holds the zoom arithmetic: a step about a point, the tests for fit and the wheel conversion.
 * Zoom 0 stands for fit, so a step first replaces it with the fitted scale and returns 0 again
 * when it lands there.
 */
#include "app/viewer/InspectionZoom.h"

#include <algorithm>
#include <cmath>

namespace viewer::inspection {

namespace {

// e^10 ≈ 22026: more than the whole range from the smallest fit to the ceiling.
constexpr double maxWheelExponent = 10;

} // namespace

std::optional<ZoomStep> zoomAbout(double factor, QPointF point, const QRectF &viewport, double imageZoom,
                                  double fittedScale, QPointF pan)
{
    if (!std::isfinite(factor) || !(factor > 0) || !std::isfinite(point.x()) || !std::isfinite(point.y()))
        return std::nullopt;
    const double fit = std::isfinite(fittedScale) && fittedScale > 0.001 ? fittedScale : 0.001;
    const double current = imageZoom == 0 || !std::isfinite(imageZoom) ? fit : imageZoom;
    const double zoom = std::min(std::max(fit, current * factor), std::max(zoomCeiling, fit));
    const double ratio = zoom / std::max(current, 0.001);
    const QPointF p(point.x() - viewport.left() - viewport.width() / 2,
                    point.y() - viewport.top() - viewport.height() / 2);
    if (zoom <= fit * fitSnap)
        return ZoomStep{0, {}};
    // Pan and p are measured from the viewport's centre. With pan 0, p 100 and a zoom from 1 to 2,
    // the pan becomes (0 − 100) × 2 + 100 = −100, so the image point at 100 moves to 200 − 100 and
    // stays put.
    return ZoomStep{zoom, (pan - p) * ratio + p};
}

bool zoomedIn(double imageZoom, double fittedScale)
{
    return imageZoom != 0 && imageZoom > fittedScale + fitTolerance;
}

bool atFit(double imageZoom, double fittedScale)
{
    return imageZoom == 0 || std::abs(imageZoom - fittedScale) < fitTolerance;
}

std::optional<double> wheelZoomMagnification(double scrollDeltaY)
{
    if (!std::isfinite(scrollDeltaY))
        return std::nullopt;
    return std::exp(std::clamp(0.01 * scrollDeltaY, -maxWheelExponent, maxWheelExponent)) - 1;
}

} // namespace viewer::inspection
