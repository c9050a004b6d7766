#pragma once

#include "app/storage/FolderIndexRecords.h"
#include "app/storage/ImageIndexing.h"

#include "app/model/LibraryRecords.h"

#include "platform/SerialExecutor.h"

#include <QList>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace storage {

class PersonalStateStore;

// One delivery of a folder scan.
struct IndexBatch
{
    QList<model::FrameItem> frames;
    bool finished = false;
    int skipped = 0; // so far in this scan
    std::optional<QString> warning;
    QSet<QString> preservedIDs; // only on the last batch
    bool incomplete = false;    // only on the last batch
    // Relative paths of the skipped files that could not be read as images
    // (they count in `skipped`); only on the last batch.
    QStringList unreadableImages;

    friend bool operator==(const IndexBatch &, const IndexBatch &) = default;
};

// What a folder's status says after the last batch of a scan, one line each:
// the batch's warning, the files that could not be read as images with their
// names, and the count of the other skipped items. Nothing when all went well.
std::optional<QString> scanSummary(const IndexBatch &last);

// The error of a scan whose consumer went away or whose catalog stopped.
class IndexCancelled : public std::exception
{
public:
    const char *what() const noexcept override { return "The folder scan was cancelled."; }
};

// The hand-over of one scan: at most one undelivered batch. The scan offers
// batches from the catalog's thread; the consumer takes them on its own.
class IndexChannel
{
public:
    enum class Offer { enqueued, full, terminated };

    Offer offer(IndexBatch &batch);
    void finish(std::exception_ptr error);
    // Ends the stream from the consumer's side; the scan stops at its next check.
    void terminate();
    std::stop_token stopToken() const { return m_stop.get_token(); }

    // The next batch, nothing after the last one, or the scan's error.
    QCoro::Task<std::optional<IndexBatch>> next();

private:
    std::mutex m_mutex;
    std::optional<IndexBatch> m_slot;
    bool m_ended = false;
    std::exception_ptr m_error;
    std::shared_ptr<QPromise<void>> m_waiter;
    std::stop_source m_stop;
};

// The consumer's end of one scan. Dropping it terminates the scan.
class IndexBatchStream
{
public:
    explicit IndexBatchStream(std::shared_ptr<IndexChannel> channel) : m_channel(std::move(channel)) {}
    ~IndexBatchStream();
    IndexBatchStream(IndexBatchStream &&) noexcept = default;
    IndexBatchStream &operator=(IndexBatchStream &&) noexcept = default;

    // The next batch; nothing once the finished batch has been taken. Throws
    // CatalogError (unavailable folder) or IndexCancelled.
    QCoro::Task<std::optional<IndexBatch>> next() { return m_channel->next(); }
    void terminate() { m_channel->terminate(); }

private:
    std::shared_ptr<IndexChannel> m_channel;
};

// Turns the image files of one folder into frames, batch by batch, on a
// low-priority thread of its own, with a per-folder index cache so that an
// unchanged file costs one statx and a look-up, and records where each
// frame's file lives in the personal-state store.
class FolderCatalog
{
public:
    // Without `otherSizes`, image files other than PNG and JPEG are skipped
    // and counted.
    FolderCatalog(QString cacheRoot, PersonalStateStore &stateStore,
                  NonresidentCheck nonresident = &ImageIndexer::isNonresident, ReadPortable readPortable = {},
                  HeaderSizeReader otherSizes = {});
    ~FolderCatalog();
    FolderCatalog(const FolderCatalog &) = delete;
    FolderCatalog &operator=(const FolderCatalog &) = delete;

    static constexpr int firstBatchSize = 128;
    static constexpr int batchSize = 2048;
    static constexpr std::chrono::milliseconds batchInterval{100};
    static constexpr std::chrono::milliseconds retryInterval{10};

    // Starts a scan of the folder; the stream ends after the batch marked
    // finished, or with the scan's error.
    IndexBatchStream index(const QString &folder, const QString &folderID);

    // Stops every scan and returns once the catalog's thread is idle; a scan
    // started later ends at once with IndexCancelled. Whoever owns the
    // personal-state store calls it before the store goes.
    void shutDown();

    // Removes the folder's index cache (a failure is thrown and changes
    // nothing), forgets the index in memory and removes the start-up snapshot.
    QCoro::Task<void> invalidateIndexForMaintenance(QString folderID);

    // Whether a file's content is not on this computer; never, on Linux. The
    // default of the catalog's check, and the one the copies view asks.
    static bool isNonresident(const QString &path, const platform::FileValues &values)
    {
        return ImageIndexer::isNonresident(path, values);
    }

    // A provenance reader by path: JPEG or PNG by the first bytes. Without a
    // reader the catalog reads a file's size and provenance through one open.
    static model::ProvenanceRead readPortableDefault(const QString &path);

    // Tests: the monotonic time the delivery rule measures.
    using MonotonicNow = std::function<std::chrono::steady_clock::time_point()>;
    void setMonotonicClock(MonotonicNow now) { m_now = std::move(now); }

    const QString &cacheRoot() const { return m_cacheRoot; }

    // Tests: how many catalogs this process has made.
    static int created();

private:
    void scan(const QString &folder, const QString &folderID, IndexChannel &channel);
    void deliver(IndexBatch &batch, IndexChannel &channel);

    const QString m_cacheRoot;
    PersonalStateStore &m_stateStore;
    const NonresidentCheck m_nonresident;
    const ReadPortable m_readPortable;
    const HeaderSizeReader m_otherSizes;
    MonotonicNow m_now;
    // Only on the executor.
    std::optional<std::map<QString, CachedImageInfo>> m_imageIndex;
    std::optional<QString> m_indexFolderID;
    std::mutex m_channelsMutex;
    std::vector<std::weak_ptr<IndexChannel>> m_channels;
    bool m_shutDown = false; // under m_channelsMutex
    // Last member: destroyed first, after the running scan has stopped.
    platform::SerialExecutor m_diskQueue;
};

} // namespace storage
