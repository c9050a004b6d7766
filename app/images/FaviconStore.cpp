/*
 * Finds a site's icon by trying embedded bytes, then candidate URLs, each looked up in memory, on
 * disk and finally over the network. image runs as a coroutine and asks decide, on m_executor,
 * what to do next for a URL; decide answers from the tables or starts a load. startLoad and
 * finishLoad complete the shared future that callers for the same URL await. The tables are
 * touched only on the executor, so answers from the downloader are posted there first.
 */
#include "app/images/FaviconStore.h"

#include "app/images/FaviconDownloader.h"
#include "app/images/ImageDecoding.h"
#include "app/images/SharedImageServices.h"

#include "app/storage/LocalCache.h"
#include "app/storage/LocalCacheUsage.h"

#include "platform/AtomicFile.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QImageReader>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace images {
namespace {

bool allowed(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty()
        && url.userName().isEmpty() && url.password().isEmpty();
}

// A disk copy is our own small PNG; anything larger is not one.
constexpr qint64 largestCopy = 1 << 20;

} // namespace

FaviconStore::FaviconStore(QString root, Fetch fetch, Clock clock)
    : m_directory(root + u'/' + QLatin1String(storage::LocalCache::faviconsFolder)), m_fetch(std::move(fetch)),
      m_clock(std::move(clock))
{
    if (!m_clock)
        m_clock = [] { return std::chrono::steady_clock::now(); };
    if (!m_fetch) {
        m_downloader = std::make_unique<FaviconDownloader>();
        // Holds a bare pointer to the downloader, which shutDown destroys; decide refuses new
        // loads once m_shutdown is set, so this is not called afterwards.
        m_fetch = [downloader = m_downloader.get()](const QUrl &url, auto done) {
            downloader->download(url, std::move(done));
        };
    }
}

FaviconStore::~FaviconStore()
{
    shutDown();
}

void FaviconStore::shutDown()
{
    // Waiting here makes the order hold: once the flag is set on the executor, no later job
    // reaches m_fetch, and the downloader can go. A second call finds nothing left to destroy.
    m_executor.submit([this] { m_shutdown = true; }).waitForFinished();
    // Downloads still running end on the downloader's thread; their results
    // then reach an executor that ignores them.
    m_downloader.reset();
    m_executor.waitForIdle();
}

namespace {

std::mutex sharedStoreMutex;
std::atomic<FaviconStore *> sharedStore{nullptr};

} // namespace

FaviconStore &FaviconStore::shared()
{
    // The acquire pairs with the release store below, so a thread that sees the pointer also sees
    // the finished object. The lock is taken only until the store exists.
    if (FaviconStore *store = sharedStore.load(std::memory_order_acquire))
        return *store;
    std::lock_guard lock(sharedStoreMutex);
    if (!sharedStore.load(std::memory_order_relaxed)) {
        // Never deleted: shutDownShared ends its work but leaves the object for late callers.
        sharedStore.store(new FaviconStore(storage::LocalCache::cacheRoot()), std::memory_order_release);
        // Its work ends at quit, while the application still exists.
        shutDownSharedServicesAtQuit();
    }
    return *sharedStore.load(std::memory_order_relaxed);
}

void FaviconStore::shutDownShared()
{
    std::lock_guard lock(sharedStoreMutex);
    if (FaviconStore *store = sharedStore.load(std::memory_order_relaxed))
        store->shutDown();
}

QList<QUrl> FaviconStore::candidates(const std::optional<QUrl> &favicon, const std::optional<QUrl> &source)
{
    QList<QUrl> list;
    if (favicon && allowed(*favicon))
        list << *favicon;
    if (!source || !allowed(*source))
        return list;
    QUrl site = *source;
    site.setPath(QStringLiteral("/favicon.ico"));
    site.setQuery(QString());
    site.setFragment(QString());
    // QUrl keeps an empty query or fragment as present; drop them entirely.
    site = QUrl(site.toString(QUrl::RemoveQuery | QUrl::RemoveFragment));
    if (!site.isValid())
        return list;
    if (!list.contains(site))
        list << site;
    return list;
}

std::optional<QImage> FaviconStore::decode(const QByteArray &data)
{
    if (data.isEmpty() || data.size() > largestIconData)
        return std::nullopt;
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    // In megabytes, and kept by Qt for the whole process. A picture of 4096 × 4096 pixels at 4
    // bytes each needs exactly 64.
    reader.setAllocationLimit(64);
    static const QList<QByteArray> formats{"png", "ico", "gif", "jpeg", "bmp"};
    if (!formats.contains(reader.format().toLower()))
        return std::nullopt;
    // The announced size is tested before any pixel is decoded, so a tiny file claiming a huge
    // picture is dropped cheaply. The decoded size is tested again because it need not match.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > largestIconSide || size.height() > largestIconSide)
        return std::nullopt;
    QImage image = reader.read();
    if (image.isNull() || image.width() > largestIconSide || image.height() > largestIconSide)
        return std::nullopt;
    if (image.width() > iconSize || image.height() > iconSize)
        image = image.scaled(iconSize, iconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

QString FaviconStore::copyPath(const QUrl &url) const
{
    return m_directory + u'/' + storage::LocalCache::digest(url.toString(QUrl::FullyEncoded)) + QStringLiteral(".png");
}

QCoro::Task<std::optional<QImage>> FaviconStore::image(QList<QUrl> candidates, std::optional<QByteArray> embedded,
                                                       std::stop_token token)
{
    if (embedded && embedded->size() <= largestEmbeddedData) {
        if (auto icon = decode(*embedded); icon && icon->width() <= iconSize && icon->height() <= iconSize)
            co_return icon;
    }
    for (const QUrl &url : candidates) {
        while (true) {
            // A named task: GCC 12 destroys a temporary awaitable's captures twice.
            auto deciding = m_executor.run([this, url, cancelled = token.stop_requested()] {
                return decide(url, cancelled);
            });
            Step step = co_await std::move(deciding);
            if (step.kind == Step::Kind::hit)
                co_return step.image;
            if (step.kind == Step::Kind::cancelled)
                co_return std::nullopt;
            if (step.kind == Step::Kind::skip)
                break;
            const Result result = co_await step.load;
            // The awaited load belonged to some other URL and merely freed a place, so the same
            // URL is decided afresh.
            if (step.kind == Step::Kind::throttle)
                continue;
            if (result)
                co_return result;
            break;
        }
    }
    co_return std::nullopt;
}

// Runs on the executor. The order matters: a finished or running load serves a cancelled caller
// too, and only starting a new one is refused to it. A URL still in its back-off is skipped before
// the load limit is considered, so it does not wait for a place.
FaviconStore::Step FaviconStore::decide(const QUrl &url, bool cancelled)
{
    if (const auto found = m_memory.find(url); found != m_memory.end())
        return Step{Step::Kind::hit, found->second, {}};
    if (const auto found = m_pending.find(url); found != m_pending.end())
        return Step{Step::Kind::awaitLoad, {}, found->second};
    if (const auto found = m_failedUntil.find(url); found != m_failedUntil.end() && found->second > m_clock())
        return Step{Step::Kind::skip, {}, {}};
    // With four loads running, a fifth URL waits for the one that sorts first in the table,
    // whichever was started first.
    if (m_pending.size() >= loadsInFlight)
        return Step{Step::Kind::throttle, {}, m_pending.begin()->second};
    if (cancelled || m_shutdown)
        return Step{Step::Kind::cancelled, {}, {}};
    auto promise = std::make_shared<QPromise<Result>>();
    promise->start();
    QFuture<Result> future = promise->future();
    // Entered before startLoad, because a good disk copy calls finishLoad within that call and
    // erases the entry; adding it afterwards would leave the URL pending for good.
    m_pending.emplace(url, future);
    startLoad(url, std::move(promise));
    return Step{Step::Kind::awaitLoad, {}, future};
}

void FaviconStore::startLoad(const QUrl &url, std::shared_ptr<QPromise<Result>> promise)
{
    QByteArray copy;
    if (!platform::readWholeFile(copyPath(url), copy, largestCopy)) {
        // A copy that no longer decodes is treated like a missing one and downloaded again.
        if (auto icon = decode(copy)) {
            finishLoad(url, promise, std::move(icon));
            return;
        }
    }
    m_fetch(url, [this, url, promise](std::optional<QByteArray> data) {
        // The fetch may answer on another thread, so nothing but this post happens there.
        m_executor.post([this, url, promise, data = std::move(data)] {
            Result icon;
            if (data && !m_shutdown)
                icon = decode(*data);
            if (icon)
                storeCopy(url, *icon);
            finishLoad(url, promise, std::move(icon));
        });
    });
}

void FaviconStore::finishLoad(const QUrl &url, const std::shared_ptr<QPromise<Result>> &promise, Result image)
{
    m_pending.erase(url);
    if (image) {
        // Makes room by dropping the entry whose URL sorts first, not the oldest.
        if (m_memory.size() >= memoryEntries)
            m_memory.erase(m_memory.begin());
        m_memory[url] = *image;
    } else {
        if (m_failedUntil.size() >= backOffEntries)
            m_failedUntil.clear();
        m_failedUntil[url] = m_clock() + backOff;
    }
    // Comes last, so that a woken caller's next decide finds the tables up to date and the place
    // free.
    promise->addResult(std::move(image));
    promise->finish();
}

void FaviconStore::storeCopy(const QUrl &url, const QImage &image)
{
    const QByteArray png = ImageDecoding::encodePNG(image);
    if (png.isEmpty())
        return;
    QDir().mkpath(m_directory);
    platform::writeFileAtomically(copyPath(url), png);
    auto files = storage::LocalCache::listFolder(m_directory);
    std::stable_sort(files.begin(), files.end(), [](const auto &a, const auto &b) {
        // Newest first; a file without a date counts as infinitely old.
        if (!a.modification || !b.modification)
            return a.modification.has_value() && !b.modification.has_value();
        return *a.modification > *b.modification;
    });
    // Files beyond the newest 128 go; a URL whose copy is removed is downloaded again once memory
    // has lost it too.
    for (std::size_t i = filesKept; i < files.size(); ++i)
        QFile::remove(m_directory + u'/' + files[i].name);
}

} // namespace images
