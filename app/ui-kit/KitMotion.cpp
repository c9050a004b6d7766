/*
 * Builds the shared easing curve from one segment, which must end at (1, 1).
 */
#include "app/ui-kit/KitMotion.h"

#include <QPointF>

namespace kit {

QEasingCurve easeOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

} // namespace kit
