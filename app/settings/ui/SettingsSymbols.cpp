/*
 * Draws a symbol by name in one colour, scaled to the given rectangle. paintSettingsSymbol
 * compares the name with those it knows and fills a path from one of the helpers or strokes lines
 * itself. Other names go to the row symbols, then to the general symbols, and last to the library
 * window's painter. The helpers take most measures from the width, so the shapes are meant for
 * square rectangles.
 */
#include "app/settings/ui/SettingsSymbols.h"
#include "app/settings/ui/SettingsRowSymbols.h"

#include "app/settings/ui/GeneralSymbols.h"

#include "app/window/ui/WindowSymbols.h"

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <cmath>
#include <numbers>

namespace settings::ui {
namespace {

// Walks 32 points round the centre, four to a tooth: points 0 and 1 lie on the outer radius, 2 and
// 3 on the inner one. At a width of 20 the radii are 10 and 7.2, and the hole's is 3. The odd-even
// rule turns the inner circle into a hole.
QPainterPath gear(const QRectF &r)
{
    const QPointF c = r.center();
    const double outer = r.width() / 2, inner = outer * 0.72;
    QPainterPath path;
    constexpr int teeth = 8;
    for (int i = 0; i < teeth * 4; ++i) {
        const double angle = 2 * std::numbers::pi * i / (teeth * 4);
        const double radius = (i % 4 == 0 || i % 4 == 1) ? outer : inner;
        const QPointF p(c.x() + radius * std::cos(angle), c.y() + radius * std::sin(angle));
        i == 0 ? path.moveTo(p) : path.lineTo(p);
    }
    path.closeSubpath();
    path.addEllipse(c, outer * 0.3, outer * 0.3);
    path.setFillRule(Qt::OddEvenFill);
    return path;
}

// An ellipse of 84 % of the height with four round holes, whose centres are fractions of the
// rectangle. The holes are really cut out, so the background shows through them.
QPainterPath palette(const QRectF &r)
{
    QPainterPath path;
    path.addEllipse(r.adjusted(0, r.height() * 0.08, 0, -r.height() * 0.08));
    QPainterPath holes;
    const double d = r.width() * 0.16;
    for (const QPointF at : {QPointF(0.3, 0.35), QPointF(0.55, 0.25), QPointF(0.75, 0.45), QPointF(0.35, 0.65)})
        holes.addEllipse(QPointF(r.left() + at.x() * r.width(), r.top() + at.y() * r.height()), d / 2, d / 2);
    return path.subtracted(holes);
}

// A rounded square at the lower left with a knob in the middle of its top edge and another in the
// middle of its right edge. simplified() merges the three; otherwise the path's default odd-even
// fill would leave gaps where they overlap.
QPainterPath puzzle(const QRectF &r)
{
    const double w = r.width();
    QPainterPath path;
    path.addRoundedRect(QRectF(r.left(), r.top() + w * 0.22, w * 0.78, w * 0.78), w * 0.08, w * 0.08);
    path.addEllipse(QPointF(r.left() + w * 0.39, r.top() + w * 0.2), w * 0.15, w * 0.15);
    path.addEllipse(QPointF(r.left() + w * 0.8, r.top() + w * 0.61), w * 0.15, w * 0.15);
    return path.simplified();
}

QPainterPath drive(const QRectF &r)
{
    const double w = r.width();
    QPainterPath path;
    path.addRoundedRect(QRectF(r.left(), r.top() + w * 0.25, w, w * 0.5), w * 0.12, w * 0.12);
    QPainterPath light;
    light.addEllipse(QPointF(r.right() - w * 0.2, r.center().y()), w * 0.07, w * 0.07);
    return path.subtracted(light);
}

// A rounded bar with two overlapping circles on it, merged for the same reason as in puzzle().
QPainterPath cloud(const QRectF &r)
{
    const double w = r.width();
    QPainterPath path;
    path.addRoundedRect(QRectF(r.left(), r.top() + w * 0.45, w, w * 0.35), w * 0.17, w * 0.17);
    path.addEllipse(QPointF(r.left() + w * 0.35, r.top() + w * 0.5), w * 0.2, w * 0.2);
    path.addEllipse(QPointF(r.left() + w * 0.62, r.top() + w * 0.42), w * 0.26, w * 0.26);
    return path.simplified();
}

// Adds four separate open corners to one path and draws them with the painter's current pen.
// drawPath also fills with the current brush, so no brush should be set at this point.
void strokeCorners(QPainter &p, const QRectF &r, double length)
{
    QPainterPath path;
    path.moveTo(r.left(), r.top() + length);
    path.lineTo(r.topLeft());
    path.lineTo(r.left() + length, r.top());
    path.moveTo(r.right() - length, r.top());
    path.lineTo(r.topRight());
    path.lineTo(r.right(), r.top() + length);
    path.moveTo(r.right(), r.bottom() - length);
    path.lineTo(r.bottomRight());
    path.lineTo(r.right() - length, r.bottom());
    path.moveTo(r.left() + length, r.bottom());
    path.lineTo(r.bottomLeft());
    path.lineTo(r.left(), r.bottom() - length);
    p.drawPath(path);
}

} // namespace

// An unknown name is passed along until one painter returns true. The save and restore pair keeps
// the pen, brush, font and render hint from leaking into the caller's drawing, so no branch may
// return early.
void paintSettingsSymbol(QPainter &p, const QString &name, const QRectF &r, const QColor &colour)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double w = r.width();
    // The stroke is 11 % of the width but at least 1.2: a width of 14 gives 1.54, while 10 would
    // give 1.1 and is raised to 1.2.
    QPen pen(colour, std::max(1.2, w * 0.11), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    if (name == QLatin1String("gearshape.fill")) {
        p.fillPath(gear(r), colour);
    } else if (name == QLatin1String("paintpalette.fill")) {
        p.fillPath(palette(r), colour);
    } else if (name == QLatin1String("command")) {
        QFont font = p.font();
        font.setPixelSize(int(std::round(w * 1.1)));
        font.setWeight(QFont::DemiBold);
        p.setFont(font);
        p.setPen(colour);
        // The rectangle is widened by w on each side so that a glyph larger than the symbol's box
        // is centred without being clipped.
        p.drawText(r.adjusted(-w, -w, w, w), Qt::AlignCenter, QString(QChar(0x2318)));
    } else if (name == QLatin1String("viewfinder")) {
        p.setPen(pen);
        strokeCorners(p, r.adjusted(w * 0.05, w * 0.05, -w * 0.05, -w * 0.05), w * 0.28);
        // Set after the corners, because a brush would have filled their angles.
        p.setBrush(colour);
        p.setPen(Qt::NoPen);
        p.drawEllipse(r.center(), w * 0.15, w * 0.15);
    } else if (name == QLatin1String("puzzlepiece.extension.fill")) {
        p.fillPath(puzzle(r), colour);
    } else if (name == QLatin1String("internaldrive.fill")) {
        p.fillPath(drive(r), colour);
    } else if (name == QLatin1String("icloud.fill")) {
        p.fillPath(cloud(r), colour);
    } else if (name == QLatin1String("arrow.down.circle.fill") || name == QLatin1String("info.circle.fill")) {
        QPainterPath disc;
        disc.addEllipse(r);
        QPainterPath mark;
        if (name.startsWith(QLatin1String("arrow"))) {
            // A stroked line has no area to subtract from the disc, so the stroker first turns the
            // arrow into an outline with the pen's thickness.
            QPainterPathStroker stroker;
            stroker.setWidth(w * 0.12);
            stroker.setCapStyle(Qt::RoundCap);
            stroker.setJoinStyle(Qt::RoundJoin);
            QPainterPath arrow;
            arrow.moveTo(r.center().x(), r.top() + w * 0.25);
            arrow.lineTo(r.center().x(), r.bottom() - w * 0.25);
            arrow.moveTo(r.center().x() - w * 0.2, r.bottom() - w * 0.45);
            arrow.lineTo(r.center().x(), r.bottom() - w * 0.25);
            arrow.lineTo(r.center().x() + w * 0.2, r.bottom() - w * 0.45);
            mark = stroker.createStroke(arrow);
        } else {
            mark.addEllipse(QPointF(r.center().x(), r.top() + w * 0.28), w * 0.07, w * 0.07);
            mark.addRoundedRect(QRectF(r.center().x() - w * 0.06, r.top() + w * 0.42, w * 0.12, w * 0.34), w * 0.05,
                                w * 0.05);
        }
        // The mark is cut out of the disc, which shows the badge beneath it.
        p.fillPath(disc.subtracted(mark.simplified()), colour);
    } else if (name == QLatin1String("magnifyingglass")) {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const double lens = w * 0.62;
        p.drawEllipse(QRectF(r.left(), r.top(), lens, lens));
        // The handle starts at 0.85 of the lens size, almost on the ring, which crosses the
        // diagonal at about 0.854.
        p.drawLine(QPointF(r.left() + lens * 0.85, r.top() + lens * 0.85), r.bottomRight());
    } else if (!paintSettingsRowSymbol(p, name, r, colour) && !paintGeneralSymbol(p, name, r, colour)) {
        window::ui::paintSymbol(p, name, r, colour);
    }
    p.restore();
}

} // namespace settings::ui
