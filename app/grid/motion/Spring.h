#pragma once

namespace grid::motion {

// A damped spring in closed form. The displacement is normalised: 1 at the
// start, 0 at the target; the initial velocity is a fraction of the distance
// per second, positive towards the target.
class Spring
{
public:
    // The displacement stays below this fraction of the initial distance
    // after the settling duration.
    static constexpr double settledFraction = 0.001;

    Spring(double mass, double stiffness, double damping, double initialVelocity = 0);

    double displacement(double t) const;
    // d(displacement)/dt.
    double velocity(double t) const;
    // The time after which |displacement| stays below settledFraction.
    double settlingDuration() const;

    double mass() const { return m_mass; }
    double stiffness() const { return m_stiffness; }
    double damping() const { return m_damping; }
    double initialVelocity() const { return m_initialVelocity; }

private:
    // An upper bound of |displacement| from t on.
    double envelope(double t) const;

    double m_mass;
    double m_stiffness;
    double m_damping;
    double m_initialVelocity;
    double m_decay = 0;  // ζω₀
    double m_omega = 0;  // ω_d (under-damped) or the root spread (over-damped)
    enum class Regime { under, critical, over } m_regime = Regime::under;
};

} // namespace grid::motion
