/*
 * Draws the feedback window's symbols as vector shapes and derives its fonts from the application
 * font. Each symbol is laid out in fractions of a centred square, so it keeps its proportions at
 * any size and in any rectangle. One round-capped pen is prepared first, and the branch chosen by
 * name uses it or replaces it. The painter's state is saved before and restored after, so callers
 * keep their own pen, brush and hints.
 */
#include "app/feedback/ui/FeedbackSymbols.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace feedback::ui {

namespace {

QPainterPath paperclipPath(const QRectF &r)
{
    // A clip standing at 45°: two nested loops of an open wire.
    const qreal w = r.width();
    const qreal h = r.height();
    QPainterPath path;
    const qreal x0 = r.left();
    const qreal y0 = r.top();
    path.moveTo(x0 + 0.62 * w, y0 + 0.30 * h);
    path.lineTo(x0 + 0.30 * w, y0 + 0.62 * h);
    // Angles run counter-clockwise in degrees from three o'clock, so this half turn goes from the
    // upper left round to the lower right. arcTo also draws a line from the current point to the
    // arc's start, which keeps the wire in one piece.
    path.arcTo(QRectF(x0 + 0.18 * w, y0 + 0.52 * h, 0.24 * w, 0.24 * h), 135, 180);
    path.lineTo(x0 + 0.80 * w, y0 + 0.30 * h);
    path.arcTo(QRectF(x0 + 0.56 * w, y0 + 0.08 * h, 0.36 * w, 0.36 * h), -45, 180);
    path.lineTo(x0 + 0.16 * w, y0 + 0.60 * h);
    path.arcTo(QRectF(x0 + 0.06 * w, y0 + 0.48 * h, 0.48 * w, 0.48 * h), 135, 180);
    path.lineTo(x0 + 0.86 * w, y0 + 0.48 * h);
    return path;
}

} // namespace

void paintFeedbackSymbol(QPainter &painter, const QString &name, const QRectF &rect, const QColor &colour,
                         qreal weight)
{
    // The largest square that fits, centred: a 40 × 20 rectangle gives a side of 20 that starts 10
    // in from the left.
    const qreal side = std::min(rect.width(), rect.height());
    const QRectF r(rect.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
    // The stroke grows with the symbol but stays at least 1 wide: a side of 16 at weight 1 gives
    // 1.36, while a side of 10 would give 0.85 and is raised to 1.
    QPen pen(colour, std::max<qreal>(1, side * 0.085 * weight), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    if (name == QLatin1String("paperclip")) {
        painter.drawPath(paperclipPath(r));
    } else if (name == QLatin1String("photo")) {
        const QRectF frame = r.adjusted(side * 0.06, side * 0.16, -side * 0.06, -side * 0.16);
        painter.drawRoundedRect(frame, side * 0.1, side * 0.1);
        QPainterPath hills;
        hills.moveTo(frame.left() + frame.width() * 0.08, frame.bottom() - frame.height() * 0.12);
        hills.lineTo(frame.left() + frame.width() * 0.38, frame.top() + frame.height() * 0.45);
        hills.lineTo(frame.left() + frame.width() * 0.58, frame.top() + frame.height() * 0.68);
        hills.lineTo(frame.left() + frame.width() * 0.72, frame.top() + frame.height() * 0.55);
        hills.lineTo(frame.right() - frame.width() * 0.08, frame.bottom() - frame.height() * 0.12);
        painter.drawPath(hills);
        // The sun is a filled dot. Without a pen its radius stays exactly 7% of the side.
        painter.setBrush(colour);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(frame.left() + frame.width() * 0.72, frame.top() + frame.height() * 0.3),
                            side * 0.07, side * 0.07);
    } else if (name == QLatin1String("film")) {
        const QRectF frame = r.adjusted(side * 0.1, side * 0.06, -side * 0.1, -side * 0.06);
        painter.drawRoundedRect(frame, side * 0.08, side * 0.08);
        const qreal strip = frame.width() * 0.22;
        painter.drawLine(QPointF(frame.left() + strip, frame.top()), QPointF(frame.left() + strip, frame.bottom()));
        painter.drawLine(QPointF(frame.right() - strip, frame.top()), QPointF(frame.right() - strip, frame.bottom()));
        painter.drawLine(QPointF(frame.left() + strip, frame.center().y()),
                         QPointF(frame.right() - strip, frame.center().y()));
        // Three ticks at the quarter heights split each edge strip into four cells.
        for (int i = 1; i < 4; ++i) {
            const qreal y = frame.top() + frame.height() * i / 4;
            painter.drawLine(QPointF(frame.left(), y), QPointF(frame.left() + strip, y));
            painter.drawLine(QPointF(frame.right() - strip, y), QPointF(frame.right(), y));
        }
    } else if (name == QLatin1String("play.fill")) {
        QPainterPath triangle;
        triangle.moveTo(r.left() + side * 0.2, r.top() + side * 0.08);
        triangle.lineTo(r.right() - side * 0.08, r.center().y());
        triangle.lineTo(r.left() + side * 0.2, r.bottom() - side * 0.08);
        triangle.closeSubpath();
        // The outline has the fill's colour and rounds the triangle's corners. This pen leaves out
        // the weight, so the symbol looks the same at every weight.
        painter.setPen(QPen(colour, side * 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(colour);
        painter.drawPath(triangle);
    } else if (name == QLatin1String("xmark")) {
        const QRectF cross = r.adjusted(side * 0.18, side * 0.18, -side * 0.18, -side * 0.18);
        painter.drawLine(cross.topLeft(), cross.bottomRight());
        painter.drawLine(cross.topRight(), cross.bottomLeft());
    } else if (name == QLatin1String("checkmark.circle")) {
        pen.setWidthF(std::max<qreal>(1, side * 0.07 * weight));
        painter.setPen(pen);
        // Half the stroke lies outside the ellipse's path, so the inset includes it. With a side
        // of 100 and weight 1 the pen is 7 and the inset 7.5, leaving a margin of 4 outside the
        // ring.
        const qreal inset = pen.widthF() / 2 + side * 0.04;
        painter.drawEllipse(r.adjusted(inset, inset, -inset, -inset));
        QPainterPath check;
        check.moveTo(r.left() + side * 0.3, r.top() + side * 0.52);
        check.lineTo(r.left() + side * 0.44, r.top() + side * 0.66);
        check.lineTo(r.left() + side * 0.71, r.top() + side * 0.36);
        painter.drawPath(check);
    } else if (name == QLatin1String("bubble.left")) {
        const QRectF body = r.adjusted(side * 0.06, side * 0.1, -side * 0.06, -side * 0.28);
        QPainterPath bubble;
        bubble.addRoundedRect(body, body.height() * 0.45, body.height() * 0.45);
        QPainterPath tail;
        // The tail begins one pen width above the body's bottom edge so that the two shapes
        // overlap. Their union then has a single outline, with no line across the tail's root.
        tail.moveTo(body.left() + body.width() * 0.2, body.bottom() - pen.widthF());
        tail.lineTo(body.left() + body.width() * 0.1, r.bottom() - side * 0.1);
        tail.lineTo(body.left() + body.width() * 0.42, body.bottom() - pen.widthF());
        painter.drawPath(bubble.united(tail));
    }
    painter.restore();
}

QFont feedbackFont(qreal points, QFont::Weight weight)
{
    QFont font = QApplication::font();
    // With a 10 pt desktop font, a request for 17 gives about 13.1 pt and a request for 13 gives
    // the desktop size itself.
    font.setPointSizeF(font.pointSizeF() * points / 13);
    font.setWeight(weight);
    return font;
}

} // namespace feedback::ui
