#pragma once

#include "app/ui-kit/KitColors.h"

#include <QPainterPath>
#include <QRectF>

class QPainter;
class QWidget;

namespace kit {

// The shapes the kit fills and strokes. Continuous corners are drawn as
// circular arcs.
struct KitShape
{
    enum class Kind { capsule, circle, roundedRectangle };

    Kind kind = Kind::capsule;
    qreal radius = 0; // rounded rectangles only

    static KitShape capsule() { return {Kind::capsule, 0}; }
    static KitShape circle() { return {Kind::circle, 0}; }
    static KitShape roundedRectangle(qreal radius) { return {Kind::roundedRectangle, radius}; }

    // The shape in `rect`; a circle is centred in it.
    QPainterPath path(const QRectF &rect) const;
    // The shape stroked inside its bounds by `width`, as a border that never
    // grows the shape: the path through the middle of the stroke.
    QPainterPath insetPath(const QRectF &rect, qreal width) const;
};

// The kit's colours for a widget: its palette and the desktop's contrast.
KitColors kitColors(const QWidget *widget);

void fillShape(QPainter &painter, const KitShape &shape, const QRectF &rect, const QColor &colour);
void strokeShapeInside(QPainter &painter, const KitShape &shape, const QRectF &rect, const QColor &colour,
                       qreal width);

// The input frame: the window background in a 12 pt rounded rectangle and
// its border (accent ring while focused and enabled).
void paintInputFrame(QPainter &painter, const QRectF &rect, bool focused, bool enabled, const KitColors &colours);

} // namespace kit
