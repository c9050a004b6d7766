/*
 * Draws small monochrome line symbols with QPainter strokes and paths, chosen by a dotted name
 * string, so no image files are loaded. A name first has to pass the list of known symbols;
 * paintSymbol then fits a square into the given bounds, derives the stroke width from its side and
 * runs the branch for that name. Branch geometry is written as fractions of the inset square, so
 * shapes scale with the size. symbolIcon wraps the same painting in a transparent pixmap for use
 * where a QIcon is needed.
 */
#include "app/window/ui/WindowSymbols.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace window::ui {

namespace {

// The gate for paintSymbol, which draws nothing for a name not listed here. A new symbol needs
// both an entry here and a branch there: with only the entry, isKnownSymbol answers true yet
// nothing is painted.
const QStringList knownSymbols{
    QStringLiteral("clock"), QStringLiteral("heart"), QStringLiteral("heart.fill"), QStringLiteral("tray"),
    QStringLiteral("rectangle.stack"), QStringLiteral("folder"), QStringLiteral("plus"),
    QStringLiteral("info.circle"), QStringLiteral("info.circle.fill"), QStringLiteral("square.and.arrow.up"),
    QStringLiteral("line.3.horizontal.decrease"), QStringLiteral("line.3.horizontal.decrease.circle"),
    QStringLiteral("line.3.horizontal.decrease.circle.fill"), QStringLiteral("ellipsis.circle"),
    QStringLiteral("exclamationmark.circle"), QStringLiteral("exclamationmark.triangle"),
    QStringLiteral("photo.on.rectangle"), QStringLiteral("photo.stack"), QStringLiteral("globe"),
    QStringLiteral("plus.magnifyingglass"), QStringLiteral("folder.badge.questionmark"),
    QStringLiteral("exclamationmark.folder"), QStringLiteral("xmark.circle.fill")};

// A heart filling the unit square.
QPainterPath heartPath(const QRectF &r)
{
    QPainterPath path;
    const qreal w = r.width(), h = r.height();
    // Starts at the bottom tip and runs up the left lobe, into the notch at 0.27 of the height,
    // then mirrors back down the right. The control points at -0.02 and 1.02 lie outside r, but
    // they only pull the curve, which itself stays within the rectangle.
    path.moveTo(r.left() + w * 0.5, r.top() + h * 0.92);
    path.cubicTo(r.left() + w * 0.12, r.top() + h * 0.62, r.left() - w * 0.02, r.top() + h * 0.36,
                 r.left() + w * 0.14, r.top() + h * 0.18);
    path.cubicTo(r.left() + w * 0.28, r.top() + h * 0.02, r.left() + w * 0.46, r.top() + h * 0.1,
                 r.left() + w * 0.5, r.top() + h * 0.27);
    path.cubicTo(r.left() + w * 0.54, r.top() + h * 0.1, r.left() + w * 0.72, r.top() + h * 0.02,
                 r.left() + w * 0.86, r.top() + h * 0.18);
    path.cubicTo(r.left() + w * 1.02, r.top() + h * 0.36, r.left() + w * 0.88, r.top() + h * 0.62,
                 r.left() + w * 0.5, r.top() + h * 0.92);
    path.closeSubpath();
    return path;
}

// Folder outline with its tab at the top left, in fractions of r. The body spans 0.32 to 0.84 of
// the height, and the badge marks in paintSymbol are placed to sit within that band.
QPainterPath folderPath(const QRectF &r)
{
    const qreal w = r.width(), h = r.height();
    QPainterPath path;
    path.moveTo(r.left() + w * 0.06, r.top() + h * 0.22);
    path.lineTo(r.left() + w * 0.38, r.top() + h * 0.22);
    path.lineTo(r.left() + w * 0.46, r.top() + h * 0.32);
    path.lineTo(r.left() + w * 0.94, r.top() + h * 0.32);
    path.lineTo(r.left() + w * 0.94, r.top() + h * 0.84);
    path.lineTo(r.left() + w * 0.06, r.top() + h * 0.84);
    path.closeSubpath();
    return path;
}

// Draws a bar and a dot around centre. With height 10 the bar runs from 5 above to 1.2 below and
// the dot sits 4.5 below, leaving a gap between them. The painter keeps the pen set here, so
// callers draw the mark last or set their own pen afterwards.
void exclamation(QPainter &p, QPointF centre, qreal height, const QColor &colour)
{
    // Below a height of 7.5 the 1.2 minimum takes over, keeping the mark visible in tiny symbols.
    // The round cap also makes drawPoint leave a round dot.
    QPen pen(colour, std::max<qreal>(1.2, height * 0.16), Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.drawLine(QPointF(centre.x(), centre.y() - height * 0.5), QPointF(centre.x(), centre.y() + height * 0.12));
    p.drawPoint(QPointF(centre.x(), centre.y() + height * 0.45));
}

} // namespace

bool isKnownSymbol(const QString &name)
{
    return knownSymbols.contains(name);
}

// Paints in the painter's current coordinates and restores its pen, brush, font and render hints
// before returning. Empty bounds and unknown names return before save(), so the save and restore
// calls stay paired.
void paintSymbol(QPainter &p, const QString &name, const QRectF &bounds, const QColor &colour)
{
    const qreal side = std::min(bounds.width(), bounds.height());
    if (side <= 0 || !isKnownSymbol(name))
        return;
    // Centres the largest square that fits: bounds 40 wide and 24 high give a side of 24, with 8
    // left free at either end.
    const QRectF r(bounds.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
    // One twelfth of the side, but at least 1: a side of 24 gives 2, and sides below 12 stay at 1.
    const qreal line = std::max<qreal>(1.0, side / 12);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // A stroke straddles its path, so the inset keeps outlines drawn on the edge of inner from
    // spilling out of r. A side of 24 leaves an inner square of 20.
    const QRectF inner = r.adjusted(line, line, -line, -line);
    const QPointF c = r.center();

    if (name == QLatin1String("clock")) {
        p.drawEllipse(inner);
        p.drawLine(c, QPointF(c.x(), inner.top() + inner.height() * 0.22));
        p.drawLine(c, QPointF(c.x() + inner.width() * 0.22, c.y()));
    } else if (name == QLatin1String("heart") || name == QLatin1String("heart.fill")) {
        // The pen stays on for the filled form, so both hearts have the same outer extent.
        if (name.endsWith(QLatin1String(".fill")))
            p.setBrush(colour);
        p.drawPath(heartPath(inner));
    } else if (name == QLatin1String("tray")) {
        QPainterPath path;
        const qreal w = inner.width(), h = inner.height();
        path.moveTo(inner.left() + w * 0.18, inner.top() + h * 0.18);
        path.lineTo(inner.left() + w * 0.82, inner.top() + h * 0.18);
        path.lineTo(inner.right(), inner.top() + h * 0.58);
        path.lineTo(inner.right(), inner.bottom() - h * 0.1);
        path.lineTo(inner.left(), inner.bottom() - h * 0.1);
        path.lineTo(inner.left(), inner.top() + h * 0.58);
        path.closeSubpath();
        p.drawPath(path);
        // The lip is a separate open path across the tray's front, dipping from 0.58 to 0.7 in the
        // middle.
        QPainterPath lip;
        lip.moveTo(inner.left(), inner.top() + h * 0.58);
        lip.lineTo(inner.left() + w * 0.32, inner.top() + h * 0.58);
        lip.lineTo(inner.left() + w * 0.38, inner.top() + h * 0.7);
        lip.lineTo(inner.left() + w * 0.62, inner.top() + h * 0.7);
        lip.lineTo(inner.left() + w * 0.68, inner.top() + h * 0.58);
        lip.lineTo(inner.right(), inner.top() + h * 0.58);
        p.drawPath(lip);
    } else if (name == QLatin1String("rectangle.stack") || name == QLatin1String("photo.stack")) {
        const qreal w = inner.width(), h = inner.height();
        p.drawRoundedRect(QRectF(inner.left(), inner.top() + h * 0.34, w, h * 0.6), line * 1.5, line * 1.5);
        p.drawLine(QPointF(inner.left() + w * 0.1, inner.top() + h * 0.2),
                   QPointF(inner.right() - w * 0.1, inner.top() + h * 0.2));
        p.drawLine(QPointF(inner.left() + w * 0.2, inner.top() + h * 0.06),
                   QPointF(inner.right() - w * 0.2, inner.top() + h * 0.06));
    } else if (name == QLatin1String("folder")) {
        p.drawPath(folderPath(inner));
    } else if (name == QLatin1String("folder.badge.questionmark") || name == QLatin1String("exclamationmark.folder")) {
        p.drawPath(folderPath(inner));
        const QPointF mark(c.x(), inner.top() + inner.height() * 0.6);
        if (name.startsWith(QLatin1String("exclamationmark"))) {
            exclamation(p, mark, inner.height() * 0.32, colour);
        } else {
            QFont font = QGuiApplication::font();
            // The pixel size has a floor of 6 for small symbols; an inner height of 20 gives 8.
            font.setPixelSize(std::max(6, int(inner.height() * 0.42)));
            font.setBold(true);
            p.setFont(font);
            p.drawText(QRectF(inner.left(), inner.top() + inner.height() * 0.32, inner.width(), inner.height() * 0.52),
                       Qt::AlignCenter, QStringLiteral("?"));
        }
    } else if (name == QLatin1String("plus")) {
        p.drawLine(QPointF(c.x(), inner.top() + side * 0.1), QPointF(c.x(), inner.bottom() - side * 0.1));
        p.drawLine(QPointF(inner.left() + side * 0.1, c.y()), QPointF(inner.right() - side * 0.1, c.y()));
    } else if (name == QLatin1String("info.circle") || name == QLatin1String("info.circle.fill")) {
        const bool filled = name.endsWith(QLatin1String(".fill"));
        if (filled) {
            p.setBrush(colour);
            p.drawEllipse(inner);
        } else {
            p.drawEllipse(inner);
        }
        // On a filled disc the mark must contrast with the symbol colour: lightness above 0.6,
        // such as white, gets a black mark, anything darker a white one. On the bare ring it keeps
        // the symbol colour.
        QColor mark = colour;
        if (filled)
            mark = colour.lightnessF() > 0.6 ? QColor(Qt::black) : QColor(Qt::white);
        QPen markPen(mark, line * 1.3, Qt::SolidLine, Qt::RoundCap);
        p.setPen(markPen);
        p.drawLine(QPointF(c.x(), c.y() - inner.height() * 0.05), QPointF(c.x(), c.y() + inner.height() * 0.25));
        p.drawPoint(QPointF(c.x(), c.y() - inner.height() * 0.24));
    } else if (name == QLatin1String("square.and.arrow.up")) {
        const qreal w = inner.width(), h = inner.height();
        QPainterPath box;
        // The box is left open between 0.3 and 0.7 of the width so that the arrow's shaft can pass
        // through its top edge.
        box.moveTo(inner.left() + w * 0.3, inner.top() + h * 0.42);
        box.lineTo(inner.left() + w * 0.12, inner.top() + h * 0.42);
        box.lineTo(inner.left() + w * 0.12, inner.bottom());
        box.lineTo(inner.right() - w * 0.12, inner.bottom());
        box.lineTo(inner.right() - w * 0.12, inner.top() + h * 0.42);
        box.lineTo(inner.right() - w * 0.3, inner.top() + h * 0.42);
        p.drawPath(box);
        p.drawLine(QPointF(c.x(), inner.top()), QPointF(c.x(), inner.top() + h * 0.64));
        p.drawLine(QPointF(c.x(), inner.top()), QPointF(c.x() - w * 0.18, inner.top() + h * 0.18));
        p.drawLine(QPointF(c.x(), inner.top()), QPointF(c.x() + w * 0.18, inner.top() + h * 0.18));
    } else if (name.startsWith(QLatin1String("line.3.horizontal.decrease"))) {
        const qreal w = inner.width(), h = inner.height();
        if (name.endsWith(QLatin1String(".fill"))) {
            p.setBrush(colour);
            p.drawEllipse(inner);
            QColor mark = colour.lightnessF() > 0.6 ? QColor(Qt::black) : QColor(Qt::white);
            p.setPen(QPen(mark, line, Qt::SolidLine, Qt::RoundCap));
        } else if (name.endsWith(QLatin1String(".circle"))) {
            p.drawEllipse(inner);
        } else {
            // The bare lines span the whole symbol.
            p.drawLine(QPointF(inner.left() + w * 0.04, c.y() - h * 0.3), QPointF(inner.right() - w * 0.04, c.y() - h * 0.3));
            p.drawLine(QPointF(inner.left() + w * 0.2, c.y()), QPointF(inner.right() - w * 0.2, c.y()));
            p.drawLine(QPointF(inner.left() + w * 0.36, c.y() + h * 0.3), QPointF(inner.right() - w * 0.36, c.y() + h * 0.3));
            // This form has drawn its own wider bars, so it leaves here, before the shorter bars
            // shared by the two circled forms. The early return needs its own restore() to match
            // the save() above.
            p.restore();
            return;
        }
        p.drawLine(QPointF(inner.left() + w * 0.26, c.y() - h * 0.16), QPointF(inner.right() - w * 0.26, c.y() - h * 0.16));
        p.drawLine(QPointF(inner.left() + w * 0.34, c.y()), QPointF(inner.right() - w * 0.34, c.y()));
        p.drawLine(QPointF(inner.left() + w * 0.42, c.y() + h * 0.16), QPointF(inner.right() - w * 0.42, c.y() + h * 0.16));
    } else if (name == QLatin1String("ellipsis.circle")) {
        p.drawEllipse(inner);
        QPen dots(colour, line * 1.6, Qt::SolidLine, Qt::RoundCap);
        p.setPen(dots);
        for (int i = -1; i <= 1; ++i)
            p.drawPoint(QPointF(c.x() + i * inner.width() * 0.22, c.y()));
    } else if (name == QLatin1String("exclamationmark.circle")) {
        p.drawEllipse(inner);
        exclamation(p, c, inner.height() * 0.52, colour);
    } else if (name == QLatin1String("exclamationmark.triangle")) {
        QPainterPath triangle;
        triangle.moveTo(c.x(), inner.top());
        triangle.lineTo(inner.right(), inner.bottom() - inner.height() * 0.06);
        triangle.lineTo(inner.left(), inner.bottom() - inner.height() * 0.06);
        triangle.closeSubpath();
        p.drawPath(triangle);
        // The mark sits below the centre, where the triangle is wide enough to hold it.
        exclamation(p, QPointF(c.x(), c.y() + inner.height() * 0.12), inner.height() * 0.4, colour);
    } else if (name == QLatin1String("photo.on.rectangle")) {
        const qreal w = inner.width(), h = inner.height();
        const QRectF front(inner.left(), inner.top() + h * 0.22, w * 0.82, h * 0.66);
        p.drawRoundedRect(front, line * 1.5, line * 1.5);
        // Just the top and right edges of the rear picture are drawn, because the front one would
        // hide the rest; no clipping is needed.
        QPainterPath back;
        back.moveTo(inner.left() + w * 0.16, inner.top() + h * 0.12);
        back.lineTo(inner.right(), inner.top() + h * 0.12);
        back.lineTo(inner.right(), inner.top() + h * 0.74);
        p.drawPath(back);
        QPainterPath hill;
        hill.moveTo(front.left() + w * 0.06, front.bottom() - h * 0.08);
        hill.lineTo(front.left() + w * 0.3, front.top() + h * 0.32);
        hill.lineTo(front.left() + w * 0.48, front.bottom() - h * 0.2);
        hill.lineTo(front.left() + w * 0.58, front.top() + h * 0.42);
        hill.lineTo(front.right() - w * 0.06, front.bottom() - h * 0.08);
        p.drawPath(hill);
    } else if (name == QLatin1String("globe")) {
        p.drawEllipse(inner);
        p.drawEllipse(QRectF(c.x() - inner.width() * 0.22, inner.top(), inner.width() * 0.44, inner.height()));
        p.drawLine(QPointF(inner.left(), c.y()), QPointF(inner.right(), c.y()));
    } else if (name == QLatin1String("xmark.circle.fill")) {
        // A filled disc with the cross cut out of it.
        QPainterPath disc;
        disc.addEllipse(inner);
        const qreal arm = inner.width() * 0.17;
        QPainterPath cross;
        cross.moveTo(c.x() - arm, c.y() - arm);
        cross.lineTo(c.x() + arm, c.y() + arm);
        cross.moveTo(c.x() + arm, c.y() - arm);
        cross.lineTo(c.x() - arm, c.y() + arm);
        QPainterPathStroker stroker;
        stroker.setWidth(std::max<qreal>(1.2, inner.width() * 0.12));
        stroker.setCapStyle(Qt::RoundCap);
        // Without a pen the disc keeps its exact size and the cross its full width; an outline
        // would also run along the cut edges and narrow them.
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        // A bare line has no area to subtract, so the stroker first turns the cross into an
        // outline. The background shows through the hole, so no contrasting colour has to be
        // picked.
        p.drawPath(disc.subtracted(stroker.createStroke(cross)));
    } else if (name == QLatin1String("plus.magnifyingglass")) {
        const QRectF lens(inner.left(), inner.top(), inner.width() * 0.7, inner.height() * 0.7);
        p.drawEllipse(lens);
        // The handle starts just outside the rim: 0.36 along both axes is about 0.51 of the lens
        // width from its centre, against a radius of 0.5.
        p.drawLine(lens.center() + QPointF(lens.width() * 0.36, lens.height() * 0.36), inner.bottomRight());
        const QPointF lc = lens.center();
        p.drawLine(QPointF(lc.x() - lens.width() * 0.22, lc.y()), QPointF(lc.x() + lens.width() * 0.22, lc.y()));
        p.drawLine(QPointF(lc.x(), lc.y() - lens.height() * 0.22), QPointF(lc.x(), lc.y() + lens.height() * 0.22));
    }
    p.restore();
}

// Renders one pixmap in a fixed colour, so a change of colour needs a new icon. An unknown name
// yields a fully transparent icon.
QIcon symbolIcon(const QString &name, const QColor &colour, int size)
{
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // Allocates device pixels, while painting stays in logical units because the ratio is set on
    // the pixmap before the painter opens. Size 16 at ratio 2 gives 32 by 32 pixels, painted as 0
    // to 16.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's contents are undefined, so it has to be cleared before the strokes go on.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintSymbol(painter, name, QRectF(0, 0, size, size), colour);
    // Painting must finish before the pixmap is handed to the icon.
    painter.end();
    return QIcon(pixmap);
}

} // namespace window::ui
