#pragma once

#include "app/viewer/ViewerPresentation.h"

#include <QRectF>
#include <QSizeF>

#include <optional>

namespace viewer::dock {

constexpr double gap = 8;
constexpr double bottomPadding = 20;
// How far the dock rises while the filmstrip is shown under it.
constexpr double filmstripLift = 112;

// The size of the dock's two groups for a proposed width (none: as wide as
// they need side by side). Too narrow for both side by side, they stack.
QSizeF arrangementSize(std::optional<double> proposedWidth, QSizeF primary, QSizeF zoom);

// Where the primary button and the zoom group go in bounds: the button
// centred while there is room beside it, else at the left edge; the zoom
// group at the right edge; stacked and centred when both do not fit.
struct Placement
{
    QRectF primary;
    QRectF zoom;
};
Placement arrange(const QRectF &bounds, QSizeF primary, QSizeF zoom);

// The zoom the dock's control shows: the image's while inspecting, else the
// grid's (the provisional one while a grid pinch runs).
double zoomShown(bool inspecting, double imageZoom, std::optional<double> provisionalGridZoom, double gridZoom);

// A write from the zoom control is taken only with input enabled, outside
// the opening and closing transitions, and while the dock shows the set the
// viewer's chrome shows.
bool acceptsZoomWrite(bool interactionEnabled, ViewerPresentation::Phase phase, bool inspecting,
                      bool chromeShowsPreview);

} // namespace viewer::dock
