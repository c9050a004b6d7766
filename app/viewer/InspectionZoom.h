#pragma once

#include <QPointF>
#include <QRectF>

#include <optional>

namespace viewer::inspection {

constexpr double fitTolerance = 0.001; // absolute, zoom units
constexpr double fitSnap = 1.001;      // relative
constexpr double zoomCeiling = 8;

struct ZoomStep
{
    double imageZoom = 0; // 0 = fit
    QPointF pan;
    friend bool operator==(const ZoomStep &, const ZoomStep &) = default;
};

// A multiplicative zoom about a point (view coordinates) that keeps the image
// point under it fixed, clamped to fit … max(8, fit) and snapped to fit within
// fit × 1.001. None for a factor or point that is not a finite number, or a
// factor not above 0: the zoom is never made NaN or infinite.
std::optional<ZoomStep> zoomAbout(double factor, QPointF point, const QRectF &viewport, double imageZoom,
                                  double fittedScale, QPointF pan);

// The image is magnified beyond fit (0 is never zoomed in).
bool zoomedIn(double imageZoom, double fittedScale);
// The image is at fit: 0, or within the tolerance of the fitted scale.
bool atFit(double imageZoom, double fittedScale);

// The zoom step of a Ctrl-scroll: e^(0.01 × dy) − 1, the exponent clamped so
// that one event stays a finite step. None for a delta that is not finite.
std::optional<double> wheelZoomMagnification(double scrollDeltaY);

} // namespace viewer::inspection
