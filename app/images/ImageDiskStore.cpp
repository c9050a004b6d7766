/*
 * Keeps thumbnails on disk as PNG without making callers wait for the encoding. The disk index,
 * the pending queue and the state flags are used in jobs on m_executor, so they need no lock;
 * m_background reads files, m_encoder compresses images, and both post their results back. A write
 * goes from enqueue through the pending queue to the encoder and then into m_disk. The generation
 * number ties this together: cachedURL hands it out, clearing raises it, and work carrying an
 * older number is dropped.
 */
#include "app/images/ImageDiskStore.h"

#include "app/images/ImageDecoding.h"

#include "app/storage/LocalCacheUsage.h"

#include <QFile>
#include <QFileInfo>

#include <sys/statvfs.h>
#include <thread>

namespace images {
namespace {

constexpr std::int64_t gigabyte = 1'000'000'000;
// The largest whole number of gigabytes that fits a signed 64-bit byte count.
constexpr std::int64_t largestGigabytes = INT64_MAX / gigabyte;

// Accepts an optional sign followed by ASCII digits only. The check comes first because toLongLong
// alone would also take surrounding whitespace; a lone sign or an overflowing number gives
// nothing.
std::optional<std::int64_t> gigabytes(const QString &word)
{
    qsizetype start = 0;
    if (word.startsWith(u'+') || word.startsWith(u'-'))
        start = 1;
    if (start == word.size())
        return std::nullopt;
    for (qsizetype i = start; i < word.size(); ++i)
        if (word[i] < u'0' || word[i] > u'9')
            return std::nullopt;
    bool ok = false;
    const qlonglong value = word.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace

// m_disk is built from m_root, so m_root has to stay declared before it in the class.
ImageDiskStore::ImageDiskStore(QString root, ThumbnailDiskCache::Now now)
    : m_root(std::move(root)), m_disk(m_root, std::move(now))
{
}

ImageDiskStore::~ImageDiskStore()
{
    shutDown();
}

// Blocks until queued work has drained, since the posted jobs hold a bare this. The flag is set on
// the executor first, and the executor is waited for last because the other two threads still post
// to it.
void ImageDiskStore::shutDown()
{
    m_executor.submit([this] {
        m_shutdown = true;
        m_pending.clear();
        m_inventoryStop.request_stop();
    }).waitForFinished();
    // From here on the executor hands nothing new to the other two threads;
    // what they still run only posts back to it.
    m_background.waitForIdle();
    m_encoder.waitForIdle();
    m_executor.waitForIdle();
}

std::int64_t ImageDiskStore::allowance(const QString &preference, std::optional<std::int64_t> available)
{
    if (preference == QLatin1String("Automatic")) {
        if (!available)
            return ThumbnailDiskCache::defaultAllowance;
        // The two branches meet at this threshold: 5,120,000,000 / 20 is 256,000,000, so the
        // allowance doesn't jump. With 40 GB free, a twentieth is 2 GB, still capped by the
        // default.
        if (*available < 5'120'000'000)
            return 256'000'000;
        return std::min<std::int64_t>(*available / 20, ThumbnailDiskCache::defaultAllowance);
    }
    // Only the first word counts, so "10 GB" gives 10 and then 10,000,000,000 bytes. A blank
    // preference is read as 3.
    const QStringList words = preference.split(u' ', Qt::SkipEmptyParts);
    const QString word = words.isEmpty() ? QStringLiteral("3") : words.first();
    // Zero, negative or overflowing counts would delete every thumbnail.
    const auto count = gigabytes(word);
    if (!count || *count < 1 || *count > largestGigabytes)
        return ThumbnailDiskCache::defaultAllowance;
    return *count * gigabyte;
}

std::optional<std::int64_t> ImageDiskStore::availableCapacity(const QString &path)
{
    QString candidate = QFileInfo(path).absoluteFilePath();
    // The directory may not exist yet, so the walk climbs to the nearest existing ancestor, which
    // tells the free space of the volume it would be created on. Errors other than a missing path
    // end it, as does reaching a directory that is its own parent.
    while (true) {
        struct statvfs status {};
        if (statvfs(QFile::encodeName(candidate).constData(), &status) == 0)
            return std::int64_t(status.f_bavail) * std::int64_t(status.f_frsize);
        if (errno != ENOENT && errno != ENOTDIR)
            return std::nullopt;
        const QString parent = QFileInfo(candidate).path();
        if (parent == candidate)
            return std::nullopt;
        candidate = parent;
    }
}

QCoro::Task<void> ImageDiskStore::configure(QString preference)
{
    std::optional<std::int64_t> available;
    if (preference == QLatin1String("Automatic"))
        available = availableCapacity(m_root);
    const std::int64_t bytes = allowance(preference, available);
    co_await m_executor.run([this, bytes] {
        if (m_shutdown)
            return;
        m_disk.setAllowance(bytes);
        m_disk.trim();
        scheduleInventory();
    });
}

QCoro::Task<std::int64_t> ImageDiskStore::diskAllowance()
{
    co_return co_await m_executor.run([this] { return m_disk.allowance(); });
}

QCoro::Task<std::error_code> ImageDiskStore::clear()
{
    co_return co_await m_executor.run([this] { return clearOnStore(); });
}

ImageDiskStore::Lookup ImageDiskStore::cachedURL(const RenditionKey &key)
{
    // The generation and the lookup come from one job, so no clear can fall between them. A caller
    // that renders after a miss passes this generation to enqueue, and the write is refused if a
    // clear came meanwhile.
    auto future = m_executor.submit([this, text = key.text()] {
        Lookup lookup{m_currentGeneration, m_disk.lookup(text)};
        scheduleInventory();
        return lookup;
    });
    future.waitForFinished();
    return future.result().value.value_or(Lookup{});
}

void ImageDiskStore::enqueue(const QImage &image, const RenditionKey &key, std::int64_t generation)
{
    m_executor.post([this, image, text = key.text(), generation] { enqueueOnStore(image, text, generation); });
}

void ImageDiskStore::repairIfNeeded(const QImage &image, const QString &url, const RenditionKey &key,
                                    std::int64_t generation)
{
    m_executor.post([this, image, url, text = key.text(), generation] {
        if (m_shutdown)
            return;
        // Counted across both thread hops so that idle() stays false until the check has reported
        // back; the decrement therefore comes before any test that could skip the rewrite.
        ++m_repairsInFlight;
        m_background.post([this, image, url, text, generation] {
            const bool sound = ImageDecoding::storedRendition(url).has_value();
            m_executor.post([this, sound, image, text, generation] {
                --m_repairsInFlight;
                if (!sound && !m_shutdown)
                    enqueueOnStore(image, text, generation);
            });
        });
    });
}

void ImageDiskStore::scheduleInventory()
{
    if (m_inventoried || m_inventoryActive || m_shutdown)
        return;
    m_inventoryActive = true;
    // A stop source can't be reset once stopped, so each run needs a fresh one.
    m_inventoryStop = std::stop_source();
    const std::int64_t generation = m_currentGeneration;
    m_background.post([this, root = m_root, generation, token = m_inventoryStop.get_token()] {
        auto inventory = ThumbnailDiskCache::inventory(root);
        const std::int64_t indexBytes = storage::LocalCache::indexBytes(root);
        m_executor.post([this, inventory = std::move(inventory), indexBytes, generation, token] {
            // A clear meanwhile has already released the slot and raised the generation.
            if (token.stop_requested() || generation != m_currentGeneration)
                return;
            m_disk.mergeInventory(inventory, indexBytes);
            m_inventoried = true;
            m_inventoryActive = false;
        });
    });
}

void ImageDiskStore::enqueueOnStore(const QImage &image, const QString &key, std::int64_t generation)
{
    if (generation != m_currentGeneration || m_shutdown)
        return;
    // A newer image for the same key replaces the waiting one and moves to the back. Only then is
    // the limit tested, so a replacement doesn't push out another key; when full, the oldest write
    // is lost.
    std::erase_if(m_pending, [&](const PendingWrite &write) { return write.key == key; });
    if (m_pending.size() >= pendingLimit)
        m_pending.pop_front();
    m_pending.push_back(PendingWrite{key, image});
    startWriter();
}

void ImageDiskStore::startWriter()
{
    if (m_writerActive || m_pending.empty() || m_shutdown)
        return;
    m_writerActive = true;
    m_writerCancelled = false;
    m_writerGeneration = m_currentGeneration;
    writeNext();
}

// One link of a chain: each write is encoded and stored before the next leaves the queue, so at
// most one image is with the encoder.
void ImageDiskStore::writeNext()
{
    if (m_pending.empty() || m_writerCancelled || m_writerGeneration != m_currentGeneration || m_shutdown) {
        writerEnded();
        return;
    }
    PendingWrite write = std::move(m_pending.front());
    m_pending.pop_front();
    m_encoder.post([this, write = std::move(write)] {
        if (m_beforeEncode)
            m_beforeEncode(write.key);
        QByteArray png = ImageDecoding::encodePNG(write.image);
        m_executor.post([this, key = write.key, png = std::move(png)] {
            // Checked again because a clear may have run during the encoding. If generation 4 is
            // being encoded when a clear raises it to 5, this PNG is discarded, and writerEnded
            // starts a new writer for anything queued under 5.
            if (m_writerCancelled || m_writerGeneration != m_currentGeneration || m_shutdown) {
                writerEnded();
                return;
            }
            // An empty array means the encoding failed; that key is skipped and the chain goes on.
            if (!png.isEmpty())
                m_disk.store(png, key);
            writeNext();
        });
    });
}

void ImageDiskStore::writerEnded()
{
    m_writerActive = false;
    m_writerCancelled = false;
    if (!m_pending.empty())
        startWriter();
}

std::error_code ImageDiskStore::clearOnStore()
{
    if (m_beforeClear)
        m_beforeClear();
    ++m_currentGeneration;
    // m_writerActive stays set, because the encode under way will still come back and end the
    // writer itself. Resetting it here would let a second chain start beside the first.
    if (m_writerActive)
        m_writerCancelled = true;
    m_inventoryStop.request_stop();
    // The slot is released here since an outdated inventory returns without touching the flags.
    // The next lookup or configure then lists the directory again.
    m_inventoryActive = false;
    m_inventoried = false;
    m_pending.clear();
    return m_disk.clear();
}

bool ImageDiskStore::idle() const
{
    return m_pending.empty() && !m_writerActive && !m_inventoryActive && m_repairsInFlight == 0;
}

void ImageDiskStore::flush()
{
    // Work hops between threads, so waiting for one queue wouldn't be enough; idle() is polled on
    // the executor instead. A job that yields no value counts as idle, which keeps the loop from
    // spinning forever.
    while (true) {
        auto future = m_executor.submit([this] { return idle(); });
        future.waitForFinished();
        if (future.result().value.value_or(true))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

ImageDiskStore::Status ImageDiskStore::status()
{
    auto future = m_executor.submit([this] {
        return Status{m_currentGeneration, m_disk.allowance(), m_disk.bytes(), m_disk.indexBytes(),
                      m_disk.entries().size(), m_pending.size(), m_inventoried};
    });
    future.waitForFinished();
    return future.result().value.value_or(Status{});
}

void ImageDiskStore::setBeforeEncode(std::function<void(const QString &)> hook)
{
    // Set on the encoder, where the hook is read, so it needs no lock.
    m_encoder.submit([this, hook = std::move(hook)]() mutable { m_beforeEncode = std::move(hook); }).waitForFinished();
}

void ImageDiskStore::setBeforeClear(std::function<void()> hook)
{
    m_executor.submit([this, hook = std::move(hook)]() mutable { m_beforeClear = std::move(hook); }).waitForFinished();
}

} // namespace images
