// The thumbnails of five attachments of about 16 MB each (two 24 MP JPEG
// photos, an 8.6 MP PNG, an MP4 and a QuickTime movie), made at once on the
// thread pool from the bytes in memory, beside the same five 240-pixel
// thumbnails made by five concurrent processes from the files: `convert`
// for the images (JPEGs with the decoder's size hint) and `ffmpeg` for the
// first frame of the videos, timed around the processes in the same run. The
// files are in the page cache for both. Goal: at most 1.5× the tools.
#include "app/feedback/ui/FeedbackMediaThumbnail.h"

#include "bench/BenchSummary.h"
#include "bench/BenchTiming.h"
#include "bench/FeedbackMediaFixtures.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using feedback::ui::FeedbackMediaThumbnail;

QTemporaryDir *benchDirectory = nullptr;

const std::vector<bench::FeedbackMediaFile> &mediaFiles()
{
    static const std::vector<bench::FeedbackMediaFile> files = [] {
        benchDirectory = new QTemporaryDir;
        return bench::makeFeedbackMediaFiles(benchDirectory->path());
    }();
    return files;
}

qint64 totalBytes()
{
    qint64 total = 0;
    for (const auto &file : mediaFiles())
        total += file.attachment.data.size();
    return total;
}

void BM_FeedbackThumbnails(benchmark::State &state)
{
    const auto &files = mediaFiles();
    if (files.empty()) {
        state.SkipWithError("the attachments could not be made");
        return;
    }
    for (auto _ : state) {
        std::vector<QFuture<std::optional<QImage>>> thumbnails;
        for (const auto &file : files)
            thumbnails.push_back(QtConcurrent::run(QThreadPool::globalInstance(), [&attachment = file.attachment] {
                return FeedbackMediaThumbnail::image(attachment);
            }));
        for (auto &thumbnail : thumbnails) {
            const std::optional<QImage> image = thumbnail.result();
            if (!image || image->width() > FeedbackMediaThumbnail::sizeLimit
                || image->height() > FeedbackMediaThumbnail::sizeLimit) {
                state.SkipWithError("a thumbnail is missing or too large");
                return;
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * totalBytes());
}

void BM_ToolThumbnails(benchmark::State &state)
{
    const auto &files = mediaFiles();
    if (files.empty()) {
        state.SkipWithError("the attachments could not be made");
        return;
    }
    for (auto _ : state) {
        const std::optional<double> elapsed = bench::toolThumbnailSeconds(files, benchDirectory->path());
        if (!elapsed) {
            state.SkipWithError("a tool failed");
            return;
        }
        state.SetIterationTime(*elapsed);
    }
    state.SetBytesProcessed(state.iterations() * totalBytes());
}

BENCHMARK(BM_FeedbackThumbnails)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_ToolThumbnails)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    // The console report, then one line of both figures and their ratio.
    bench::SummaryReporter reporter([](const bench::SummaryReporter::Times &times) {
        const double ours = bench::timeOf(times, "BM_FeedbackThumbnails");
        const double peer = bench::timeOf(times, "BM_ToolThumbnails");
        std::printf("feedback_thumbnails files=%zu bytes=%lld threads=%d ours_ms=%.1f tools_ms=%.1f ratio=%.2f "
                    "goal_ratio=1.5 load=%.2f\n",
                    mediaFiles().size(), static_cast<long long>(totalBytes()),
                    QThreadPool::globalInstance()->maxThreadCount(), ours, peer, peer > 0 ? ours / peer : 0,
                    bench::loadAverage());
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    delete benchDirectory;
    return 0;
}
