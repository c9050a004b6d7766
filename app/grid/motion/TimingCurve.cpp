/*
 * Evaluates cubic Bézier easing numerically: value() takes the time fraction as x, searches for
 * the curve parameter whose bezierX() matches it, and returns bezierY() at that parameter.
 */
#include "app/grid/motion/TimingCurve.h"

#include <algorithm>
#include <cmath>

namespace grid::motion {

TimingCurve TimingCurve::named(Name name)
{
    switch (name) {
    case Name::linear:
        return {0, 0, 1, 1};
    case Name::easeIn:
        return {0.42, 0, 1, 1};
    case Name::easeOut:
        return {0, 0, 0.58, 1};
    case Name::easeInEaseOut:
        return {0.42, 0, 0.58, 1};
    case Name::standard:
        return {0.25, 0.1, 0.25, 1};
    }
    return {};
}

double TimingCurve::bezierX(double s) const
{
    const double r = 1 - s;
    return 3 * r * r * s * m_x1 + 3 * r * s * s * m_x2 + s * s * s;
}

double TimingCurve::bezierY(double s) const
{
    const double r = 1 - s;
    return 3 * r * r * s * m_y1 + 3 * r * s * s * m_y2 + s * s * s;
}

double TimingCurve::value(double t) const
{
    // std::clamp passes NaN through, so it has to be caught before the clamp.
    if (std::isnan(t))
        return 0;
    t = std::clamp(t, 0.0, 1.0);
    if (t == 0 || t == 1)
        return t;
    // x(s) is monotonic for control x in 0…1: bisect for the parameter.
    double lo = 0;
    double hi = 1;
    // Sixty halvings narrow the interval to 2^-60, finer than doubles near 1 can resolve.
    for (int i = 0; i < 60; ++i) {
        const double mid = (lo + hi) / 2;
        if (bezierX(mid) < t)
            lo = mid;
        else
            hi = mid;
    }
    return bezierY((lo + hi) / 2);
}

} // namespace grid::motion
