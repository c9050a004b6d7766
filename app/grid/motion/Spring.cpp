/*
 * Solves the motion of a damped spring in closed form, as a displacement that starts at 1 and
 * settles towards 0. The constructor picks one of three regimes from mass, stiffness and damping,
 * and stores the decay rate and omega that the other methods use. displacement(), velocity() and
 * envelope() depend only on the time passed in, so they can be called in any order.
 * settlingDuration() searches over the envelope and the displacement, which costs far more than a
 * single evaluation.
 */
#include "app/grid/motion/Spring.h"

#include <algorithm>
#include <cmath>

namespace grid::motion {

// Unusable input is replaced so that the square root and divisions stay finite: mass and stiffness
// become 1, damping and velocity 0.
Spring::Spring(double mass, double stiffness, double damping, double initialVelocity)
    : m_mass(std::isfinite(mass) && mass > 0 ? mass : 1)
    , m_stiffness(std::isfinite(stiffness) && stiffness > 0 ? stiffness : 1)
    , m_damping(std::isfinite(damping) && damping >= 0 ? damping : 0)
    , m_initialVelocity(std::isfinite(initialVelocity) ? initialVelocity : 0)
{
    const double omega0 = std::sqrt(m_stiffness / m_mass);
    m_decay = m_damping / (2 * m_mass);
    const double difference = m_decay * m_decay - omega0 * omega0;
    const double scale = omega0 * omega0;
    // The tolerance is relative to the stiffness term, and keeps nearly critical springs away from
    // a division by a tiny omega. Mass 1, stiffness 100 and damping 20 give a difference of 0, so
    // critical; damping 12 gives 36 - 100 = -64, so under with omega 8.
    if (std::abs(difference) <= 1e-12 * scale) {
        m_regime = Regime::critical;
    } else if (difference < 0) {
        m_regime = Regime::under;
        m_omega = std::sqrt(-difference);
    } else {
        m_regime = Regime::over;
        m_omega = std::sqrt(difference);
    }
}

// x(0) = 1, x'(0) = −v₀.
double Spring::displacement(double t) const
{
    // A positive initial velocity heads for the target, which makes the displacement shrink, hence
    // the sign.
    const double v0 = -m_initialVelocity;
    const double a = m_decay;
    switch (m_regime) {
    case Regime::under:
        return std::exp(-a * t) * (std::cos(m_omega * t) + ((v0 + a) / m_omega) * std::sin(m_omega * t));
    case Regime::critical:
        return std::exp(-a * t) * (1 + (v0 + a) * t);
    case Regime::over: {
        const double r1 = -a + m_omega;
        const double r2 = -a - m_omega;
        // The two weights must add up to 1 and give the slope v0 at time 0; c2 solves both
        // conditions.
        const double c2 = (v0 - r1) / (r2 - r1);
        const double c1 = 1 - c2;
        return c1 * std::exp(r1 * t) + c2 * std::exp(r2 * t);
    }
    }
    return 0;
}

// The exact derivative of displacement() in each regime, using the same constants, so a change to
// one needs the same change in the other.
double Spring::velocity(double t) const
{
    const double v0 = -m_initialVelocity;
    const double a = m_decay;
    switch (m_regime) {
    case Regime::under: {
        const double b = (v0 + a) / m_omega;
        const double c = std::cos(m_omega * t);
        const double s = std::sin(m_omega * t);
        return std::exp(-a * t) * (-a * (c + b * s) + (-m_omega * s + b * m_omega * c));
    }
    case Regime::critical: {
        const double b = v0 + a;
        return std::exp(-a * t) * (b - a * (1 + b * t));
    }
    case Regime::over: {
        const double r1 = -a + m_omega;
        const double r2 = -a - m_omega;
        const double c2 = (v0 - r1) / (r2 - r1);
        const double c1 = 1 - c2;
        return c1 * r1 * std::exp(r1 * t) + c2 * r2 * std::exp(r2 * t);
    }
    }
    return 0;
}

// An upper bound for the absolute displacement without its oscillation. In the under case, cos + b
// sin never exceeds hypot(1, b).
double Spring::envelope(double t) const
{
    const double v0 = -m_initialVelocity;
    const double a = m_decay;
    switch (m_regime) {
    case Regime::under:
        return std::exp(-a * t) * std::hypot(1.0, (v0 + a) / m_omega);
    case Regime::critical:
        return std::exp(-a * t) * (1 + std::abs(v0 + a) * t);
    case Regime::over: {
        const double r1 = -a + m_omega;
        const double r2 = -a - m_omega;
        const double c2 = (v0 - r1) / (r2 - r1);
        return std::abs(1 - c2) * std::exp(r1 * t) + std::abs(c2) * std::exp(r2 * t);
    }
    }
    return 0;
}

double Spring::settlingDuration() const
{
    // Find a time after which even the envelope stays below the threshold
    // (the envelope decreases once past its peak), then walk back to the last
    // moment the displacement itself reached it.
    constexpr double step = 1.0 / 1000;
    constexpr double limit = 3600;
    double end = step;
    // Doubling finds an end quickly. The second test looks further ahead, since the critical
    // envelope can rise before it falls, and limit stops the search when the decay is too slow.
    while (end < limit && (envelope(end) >= settledFraction || envelope(end * 2) >= settledFraction))
        end *= 2;
    // The first hit going backwards is the last sample at or above the threshold, so the result is
    // the next sample: a hit at 0.734 returns 0.735.
    for (double t = std::min(end, limit); t > 0; t -= step)
        if (std::abs(displacement(t)) >= settledFraction)
            return std::min(t + step, limit);
    return 0;
}

} // namespace grid::motion
