// quillmote_onboarding_shortcut_paint_bench: the shortcut illustration painted
// at device pixel ratio 2 for 300 frames of 1/60 s (one whole loop), each
// timed with QElapsedTimer around render(). Prints the median and the 99th
// percentile of the first loop (the keycap and badge caches filling; its
// first frame apart) and of a second one (caches warm) against the 16.7 ms
// frame budget; goal: the 99th percentile at most 0.25 of it. Run it under
// Xvfb (xvfb-run) or offscreen.
#include "app/onboarding/ui/OnboardingShortcutIllustration.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int frames = 300;
constexpr double budgetMs = 1000.0 / 60;

struct Figures
{
    double median = 0;
    double p99 = 0;
};

Figures figuresOf(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    const auto at = [&](double share) { return times[std::min(times.size() - 1, std::size_t(share * times.size()))]; };
    return {at(0.5), at(0.99)};
}

std::vector<double> paintLoop(onboarding::ui::OnboardingShortcutIllustration &view, platform::ManualClock &clock,
                              QImage &target)
{
    std::vector<double> times;
    times.reserve(frames);
    // 1/60 s in whole milliseconds, the remainder carried.
    std::chrono::microseconds carried{0};
    for (int frame = 0; frame < frames; ++frame) {
        QPainter painter(&target);
        QElapsedTimer timer;
        timer.start();
        view.render(&painter);
        painter.end();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        carried += std::chrono::microseconds(16667);
        const auto step = std::chrono::duration_cast<std::chrono::milliseconds>(carried);
        carried -= step;
        clock.advance(step);
    }
    return times;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    platform::ManualClock clock;
    onboarding::ui::OnboardingShortcutIllustration view(
        preferences::ShortcutChord{1, preferences::ShortcutChord::command | preferences::ShortcutChord::shift}, false,
        &clock);
    view.resize(view.sizeHint());
    view.show();
    QImage target(view.size() * 2, QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(2);
    const std::vector<double> first = paintLoop(view, clock, target);
    const Figures cold = figuresOf(first);
    const Figures warm = figuresOf(paintLoop(view, clock, target));
    std::printf("onboarding_shortcut_paint dpr=2 frames=%d cold_first_ms=%.3f cold_median_ms=%.3f cold_p99_ms=%.3f "
                "warm_median_ms=%.3f warm_p99_ms=%.3f budget_ms=%.1f goal_p99_ms=%.2f\n",
                frames, first.front(), cold.median, cold.p99, warm.median, warm.p99, budgetMs, budgetMs / 4);
    return 0;
}
