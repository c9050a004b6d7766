// Folder indexing against the programs that read the same metadata, in one run:
//   quillmote_folders_bench [FILES] [WORKDIR] [ROUNDS]
// makes FILES frames (default 10,000; 720p to 4K, 70 % PNG and 30 % JPEG, each
// saved through FileOperations::capture, so each carries a real provenance
// packet) in 20 subfolders of WORKDIR/library (kept between runs), warms the
// page cache, then times in fresh processes (quillmote_folders_bench_scan, beside
// this program): the cold index (no index cache,
// empty store), `exiftool -fast -XMP:all -r` and `find | xargs exiv2 -pX` over
// the same files, and the warm rescan, whose image-file opens strace counts.
// Goals: cold at least 20x faster than exiftool and 2x faster than exiv2; warm
// at least 10x faster than cold with no image opened. Each figure is the
// median of ROUNDS runs (default 3). The scan works on a thread of nice 10
// (a low-priority queue by design), so the other tools run under `nice -n 10`
// too: on a loaded machine a wall time mostly measures the share of the
// processors a priority gets. The CPU times (user and system, all threads)
// are printed beside the wall times, and their ratios too. Last, the in-process
// read of the folder's start-up snapshot, and on a second line the two steps
// of a warm rescan that read and write JSON, each beside the tree-building
// form it replaced, on the same files in the same run: decoding the index
// file (a tree of the whole file, then records), encoding the snapshot (a
// tree per frame, then its text) and decoding it (a tree of the whole file,
// then frames).
#include "app/storage/FileOperations.h"
#include "app/storage/FolderIndexRecords.h"
#include "app/storage/LocalCache.h"
#include "app/storage/PersonalStateStore.h"
#include "app/storage/StartupFolderSnapshot.h"

#include "platform/BlockingWait.h"

#include "bench/BenchTiming.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>
#include <sys/resource.h>

namespace {

const QString folderID = QStringLiteral("BENCH");

double elapsedMs(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

// CPU seconds (user and system) of the finished children so far.
double childrenCPU()
{
    rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Timing
{
    double wallMs = 0;
    double cpuMs = 0;
};

Timing timed(const std::function<void()> &work)
{
    const double before = childrenCPU();
    const double wall = elapsedMs(work);
    return {wall, (childrenCPU() - before) * 1000};
}

// The median wall and CPU times of `rounds` runs, each run after `prepare`.
Timing medianTiming(int rounds, const std::function<void()> &prepare, const std::function<void()> &work)
{
    std::vector<double> walls;
    std::vector<double> cpus;
    for (int i = 0; i < rounds; ++i) {
        prepare();
        const Timing timing = timed(work);
        walls.push_back(timing.wallMs);
        cpus.push_back(timing.cpuMs);
    }
    return {bench::median(std::move(walls)), bench::median(std::move(cpus))};
}

// The priority of the scan's thread, given to the other tools as well.
constexpr int scanNice = 10;

int runShell(const QString &command)
{
    return QProcess::execute(QStringLiteral("bash"), {QStringLiteral("-c"), command});
}

QByteArray framePNG(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor::fromHsv(seed * 47 % 360, 180, 200));
    gradient.setColorAt(1, QColor::fromHsv(seed * 91 % 360, 120, 60));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::white);
    for (int y = 0; y < height; y += height / 12)
        painter.drawLine(0, y, width, height - y);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void generate(const QString &library, int files)
{
    if (QFile::exists(library + QStringLiteral("/.complete-") + QString::number(files)))
        return;
    QDir(library).removeRecursively();
    const QList<QSize> sizes{{1280, 720}, {1920, 1080}, {2560, 1440}, {3840, 2160}};
    QList<QByteArray> sources;
    for (int i = 0; i < 8; ++i)
        sources.append(framePNG(sizes[i % 4].width(), sizes[i % 4].height(), i));
    storage::PersonalStateStore store(std::nullopt, false, false);
    storage::FileOperations ops(library + QStringLiteral("/../ops"), store);
    for (int i = 0; i < files; ++i) {
        const QString folder = library + QStringLiteral("/d%1").arg(i % 20, 2, 10, QLatin1Char('0'));
        QDir().mkpath(folder);
        model::FrameProvenance provenance;
        provenance.captureID = QUuid::createUuid().toString(QUuid::WithoutBraces);
        provenance.sourceID = QStringLiteral("source-%1").arg(i % 50);
        provenance.title = QStringLiteral("Benchmark video %1").arg(i % 50);
        provenance.sourceURL = model::Url::fromString(QStringLiteral("https://video.example/watch?v=%1").arg(i % 50));
        provenance.videoTimeSeconds = i * 1.5;
        provenance.capturedAt = model::Date{757'000'000.0 + i};
        provenance.creatorTool = QStringLiteral("Quillmote");
        provenance.captureMethod = QStringLiteral("direct");
        const bool jpeg = i % 10 >= 7;
        platform::blockingWait(ops.capture(sources[i % sources.size()], provenance, folder, folderID, std::nullopt,
                                           jpeg ? model::CaptureImageFormat::jpg : model::CaptureImageFormat::png,
                                           model::CaptureJPGQuality::high));
        if ((i + 1) % 500 == 0)
            std::fprintf(stderr, "generated %d of %d\n", i + 1, files);
    }
    QFile marker(library + QStringLiteral("/.complete-") + QString::number(files));
    marker.open(QIODevice::WriteOnly);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();

    const int files = arguments.size() > 1 ? arguments[1].toInt() : 10'000;
    const QString work = arguments.size() > 2 ? arguments[2] : QDir::tempPath() + QStringLiteral("/folders-bench");
    const int rounds = std::max(1, arguments.size() > 3 ? arguments[3].toInt() : 3);
    const QString library = work + QStringLiteral("/library");
    const QString cache = work + QStringLiteral("/cache");
    const QString database = work + QStringLiteral("/state/library.sqlite");
    QDir().mkpath(library);
    QDir().mkpath(work + QStringLiteral("/state"));
    generate(library, files);

    const QString scanner = QCoreApplication::applicationDirPath() + QStringLiteral("/quillmote_folders_bench_scan");
    const QString index = QStringLiteral("'%1' '%2' '%3' '%4' >/dev/null").arg(scanner, library, cache, database);
    // Everything read once, so that every tool starts from a warm page cache.
    runShell(QStringLiteral("find '%1' -type f -exec cat {} + >/dev/null").arg(library));

    // Wall times suffer most on a loaded machine (the scan runs at a low
    // priority by design), so each tool's CPU time is printed beside them.
    const auto nothing = [] {};
    const Timing cold = medianTiming(
        rounds,
        [&] {
            QDir(cache).removeRecursively();
            QFile::remove(database);
        },
        [&] { runShell(index); });
    const Timing warm = medianTiming(rounds, nothing, [&] { runShell(index); });
    const Timing exiftool = medianTiming(rounds, nothing, [&] {
        runShell(QStringLiteral("nice -n %1 exiftool -q -fast -XMP:all -r '%2' >/dev/null 2>&1").arg(scanNice).arg(library));
    });
    const Timing exiv2 = medianTiming(rounds, nothing, [&] {
        runShell(QStringLiteral("find '%1' -type f -not -name '.*' -print0 | nice -n %2 xargs -0 exiv2 -pX >/dev/null 2>&1")
                     .arg(library)
                     .arg(scanNice));
    });
    const QString trace = work + QStringLiteral("/warm.trace");
    runShell(QStringLiteral("strace -f -qq -e trace=open,openat,openat2 -o '%1' %2").arg(trace, index));
    QFile traceFile(trace);
    traceFile.open(QIODevice::ReadOnly);
    const QString log = QString::fromUtf8(traceFile.readAll());
    const QRegularExpression imageOpen(QStringLiteral("open[a-z0-9]*\\([^\"]*\"") + QRegularExpression::escape(library)
                                       + QStringLiteral("/[^\"]*\\.(png|jpg)\""));
    int opens = 0;
    for (auto it = imageOpen.globalMatch(log); it.hasNext(); it.next())
        ++opens;
    qsizetype snapshotFrames = 0;
    const double snapshot = elapsedMs(
        [&] { snapshotFrames = storage::StartupFolderSnapshot::read(folderID, cache).size(); });

    QFile loadFile(QStringLiteral("/proc/loadavg"));
    loadFile.open(QIODevice::ReadOnly);
    const QByteArray load = loadFile.readAll().split(' ').value(0);
    std::printf("index-bench files=%d cold_ms=%.0f warm_ms=%.0f exiftool_ms=%.0f exiv2_ms=%.0f warm_image_opens=%d "
                "cold_cpu_ms=%.0f warm_cpu_ms=%.0f exiftool_cpu_ms=%.0f exiv2_cpu_ms=%.0f snapshot_frames=%lld "
                "snapshot_ms=%.1f exiftool_ratio=%.1f exiv2_ratio=%.1f warm_ratio=%.1f exiftool_cpu_ratio=%.1f "
                "exiv2_cpu_ratio=%.1f warm_cpu_ratio=%.1f rounds=%d peer_nice=%d load=%s\n",
                files, cold.wallMs, warm.wallMs, exiftool.wallMs, exiv2.wallMs, opens, cold.cpuMs, warm.cpuMs,
                exiftool.cpuMs, exiv2.cpuMs, static_cast<long long>(snapshotFrames), snapshot,
                exiftool.wallMs / cold.wallMs, exiv2.wallMs / cold.wallMs, cold.wallMs / warm.wallMs,
                exiftool.cpuMs / cold.cpuMs, exiv2.cpuMs / cold.cpuMs, cold.cpuMs / warm.cpuMs, rounds, scanNice,
                load.constData());
    std::printf("goals: exiftool_ratio>=20 exiv2_ratio>=2 warm_ratio>=10 warm_image_opens=0\n");

    // The replaced tree forms against the streaming ones, median of 7 rounds each.
    QFile indexFile(storage::LocalCache::indexURL(cache, folderID));
    indexFile.open(QIODevice::ReadOnly);
    const QByteArray indexBytes = indexFile.readAll();
    const std::string_view indexText(indexBytes.constData(), std::size_t(indexBytes.size()));
    const QList<model::FrameItem> frames = storage::StartupFolderSnapshot::read(folderID, cache);
    const auto median = [](const std::function<void()> &work) {
        std::vector<double> rounds;
        for (int i = 0; i < 7; ++i)
            rounds.push_back(elapsedMs(work));
        return bench::median(std::move(rounds));
    };
    std::size_t treeRecords = 0;
    std::size_t streamRecords = 0;
    const double treeRead = median([&] {
        treeRecords = storage::cachedFolderIndexFromJson(platform::json::parseObject(indexText)).images.size();
    });
    const double streamRead = median([&] {
        if (const auto records = storage::decodeFolderIndexRecords(indexText))
            streamRecords = records->size();
    });
    std::size_t treeBytes = 0;
    std::size_t directBytes = 0;
    const double treeEncode = median([&] {
        treeBytes = platform::json::encode(storage::StartupFolderSnapshot{1, frames}.toJson()).size();
    });
    const double directEncode =
        median([&] { directBytes = std::size_t(storage::StartupFolderSnapshot::encoded(frames).size()); });
    const QByteArray snapshotBytes = storage::StartupFolderSnapshot::encoded(frames);
    const std::string_view snapshotText(snapshotBytes.constData(), std::size_t(snapshotBytes.size()));
    qsizetype treeFrames = 0;
    qsizetype streamFrames = 0;
    const double treeSnapshotRead = median([&] {
        treeFrames = storage::StartupFolderSnapshot::fromJson(platform::json::parseObject(snapshotText)).frames.size();
    });
    const double streamSnapshotRead = median([&] {
        if (const auto snapshot = storage::StartupFolderSnapshot::decoded(snapshotText))
            streamFrames = snapshot->frames.size();
    });
    std::printf("index-json-bench records=%zu/%zu index_bytes=%lld tree_read_ms=%.1f stream_read_ms=%.1f "
                "read_ratio=%.1f frames=%lld snapshot_bytes=%zu/%zu tree_encode_ms=%.1f direct_encode_ms=%.1f "
                "encode_ratio=%.1f snapshot_frames=%lld/%lld tree_snapshot_read_ms=%.1f stream_snapshot_read_ms=%.1f "
                "snapshot_read_ratio=%.1f\n",
                treeRecords, streamRecords, static_cast<long long>(indexBytes.size()), treeRead, streamRead,
                treeRead / streamRead, static_cast<long long>(frames.size()), treeBytes, directBytes, treeEncode,
                directEncode, treeEncode / directEncode, static_cast<long long>(treeFrames),
                static_cast<long long>(streamFrames), treeSnapshotRead, streamSnapshotRead,
                treeSnapshotRead / streamSnapshotRead);
    return 0;
}
