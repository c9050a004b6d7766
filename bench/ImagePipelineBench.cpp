// Whole-program figures of the image pipeline, for bench/images-bench.sh.
//
//   quillmote_images_bench cold <frames dir> <cache root> <size> [window] [passes]
//       every frame of the folder through a fresh pipeline and disk store, all
//       requested at once as visible thumbnails (or at most `window` at a
//       time); ends when every image is back and every thumbnail is written.
//       Then (passes 2, the default) the same requests once more in the same
//       process, with resident and peak memory after each pass.
//   quillmote_images_bench warm <frames dir> <cache root> <size>
//       memory hits, then disk hits in a fresh pipeline over the same root.
//   quillmote_images_bench trim <scratch dir> <entries>
//       one store into a disk cache that holds <entries> thumbnails and must trim.
//   quillmote_images_bench usage <cache root>
//       LocalCache usage of a filled cache root.
#include "app/images/ImagePipeline.h"
#include "app/images/ThumbnailDiskCache.h"

#include "app/storage/LocalCache.h"
#include "app/storage/LocalCacheUsage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <malloc.h>
#include <deque>
#include <cstdio>

using namespace images;
using Clock = std::chrono::steady_clock;

namespace {

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

QStringList framesOf(const QString &directory)
{
    QStringList paths;
    for (const QString &name : QDir(directory).entryList({QStringLiteral("*.png"), QStringLiteral("*.jpg")}, QDir::Files, QDir::Name))
        paths << directory + u'/' + name;
    return paths;
}

// VmRSS and VmHWM of this process, in KB.
std::pair<qlonglong, qlonglong> residentAndPeakKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    qlonglong resident = -1;
    qlonglong peak = -1;
    if (!status.open(QIODevice::ReadOnly))
        return {resident, peak};
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            resident = line.mid(6).trimmed().split(' ').value(0).toLongLong();
        else if (line.startsWith("VmHWM:"))
            peak = line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return {resident, peak};
}

std::vector<ImageRequest> requestsFor(const QStringList &paths, std::int64_t size)
{
    std::vector<ImageRequest> requests;
    for (const QString &path : paths)
        requests.push_back(ImageRequest{QUrl::fromLocalFile(path), *storage::LocalCache::imageRevision(path), size,
                                        ImageRequest::Priority::thumbnail, true});
    return requests;
}

// Whether a request gave an image; the image is dropped as soon as it comes,
// so answers that come before their turn to be counted hold no pixels.
QCoro::Task<bool> answered(ImagePipeline &pipeline, ImageRequest request)
{
    co_return (co_await pipeline.image(std::move(request))).has_value();
}

// Every request made at once, or at most `window` outstanding at a time (as
// a grid asks for the cells it shows): each answer makes the next request.
QCoro::Task<int> requestAll(ImagePipeline &pipeline, const std::vector<ImageRequest> &requests,
                            std::size_t window = 0)
{
    if (window == 0)
        window = requests.size();
    std::deque<QCoro::Task<bool>> tasks;
    std::size_t next = 0;
    int images = 0;
    while (next < requests.size() || !tasks.empty()) {
        while (next < requests.size() && tasks.size() < window)
            tasks.push_back(answered(pipeline, requests[next++]));
        images += co_await std::move(tasks.front());
        tasks.pop_front();
    }
    co_return images;
}

QCoro::Task<int> run(QStringList arguments)
{
    const QString mode = arguments.value(1);
    if (mode == QLatin1String("cold") || mode == QLatin1String("warm")) {
        const QStringList paths = framesOf(arguments.value(2));
        const QString root = arguments.value(3);
        const std::int64_t size = arguments.value(4).toLongLong();
        const auto requests = requestsFor(paths, size);
        if (mode == QLatin1String("cold")) {
            const auto start = Clock::now();
            ImagePipeline pipeline(root);
            const std::size_t window = std::size_t(std::max(0, arguments.value(5).toInt()));
            const int passes = arguments.size() > 6 ? std::max(1, arguments.value(6).toInt()) : 2;
            const int images = co_await requestAll(pipeline, requests, window);
            pipeline.disk().flush();
            const double firstMs = millisecondsSince(start);
            const qlonglong cacheKb = qlonglong(pipeline.memory().bytes() / 1024);
            // Where the resident memory beside the renditions sits: the heap
            // in use, free heap kept by the allocator's arenas, and large blocks.
            const struct mallinfo2 heap = ::mallinfo2();
            const auto [rss1, peak1] = residentAndPeakKb();
            std::printf("images-cold files=%lld images=%d size=%lld window=%zu ms=%.1f cache_kb=%lld heap_used_kb=%zu "
                        "heap_free_kb=%zu heap_mapped_kb=%zu rss_kb_pass1=%lld peak_kb_pass1=%lld",
                        qlonglong(paths.size()), images, qlonglong(size), window, firstMs, cacheKb,
                        heap.uordblks / 1024, heap.fordblks / 1024, heap.hblkhd / 1024, rss1, peak1);
            int again = images;
            if (passes > 1) {
                // The same grid once more: past the memory cache's budget the
                // renditions come back from the disk store.
                const auto second = Clock::now();
                again = co_await requestAll(pipeline, requests, window);
                pipeline.disk().flush();
                const double secondMs = millisecondsSince(second);
                const struct mallinfo2 heap2 = ::mallinfo2();
                const auto [rss2, peak2] = residentAndPeakKb();
                std::printf(" images_pass2=%d ms_pass2=%.1f cache_kb_pass2=%lld heap_used_kb_pass2=%zu "
                            "heap_free_kb_pass2=%zu rss_kb_pass2=%lld peak_kb_pass2=%lld",
                            again, secondMs, qlonglong(pipeline.memory().bytes() / 1024), heap2.uordblks / 1024,
                            heap2.fordblks / 1024, rss2, peak2);
            }
            std::printf("\n");
            co_return images == paths.size() && again == paths.size() ? 0 : 1;
        }
        {
            ImagePipeline pipeline(root);
            co_await requestAll(pipeline, requests);
            pipeline.disk().flush();
            constexpr int rounds = 200;
            const auto start = Clock::now();
            int hits = 0;
            for (int round = 0; round < rounds; ++round)
                for (const auto &request : requests)
                    hits += pipeline.cachedImage(request).has_value();
            const double perHit = millisecondsSince(start) * 1e3 / double(rounds * requests.size());
            std::printf("images-memory-hit lookups=%lld hits=%d us_per_lookup=%.3f\n",
                        qlonglong(rounds * requests.size()), hits, perHit);
        }
        ImagePipeline fresh(root);
        const auto start = Clock::now();
        const int images = co_await requestAll(fresh, requests);
        std::printf("images-disk-hit files=%lld images=%d size=%lld ms=%.1f ms_per_image=%.3f\n",
                    qlonglong(paths.size()), images, qlonglong(size), millisecondsSince(start),
                    millisecondsSince(start) / double(std::max<qsizetype>(1, paths.size())));
        co_return 0;
    }
    if (mode == QLatin1String("trim")) {
        const QString root = arguments.value(2);
        const int entries = arguments.value(3).toInt();
        ThumbnailDiskCache cache(root);
        QDir().mkpath(cache.folder());
        const QByteArray bytes(100, 'x');
        ThumbnailDiskCache::Inventory inventory;
        for (int i = 0; i < entries; ++i) {
            const QString name = ThumbnailDiskCache::fileName(QString::number(i));
            QFile file(cache.folder() + u'/' + name);
            if (!file.exists() && file.open(QIODevice::WriteOnly))
                file.write(bytes);
            inventory.emplace(name, ThumbnailDiskCache::Entry{100, model::Date{double(i)}});
        }
        cache.mergeInventory(inventory, 0);
        cache.setAllowance(std::int64_t(entries) * 100);
        const auto start = Clock::now();
        cache.store(bytes, QStringLiteral("one more"));
        std::printf("images-trim entries=%d ms=%.2f remaining=%zu\n", entries, millisecondsSince(start),
                    cache.entries().size());
        co_return 0;
    }
    if (mode == QLatin1String("usage")) {
        const auto start = Clock::now();
        const auto usage = storage::LocalCache::usage(arguments.value(2));
        std::printf("images-usage thumbnails=%lld index=%lld frames=%lld ms=%.1f\n", qlonglong(usage.thumbnails),
                    qlonglong(usage.index), qlonglong(usage.frameCount), millisecondsSince(start));
        co_return 0;
    }
    std::fprintf(stderr, "usage: quillmote_images_bench cold|warm|trim|usage ...\n");
    co_return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // The pipeline's signposts go to the debug log; keep the figures alone on stdout.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    int status = 0;
    QTimer::singleShot(0, [&] {
        [](int &out) -> QCoro::Task<void> {
            out = co_await run(QCoreApplication::arguments());
            QCoreApplication::exit(0);
        }(status);
    });
    application.exec();
    return status;
}
