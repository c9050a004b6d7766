/*
 * Checks the badge animation both as a function of time and as a timed run. The first two tests
 * sample at() and springProgress() at chosen moments, with no clock involved. The last drives
 * run() with a ManualClock and follows its phases and its completion callback to the end.
 */
#include "app/capture/CaptureBadgeSequence.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using capture::CaptureBadgeSequence;
using Phase = CaptureBadgeSequence::Phase;
using Presentation = CaptureBadgeSequence::Presentation;
using namespace std::chrono_literals;

void expectNear(const Presentation &actual, const Presentation &expected, const char *name)
{
    EXPECT_NEAR(actual.opacity, expected.opacity, 1e-6) << name;
    EXPECT_NEAR(actual.blurRadius, expected.blurRadius, 1e-6) << name;
    EXPECT_NEAR(actual.scale, expected.scale, 1e-6) << name;
    EXPECT_NEAR(actual.offsetY, expected.offsetY, 1e-6) << name;
}

TEST(CaptureBadgeSequence, MovesFromAboveIntoPlaceAndLeavesUpward)
{
    // The exit lasts from 2300 to 2500 ms, so 2400 ms is halfway. Eased in, 0.5 squared is 0.25:
    // opacity 1 - 0.25 = 0.75, blur 12 * 0.25 = 3, offset -12 * 0.25 = -3. The reduced entrance
    // eases out instead: at 80 of 160 ms, 1 - 0.25 = 0.75.
    struct Case
    {
        const char *name;
        std::chrono::duration<double> at;
        bool reduced;
        Presentation expected;
    } cases[] = {
        {"appears above, small and blurred", 0s, false, {0, 12, 0.92, -24}},
        {"in place before the exit", 2299ms, false, {1, 0, 1, 0}},
        {"halfway out, eased in", 2400ms, false, {0.75, 3, 0.99, -3}},
        {"gone upward at the end", 2500ms, false, {0, 12, 0.96, -12}},
        {"stays gone after the end", 4s, false, {0, 12, 0.96, -12}},
        {"reduced: only transparent at first", 0s, true, {0, 0, 1, 0}},
        {"reduced: faded in after 0.16 s", 160ms, true, {1, 0, 1, 0}},
        {"reduced: eased out, halfway in opacity at 0.08 s", 80ms, true, {0.75, 0, 1, 0}},
        {"reduced: only fades out", 2500ms, true, {0, 0, 1, 0}},
    };
    for (const auto &c : cases)
        expectNear(CaptureBadgeSequence::at(c.at, c.reduced), c.expected, c.name);
}

TEST(CaptureBadgeSequence, TheEntranceSpringOvershootsOnceAndSettles)
{
    double peak = 0;
    double peakAt = 0;
    // Samples every millisecond, which is why the peak's time is only expected to within 1e-3 s.
    for (int ms = 0; ms <= 1000; ++ms) {
        const double p = CaptureBadgeSequence::springProgress(ms / 1000.0);
        if (p > peak) {
            peak = p;
            peakAt = ms / 1000.0;
        }
    }
    // A damping fraction of 0.54 overshoots by exp(-pi * 0.54 / sqrt(1 - 0.54^2)), about 13 %,
    // half a damped period (0.178 s) in.
    EXPECT_NEAR(peak, 1.1331, 1e-3);
    EXPECT_NEAR(peakAt, 0.178, 1e-3);
    EXPECT_NEAR(CaptureBadgeSequence::springProgress(1.0), 1.0, 1e-3);
    // A time before the start counts as no progress.
    EXPECT_EQ(CaptureBadgeSequence::springProgress(-1), 0);
    // At the spring's peak progress exceeds 1, so opacity and blur have to be clamped while scale
    // is not.
    const Presentation overshoot = CaptureBadgeSequence::at(std::chrono::duration<double>(peakAt), false);
    EXPECT_GT(overshoot.scale, 1.0) << "the card grows past its size on the way in";
    EXPECT_EQ(overshoot.opacity, 1.0) << "opacity never passes 1";
    EXPECT_EQ(overshoot.blurRadius, 0.0) << "the blur never goes negative";
}

TEST(CaptureBadgeSequence, CompletesOnceAtTheEndUnlessStopped)
{
    for (const bool stopEarly : {false, true}) {
        platform::ManualClock clock;
        std::stop_source stop;
        std::vector<Phase> phases;
        int completions = 0;
        CaptureBadgeSequence::run(
            clock, stop.get_token(), [&](Phase phase) { phases.push_back(phase); }, [&] { ++completions; });
        // The first phase is reported by run() itself, before the clock moves.
        EXPECT_EQ(phases, std::vector{Phase::visible});
        clock.advance(2299ms);
        EXPECT_EQ(phases.size(), 1u);
        clock.advance(1ms);
        EXPECT_EQ(phases, (std::vector{Phase::visible, Phase::exiting}));
        // Stops in the middle of the exit, at 2300 ms, when only the completion is still to come.
        if (stopEarly)
            stop.request_stop();
        // Reaches 2499 ms, one short of the end; the next step lands on 2500 ms exactly.
        clock.advance(199ms);
        EXPECT_EQ(completions, 0);
        clock.advance(1ms);
        EXPECT_EQ(completions, stopEarly ? 0 : 1) << (stopEarly ? "stopped" : "ran");
        // Much later, the completion must not have been repeated, nor arrive late after a stop.
        clock.advance(10s);
        EXPECT_EQ(completions, stopEarly ? 0 : 1);
    }
}

} // namespace
