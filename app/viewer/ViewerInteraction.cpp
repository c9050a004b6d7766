/*
 * Turns scroll and pinch steps into a pose, a pan and, at the end, an outcome. The intent is the
 * shared state: the begin calls set it, the steps narrow it and act by it, and the end calls
 * return it to idle and judge the pose reached. A pinch can take over a scroll that is still
 * pending, while a scroll cannot interrupt a pinch. endScroll and endPinch do not move the pose
 * back; that takes a call to settle, followed by ticks of advance.
 */
#include "app/viewer/ViewerInteraction.h"

#include <algorithm>
#include <cmath>

namespace viewer {

namespace {

bool finite(double a, double b = 0, double c = 0)
{
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c);
}

double sign(double v)
{
    return v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0);
}

ViewerInteraction::Pose mix(const ViewerInteraction::Pose &a, const ViewerInteraction::Pose &b, double k)
{
    const auto at = [k](double from, double to) { return from + (to - from) * k; };
    return {at(a.x, b.x), at(a.y, b.y), at(a.scale, b.scale), at(a.reveal, b.reveal), at(a.expansion, b.expansion)};
}

} // namespace

ViewerInteraction::ViewerInteraction(QObject *parent)
    : QObject(parent)
{
}

ViewerInteraction::~ViewerInteraction() = default;

void ViewerInteraction::setPose(const Pose &pose)
{
    if (m_pose == pose)
        return;
    m_pose = pose;
    Q_EMIT poseChanged();
}

void ViewerInteraction::setExpansion(double expansion)
{
    Pose pose = m_pose;
    pose.expansion = expansion;
    setPose(pose);
}

void ViewerInteraction::setPan(QPointF pan)
{
    if (m_pan == pan)
        return;
    m_pan = pan;
    Q_EMIT panChanged();
}

void ViewerInteraction::setIntent(Intent intent)
{
    if (m_intent == intent)
        return;
    m_intent = intent;
    Q_EMIT intentChanged();
}

void ViewerInteraction::setScrolling(bool scrolling)
{
    if (m_scrolling == scrolling)
        return;
    m_scrolling = scrolling;
    Q_EMIT scrollingChanged();
}

void ViewerInteraction::setSettlement(std::optional<Settlement> settlement)
{
    // Replacing or clearing drops the old completion unrun.
    m_settlement = std::move(settlement);
    // Swapping one settlement for another keeps this true, so isSettlingChanged fires only when
    // settling starts or stops.
    const bool settling = m_settlement.has_value();
    if (m_isSettling == settling)
        return;
    m_isSettling = settling;
    Q_EMIT isSettlingChanged();
}

void ViewerInteraction::clearSettlement()
{
    setSettlement(std::nullopt);
}

void ViewerInteraction::reset()
{
    setSettlement(std::nullopt);
    setIntent(Intent::idle);
    setPose(Pose::rest());
    setPan({});
    m_travel = {};
    setScrolling(false);
}

void ViewerInteraction::beginScroll(bool zoomed, bool preview, double timestamp)
{
    if (m_intent == Intent::pinchPending || m_intent == Intent::pinchDismiss || m_intent == Intent::zoom)
        return;
    setSettlement(std::nullopt);
    // Starting from the current pose lets a gesture catch an image in mid-settlement without a
    // jump.
    m_startingPose = m_pose;
    m_travel = {};
    m_canDismiss = preview;
    setIntent(zoomed ? Intent::pan : Intent::pending);
    setScrolling(true);
    m_velocity = {};
    m_lastSample = std::isfinite(timestamp) ? timestamp : 0;
}

void ViewerInteraction::takeVelocitySample(double dx, double dy, double timestamp)
{
    if (timestamp > m_lastSample && m_lastSample > 0) {
        const double dt = timestamp - m_lastSample;
        // Smooths the speed, leaning on the newest step: 10 points in 0.01 s is 1000 points per
        // second, which lifts a filter at rest to about 650 and a second such step to about 878. A
        // gap over 0.1 s counts as a stop.
        if (dt <= 0.1)
            m_velocity = 0.35 * m_velocity + 0.65 * QPointF(dx / dt, dy / dt);
        else
            m_velocity = {};
    }
    if (timestamp > 0)
        m_lastSample = timestamp;
}

void ViewerInteraction::decide()
{
    const double ax = std::abs(m_travel.x());
    const double ay = std::abs(m_travel.y());
    const double m = std::max(ax, ay);
    if (m < decisionTravel)
        return;
    // One axis must lead by a factor of 1.25, or the travel must reach 24 points. Travel of 10 by
    // 9 stays pending, since 10 is below 11.25; 24 by 23 is taken as horizontal.
    bool horizontal;
    if (ax > dominance * ay)
        horizontal = true;
    else if (ay > dominance * ax)
        horizontal = false;
    else if (m >= tieBreakTravel)
        horizontal = ax > ay; // a tie is vertical
    else
        return;
    // The choice holds for the rest of the scroll, as decide runs only while pending. Upward
    // travel, or downward travel without leave to dismiss, is ignored.
    if (horizontal)
        setIntent(Intent::horizontal);
    else
        setIntent(m_travel.y() > 0 && m_canDismiss ? Intent::downward : Intent::ignored);
}

void ViewerInteraction::scroll(double dx, double dy, double width, double height, bool previous, bool next,
                               double timestamp)
{
    if (m_intent != Intent::pending && m_intent != Intent::horizontal && m_intent != Intent::downward
        && m_intent != Intent::pan && m_intent != Intent::ignored)
        return;
    // Input that is not a number would poison the pose and the velocity for
    // the rest of the gesture.
    if (!finite(dx, dy, timestamp) || !finite(width, height))
        return;
    takeVelocitySample(dx, dy, timestamp);
    if (m_intent == Intent::pan) {
        setPan(m_pan + QPointF(dx, dy));
        return;
    }
    m_travel += QPointF(dx, dy);
    if (m_intent == Intent::pending)
        decide();

    Pose pose = m_pose;
    switch (m_intent) {
    case Intent::horizontal: {
        double x = m_startingPose.x + m_travel.x();
        const bool neighbour = x < 0 ? next : previous;
        if (!neighbour) {
            const double limit = std::max(0.15 * width, 1.0);
            // Without a neighbour the swipe meets growing resistance and stays short of the limit:
            // at width 1000 the limit is 150, and a drag of 150 shows as 75.
            x = sign(x) * (std::abs(x) * limit) / (std::abs(x) + limit);
        }
        pose.x = x;
        break;
    }
    case Intent::downward: {
        const double y = std::max(m_startingPose.y + m_travel.y(), 0.0);
        pose.y = y;
        // At height 800 a drag of 120 gives reveal 0.5 and, over a span of 520, a scale of about
        // 0.96. Scale stops at 0.82 and reveal at 0.85.
        const double shrinkSpan = std::max(0.65 * height, 1.0);
        pose.scale = 1 - 0.18 * std::min(y / shrinkSpan, 1.0);
        const double revealSpan = std::max(std::min(height / 2, 240.0), 1.0);
        pose.reveal = std::min(y / revealSpan, 0.85);
        break;
    }
    default:
        return;
    }
    setPose(pose);
}

ViewerInteraction::Outcome ViewerInteraction::endScroll(bool cancelled, double width, double height, bool previous,
                                                        bool next, double timestamp)
{
    // beginPinch clears scrolling, so the late end of a scroll it took over leaves the pinch's
    // intent alone.
    if (!m_scrolling
        || (m_intent != Intent::pending && m_intent != Intent::horizontal && m_intent != Intent::downward
            && m_intent != Intent::pan && m_intent != Intent::ignored))
        return Outcome::settle();
    const Intent intent = m_intent;
    setIntent(Intent::idle);
    setScrolling(false);
    if (cancelled)
        return Outcome::settle();
    // A pause before lifting the fingers kills the flick; so does a lift
    // whose time cannot be read.
    if (!std::isfinite(timestamp) || timestamp - m_lastSample > staleVelocity)
        m_velocity = {};

    const double x = m_pose.x;
    // Position and speed must share a sign, so a swipe flung back towards the start is no flick.
    const bool flick = std::abs(x) >= flickDistance && std::abs(m_velocity.x()) >= flickSpeed && x * m_velocity.x() > 0;
    switch (intent) {
    case Intent::horizontal:
        if (std::abs(x) >= 0.2 * width || flick) {
            if (x < 0)
                return next ? Outcome::navigate(1) : Outcome::settle();
            return previous ? Outcome::navigate(-1) : Outcome::settle();
        }
        return Outcome::settle();
    case Intent::downward:
        if (m_pose.y >= std::min(0.2 * height, 120.0))
            return Outcome::dismiss();
        if (m_pose.y >= flickDistance && m_velocity.y() >= flickSpeed)
            return Outcome::dismiss();
        return Outcome::settle();
    default:
        return Outcome::settle();
    }
}

void ViewerInteraction::beginPinch(bool atFit, bool preview)
{
    if (m_intent != Intent::idle && m_intent != Intent::pending && m_intent != Intent::pinchPending)
        return;
    setSettlement(std::nullopt);
    setScrolling(false);
    m_startingPose = m_pose;
    m_pinchProduct = m_pose.scale;
    m_canDismiss = atFit && preview;
    setIntent(Intent::pinchPending);
}

bool ViewerInteraction::pinch(double magnification)
{
    if (m_intent != Intent::pinchPending && m_intent != Intent::pinchDismiss && m_intent != Intent::zoom)
        return false;
    if (!std::isfinite(magnification))
        return false;
    // The first nonzero step decides for the whole pinch: inward dismisses where allowed, anything
    // else zooms.
    if (m_intent == Intent::pinchPending && magnification != 0)
        setIntent(magnification < 0 && m_canDismiss ? Intent::pinchDismiss : Intent::zoom);
    if (m_intent == Intent::pinchDismiss) {
        // Steps multiply: two of −0.1 from 1 give 0.9 and 0.81, with reveal 0.2 and 0.38. The cap
        // of 1 stops spreading fingers from enlarging the image during a dismissal.
        m_pinchProduct = std::clamp((magnification + 1) * m_pinchProduct, 0.08, 1.0);
        Pose pose = m_pose;
        pose.scale = m_pinchProduct;
        pose.reveal = std::min(2 * (1 - m_pinchProduct), 1.0);
        setPose(pose);
    }
    return m_intent == Intent::zoom;
}

ViewerInteraction::Outcome ViewerInteraction::endPinch(bool cancelled)
{
    if (m_intent != Intent::pinchPending && m_intent != Intent::pinchDismiss && m_intent != Intent::zoom)
        return Outcome::settle();
    // Read before the intent returns to idle. From scale 1, two steps of −0.1 stop at 0.81 and
    // settle; a third reaches 0.729 and dismisses.
    const bool dismiss = m_intent == Intent::pinchDismiss && !cancelled && m_pose.scale <= dismissScale;
    setIntent(Intent::idle);
    return dismiss ? Outcome::dismiss() : Outcome::settle();
}

void ViewerInteraction::clampPan(QSizeF imageSize, QSizeF viewport, double zoom, double fit)
{
    const double ratio = zoom == 0 ? 1.0 : zoom / std::max(fit, 0.0001);
    // Half of what overhangs the viewport may be panned to either side: 800 fitted at ratio 2 in a
    // viewport of 1000 allows 300. An image that fits gets 0, which recentres it.
    const double limitX = std::max((ratio * imageSize.width() - viewport.width()) / 2, 0.0);
    const double limitY = std::max((ratio * imageSize.height() - viewport.height()) / 2, 0.0);
    setPan({std::clamp(m_pan.x(), -limitX, limitX), std::clamp(m_pan.y(), -limitY, limitY)});
}

void ViewerInteraction::settle(const Pose &target, bool reducedMotion, double duration, double timestamp,
                               std::function<void()> completion)
{
    if (reducedMotion) {
        setSettlement(std::nullopt);
        setPose(target);
        if (completion)
            completion();
        return;
    }
    // Replaces (and drops) any earlier settlement in one write.
    setSettlement(Settlement{m_pose, target, timestamp, duration, std::move(completion)});
}

double ViewerInteraction::settlementProgress(double t)
{
    // The divisor is the numerator's value at t = 1, which scales the curve to end at 1. Half the
    // time covers about 91% of the way.
    return (1 - std::exp(-8 * t) * (1 + 8 * t)) / 0.9969808363488774;
}

void ViewerInteraction::advance(double now)
{
    if (!m_settlement)
        return;
    double t = (now - m_settlement->began) / m_settlement->duration;
    // A zero duration divides by zero: 0/0 on the starting tick counts as 0, and any later time
    // clamps to 1 and finishes.
    t = std::isnan(t) ? 0.0 : std::clamp(t, 0.0, 1.0);
    if (t < 1) {
        setPose(mix(m_settlement->start, m_settlement->target, settlementProgress(t)));
        return;
    }
    const Pose target = m_settlement->target;
    // Moved out first, since clearing the settlement destroys the stored one.
    std::function<void()> completion = std::move(m_settlement->completion);
    setPose(target);
    // Cleared before the completion runs, so that it may start another.
    setSettlement(std::nullopt);
    if (completion)
        completion();
}

} // namespace viewer
