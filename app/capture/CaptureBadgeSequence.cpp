/*
 * Works out how the saved badge looks at a given moment and runs its timeline. at() depends on the
 * elapsed time and the motion setting alone and blends the resting values of two phases, while
 * run() sleeps on the clock and calls back at the exit and the end. Both use exitStart, so picture
 * and callbacks agree.
 */
#include "app/capture/CaptureBadgeSequence.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace capture {

namespace {

using BadgePresentation = CaptureBadgeSequence::Presentation;

// t passes 1 when the spring overshoots, so opacity and blur are kept in range while scale and
// offset may swing past: at t = 1.1 a blur going from 12 to 0 would be -1.2 and becomes 0, and an
// offset from -24 to 0 becomes 2.4.
BadgePresentation mix(const BadgePresentation &from, const BadgePresentation &to, double t)
{
    const auto lerp = [t](double a, double b) { return a + (b - a) * t; };
    return {std::clamp(lerp(from.opacity, to.opacity), 0.0, 1.0), std::max(0.0, lerp(from.blurRadius, to.blurRadius)),
            lerp(from.scale, to.scale), lerp(from.offsetY, to.offsetY)};
}

constexpr double entranceFade = 0.16;
// Has to equal end minus exitStart, 2.5 s - 2.3 s, or the fade would not finish with the timeline.
constexpr double exitDuration = 0.2;

} // namespace

BadgePresentation CaptureBadgeSequence::resting(Phase phase, bool reducedMotion)
{
    BadgePresentation result;
    switch (phase) {
    case Phase::entering:
        result = {0, 12, 0.92, -24};
        break;
    case Phase::visible:
        result = {1, 0, 1, 0};
        break;
    case Phase::exiting:
        result = {0, 12, 0.96, -12};
        break;
    }
    if (reducedMotion)
        result = {result.opacity, 0, 1, 0};
    return result;
}

double CaptureBadgeSequence::springProgress(double seconds)
{
    // Response 0.3 s, damping fraction 0.54, starting at rest.
    if (seconds <= 0)
        return 0;
    constexpr double response = 0.3;
    constexpr double damping = 0.54;
    const double omega = 2 * std::numbers::pi / response;
    const double damped = omega * std::sqrt(1 - damping * damping);
    const double decay = std::exp(-damping * omega * seconds);
    return 1 - decay * (std::cos(damped * seconds) + damping * omega / damped * std::sin(damped * seconds));
}

BadgePresentation CaptureBadgeSequence::at(std::chrono::duration<double> elapsed, bool reducedMotion)
{
    const double t = elapsed.count();
    const double exitAt = std::chrono::duration<double>(exitStart).count();
    const BadgePresentation visible = resting(Phase::visible, reducedMotion);
    if (t < exitAt) {
        const BadgePresentation entering = resting(Phase::entering, reducedMotion);
        if (reducedMotion) {
            const double x = std::clamp(t / entranceFade, 0.0, 1.0);
            return mix(entering, visible, 1 - (1 - x) * (1 - x));
        }
        return mix(entering, visible, springProgress(t));
    }
    const double x = std::clamp((t - exitAt) / exitDuration, 0.0, 1.0);
    // Starts slowly: at 2.4 s x is 0.5, so a quarter of the exit is done.
    return mix(visible, resting(Phase::exiting, reducedMotion), x * x);
}

QCoro::Task<void> CaptureBadgeSequence::run(platform::Clock &clock, std::stop_token stop,
                                            std::function<void(Phase)> onPhase, std::function<void()> onCompletion)
{
    const auto t0 = clock.now();
    onPhase(Phase::visible);
    auto untilExit = clock.sleep(exitStart, stop);
    if (!co_await untilExit)
        co_return;
    onPhase(Phase::exiting);
    // Measured from t0, so a late first wake shortens the second sleep instead of delaying the
    // end.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(t0 + end - clock.now());
    auto untilEnd = clock.sleep(std::max(left, std::chrono::milliseconds(0)), stop);
    if (!co_await untilEnd || stop.stop_requested())
        co_return;
    onCompletion();
}

} // namespace capture
