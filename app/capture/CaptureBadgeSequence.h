#pragma once

// The saved badge's timed entrance and exit: what the card looks like at each
// moment after it appears, and when it asks to be closed.

#include "platform/Clock.h"

#include <chrono>
#include <functional>
#include <stop_token>

namespace capture {

class CaptureBadgeSequence
{
public:
    enum class Phase { entering, visible, exiting };

    // How the card is drawn: blur, then opacity, then scale about its centre,
    // then the vertical offset (negative is up).
    struct Presentation
    {
        double opacity = 1;
        double blurRadius = 0;
        double scale = 1;
        double offsetY = 0;

        bool operator==(const Presentation &) const = default;
    };

    static constexpr std::chrono::milliseconds exitStart{2300};
    static constexpr std::chrono::milliseconds end{2500};

    // The resting values of a phase; with reduced motion only the opacity changes.
    static Presentation resting(Phase phase, bool reducedMotion);
    // The card `elapsed` after it appeared: springing (or fading, with reduced
    // motion) into place, then leaving over the last 0.2 s.
    static Presentation at(std::chrono::duration<double> elapsed, bool reducedMotion);
    // The entrance spring's progress (0 to 1, overshooting on the way).
    static double springProgress(double seconds);

    // Runs the timeline on `clock`: `onPhase` at the start (visible) and at the
    // exit, `onCompletion` once at the end. A stop ends it silently.
    static QCoro::Task<void> run(platform::Clock &clock, std::stop_token stop, std::function<void(Phase)> onPhase,
                                 std::function<void()> onCompletion);
};

} // namespace capture
