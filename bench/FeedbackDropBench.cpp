// Five files of about 16 MB each (two 24 MP JPEG photos, an 8.6 MP PNG, an
// MP4 and a QuickTime movie) dropped on the feedback window: the time from
// the drop until the five tiles show their thumbnails (the files read and
// digested, then each thumbnail made), beside `convert` and `ffmpeg` making
// the same five 240-pixel thumbnails from the files, timed in the same run.
// A 16 ms timer on the main thread logs its frame times meanwhile: the
// longest gap, less the 16 ms, says how long the window stalled. Goals: at
// most 1.5× the tools, no stall over 16 ms.
#include "app/feedback/FeedbackController.h"
#include "app/feedback/ui/FeedbackAttachmentTile.h"
#include "app/feedback/ui/FeedbackComposerAttachments.h"
#include "app/feedback/ui/FeedbackComposerForm.h"
#include "app/feedback/ui/FeedbackComposerView.h"
#include "app/feedback/ui/FeedbackFileDropSurface.h"

#include "bench/BenchTiming.h"
#include "bench/FeedbackMediaFixtures.h"
#include "platform/PoolJob.h"

#include <QApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int runs = 3;

struct DropRun
{
    double seconds = 0;
    double longestFrameMs = 0;
};

// The five thumbnails shown (or a tile that could make none).
bool tilesDone(const feedback::ui::FeedbackComposerView &view, qsizetype expected)
{
    const auto tiles = view.form()->attachments()->tiles();
    return tiles.size() == expected
        && std::all_of(tiles.begin(), tiles.end(), [](auto *tile) { return tile->thumbnail().has_value(); });
}

std::optional<DropRun> dropOnce(const std::vector<bench::FeedbackMediaFile> &files)
{
    feedback::FeedbackController::Options options;
    options.serviceAvailable = true;
    options.diagnostics = feedback::FeedbackDiagnostics{std::nullopt, "x86_64", "en-US", "en"};
    feedback::FeedbackController controller(std::move(options));
    feedback::ui::FeedbackComposerView view(controller, true);
    view.show();
    QCoreApplication::processEvents();

    QMimeData data;
    QList<QUrl> urls;
    for (const auto &file : files)
        urls << QUrl::fromLocalFile(file.path);
    data.setUrls(urls);
    QWidget *target = view.form();
    const QPoint point = target->rect().center();

    // The frame-time log: the gaps between the ticks of a 16 ms timer.
    QElapsedTimer clock;
    qint64 lastTick = 0;
    double longest = 0;
    QTimer frames;
    frames.setTimerType(Qt::PreciseTimer);
    frames.setInterval(16);
    QObject::connect(&frames, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, (now - lastTick) / 1e6);
        lastTick = now;
    });

    clock.start();
    frames.start();
    QDragEnterEvent enter(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    // A real event loop, as the application runs, until the tiles are done.
    QEventLoop loop;
    QTimer check;
    check.setInterval(1);
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (tilesDone(view, qsizetype(files.size())) || clock.elapsed() > 120'000)
            loop.quit();
    });
    check.start();
    loop.exec();
    const bool done = tilesDone(view, qsizetype(files.size()));
    const double seconds = clock.nsecsElapsed() / 1e9;
    frames.stop();
    if (!done || controller.draft().attachments.size() != files.size())
        return std::nullopt;
    return DropRun{seconds, longest};
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QTemporaryDir directory;
    const auto files = bench::makeFeedbackMediaFiles(directory.path());
    if (files.empty()) {
        std::fprintf(stderr, "the attachments could not be made\n");
        return 1;
    }
    // Both sides read the files from the page cache.
    dropOnce(files);
    bench::toolThumbnailSeconds(files, directory.path());

    std::vector<double> ours, tools;
    double longestFrame = 0;
    for (int i = 0; i < runs; ++i) {
        const auto run = dropOnce(files);
        const auto tool = bench::toolThumbnailSeconds(files, directory.path());
        if (!run || !tool) {
            std::fprintf(stderr, "a drop or a tool failed\n");
            return 1;
        }
        ours.push_back(run->seconds * 1000);
        tools.push_back(*tool * 1000);
        longestFrame = std::max(longestFrame, run->longestFrameMs);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(tools.begin(), tools.end());
    const double ourMedian = ours[ours.size() / 2];
    const double toolMedian = tools[tools.size() / 2];
    std::printf("feedback_drop files=%zu threads=%d runs=%d ours_ms=%.1f tools_ms=%.1f ratio=%.2f goal_ratio=1.5 "
                "longest_frame_ms=%.1f stall_ms=%.1f goal_stall_ms=16 load=%.2f\n",
                files.size(), platform::longJobPool().maxThreadCount(), runs, ourMedian, toolMedian,
                toolMedian > 0 ? ourMedian / toolMedian : 0, longestFrame, std::max(0.0, longestFrame - 16),
                bench::loadAverage());
    return 0;
}
