// The Storage page's two heavy moments over a cache of 100,000 thumbnail
// files (or the count given as the first argument):
//  - measuring, as the page drives it: CacheUsageState::refresh() with the
//    standard measurement (the walk on the shared pool, the allowance from
//    the shared pipeline), against `du -sb` of the same cache folder; goal at
//    most 1.5 times. Meanwhile a 1 ms timer on the main thread records the
//    longest gap between its ticks: the page must never stall the event
//    loop for more than 16 ms.
//  - clearing: ImagePipeline::clearThumbnailCache() of the shared pipeline,
//    against `find <Thumbnails> -delete`; goal at most 1.5 times.
// Each figure is the median of five runs; one line per figure:
//   storage.measure files=… page_ms=… du_ms=… ratio=… floor=1.5
//   storage.measure.stall files=… max_gap_ms=… floor=16
//   storage.clear files=… page_ms=… find_ms=… ratio=… floor=1.5
#include "app/images/CacheStorageSummary.h"
#include "app/images/ImagePipeline.h"
#include "app/storage/LocalCache.h"
#include "platform/BlockingWait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int runs = 5;

void makeThumbnails(const QString &folder, int count)
{
    QDir().mkpath(folder);
    const QByteArray base = QFile::encodeName(folder) + '/';
    std::vector<char> bytes(4096, 'q');
    for (int i = 0; i < count; ++i) {
        const QByteArray path = base + QByteArray::number(i, 16).rightJustified(8, '0') + ".png";
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            std::abort();
        // 200 to 4,095 bytes: thumbnails of several sizes.
        const std::size_t size = 200 + std::size_t(i * 7919) % 3896;
        if (::write(fd, bytes.data(), size) != ssize_t(size))
            std::abort();
        ::close(fd);
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double runProgram(const QString &program, const QStringList &arguments)
{
    QElapsedTimer clock;
    clock.start();
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(-1);
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    if (process.exitCode() != 0)
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
    return ms;
}

// Runs the task on the main thread's event loop while a 1 ms timer measures
// the longest gap between its ticks; the task's wall time in ms.
template<typename T>
double probed(QCoro::Task<T> task, double &maxGap)
{
    using Clock = std::chrono::steady_clock;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    auto last = Clock::now();
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        maxGap = std::max(maxGap, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    });
    QElapsedTimer clock;
    clock.start();
    probe.start();
    last = Clock::now();
    platform::blockingWait(std::move(task));
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    probe.stop();
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.path()));
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 100'000;
    const QString cache = storage::LocalCache::cacheRoot();
    const QString thumbnails = cache + u'/' + QLatin1String(storage::LocalCache::thumbnailsFolder);
    makeThumbnails(thumbnails, count);

    // Measuring.
    images::CacheUsageState state;
    state.setActive(true);
    double maxGap = 0;
    double warmGap = 0;
    probed(state.refresh(), warmGap); // warms the page cache and the shared pipeline
    runProgram(QStringLiteral("du"), {QStringLiteral("-sb"), cache});
    std::vector<double> page, du;
    for (int i = 0; i < runs; ++i) {
        page.push_back(probed(state.refresh(), maxGap));
        du.push_back(runProgram(QStringLiteral("du"), {QStringLiteral("-sb"), cache}));
    }
    if (!state.summary() || state.summary()->usage.thumbnails <= 0)
        std::fprintf(stderr, "no measurement\n");
    std::printf("storage.measure files=%d page_ms=%.1f du_ms=%.1f ratio=%.2f floor=1.5\n", count, median(page),
                median(du), median(page) / median(du));
    std::printf("storage.measure.stall files=%d max_gap_ms=%.1f floor=16\n", count, maxGap);

    // Clearing.
    std::vector<double> clearing, finding;
    double clearGap = 0;
    for (int i = 0; i < runs; ++i) {
        makeThumbnails(thumbnails, count);
        ::sync();
        clearing.push_back(probed(images::ImagePipeline::shared().clearThumbnailCache(), clearGap));
        makeThumbnails(thumbnails, count);
        ::sync();
        finding.push_back(runProgram(QStringLiteral("find"), {thumbnails, QStringLiteral("-delete")}));
    }
    std::printf("storage.clear files=%d page_ms=%.1f find_ms=%.1f ratio=%.2f floor=1.5\n", count, median(clearing),
                median(finding), median(clearing) / median(finding));
    std::printf("storage.clear.stall files=%d max_gap_ms=%.1f floor=16\n", count, clearGap);
    images::ImagePipeline::shutDownShared();
    return 0;
}
