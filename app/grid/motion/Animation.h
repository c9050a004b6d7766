#pragma once

#include "app/grid/motion/Spring.h"
#include "app/grid/motion/TimingCurve.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace grid::motion {

// Key paths a layer animates.
enum class Property { opacity, translationX, translationY, scale, zPosition, cornerRadius };

std::optional<Property> propertyForKeyPath(const QString &keyPath);

// Told true when an animation ran to its end, false when it was removed or
// replaced first.
using Completion = std::function<void(bool finished)>;

// One animation of layer values, evaluated at a media time. Its own time runs
// from its begin time at `speed` times media time.
class Animation
{
public:
    virtual ~Animation() = default;

    // Media time of the start; none: the time it is added to a layer.
    std::optional<double> beginTime;
    double speed = 1;
    Completion completion;

    // Length in the animation's own time.
    virtual double duration() const = 0;
    // Media time at which it ends; needs a begin time.
    double endTime() const;
    // Own time at a media time, clamped to 0…duration.
    double localTime(double mediaTime) const;
    bool hasStarted(double mediaTime) const;
    bool hasEnded(double mediaTime) const;
    // Applies the animated values at a media time (nothing before the start).
    virtual void apply(double mediaTime, std::function<void(Property, double)> set) const = 0;
    virtual std::unique_ptr<Animation> clone() const = 0;

protected:
    friend class AnimationGroup;
    // Values at an own time, for groups.
    virtual void applyAt(double localTime, const std::function<void(Property, double)> &set) const = 0;
};

class BasicAnimation : public Animation
{
public:
    BasicAnimation(Property property, double from, double to, double duration,
                   TimingCurve curve = TimingCurve::named(TimingCurve::Name::linear));

    Property property() const { return m_property; }
    double from() const { return m_from; }
    double to() const { return m_to; }
    double duration() const override { return m_duration; }
    void apply(double mediaTime, std::function<void(Property, double)> set) const override;
    std::unique_ptr<Animation> clone() const override { return std::make_unique<BasicAnimation>(*this); }

protected:
    void applyAt(double localTime, const std::function<void(Property, double)> &set) const override;

private:
    Property m_property;
    double m_from;
    double m_to;
    double m_duration;
    TimingCurve m_curve;
};

// A spring from one value to another; it lasts its settling duration unless
// given another one.
class SpringAnimation : public Animation
{
public:
    SpringAnimation(Property property, double from, double to, Spring spring);

    Property property() const { return m_property; }
    const Spring &spring() const { return m_spring; }
    double duration() const override { return m_duration; }
    void setDuration(double duration) { m_duration = duration; }
    double value(double localTime) const;
    // Change per second of own time.
    double velocity(double localTime) const;
    void apply(double mediaTime, std::function<void(Property, double)> set) const override;
    std::unique_ptr<Animation> clone() const override { return std::make_unique<SpringAnimation>(*this); }

protected:
    void applyAt(double localTime, const std::function<void(Property, double)> &set) const override;

private:
    Property m_property;
    double m_from;
    double m_to;
    Spring m_spring;
    double m_duration;
};

// Animations that share a clock: each child's begin time is an offset in the
// group's time; the group's curve maps the group's time.
class AnimationGroup : public Animation
{
public:
    explicit AnimationGroup(double duration, TimingCurve curve = TimingCurve::named(TimingCurve::Name::linear));

    void add(std::unique_ptr<Animation> animation);
    const std::vector<std::unique_ptr<Animation>> &animations() const { return m_animations; }
    void clear() { m_animations.clear(); }
    void setDuration(double duration) { m_duration = duration; }
    void setCurve(TimingCurve curve) { m_curve = curve; }

    double duration() const override { return m_duration; }
    void apply(double mediaTime, std::function<void(Property, double)> set) const override;
    std::unique_ptr<Animation> clone() const override;

protected:
    void applyAt(double localTime, const std::function<void(Property, double)> &set) const override;

private:
    double m_duration;
    TimingCurve m_curve;
    std::vector<std::unique_ptr<Animation>> m_animations;
};

} // namespace grid::motion
