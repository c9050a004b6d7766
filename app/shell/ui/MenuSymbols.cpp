/*
 * Draws two menu symbols as vector shapes and wraps them in icons. menuSymbol() gives QIcon an
 * engine that holds just the symbol's name; when the icon is painted, the engine picks a colour
 * from the menu palette and calls paintMenuSymbol(), which fits a square and hands it to one of
 * the two painters. Nothing is stored as an image, so the symbols are drawn anew for the size and
 * colours in use. Unknown names give an empty icon and draw nothing.
 */
#include "app/shell/ui/MenuSymbols.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

#include <cmath>
#include <numbers>

namespace shell {

namespace {

const QString gearshape = QStringLiteral("gearshape");
const QString circlePath = QStringLiteral("arrow.triangle.2.circlepath");

// Eight square-cut teeth around a ring, with a round hole.
void paintGear(QPainter &painter, const QRectF &r, const QColor &colour, double line)
{
    const QPointF c = r.center();
    const double side = r.width();
    // Half the line is taken off because the pen straddles the outline. With a side of 22 and a
    // line of 2, the tip radius is 9.34 and the stroke reaches 10.34, inside the half side of 11.
    const double tip = side * 0.47 - line / 2;
    const double root = side * 0.36 - line / 2;
    constexpr int teeth = 8;
    constexpr double step = 2 * std::numbers::pi / teeth;
    // A step is 45°, so a tooth is 22.5° wide at the root and 15.3° at the tip, leaving a gap of
    // 22.5° to the next.
    const double tipHalf = step * 0.17;
    const double rootHalf = step * 0.25;
    // Device y grows downward, so the sine is subtracted to make angles run counter-clockwise on
    // screen.
    auto at = [&c](double radius, double angle) {
        return QPointF(c.x() + radius * std::cos(angle), c.y() - radius * std::sin(angle));
    };
    QPolygonF outline;
    for (int i = 0; i < teeth; ++i) {
        const double middle = i * step + step / 2;
        outline << at(root, middle - rootHalf) << at(tip, middle - tipHalf) << at(tip, middle + tipHalf)
                << at(root, middle + rootHalf);
        // The ring between this tooth and the next.
        const double from = middle + rootHalf;
        const double to = middle + step - rootHalf;
        // Three points at the quarters bend the gap along the ring; its two ends are already
        // corners of the neighbouring teeth.
        for (int k = 1; k < 4; ++k)
            outline << at(root, from + (to - from) * k / 4);
    }
    painter.setPen(QPen(colour, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolygon(outline);
    const double hole = side * 0.14;
    painter.drawEllipse(c, hole, hole);
}

// Two arcs chasing each other round a circle, each ending in a filled head.
void paintCirclePath(QPainter &painter, const QRectF &r, const QColor &colour, double line)
{
    const QPointF c = r.center();
    const double radius = r.width() * 0.33;
    // The head grows with the line but keeps a least share of the square.
    const double head = std::max(line * 2.6, r.width() * 0.2);
    const QRectF circle(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius);
    painter.setPen(QPen(colour, line, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    // Degrees counter-clockwise from three o'clock, as QPainterPath takes them.
    for (const double start : {20.0, 200.0}) {
        // The arcs run from 20° to 145° and from 200° to 325°, which leaves 55° after each for its
        // head.
        const double sweep = 125.0;
        QPainterPath arc;
        arc.arcMoveTo(circle, start);
        arc.arcTo(circle, start, sweep);
        painter.drawPath(arc);
        const double end = (start + sweep) * std::numbers::pi / 180;
        const QPointF point(c.x() + radius * std::cos(end), c.y() - radius * std::sin(end));
        const QPointF along(-std::sin(end), -std::cos(end)); // the direction the arc runs
        const QPointF outward(std::cos(end), -std::sin(end));
        QPolygonF triangle;
        triangle << point + along * head * 0.75 << point + outward * head * 0.5 << point - outward * head * 0.5;
        // The head is filled without a pen so that a stroke does not enlarge it; the arc's pen and
        // empty brush are put back for the second round.
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawPolygon(triangle);
        painter.setPen(QPen(colour, line, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
    }
}

class MenuSymbolEngine final : public QIconEngine
{
public:
    explicit MenuSymbolEngine(QString name) : m_name(std::move(name)) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        paintMenuSymbol(*painter, m_name, QRectF(rect), colour(mode));
    }

    // QIcon asks for the device pixels it needs and sets the pixel ratio itself.
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State) override
    {
        QPixmap pixmap(size);
        // A new QPixmap has undefined contents, so it is cleared before drawing.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paintMenuSymbol(painter, m_name, QRectF(QPointF(), QSizeF(size)), colour(mode));
        return pixmap;
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine *clone() const override { return new MenuSymbolEngine(m_name); }
    QString key() const override { return QStringLiteral("MenuSymbol"); }
    QString iconName() override { return m_name; }
    bool isNull() override { return false; }

private:
    static QColor colour(QIcon::Mode mode)
    {
        // Read on each call, so a changed palette shows at the next paint.
        const QPalette palette = QApplication::palette("QMenu");
        switch (mode) {
        case QIcon::Disabled:
            return palette.color(QPalette::Disabled, QPalette::Text);
        case QIcon::Active:
        case QIcon::Selected:
            return palette.color(QPalette::Active, QPalette::HighlightedText);
        case QIcon::Normal:
            break;
        }
        return palette.color(QPalette::Active, QPalette::Text);
    }

    QString m_name;
};

} // namespace

bool isMenuSymbol(const QString &name)
{
    return name == gearshape || name == circlePath;
}

void paintMenuSymbol(QPainter &painter, const QString &name, const QRectF &bounds, const QColor &colour)
{
    const double side = std::min(bounds.width(), bounds.height());
    if (side <= 0 || !isMenuSymbol(name))
        return;
    const QRectF square(bounds.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
    // The line is an eleventh of the side but at least 1.2: a side of 22 gives 2, while a side of
    // 11 would give 1 and is raised to 1.2.
    const double line = std::max(1.2, side / 11);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The else branch can stand for the second symbol because the guard above lets only two names
    // through. A name added to isMenuSymbol() needs a branch of its own here.
    if (name == gearshape)
        paintGear(painter, square, colour, line);
    else
        paintCirclePath(painter, square, colour, line);
    painter.restore();
}

QIcon menuSymbol(const QString &name)
{
    if (!isMenuSymbol(name))
        return {};
    // QIcon takes ownership of the engine.
    return QIcon(new MenuSymbolEngine(name));
}

} // namespace shell
