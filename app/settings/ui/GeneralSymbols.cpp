/*
 * Draws four small symbols as vector shapes in a single colour, chosen by name. Offsets and sizes
 * are fractions of the rectangle's width, vertical ones included, so the shapes expect a roughly
 * square rectangle.
 */
#include "app/settings/ui/GeneralSymbols.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace settings::ui {

// The painter is not saved or restored: the two outlined symbols leave their pen and an empty
// brush set on it, while the two filled ones change neither.
bool paintGeneralSymbol(QPainter &p, const QString &name, const QRectF &r, const QColor &colour)
{
    const double w = r.width();
    // The stroke grows with the symbol but stops shrinking at 1.2, which is reached at a width of
    // 10.
    const QPen pen(colour, std::max(1.2, w * 0.12), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    if (name == QLatin1String("power")) {
        // An open ring with a bar through its gap.
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const QRectF ring = r.adjusted(w * 0.08, w * 0.12, -w * 0.08, -w * 0.04);
        // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock. Starting
        // at 55° and going 290° clockwise ends at 125°, which leaves a 70° gap centred on the top.
        p.drawArc(ring, 55 * 16, -290 * 16);
        p.drawLine(QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.top() + w * 0.45));
        return true;
    }
    if (name == QLatin1String("chart.bar.fill")) {
        // The gaps take what three bars leave: at width 20 a bar is 4.8 and a gap 2.8, so the bars
        // start at 0, 7.6 and 15.2 and the last ends at 20.
        const double bar = w * 0.24, gap = (w - 3 * bar) / 2;
        const double heights[] = {0.45, 0.7, 1.0};
        QPainterPath path;
        for (int i = 0; i < 3; ++i) {
            const double h = w * heights[i];
            path.addRoundedRect(QRectF(r.left() + i * (bar + gap), r.bottom() - h, bar, h), bar * 0.25, bar * 0.25);
        }
        p.fillPath(path, colour);
        return true;
    }
    if (name == QLatin1String("cursorarrow")) {
        QPainterPath arrow;
        const auto at = [&](double x, double y) { return QPointF(r.left() + x * w, r.top() + y * w); };
        arrow.moveTo(at(0.22, 0.02));
        arrow.lineTo(at(0.22, 0.86));
        arrow.lineTo(at(0.42, 0.66));
        arrow.lineTo(at(0.56, 0.98));
        arrow.lineTo(at(0.7, 0.92));
        arrow.lineTo(at(0.56, 0.6));
        arrow.lineTo(at(0.84, 0.6));
        arrow.closeSubpath();
        p.fillPath(arrow, colour);
        return true;
    }
    if (name == QLatin1String("sidebar.left")) {
        const QRectF frame = r.adjusted(0, w * 0.12, 0, -w * 0.12);
        QPen thin = pen;
        thin.setWidthF(std::max(1.0, w * 0.09));
        p.setPen(thin);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(frame, w * 0.14, w * 0.14);
        QPainterPath inside;
        inside.addRoundedRect(frame, w * 0.14, w * 0.14);
        QPainterPath panel;
        panel.addRect(QRectF(frame.left(), frame.top(), frame.width() * 0.36, frame.height()));
        // Intersecting with the rounded frame keeps the panel's left corners from sticking out
        // past the outline.
        p.fillPath(inside.intersected(panel), colour);
        return true;
    }
    return false;
}

} // namespace settings::ui
