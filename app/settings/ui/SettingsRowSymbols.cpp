/*
 * Draws small single-colour symbols with QPainter, chosen by name. Shapes are given in unit
 * coordinates, which the helpers map onto the target rectangle, so a symbol scales with it; pen
 * widths, radii and corner sizes scale with the width alone. The painter's state is saved at the
 * start and restored on both ways out, so a branch may change pen, brush or font freely.
 */
#include "app/settings/ui/SettingsRowSymbols.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace settings::ui {

namespace {

// A point of the rectangle in unit coordinates.
QPointF rowSymbolAt(const QRectF &r, double x, double y)
{
    // Maps 0 to 1 across the rectangle: x = 0.5 in one 20 wide that starts at 10 gives 20.
    return {r.left() + x * r.width(), r.top() + y * r.height()};
}

QRectF rowSymbolBox(const QRectF &r, double x, double y, double w, double h)
{
    return {rowSymbolAt(r, x, y), QSizeF(w * r.width(), h * r.height())};
}

void rowSymbolLine(QPainter &p, const QRectF &r, double x1, double y1, double x2, double y2)
{
    p.drawLine(rowSymbolAt(r, x1, y1), rowSymbolAt(r, x2, y2));
}

} // namespace

// Returns whether the name was known. An unknown name paints nothing, so the caller can still draw
// something else.
bool paintSettingsRowSymbol(QPainter &p, const QString &name, const QRectF &r, const QColor &colour)
{
    const double w = r.width();
    // A tenth of the width, but at least 1.2 so that lines stay visible: 20 wide gives 2, and
    // anything under 12 wide gets 1.2.
    const QPen pen(colour, std::max(1.2, w * 0.1), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.save();
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    if (name == QLatin1String("folder.fill")) {
        QPainterPath folder;
        folder.moveTo(rowSymbolAt(r, 0.05, 0.2));
        folder.lineTo(rowSymbolAt(r, 0.4, 0.2));
        folder.lineTo(rowSymbolAt(r, 0.5, 0.32));
        folder.lineTo(rowSymbolAt(r, 0.95, 0.32));
        folder.lineTo(rowSymbolAt(r, 0.95, 0.85));
        folder.lineTo(rowSymbolAt(r, 0.05, 0.85));
        folder.closeSubpath();
        p.setPen(Qt::NoPen);
        // fillPath takes its colour directly and ignores the painter's pen and brush.
        p.fillPath(folder, colour);
    } else if (name == QLatin1String("photo")) {
        p.drawRoundedRect(rowSymbolBox(r, 0.05, 0.15, 0.9, 0.7), w * 0.08, w * 0.08);
        QPainterPath hills;
        hills.moveTo(rowSymbolAt(r, 0.12, 0.78));
        hills.lineTo(rowSymbolAt(r, 0.4, 0.48));
        hills.lineTo(rowSymbolAt(r, 0.58, 0.66));
        hills.lineTo(rowSymbolAt(r, 0.7, 0.56));
        hills.lineTo(rowSymbolAt(r, 0.88, 0.78));
        hills.closeSubpath();
        p.fillPath(hills, colour);
        p.setBrush(colour);
        // Drawn with pen and brush together, so half the pen width adds to the radius: at 20 wide,
        // 1 + 1 = 2.
        p.drawEllipse(rowSymbolAt(r, 0.7, 0.34), w * 0.05, w * 0.05);
    } else if (name == QLatin1String("slider.horizontal.3")) {
        for (const double y : {0.22, 0.5, 0.78})
            rowSymbolLine(p, r, 0.05, y, 0.95, y);
        // The brush is for the knobs, which sit on the three lines at the same heights but at
        // different places along them.
        p.setBrush(colour);
        p.drawEllipse(rowSymbolAt(r, 0.68, 0.22), w * 0.09, w * 0.09);
        p.drawEllipse(rowSymbolAt(r, 0.3, 0.5), w * 0.09, w * 0.09);
        p.drawEllipse(rowSymbolAt(r, 0.58, 0.78), w * 0.09, w * 0.09);
    } else if (name == QLatin1String("checkmark.bubble.fill")) {
        QPainterPath bubble;
        bubble.addRoundedRect(rowSymbolBox(r, 0.02, 0.08, 0.96, 0.68), w * 0.2, w * 0.2);
        QPainterPath tail;
        // The tail starts at 0.7, inside the bubble that ends at 0.76, so the two join without a
        // gap.
        tail.moveTo(rowSymbolAt(r, 0.25, 0.7));
        tail.lineTo(rowSymbolAt(r, 0.2, 0.95));
        tail.lineTo(rowSymbolAt(r, 0.5, 0.72));
        tail.closeSubpath();
        QPainterPath mark;
        QPainterPathStroker stroker;
        stroker.setWidth(w * 0.12);
        stroker.setCapStyle(Qt::RoundCap);
        stroker.setJoinStyle(Qt::RoundJoin);
        QPainterPath tick;
        tick.moveTo(rowSymbolAt(r, 0.3, 0.42));
        tick.lineTo(rowSymbolAt(r, 0.45, 0.56));
        tick.lineTo(rowSymbolAt(r, 0.7, 0.28));
        // Subtraction works on areas, so the open tick line is first turned into the outline of a
        // thick stroke.
        mark = stroker.createStroke(tick);
        p.setPen(Qt::NoPen);
        // The tick is cut out and not painted, so whatever lies behind shows through. Uniting the
        // shapes matters too: as mere subpaths their overlap would be left empty by the default
        // odd-even fill.
        p.fillPath(bubble.united(tail).subtracted(mark), colour);
    } else if (name == QLatin1String("speaker.wave.2.fill")) {
        QPainterPath speaker;
        speaker.moveTo(rowSymbolAt(r, 0.05, 0.36));
        speaker.lineTo(rowSymbolAt(r, 0.22, 0.36));
        speaker.lineTo(rowSymbolAt(r, 0.45, 0.14));
        speaker.lineTo(rowSymbolAt(r, 0.45, 0.86));
        speaker.lineTo(rowSymbolAt(r, 0.22, 0.64));
        speaker.lineTo(rowSymbolAt(r, 0.05, 0.64));
        speaker.closeSubpath();
        p.fillPath(speaker, colour);
        // Arc angles are in sixteenths of a degree, counted from three o'clock, so each wave spans
        // 50 degrees above and below the horizontal. Both boxes are centred at height 0.5, level
        // with the speaker.
        p.drawArc(rowSymbolBox(r, 0.38, 0.3, 0.3, 0.4), -50 * 16, 100 * 16);
        p.drawArc(rowSymbolBox(r, 0.38, 0.12, 0.56, 0.76), -50 * 16, 100 * 16);
    } else if (name == QLatin1String("doc.viewfinder") || name == QLatin1String("camera.viewfinder")) {
        const double c = 0.22;
        // Each entry is a corner and the directions pointing inwards from it. For (0.95, 0.05, -1,
        // 1) the lines run to (0.73, 0.05) and (0.95, 0.27).
        for (const auto &[x, y, dx, dy] : {std::tuple{0.05, 0.05, 1, 1}, std::tuple{0.95, 0.05, -1, 1},
                                          std::tuple{0.05, 0.95, 1, -1}, std::tuple{0.95, 0.95, -1, -1}}) {
            rowSymbolLine(p, r, x, y, x + dx * c, y);
            rowSymbolLine(p, r, x, y, x, y + dy * c);
        }
        // The two names share the corner marks and differ only in the middle: a page, or a camera
        // body with a lens at its centre.
        if (name.startsWith(QLatin1String("doc"))) {
            p.drawRoundedRect(rowSymbolBox(r, 0.33, 0.27, 0.34, 0.46), w * 0.04, w * 0.04);
        } else {
            p.drawRoundedRect(rowSymbolBox(r, 0.26, 0.36, 0.48, 0.34), w * 0.05, w * 0.05);
            p.drawEllipse(rowSymbolAt(r, 0.5, 0.53), w * 0.08, w * 0.08);
        }
    } else if (name == QLatin1String("document.on.clipboard")) {
        p.drawRoundedRect(rowSymbolBox(r, 0.14, 0.14, 0.72, 0.82), w * 0.08, w * 0.08);
        p.setBrush(colour);
        // The filled clip covers 0.04 to 0.2 and so overlaps the board's top edge at 0.14.
        p.drawRoundedRect(rowSymbolBox(r, 0.32, 0.04, 0.36, 0.16), w * 0.04, w * 0.04);
        for (const double y : {0.45, 0.62, 0.79})
            rowSymbolLine(p, r, 0.32, y, 0.68, y);
    } else if (name == QLatin1String("textformat")) {
        QFont font = p.font();
        font.setPixelSize(int(w * 0.95));
        font.setWeight(QFont::DemiBold);
        p.setFont(font);
        // The letters can be wider than the symbol, so the box grows by the same amount on each
        // side, which keeps them centred.
        p.drawText(r.adjusted(-w * 0.2, -w * 0.2, w * 0.2, w * 0.2), Qt::AlignCenter, QStringLiteral("Aa"));
    } else if (name == QLatin1String("link")) {
        p.save();
        p.translate(r.center());
        // A negative angle turns counter-clockwise, so the chain rises from lower left to upper
        // right.
        p.rotate(-45);
        // The links run from -0.5 to 0.05 and from -0.05 to 0.5 of the width, overlapping by a
        // tenth. A radius of half the height makes them capsules.
        p.drawRoundedRect(QRectF(-w * 0.5, -w * 0.15, w * 0.55, w * 0.3), w * 0.15, w * 0.15);
        p.drawRoundedRect(QRectF(-w * 0.05, -w * 0.15, w * 0.55, w * 0.3), w * 0.15, w * 0.15);
        p.restore();
    } else if (name == QLatin1String("arrow.triangle.branch")) {
        // A stem that splits at the centre; each arm's tip gets two short lines as its arrowhead.
        rowSymbolLine(p, r, 0.5, 0.95, 0.5, 0.5);
        rowSymbolLine(p, r, 0.5, 0.5, 0.18, 0.12);
        rowSymbolLine(p, r, 0.5, 0.5, 0.82, 0.12);
        rowSymbolLine(p, r, 0.18, 0.12, 0.18, 0.32);
        rowSymbolLine(p, r, 0.18, 0.12, 0.38, 0.12);
        rowSymbolLine(p, r, 0.82, 0.12, 0.82, 0.32);
        rowSymbolLine(p, r, 0.82, 0.12, 0.62, 0.12);
    } else if (name == QLatin1String("square.on.square")) {
        // Both squares are outlines, so their edges remain visible where they overlap.
        p.drawRoundedRect(rowSymbolBox(r, 0.05, 0.3, 0.62, 0.62), w * 0.1, w * 0.1);
        p.drawRoundedRect(rowSymbolBox(r, 0.33, 0.05, 0.62, 0.62), w * 0.1, w * 0.1);
    } else if (name == QLatin1String("arrow.up.and.down")) {
        rowSymbolLine(p, r, 0.5, 0.05, 0.5, 0.95);
        rowSymbolLine(p, r, 0.5, 0.05, 0.28, 0.27);
        rowSymbolLine(p, r, 0.5, 0.05, 0.72, 0.27);
        rowSymbolLine(p, r, 0.5, 0.95, 0.28, 0.73);
        rowSymbolLine(p, r, 0.5, 0.95, 0.72, 0.73);
    } else if (name == QLatin1String("text.alignleft")) {
        // Right ends of the four lines, which lie 0.24 apart at 0.14, 0.38, 0.62 and 0.86.
        const double ends[] = {0.95, 0.7, 0.85, 0.55};
        for (int i = 0; i < 4; ++i)
            rowSymbolLine(p, r, 0.05, 0.14 + i * 0.24, ends[i], 0.14 + i * 0.24);
    } else if (name == QLatin1String("wind")) {
        QPainterPath gust;
        gust.moveTo(rowSymbolAt(r, 0.05, 0.35));
        gust.lineTo(rowSymbolAt(r, 0.7, 0.35));
        // Starts at the bottom of the circle, level with the line at 0.35, and curls
        // counter-clockwise over the top to its left side.
        gust.arcTo(rowSymbolBox(r, 0.6, 0.1, 0.25, 0.25), -90, 270);
        p.drawPath(gust);
        QPainterPath low;
        low.moveTo(rowSymbolAt(r, 0.05, 0.6));
        low.lineTo(rowSymbolAt(r, 0.78, 0.6));
        // The mirrored curl: from the top of its circle, level with the line at 0.6, clockwise
        // round the bottom to the left side.
        low.arcTo(rowSymbolBox(r, 0.68, 0.6, 0.25, 0.25), 90, -270);
        p.drawPath(low);
        rowSymbolLine(p, r, 0.05, 0.8, 0.45, 0.8);
    } else {
        // This early return needs its own restore to match the save above.
        p.restore();
        return false;
    }
    p.restore();
    return true;
}

} // namespace settings::ui
