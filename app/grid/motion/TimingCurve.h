#pragma once

#include <QString>

namespace grid::motion {

// A timing curve: a cubic Bézier from (0, 0) to (1, 1) that maps the fraction
// of an animation's time to the fraction of its change.
class TimingCurve
{
public:
    enum class Name { linear, easeIn, easeOut, easeInEaseOut, standard };

    constexpr TimingCurve() = default;
    constexpr TimingCurve(double x1, double y1, double x2, double y2) : m_x1(x1), m_y1(y1), m_x2(x2), m_y2(y2) {}
    static TimingCurve named(Name name);

    // t in 0…1 (clamped); the eased fraction.
    double value(double t) const;

private:
    double bezierX(double s) const;
    double bezierY(double s) const;

    double m_x1 = 0;
    double m_y1 = 0;
    double m_x2 = 1;
    double m_y2 = 1;
};

} // namespace grid::motion
