/*
 * Carries a request from a waiting coroutine to a decoding thread and back. image() tries memory,
 * then posts a waiter to the executor, where registerWaiter() joins or creates a job and pump()
 * starts queued jobs as slots free up. start() runs the disk look-up and the decoder on the pool
 * and posts to finish(), which stores the result and lets complete() answer the waiters. The job
 * tables are touched only on the executor, so they need no lock. A generation raised by each clear
 * marks older results as stale.
 */
#include "app/images/ImagePipeline.h"

#include "app/images/ImageDecoding.h"
#include "app/images/SharedImageServices.h"

#include "app/storage/LocalCache.h"

#include "platform/PoolJob.h"

#include <qcoro/qcorofuture.h>

#include <QCoreApplication>

#include <atomic>
#include <mutex>

namespace images {
namespace {

bool isPreview(ImageRequest::Priority priority)
{
    return priority == ImageRequest::Priority::preview;
}

} // namespace

ImagePipeline::ImagePipeline(QString cacheRoot, Decoder decoder, ThumbnailDiskCache::Now now)
    : m_disk(std::make_unique<ImageDiskStore>(std::move(cacheRoot), std::move(now))), m_decoder(std::move(decoder))
{
    // One preview and two other decodes; a cancelled decode keeps its slot until it ends.
    m_pool.setMaxThreadCount(3);
}

ImagePipeline::~ImagePipeline()
{
    shutDown();
}

void ImagePipeline::shutDown()
{
    // The flag and the emptied tables come first, so that no new decode can start while the pool
    // is drained. Entries in m_running stay; each decode removes its own through complete().
    m_executor.submit([this] {
        m_shutdown = true;
        for (auto &[id, running] : m_running)
            running.stop.request_stop();
        for (auto &[id, job] : m_jobs)
            for (auto &[waiterID, waiter] : job.waiters)
                resume(waiter, std::nullopt);
        m_jobs.clear();
        m_keys.clear();
        m_queue.clear();
        m_consumers.clear();
    }).waitForFinished();
    platform::waitForPool(m_pool);
    // The decodes' last posts see the shutdown and hand the store nothing.
    m_disk->shutDown();
    // Waits for what the last decodes posted, since those jobs still use this object's tables.
    m_executor.waitForIdle();
}

namespace {

std::mutex sharedPipelineMutex;
std::atomic<ImagePipeline *> sharedPipeline{nullptr};

} // namespace

ImagePipeline &ImagePipeline::shared()
{
    // The acquire load pairs with the release store below, so a thread that sees the pointer also
    // sees the finished object. Under the mutex relaxed loads are enough.
    if (ImagePipeline *pipeline = sharedPipeline.load(std::memory_order_acquire))
        return *pipeline;
    std::lock_guard lock(sharedPipelineMutex);
    // Lives for the process; shutDownShared() ends its work at quit.
    if (!sharedPipeline.load(std::memory_order_relaxed)) {
        sharedPipeline.store(new ImagePipeline(storage::LocalCache::cacheRoot()), std::memory_order_release);
        // Its work ends at quit, while the application still exists.
        shutDownSharedServicesAtQuit();
    }
    return *sharedPipeline.load(std::memory_order_relaxed);
}

void ImagePipeline::shutDownShared()
{
    std::lock_guard lock(sharedPipelineMutex);
    if (ImagePipeline *pipeline = sharedPipeline.load(std::memory_order_relaxed))
        pipeline->shutDown();
}

void ImagePipeline::resume(const Waiter &waiter, Result image)
{
    waiter.continuation->addResult(std::move(image));
    waiter.continuation->finish();
}

QCoro::Task<std::optional<QImage>> ImagePipeline::image(ImageRequest request, std::stop_token token)
{
    if (token.stop_requested() || request.maxPixelSize < 1)
        co_return std::nullopt;
    if (auto hit = cachedImage(request))
        co_return hit;

    // The promise is shared between this coroutine and the waiter in the job tables; the path that
    // takes the waiter out of the tables fulfils it.
    auto promise = std::make_shared<QPromise<Result>>();
    promise->start();
    QFuture<Result> future = promise->future();
    // Atomic because callers on different threads draw numbers here before reaching the executor.
    const WaiterID waiterID = m_nextWaiter++;
    std::optional<std::stop_callback<std::function<void()>>> onStop;
    // A token stopped by now runs the callback at once, which can post cancel() ahead of the
    // registration. That cancel() finds no consumer and does nothing; registerWaiter() then sees
    // the stopped token itself and answers with nothing.
    if (token.stop_possible())
        onStop.emplace(token, std::function<void()>([this, waiterID] {
                           m_executor.post([this, waiterID] { cancel(waiterID); });
                       }));
    m_executor.post([this, waiterID, request = std::move(request), promise, token] {
        registerWaiter(waiterID, request, promise, token);
    });
    const Result result = co_await future;
    co_return result;
}

QCoro::Task<std::optional<QImage>> ImagePipeline::image(QUrl url, std::int64_t maxPixelSize, std::stop_token token)
{
    // The revision is read off the calling thread, on the shared pool, not on
    // the decoding slots; startOnPool makes the hand-over visible to TSan.
    auto reading = std::make_shared<QPromise<std::optional<QString>>>();
    reading->start();
    QFuture<std::optional<QString>> future = reading->future();
    platform::startOnPool(*QThreadPool::globalInstance(), [reading, path = url.toLocalFile()] {
        reading->addResult(storage::LocalCache::imageRevision(path));
        reading->finish();
    });
    const std::optional<QString> revision = co_await future;
    if (token.stop_requested() || !revision)
        co_return std::nullopt;
    ImageRequest request{std::move(url), *revision, maxPixelSize, Priority::thumbnail, true};
    auto task = image(std::move(request), token);
    auto result = co_await std::move(task);
    co_return result;
}

std::optional<QImage> ImagePipeline::cachedImage(const ImageRequest &request)
{
    // Without this check a size of zero or less would be met by a cached rendition of any size.
    if (request.maxPixelSize <= 0)
        return std::nullopt;
    auto hit = m_memory.image(request);
    if (hit)
        m_signposter.emitEvent(QStringLiteral("MemoryHit"));
    return hit;
}

void ImagePipeline::registerWaiter(WaiterID waiterID, const ImageRequest &request,
                                   std::shared_ptr<QPromise<Result>> promise, std::stop_token token)
{
    Waiter waiter{request.priority, std::move(promise)};
    if (token.stop_requested() || m_shutdown) {
        resume(waiter, std::nullopt);
        return;
    }
    const QString workKey = request.workKey();
    // A key stays in m_keys while its job is queued or running, so a caller can also join a decode
    // already in progress and receive its result.
    if (const auto key = m_keys.find(workKey); key != m_keys.end()) {
        if (const auto job = m_jobs.find(key->second); job != m_jobs.end()) {
            job->second.waiters.emplace(waiterID, std::move(waiter));
            updatePriority(job->second, job->first);
            m_consumers[waiterID] = job->first;
            ++m_counters.coalescedRequests;
            pump();
            return;
        }
    }
    const JobID id = m_nextJob++;
    // The job is stamped with the current generation. During a clear that number is already
    // raised, so a request arriving then is queued and served afterwards.
    Job job{request, m_generation, {}};
    job.waiters.emplace(waiterID, std::move(waiter));
    m_jobs.emplace(id, std::move(job));
    m_keys[workKey] = id;
    m_consumers[waiterID] = id;
    m_queue.push_back(id);
    pump();
}

void ImagePipeline::cancel(WaiterID waiterID)
{
    const auto consumer = m_consumers.find(waiterID);
    // No entry means the waiter has been answered already or was not registered; its promise must
    // not be finished a second time.
    if (consumer == m_consumers.end())
        return;
    const JobID id = consumer->second;
    m_consumers.erase(consumer);
    const auto found = m_jobs.find(id);
    if (found == m_jobs.end())
        return;
    Job &job = found->second;
    if (const auto waiter = job.waiters.find(waiterID); waiter != job.waiters.end()) {
        resume(waiter->second, std::nullopt);
        job.waiters.erase(waiter);
    }
    if (!job.waiters.empty()) {
        updatePriority(job, id);
    } else {
        // The id is compared so that a key now held by another job is left alone.
        if (const auto key = m_keys.find(job.request.workKey()); key != m_keys.end() && key->second == id)
            m_keys.erase(key);
        m_jobs.erase(found);
        std::erase(m_queue, id);
        // Only a stop is requested. The entry remains in m_running and holds its slot until the
        // decode really ends and complete() erases it.
        if (const auto running = m_running.find(id); running != m_running.end())
            running->second.stop.request_stop();
    }
    pump();
}

void ImagePipeline::updatePriority(Job &job, JobID id)
{
    if (job.waiters.empty())
        return;
    Priority highest = Priority::cachedNeighbor;
    // The work key tells previews from other requests, so the waiters of one job are all previews
    // or all not. A change of priority therefore leaves the job's key and its slot kind as they
    // were.
    for (const auto &[waiterID, waiter] : job.waiters)
        highest = std::max(highest, waiter.priority);
    if (m_running.contains(id)) {
        job.request.priority = highest;
        return;
    }
    if (highest == job.request.priority)
        return;
    if (highest > job.request.priority) {
        ++m_counters.queuedPromotions;
        m_signposter.emitEvent(QStringLiteral("QueuePromotion"));
    } else {
        ++m_counters.queuedDemotions;
        m_signposter.emitEvent(QStringLiteral("QueueDemotion"));
    }
    // The queue needs no reordering, because pump() compares priorities each time it picks a job.
    job.request.priority = highest;
}

void ImagePipeline::pump()
{
    if (m_clearing || m_shutdown)
        return;
    // Previews and other work have separate limits, so neither can take the other's slots. With
    // one thumbnail running and two queued, one more starts and the last waits for complete() to
    // call pump() again.
    for (const bool previews : {true, false}) {
        const std::size_t limit = previews ? 1 : 2;
        while (true) {
            std::size_t count = 0;
            for (const auto &[id, running] : m_running)
                count += isPreview(running.priority) == previews;
            if (count >= limit)
                break;
            std::optional<JobID> best;
            Priority bestPriority = Priority::cachedNeighbor;
            for (const JobID id : m_queue) {
                const auto job = m_jobs.find(id);
                if (job == m_jobs.end() || isPreview(job->second.request.priority) != previews)
                    continue;
                // The strict comparison lets the job queued earliest win among equal priorities.
                if (!best || job->second.request.priority > bestPriority) {
                    best = id;
                    bestPriority = job->second.request.priority;
                }
            }
            if (!best)
                break;
            std::erase(m_queue, *best);
            start(*best);
        }
    }
}

void ImagePipeline::start(JobID id)
{
    const Job &job = m_jobs.at(id);
    // The entry is added before the counts below, so the peaks include this decode.
    Running &running = m_running.emplace(id, Running{job.request.priority, std::stop_source()}).first->second;
    std::int64_t previews = 0;
    std::int64_t others = 0;
    for (const auto &[runningID, entry] : m_running)
        (isPreview(entry.priority) ? previews : others) += 1;
    m_counters.peakPreviewWorkers = std::max(m_counters.peakPreviewWorkers, previews);
    m_counters.peakThumbnailWorkers = std::max(m_counters.peakThumbnailWorkers, others);
    ++m_counters.decodedRequests;

    const platform::SignpostInterval interval = m_signposter.beginInterval(
        QStringLiteral("ImageRequest"),
        QStringLiteral("priority=%1 queued=%2").arg(int(job.request.priority)).arg(m_queue.size()));
    // The job is captured as a copy, because cancel() or a clear may erase the table's entry while
    // the decode runs.
    platform::startOnPool(m_pool, [this, id, job, token = running.stop.get_token(), interval] {
        ImageDiskStore::Lookup lookup;
        // Larger sizes skip the store and leave the look-up at its defaults; finish() repeats the
        // size test and so does not use them.
        if (job.request.maxPixelSize <= largestStoredSize)
            lookup = m_disk->cachedURL(job.request.renditionKey());
        Result image;
        if (!token.stop_requested())
            image = m_decoder(job.request, lookup.url, token);
        m_executor.post([this, id, job, lookup, image = std::move(image), token, interval]() mutable {
            finish(id, job, lookup, std::move(image), token, interval);
        });
    });
}

void ImagePipeline::finish(JobID id, const Job &job, const ImageDiskStore::Lookup &lookup, Result image,
                           std::stop_token token, const platform::SignpostInterval &interval)
{
    const bool cancelled = token.stop_requested();
    // A result is kept only if its job is still wanted: a decode that outlived a clear carries an
    // old generation, and one whose callers all left is no longer in m_jobs.
    if (!cancelled && image && job.generation == m_generation && m_jobs.contains(id) && !m_shutdown) {
        m_memory.remember(*image, job.request);
        if (job.request.maxPixelSize <= largestStoredSize && job.request.allowsOriginal) {
            // Passing on the generation seen at look-up time lets the store drop the write if it
            // was cleared in between.
            if (!lookup.url)
                m_disk->enqueue(*image, job.request.renditionKey(), lookup.generation);
            else
                m_disk->repairIfNeeded(*image, *lookup.url, job.request.renditionKey(), lookup.generation);
        }
    }
    complete(id, cancelled ? std::nullopt : std::move(image));
    m_signposter.endInterval(interval);
}

void ImagePipeline::complete(JobID id, Result image)
{
    // Freeing the slot first lets the pump() call at either exit start the next job.
    m_running.erase(id);
    const auto found = m_jobs.find(id);
    if (found == m_jobs.end()) {
        pump();
        return;
    }
    Job job = std::move(found->second);
    m_jobs.erase(found);
    if (const auto key = m_keys.find(job.request.workKey()); key != m_keys.end() && key->second == id)
        m_keys.erase(key);
    const bool current = job.generation == m_generation;
    // These waiters come from the table, not from the copy taken at the start, so callers who
    // joined during the decode are answered too.
    for (auto &[waiterID, waiter] : job.waiters) {
        m_consumers.erase(waiterID);
        resume(waiter, current ? image : std::nullopt);
    }
    pump();
}

QCoro::Task<std::error_code> ImagePipeline::clearThumbnailCache()
{
    const std::int64_t noted = co_await m_executor.run([this] {
        const std::int64_t generation = ++m_generation;
        // Requests are still accepted from here on, but pump() starts none until the disk has been
        // cleared.
        m_clearing = true;
        for (auto &[id, job] : m_jobs)
            for (auto &[waiterID, waiter] : job.waiters)
                resume(waiter, std::nullopt);
        for (auto &[id, running] : m_running)
            running.stop.request_stop();
        m_jobs.clear();
        m_keys.clear();
        m_queue.clear();
        m_consumers.clear();
        m_memory.clear();
        return generation;
    });
    const std::error_code error = co_await m_disk->clear();
    co_await m_executor.run([this, noted] {
        // Only the latest clear lifts the pause. If one clear notes 1 and a second raises the
        // generation to 2, the first finds 2 and leaves the pause to the second.
        if (m_generation == noted) {
            m_clearing = false;
            pump();
        }
    });
    co_return error;
}

QCoro::Task<void> ImagePipeline::configureDiskAllowance(QString preference)
{
    co_await m_disk->configure(std::move(preference));
}

QCoro::Task<std::int64_t> ImagePipeline::diskAllowance()
{
    co_return co_await m_disk->diskAllowance();
}

ImagePipeline::Counters ImagePipeline::counters()
{
    auto future = m_executor.submit([this] {
        Counters counters = m_counters;
        counters.pendingCount = m_queue.size();
        counters.activeWorkerCount = m_running.size();
        counters.consumerCount = m_consumers.size();
        counters.jobCount = m_jobs.size();
        return counters;
    });
    future.waitForFinished();
    return future.result().value.value_or(Counters{});
}

std::optional<QImage> ImagePipeline::decode(const ImageRequest &request, const std::optional<QString> &cachedURL,
                                            std::stop_token token)
{
    if (token.stop_requested())
        return std::nullopt;
    // A stored file that yields no image falls through to the original, and finish() later asks
    // the store to repair it.
    if (cachedURL)
        if (auto stored = ImageDecoding::storedRendition(*cachedURL))
            return stored;
    if (!request.allowsOriginal || token.stop_requested())
        return std::nullopt;
    const QString path = request.path();
    // A file changed since the request was made gives nothing, as its pixels would otherwise be
    // cached under the old revision. An empty revision skips the check.
    if (!request.revision.isEmpty() && storage::LocalCache::imageRevision(path) != request.revision)
        return std::nullopt;
    return ImageDecoding::thumbnail(path, request.maxPixelSize, std::move(token));
}

} // namespace images
