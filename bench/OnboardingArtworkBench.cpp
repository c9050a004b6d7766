// The welcome artwork rendered for the header at scale 2 and 3 (decode, fill,
// crop, progressive blur of the bottom up to 16 × scale) beside ImageMagick
// doing the same fill and crop with a uniform blur of 16 × scale over the
// whole image, `convert IN -resize WxH^ -gravity center -extent WxH -blur 0xR
// OUT`, timed around the process in the same run. Goal: at most 1× ImageMagick.
#include "app/onboarding/OnboardingArtworkRenderer.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

namespace {

using onboarding::OnboardingArtworkRenderRequest;
using onboarding::OnboardingResource;

// Compares the in-process artwork rendering with an external convert process and prints how the
// two relate. The benchmarks take the display scale as their argument and build the same render
// request from it, so both sides work towards the same pixel size. ArtworkSummaryReporter collects
// the time of each finished run under the benchmark's name and argument, then looks those names up
// again for the summary. Renaming a benchmark or changing its scales therefore means changing
// Finalize too.
const QString artworkPath = QStringLiteral(QUILLMOTE_ONBOARDING_WELCOME);

void BM_OnboardingArtwork(benchmark::State &state)
{
    const auto request =
        OnboardingArtworkRenderRequest::forDisplayScale(OnboardingResource::welcome, double(state.range(0)));
    for (auto _ : state) {
        auto image = onboarding::renderArtwork(artworkPath, request);
        if (!image) {
            // After SkipWithError the function has to leave the loop itself, hence the return.
            state.SkipWithError("the artwork did not render");
            return;
        }
        benchmark::DoNotOptimize(image);
    }
}

// The decode alone, the share of the rendering that no blur changes.
void BM_OnboardingArtworkDecode(benchmark::State &state)
{
    for (auto _ : state) {
        // Constructing a QImage from a path reads and decodes the file at once, so this line is
        // the whole decode.
        QImage image(artworkPath);
        benchmark::DoNotOptimize(image);
    }
}

void BM_ImageMagickUniformBlur(benchmark::State &state)
{
    const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
    if (convert.isEmpty()) {
        state.SkipWithError("ImageMagick's convert is not installed");
        return;
    }
    const auto request =
        OnboardingArtworkRenderRequest::forDisplayScale(OnboardingResource::welcome, double(state.range(0)));
    const QString size = QStringLiteral("%1x%2").arg(request.pixelWidth).arg(request.pixelHeight);
    QTemporaryDir directory;
    // The ^ makes the resize cover the target size instead of fitting inside it, so the centred
    // extent only crops and adds no border. In the blur argument 0 lets ImageMagick choose the
    // radius, and the second number is the sigma: a request.scale of 2 gives 0x32, and 3 gives
    // 0x48.
    const QStringList arguments{artworkPath,
                                QStringLiteral("-resize"),
                                size + QLatin1Char('^'),
                                QStringLiteral("-gravity"),
                                QStringLiteral("center"),
                                QStringLiteral("-extent"),
                                size,
                                QStringLiteral("-blur"),
                                QStringLiteral("0x%1").arg(16 * request.scale),
                                directory.filePath(QStringLiteral("out.ppm"))};
    for (auto _ : state) {
        // The clock starts before the process does, so its startup, decoding and writing of the
        // output are all counted.
        const auto start = std::chrono::steady_clock::now();
        QProcess process;
        process.start(convert, arguments);
        // waitForFinished also returns false when the process could not start or runs longer than
        // two minutes. A crash and a nonzero exit code are checked separately, so a failed run is
        // not recorded as a time.
        if (!process.waitForFinished(120'000) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0) {
            state.SkipWithError("convert failed");
            return;
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
    }
}

BENCHMARK(BM_OnboardingArtwork)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OnboardingArtworkDecode)->Unit(benchmark::kMillisecond)->MinTime(1.0);
// UseManualTime makes the benchmark use the value given to SetIterationTime, and the count is
// fixed at 10 processes per scale.
BENCHMARK(BM_ImageMagickUniformBlur)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

// The console report, then one line of both figures and their ratio per scale.
class ArtworkSummaryReporter : public benchmark::ConsoleReporter
{
public:
    // May be called several times during a run. Aggregates such as means and failed runs are left
    // out, and with repetitions the last one replaces the earlier ones. The times are in
    // milliseconds because each benchmark above is registered with that unit.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred)
                m_milliseconds[run.run_name.function_name + '/' + run.run_name.args] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        char decode[64];
        // The decode benchmark has no argument, so its key ends in a bare slash.
        std::snprintf(decode, sizeof decode, " decode_ms=%.1f", m_milliseconds["BM_OnboardingArtworkDecode/"]);
        std::string line = "onboarding_artwork source=2240x996";
        line += decode;
        double worstRatio = 0;
        char field[200];
        for (const int scale : {2, 3}) {
            std::string suffix = "/";
            suffix += std::to_string(scale);
            // A benchmark that was filtered out or failed has no entry, and the map then yields 0.
            const double ours = m_milliseconds["BM_OnboardingArtwork" + suffix];
            const double magick = m_milliseconds["BM_ImageMagickUniformBlur" + suffix];
            // A missing convert time gives a ratio of 0 instead of a division by zero. With 30 ms
            // against 120 ms the ratio is 0.25.
            const double ratio = magick > 0 ? ours / magick : 0;
            worstRatio = std::max(worstRatio, ratio);
            std::snprintf(field, sizeof field, " scale%d_ms=%.1f scale%d_imagemagick_ms=%.1f scale%d_ratio=%.2f", scale,
                          ours, scale, magick, scale, ratio);
            line += field;
        }
        std::snprintf(field, sizeof field, " worst_ratio=%.2f goal_ratio=1", worstRatio);
        std::printf("%s%s\n", line.c_str(), field);
    }

private:
    std::map<std::string, double> m_milliseconds;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    ArtworkSummaryReporter reporter;
    // Passing the reporter replaces the default console output; its Finalize runs after the last
    // benchmark, so the summary line comes at the end.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
