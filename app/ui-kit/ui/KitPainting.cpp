/*
 * Turns shapes into painter paths and paints them, saving and restoring the painter around both
 * fills and strokes so callers keep their own pen and brush. A stroke follows an inset path, so
 * its outer edge meets the shape's bounds. The input frame combines the two: the fill goes first
 * and the border on top, where nothing covers it.
 */
#include "app/ui-kit/ui/KitPainting.h"

#include "app/ui-kit/DesktopAppearance.h"
#include "app/ui-kit/QmdInputStyle.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>

namespace kit {

QPainterPath KitShape::path(const QRectF &rect) const
{
    QPainterPath path;
    const qreal shortSide = std::min(rect.width(), rect.height());
    switch (kind) {
    case Kind::capsule:
        path.addRoundedRect(rect, shortSide / 2, shortSide / 2);
        break;
    case Kind::circle: {
        QRectF square(0, 0, shortSide, shortSide);
        square.moveCenter(rect.center());
        path.addEllipse(square);
        break;
    }
    case Kind::roundedRectangle: {
        // Holds the radius between 0 and half the short side: a radius of 12 in a 40 × 16
        // rectangle becomes 8, the same as the capsule.
        const qreal r = std::clamp(radius, 0.0, shortSide / 2);
        path.addRoundedRect(rect, r, r);
        break;
    }
    }
    return path;
}

// The path runs half the stroke's width inside the edge, with the radius reduced by as much so the
// outer curve keeps its own: width 2 and radius 12 give an inset of 1 and a radius of 11.
QPainterPath KitShape::insetPath(const QRectF &rect, qreal width) const
{
    const qreal half = width / 2;
    KitShape inner = *this;
    inner.radius = std::max<qreal>(0, radius - half);
    return inner.path(rect.adjusted(half, half, -half, -half));
}

KitColors kitColors(const QWidget *widget)
{
    return KitColors::fromPalette(widget->palette(), DesktopAppearance::shared().increasedContrast());
}

void fillShape(QPainter &painter, const KitShape &shape, const QRectF &rect, const QColor &colour)
{
    if (colour.alpha() == 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawPath(shape.path(rect));
    painter.restore();
}

void strokeShapeInside(QPainter &painter, const KitShape &shape, const QRectF &rect, const QColor &colour,
                       qreal width)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, width));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape.insetPath(rect, width));
    painter.restore();
}

void paintInputFrame(QPainter &painter, const QRectF &rect, bool focused, bool enabled, const KitColors &colours)
{
    const KitShape shape = KitShape::roundedRectangle(QmdInputStyle::cornerRadius);
    fillShape(painter, shape, rect, colours.window);
    const QmdInputStyle::Border border = QmdInputStyle::border(focused, enabled, colours);
    strokeShapeInside(painter, shape, rect, border.colour, border.width);
}

} // namespace kit
