/*
 * Draws the onboarding symbols as vector strokes scaled to the space given. "camera.viewfinder"
 * and "link" are built here from painter paths; other names go on to the library window's symbols.
 * Both functions test for the same two names, so a further symbol drawn here has to be added to
 * each.
 */
#include "app/onboarding/ui/OnboardingSymbols.h"

#include "app/window/ui/WindowSymbols.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace onboarding::ui {

namespace {

// A capsule of `length` × `thickness` around `centre`, its long axis at `degrees`.
QPainterPath onboardingCapsule(QPointF centre, qreal length, qreal thickness, qreal degrees)
{
    // The capsule is built around the origin, then turned and moved. QTransform applies the last
    // call first, so the shape rotates about its own centre before it goes to `centre`; swapping
    // the calls would swing it around the origin.
    QPainterPath path;
    path.addRoundedRect(QRectF(-length / 2, -thickness / 2, length, thickness), thickness / 2, thickness / 2);
    QTransform transform;
    transform.translate(centre.x(), centre.y());
    transform.rotate(degrees);
    return transform.map(path);
}

} // namespace

bool isOnboardingSymbol(const QString &name)
{
    return name == QLatin1String("camera.viewfinder") || name == QLatin1String("link") ||
           window::ui::isKnownSymbol(name);
}

void paintOnboardingSymbol(QPainter &painter, const QString &name, const QRectF &bounds, const QColor &colour)
{
    const qreal side = std::min(bounds.width(), bounds.height());
    if (side <= 0)
        return;
    if (name != QLatin1String("camera.viewfinder") && name != QLatin1String("link")) {
        window::ui::paintSymbol(painter, name, bounds, colour);
        return;
    }
    // Centres the largest square in the bounds: 60 × 48 gives a side of 48, with 6 left free on
    // the left and right.
    const QRectF r(bounds.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
    // The library window's stroke, so the symbols sit together.
    const qreal line = std::max<qreal>(1.0, side / 12);
    // Inset by a full stroke, so the outer half of the line and its round caps stay inside the
    // square. For a side of 48 the line is 4 and the inner square 40 wide.
    const QRectF inner = r.adjusted(line, line, -line, -line);
    const QPointF c = r.center();
    const qreal w = inner.width(), h = inner.height();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);

    if (name == QLatin1String("camera.viewfinder")) {
        // The four corner brackets of a viewfinder.
        const qreal arm = w * 0.24;
        const qreal bend = line * 1.6;
        // `dx` and `dy` are signs pointing from the corner into the square. The corner itself is
        // the curve's control point and is never touched by the line. With an inner width of 40
        // and a line of 4, the arm ends 9.6 from the corner and the bend begins at 6.4.
        const auto bracket = [&](QPointF corner, qreal dx, qreal dy) {
            QPainterPath path;
            path.moveTo(corner.x(), corner.y() + dy * arm);
            path.lineTo(corner.x(), corner.y() + dy * bend);
            path.quadTo(corner, QPointF(corner.x() + dx * bend, corner.y()));
            path.lineTo(corner.x() + dx * arm, corner.y());
            painter.drawPath(path);
        };
        bracket(inner.topLeft(), 1, 1);
        bracket(inner.topRight(), -1, 1);
        bracket(inner.bottomLeft(), 1, -1);
        bracket(inner.bottomRight(), -1, -1);
        // A camera in the middle: body with its top hump, and the lens.
        const QRectF body(c.x() - w * 0.28, c.y() - h * 0.14, w * 0.56, h * 0.38);
        QPainterPath camera;
        camera.addRoundedRect(body, line * 1.4, line * 1.4);
        QPainterPath hump;
        hump.addRoundedRect(QRectF(c.x() - w * 0.1, body.top() - h * 0.07, w * 0.2, h * 0.12), line * 0.8,
                            line * 0.8);
        // United into one outline, so no line is drawn where the hump meets the body.
        painter.drawPath(camera.united(hump));
        const qreal lens = w * 0.095;
        painter.drawEllipse(QPointF(c.x(), body.center().y() + h * 0.015), lens, lens);
    } else {
        // Two links of a chain, crossing on the diagonal.
        const qreal length = w * 0.6;
        const qreal thickness = w * 0.3;
        const qreal offset = w * 0.16;
        // 0.7071 is the cosine of 45°, which makes each capsule's centre lie `offset` from the
        // middle. For a width of 40 the centres are 12.8 apart and each link is 24 long, so they
        // overlap.
        const QPointF along(offset * 0.7071, -offset * 0.7071);
        painter.drawPath(onboardingCapsule(c - along, length, thickness, -45));
        painter.drawPath(onboardingCapsule(c + along, length, thickness, -45));
    }
    painter.restore();
}

} // namespace onboarding::ui
