#pragma once

#include "app/images/ImageDiskStore.h"
#include "app/images/ImageMemoryCache.h"
#include "app/images/ImageRequest.h"

#include "platform/SerialExecutor.h"
#include "platform/Signposter.h"

#include <QImage>
#include <QPromise>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <unordered_map>

namespace images {

// The one service that turns image files into decoded images of a wanted
// size. Equal work is coalesced into one job; at most one preview and two
// other decodes run at a time, the most urgent first; thumbnail sizes go
// through the disk store; results stay in the memory cache. Its tables live
// on its own executor; decoding runs on a small pool of its own.
class ImagePipeline
{
public:
    // Runs on a decoding thread: the request and the path of a stored
    // rendition, if any, to an image; stops early when the token asks.
    using Decoder =
        std::function<std::optional<QImage>(const ImageRequest &, const std::optional<QString> &, std::stop_token)>;

    static constexpr std::int64_t largestStoredSize = 1440;
    // What of the memory cache's budget is left to the work in progress: two
    // 4K JPEG thumbnail decodes, the write queue and the tables and heap of a
    // thousand waiting requests measure up to about 4.5 MiB.
    static constexpr std::int64_t workingReserve = std::int64_t(6) << 20;

    explicit ImagePipeline(QString cacheRoot, Decoder decoder = &ImagePipeline::decode,
                           ThumbnailDiskCache::Now now = {});
    ~ImagePipeline();
    ImagePipeline(const ImagePipeline &) = delete;
    ImagePipeline &operator=(const ImagePipeline &) = delete;

    // The pipeline over the user's cache root, created on first use.
    static ImagePipeline &shared();
    // Shuts the shared pipeline down if it was created; see shutDown().
    static void shutDownShared();

    // Ends the pipeline's work for good, before the return: waiting callers
    // get nothing, running decodes are stopped and waited for, and the disk
    // store's writes and inventory end. Later requests get nothing. The
    // object stays valid, so references held elsewhere remain safe. The
    // destructor calls it.
    void shutDown();

    // The image, or nothing (cancelled, unreadable, changed, cleared). A stop
    // of the token withdraws the caller from its job.
    QCoro::Task<std::optional<QImage>> image(ImageRequest request, std::stop_token token = {});
    // One image of one file at a fixed size, at thumbnail priority.
    QCoro::Task<std::optional<QImage>> image(QUrl url, std::int64_t maxPixelSize, std::stop_token token = {});
    // Memory look-up from any thread, without waiting for the pipeline.
    std::optional<QImage> cachedImage(const ImageRequest &request);

    // Resumes every waiting caller with nothing and empties memory and disk;
    // returns the disk's error.
    QCoro::Task<std::error_code> clearThumbnailCache();
    QCoro::Task<void> configureDiskAllowance(QString preference);
    QCoro::Task<std::int64_t> diskAllowance();

    // The default decoder: a sound stored rendition, else a thumbnail of the
    // file when it may be opened and its revision still matches.
    static std::optional<QImage> decode(const ImageRequest &request, const std::optional<QString> &cachedURL,
                                        std::stop_token token);

    struct Counters
    {
        std::int64_t decodedRequests = 0;
        std::int64_t peakThumbnailWorkers = 0;
        std::int64_t peakPreviewWorkers = 0;
        std::int64_t coalescedRequests = 0;
        std::int64_t queuedPromotions = 0;
        std::int64_t queuedDemotions = 0;
        std::size_t pendingCount = 0;
        std::size_t activeWorkerCount = 0;
        std::size_t consumerCount = 0;
        std::size_t jobCount = 0;
    };
    // Read on the pipeline's executor, after everything posted before the call.
    Counters counters();

    ImageDiskStore &disk() { return *m_disk; }
    ImageMemoryCache &memory() { return m_memory; }

private:
    using JobID = std::uint64_t;
    using WaiterID = std::uint64_t;
    using Result = std::optional<QImage>;
    using Priority = ImageRequest::Priority;

    struct Waiter
    {
        Priority priority;
        std::shared_ptr<QPromise<Result>> continuation;
    };
    struct Job
    {
        ImageRequest request;
        std::int64_t generation = 0;
        std::map<WaiterID, Waiter> waiters;
    };
    struct Running
    {
        Priority priority;
        std::stop_source stop;
    };

    void registerWaiter(WaiterID waiterID, const ImageRequest &request, std::shared_ptr<QPromise<Result>> promise,
                        std::stop_token token);
    void cancel(WaiterID waiterID);
    void updatePriority(Job &job, JobID id);
    void pump();
    void start(JobID id);
    void finish(JobID id, const Job &job, const ImageDiskStore::Lookup &lookup, Result image, std::stop_token token,
                const platform::SignpostInterval &interval);
    void complete(JobID id, Result image);
    static void resume(const Waiter &waiter, Result image);

    std::unique_ptr<ImageDiskStore> m_disk;
    Decoder m_decoder;
    std::int64_t m_generation = 0;
    ImageMemoryCache m_memory{ImageMemoryCache::defaultBudget, workingReserve};
    std::map<JobID, Job> m_jobs;
    std::unordered_map<QString, JobID> m_keys;
    std::deque<JobID> m_queue;
    std::map<JobID, Running> m_running;
    std::map<WaiterID, JobID> m_consumers;
    bool m_clearing = false;
    bool m_shutdown = false;
    Counters m_counters;
    JobID m_nextJob = 1;
    std::atomic<WaiterID> m_nextWaiter{1};
    platform::Signposter m_signposter{QStringLiteral("Images")};

    QThreadPool m_pool;
    // Destroyed first: its last jobs still reach the tables above.
    platform::SerialExecutor m_executor{QStringLiteral("Quillmote.images")};
};

} // namespace images
