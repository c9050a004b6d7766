#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace viewer {

// Where an image of a pixel size sits in a viewport: aspect-fit and centred,
// or zoomed and panned about the viewport's centre.
struct ViewerGeometry
{
    QRectF viewport;
    QSizeF imageSize; // pixels

    QRectF fitted() const;
    // zoom 0 means fit; fitScale is the zoom at which the image fits.
    QRectF zoomed(double zoom, double fitScale, QPointF pan) const;
};

// A rectangle of the given size centred on a point.
QRectF centredRect(QPointF centre, QSizeF size);
// a + (b − a) × k for origin and size alike.
QRectF interpolatedRect(const QRectF &a, const QRectF &b, double k);

} // namespace viewer
