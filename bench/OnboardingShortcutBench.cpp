// The shortcut illustration's pose, evaluated once per displayed frame: every
// key channel and the badge at a time spread over the loop. Goal: at most
// 5 µs per pose, with no allocation (counted through operator new).
#include "app/onboarding/OnboardingShortcutMotion.h"

#include "BenchSummary.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> allocations{0};

} // namespace

void *operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void *memory = std::malloc(size ? size : 1))
        return memory;
    throw std::bad_alloc();
}

void operator delete(void *memory) noexcept
{
    std::free(memory);
}

void operator delete(void *memory, std::size_t) noexcept
{
    std::free(memory);
}

namespace {

long allocationsInLoop = 0;

void BM_OnboardingShortcutPose(benchmark::State &state)
{
    // One display frame apart, so that every segment of the loop is visited.
    double elapsed = 0;
    const long before = allocations.load();
    for (auto _ : state) {
        const onboarding::OnboardingShortcutMotion pose(elapsed, false);
        benchmark::DoNotOptimize(pose);
        elapsed += 1.0 / 60;
    }
    allocationsInLoop = allocations.load() - before;
    state.counters["allocations"] = double(allocationsInLoop);
    if (allocationsInLoop != 0)
        state.SkipWithError("the pose allocated");
}
BENCHMARK(BM_OnboardingShortcutPose);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    bench::SummaryReporter reporter([](const bench::SummaryReporter::Times &times) {
        // Adjusted real time comes in the benchmark's unit, nanoseconds.
        const double microseconds = bench::timeOf(times, "BM_OnboardingShortcutPose") / 1000;
        std::printf("onboarding_shortcut_pose us=%.3f goal_us=5 allocations=%ld goal_allocations=0\n", microseconds,
                    allocationsInLoop);
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
