/*
 * Works out the size and position of the dock's two groups as pure functions with no state, and
 * which zoom value the dock displays and when it accepts a new one. arrangementSize and arrange
 * switch to stacking at the same width, so bounds of the returned size give the matching layout.
 */
#include "app/viewer/ViewerDockLayout.h"

#include <algorithm>

namespace viewer::dock {

QSizeF arrangementSize(std::optional<double> proposedWidth, QSizeF primary, QSizeF zoom)
{
    const double sideBySide = primary.width() + zoom.width() + gap;
    const double width = proposedWidth.value_or(sideBySide);
    if (width < sideBySide)
        return {width, primary.height() + zoom.height() + gap};
    return {width, std::max(primary.height(), zoom.height())};
}

Placement arrange(const QRectF &bounds, QSizeF primary, QSizeF zoom)
{
    const double w0 = primary.width();
    const double w1 = zoom.width();
    const double midX = bounds.center().x();
    if (bounds.width() < w0 + w1 + gap) {
        return {QRectF(midX - w0 / 2, bounds.top(), w0, primary.height()),
                QRectF(midX - w1 / 2, bounds.bottom() - zoom.height(), w1, zoom.height())};
    }
    const double midY = bounds.center().y();
    // Centring needs room for the gap and the zoom group to the right of a centred button. With
    // widths 100 and 60, side by side starts at 168, but the button is centred only from 236; in
    // between it sits at the left.
    const bool centred = bounds.width() / 2 - w0 / 2 >= gap + w1;
    const double primaryCentre = centred ? midX : bounds.left() + w0 / 2;
    return {QRectF(primaryCentre - w0 / 2, midY - primary.height() / 2, w0, primary.height()),
            QRectF(bounds.right() - w1, midY - zoom.height() / 2, w1, zoom.height())};
}

double zoomShown(bool inspecting, double imageZoom, std::optional<double> provisionalGridZoom, double gridZoom)
{
    if (inspecting)
        return imageZoom;
    return provisionalGridZoom.value_or(gridZoom);
}

bool acceptsZoomWrite(bool interactionEnabled, ViewerPresentation::Phase phase, bool inspecting,
                      bool chromeShowsPreview)
{
    using Phase = ViewerPresentation::Phase;
    return interactionEnabled && phase != Phase::opening && phase != Phase::closing
        && inspecting == chromeShowsPreview;
}

} // namespace viewer::dock
