#pragma once

#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QString>

namespace grid {

// The state of one rubber-band drag over the grid, in document coordinates.
struct MarqueeSelection
{
    enum class Mode { replace, add, toggle };

    QSet<QString> initial;
    Mode mode = Mode::replace;
    QPointF start;
    QPointF end;

    QRectF rect() const;
    // The selection while dragging, from `initial` and the ids under the marquee.
    QSet<QString> selection(const QSet<QString> &hit) const;

    // Auto-scroll speed in points per second near the top (negative) or
    // bottom edge of the visible area; 0 in between.
    static double scrollSpeed(double pointerY, double height);
};

} // namespace grid
