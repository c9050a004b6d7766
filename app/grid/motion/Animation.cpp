/*
 * Turns a media time into property values for single curves, springs and groups. apply() checks
 * that the animation has started, converts media time to the animation's own time with
 * localTime(), and hands that to applyAt(), which passes each value to the caller's setter. A
 * group calls applyAt() on its children directly, with times it works out itself, so children
 * never see media time. Nothing here calls a completion; that is left to the owner of the
 * animation.
 */
#include "app/grid/motion/Animation.h"

#include <algorithm>
#include <cmath>

namespace grid::motion {

std::optional<Property> propertyForKeyPath(const QString &keyPath)
{
    static const std::pair<const char *, Property> table[] = {
        {"opacity", Property::opacity},
        {"transform.translation.x", Property::translationX},
        {"transform.translation.y", Property::translationY},
        {"transform.scale", Property::scale},
        {"zPosition", Property::zPosition},
        {"cornerRadius", Property::cornerRadius},
    };
    for (const auto &[name, property] : table)
        if (keyPath == QLatin1String(name))
            return property;
    return std::nullopt;
}

// Own time is divided by speed to get media time: begin 10, duration 2 and speed 2 end at 11. A
// speed of zero or less counts as 1, here and in localTime(), so the two agree.
double Animation::endTime() const
{
    const double rate = speed > 0 ? speed : 1;
    return beginTime.value_or(0) + duration() / rate;
}

// Begin 10 and speed 2 give an own time of 1 at media time 10.5. Without a begin time the result
// is 0.
double Animation::localTime(double mediaTime) const
{
    const double rate = speed > 0 ? speed : 1;
    const double t = (mediaTime - beginTime.value_or(mediaTime)) * rate;
    // NaN is replaced first because std::clamp would let it through.
    return std::clamp(std::isnan(t) ? 0.0 : t, 0.0, duration());
}

bool Animation::hasStarted(double mediaTime) const
{
    return mediaTime >= beginTime.value_or(mediaTime);
}

bool Animation::hasEnded(double mediaTime) const
{
    return mediaTime >= endTime();
}

BasicAnimation::BasicAnimation(Property property, double from, double to, double duration, TimingCurve curve)
    : m_property(property), m_from(from), m_to(to), m_duration(std::max(duration, 0.0)), m_curve(curve)
{
}

void BasicAnimation::applyAt(double localTime, const std::function<void(Property, double)> &set) const
{
    // A zero duration goes straight to the target and avoids dividing by zero.
    const double fraction = m_duration > 0 ? m_curve.value(localTime / m_duration) : 1;
    set(m_property, m_from + (m_to - m_from) * fraction);
}

void BasicAnimation::apply(double mediaTime, std::function<void(Property, double)> set) const
{
    if (hasStarted(mediaTime))
        applyAt(localTime(mediaTime), set);
}

SpringAnimation::SpringAnimation(Property property, double from, double to, Spring spring)
    : m_property(property), m_from(from), m_to(to), m_spring(spring), m_duration(spring.settlingDuration())
{
}

double SpringAnimation::value(double localTime) const
{
    return m_to + (m_from - m_to) * m_spring.displacement(localTime);
}

double SpringAnimation::velocity(double localTime) const
{
    return (m_from - m_to) * m_spring.velocity(localTime);
}

void SpringAnimation::applyAt(double localTime, const std::function<void(Property, double)> &set) const
{
    // At its end a spring shows its target exactly.
    set(m_property, localTime >= m_duration ? m_to : value(localTime));
}

void SpringAnimation::apply(double mediaTime, std::function<void(Property, double)> set) const
{
    if (hasStarted(mediaTime))
        applyAt(localTime(mediaTime), set);
}

AnimationGroup::AnimationGroup(double duration, TimingCurve curve) : m_duration(std::max(duration, 0.0)), m_curve(curve)
{
}

void AnimationGroup::add(std::unique_ptr<Animation> animation)
{
    m_animations.push_back(std::move(animation));
}

void AnimationGroup::applyAt(double localTime, const std::function<void(Property, double)> &set) const
{
    // The curve bends the clock that all children share. In a group of 2 seconds, a curve value of
    // 0.25 puts the children at 0.5, whatever the real time is.
    const double eased = m_duration > 0 ? m_curve.value(localTime / m_duration) * m_duration : 0;
    for (const std::unique_ptr<Animation> &child : m_animations) {
        const double begin = child->beginTime.value_or(0);
        // A child whose offset is not reached sets nothing, so the property keeps the value it
        // had. A child past its own end is clamped and holds its last value while the group runs.
        if (eased < begin)
            continue;
        const double rate = child->speed > 0 ? child->speed : 1;
        child->applyAt(std::clamp((eased - begin) * rate, 0.0, child->duration()), set);
    }
}

void AnimationGroup::apply(double mediaTime, std::function<void(Property, double)> set) const
{
    if (hasStarted(mediaTime))
        applyAt(localTime(mediaTime), set);
}

// Children are held by unique_ptr, so each is cloned in turn. The completion is copied too, so
// both the copy and the original can call it.
std::unique_ptr<Animation> AnimationGroup::clone() const
{
    auto copy = std::make_unique<AnimationGroup>(m_duration, m_curve);
    copy->beginTime = beginTime;
    copy->speed = speed;
    copy->completion = completion;
    for (const std::unique_ptr<Animation> &child : m_animations)
        copy->add(child->clone());
    return copy;
}

} // namespace grid::motion
