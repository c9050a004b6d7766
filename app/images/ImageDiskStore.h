#pragma once

#include "app/images/ImageRequest.h"
#include "app/images/ThumbnailDiskCache.h"

#include "platform/SerialExecutor.h"

#include <QImage>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <stop_token>
#include <system_error>

namespace images {

// The pipeline's way to the thumbnail disk cache: look-ups that start a
// one-time inventory, one serial PNG writer over a short queue, the repair of
// unreadable files, the allowance from the storage preference, and clearing.
// Every piece of state lives on the store's own executor; a generation raised
// by each clear keeps work begun before it from landing after it.
class ImageDiskStore
{
public:
    static constexpr std::size_t pendingLimit = 8;

    explicit ImageDiskStore(QString root, ThumbnailDiskCache::Now now = {});
    ~ImageDiskStore();
    ImageDiskStore(const ImageDiskStore &) = delete;
    ImageDiskStore &operator=(const ImageDiskStore &) = delete;

    struct Lookup
    {
        std::int64_t generation = 0;
        std::optional<QString> url;
    };

    // The allowance a storage preference ("Automatic", "3 GB", ...) gives;
    // `available` is the free space for "Automatic", when known.
    static std::int64_t allowance(const QString &preference, std::optional<std::int64_t> available);
    // Free bytes of the file system holding the path or its nearest existing ancestor.
    static std::optional<std::int64_t> availableCapacity(const QString &path);

    QCoro::Task<void> configure(QString preference);
    QCoro::Task<std::int64_t> diskAllowance();
    QCoro::Task<std::error_code> clear();

    // Blocking forms for decoding threads: the current generation with the
    // stored file of the key.
    Lookup cachedURL(const RenditionKey &key);

    // Queues a write of the rendition (dropped when the generation is old).
    void enqueue(const QImage &image, const RenditionKey &key, std::int64_t generation);
    // Rewrites the stored file when it cannot be read completely.
    void repairIfNeeded(const QImage &image, const QString &url, const RenditionKey &key, std::int64_t generation);

    // Blocks until every queued write, inventory and repair check has settled.
    void flush();

    // Ends the store's work for good: queued writes are dropped, the write and
    // the inventory in progress end before the return, and nothing later
    // writes, trims or starts an inventory. The destructor calls it.
    void shutDown();

    // A copy of the cache's state, read on the store's executor.
    struct Status
    {
        std::int64_t generation = 0;
        std::int64_t allowance = 0;
        std::int64_t bytes = 0;
        std::int64_t indexBytes = 0;
        std::size_t entries = 0;
        std::size_t pending = 0;
        bool inventoried = false;
    };
    Status status();

    // Called on the encoding thread with each key just before its image is
    // encoded; tests use it to hold the writer in the middle of a write.
    void setBeforeEncode(std::function<void(const QString &)> hook);
    // Called on the store's executor at the start of each clear; tests use it
    // to hold a clear.
    void setBeforeClear(std::function<void()> hook);

private:
    struct PendingWrite
    {
        QString key;
        QImage image;
    };

    void configureOnStore(const QString &preference);
    void scheduleInventory();
    void enqueueOnStore(const QImage &image, const QString &key, std::int64_t generation);
    void startWriter();
    void writeNext();
    void writerEnded();
    std::error_code clearOnStore();
    bool idle() const;

    QString m_root;
    ThumbnailDiskCache m_disk;
    std::deque<PendingWrite> m_pending;
    bool m_writerActive = false;
    bool m_writerCancelled = false;
    std::int64_t m_writerGeneration = 0;
    bool m_inventoryActive = false;
    std::stop_source m_inventoryStop;
    bool m_inventoried = false;
    std::int64_t m_currentGeneration = 0;
    int m_repairsInFlight = 0;
    bool m_shutdown = false;
    std::function<void(const QString &)> m_beforeEncode; // encoder thread only
    std::function<void()> m_beforeClear;

    // Destroyed first, in this order: their last jobs post back to the store.
    platform::SerialExecutor m_executor{QStringLiteral("Quillmote.thumbnails")};
    platform::SerialExecutor m_encoder{QStringLiteral("Quillmote.thumbnails.encode")};
    platform::SerialExecutor m_background{QStringLiteral("Quillmote.thumbnails.inventory")};
};

} // namespace images
