// The saved-frame celebration, frame by frame:
// - the pose at a time sweeping the whole celebration, with the heap
//   allocations counted (goal: at most 5 µs a pose, no allocation);
// - one frame of the illustration painted at pixel ratio 2 with render() into
//   an image, 300 frames across the celebration, timed with QElapsedTimer
//   (goal: the 99th percentile at most a quarter of a 16.7 ms frame).
#include "app/onboarding/OnboardingSavedFrameMotion.h"
#include "app/onboarding/ui/OnboardingSavedFrameIllustration.h"

#include "platform/Clock.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

std::atomic<long long> savedFrameBenchAllocations{0};

} // namespace

void *operator new(std::size_t size)
{
    savedFrameBenchAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void *pointer = std::malloc(size ? size : 1))
        return pointer;
    throw std::bad_alloc();
}

void operator delete(void *pointer) noexcept
{
    std::free(pointer);
}

void operator delete(void *pointer, std::size_t) noexcept
{
    std::free(pointer);
}

namespace {

void BM_SavedFramePose(benchmark::State &state)
{
    const double end = onboarding::OnboardingSavedFrameTimeline::duration();
    double t = 0;
    onboarding::OnboardingSavedFrameTimeline::at(0.5); // the springs are made once, beforehand
    const long long before = savedFrameBenchAllocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(onboarding::OnboardingSavedFrameTimeline::at(t));
        t += 1.0 / 120;
        if (t > end)
            t = 0;
    }
    state.counters["allocations"] = double(savedFrameBenchAllocations.load() - before);
}
BENCHMARK(BM_SavedFramePose);

QCoro::Task<std::optional<QImage>> savedFrameBenchPicture(std::int64_t pixels)
{
    if (pixels == 0)
        co_return std::nullopt;
    QImage image(int(pixels), int(pixels * 9 / 16), QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(30, 90, 220));
    QPainter painter(&image);
    painter.fillRect(QRect(0, image.height() / 2, image.width(), image.height() / 2), QColor(240, 140, 20));
    painter.end();
    co_return image;
}

QCoro::Task<std::optional<QImage>> savedFrameBenchNoIcon(QList<QUrl>, std::stop_token)
{
    co_return std::nullopt;
}

void reportPaintTimes(bool withThumbnail)
{
    platform::ManualClock clock;
    onboarding::ui::OnboardingSavedFrameServices services;
    services.clock = &clock;
    services.loader = [withThumbnail](QUrl, std::int64_t pixels, std::stop_token) {
        return savedFrameBenchPicture(withThumbnail ? pixels : 0);
    };
    services.iconLoader = &savedFrameBenchNoIcon;
    model::FrameItem frame;
    frame.url = model::Url::fromLocalFile(QStringLiteral("/tmp/frame.png"));
    frame.title = QStringLiteral("Morning Tide");
    frame.timecode = QStringLiteral("1:05");
    frame.pixelWidth = 1920;
    frame.pixelHeight = 1080;
    onboarding::ui::OnboardingSavedFrameIllustration view(frame, false, 7.0 / 9.0, nullptr, services);
    view.resize(560, 249);
    view.show();
    for (int i = 0; i < 20 && !view.celebrationStarted(); ++i)
        QCoreApplication::processEvents();

    QImage target(view.size() * 2, QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(2);
    std::vector<double> milliseconds;
    constexpr int frames = 300;
    // 4 ms apart: 300 frames cover the celebration and the first moments at rest.
    for (int i = 0; i < frames; ++i) {
        QElapsedTimer timer;
        timer.start();
        view.render(&target);
        milliseconds.push_back(timer.nsecsElapsed() / 1e6);
        clock.advance(std::chrono::milliseconds(4));
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    const double median = milliseconds[frames / 2];
    const double p99 = milliseconds[frames * 99 / 100];
    const double budget = 1000.0 / 60;
    std::printf("saved-frame paint @2x, %s, over %d frames: median %.3f ms, p99 %.3f ms = %.2f of the %.1f ms frame "
                "(goal: at most 0.25)\n",
                withThumbnail ? "thumbnail" : "placeholder", frames, median, p99, p99 / budget, budget);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    reportPaintTimes(true);
    reportPaintTimes(false);
    return 0;
}
