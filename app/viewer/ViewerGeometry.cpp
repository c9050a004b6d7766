/*
 * Computes image rectangles for a viewport without changing any state. zoomed scales the result of
 * fitted about the viewport's centre, then shifts it by the pan.
 */
#include "app/viewer/ViewerGeometry.h"

#include <algorithm>

namespace viewer {

QRectF centredRect(QPointF centre, QSizeF size)
{
    return {centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height()};
}

QRectF interpolatedRect(const QRectF &a, const QRectF &b, double k)
{
    return {a.x() + (b.x() - a.x()) * k, a.y() + (b.y() - a.y()) * k, a.width() + (b.width() - a.width()) * k,
            a.height() + (b.height() - a.height()) * k};
}

QRectF ViewerGeometry::fitted() const
{
    // The floor of 1 guards only the divisors: a 0-wide image fits 0 wide.
    const double s = std::min(viewport.width() / std::max(imageSize.width(), 1.0),
                              viewport.height() / std::max(imageSize.height(), 1.0));
    return centredRect(viewport.center(), {imageSize.width() * s, imageSize.height() * s});
}

QRectF ViewerGeometry::zoomed(double zoom, double fitScale, QPointF pan) const
{
    // The zoom is taken relative to the fitted size: zoom 1 with fitScale 0.25 draws four times
    // the fitted width. The floor of 0.001 keeps a zero fitScale from dividing by zero.
    const double ratio = zoom == 0 ? 1.0 : zoom / std::max(fitScale, 0.001);
    const QRectF fit = fitted();
    return centredRect(viewport.center() + pan, {fit.width() * ratio, fit.height() * ratio});
}

} // namespace viewer
