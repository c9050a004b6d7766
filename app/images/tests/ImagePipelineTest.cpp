/*
 * Checks how the image pipeline schedules, shares, cancels and clears decoding jobs, and how it
 * uses memory and disk around them. Most tests inject a decoder that blocks until the test
 * releases a file by name, so the queue can be inspected while chosen decodes are held in
 * progress. Such a test first fills the worker slots, then queues further requests, releases files
 * and awaits the tasks; a task whose decode is still held must be released, stopped or cleared
 * before it is awaited. The last fixture runs the default decoder on a real JPEG and watches
 * whether that file is opened.
 */
#include "Gate.h"
#include "ImageFixtures.h"

#include "app/images/ImageDecoding.h"
#include "app/images/ImagePipeline.h"

#include "app/storage/LocalCache.h"

#include "platform/Signposter.h"

#include "tests/support/TemporaryDirectory.h"
#include "tests/support/WaitFor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sys/inotify.h>
#include <unistd.h>

using namespace images;
using namespace imagetests;
using Priority = ImageRequest::Priority;

namespace {

// Decodes nothing real: each call records its request and waits until its
// file is released (or its job is stopped), then gives an image of the size.
class FakeDecoder
{
public:
    // Runs on the pipeline's workers while the test thread inspects the same object, so all state
    // is touched under the mutex, which the wait gives up while it blocks.
    std::optional<QImage> decode(const ImageRequest &request, const std::optional<QString> &cachedURL,
                                 std::stop_token token)
    {
        std::unique_lock lock(m_mutex);
        // Recorded before the wait, so a decode counts as started while it is still held. Both
        // lists grow under one lock, so the same index in each refers to the same call.
        m_started.push_back(request);
        m_cachedURLs.push_back(cachedURL);
        // One condition variable serves held decodes as well as started() and waitFinished(), so a
        // change has to wake all waiters; waking just one might pick a waiter whose condition is
        // still false.
        m_changed.notify_all();
        // The overload with a token also returns when a stop is requested, so a stopped job ends
        // without its file being released.
        m_changed.wait(lock, token, [&] { return m_releaseAll || m_released.contains(name(request)); });
        ++m_finished;
        m_changed.notify_all();
        // The lock is held from the end of the wait to here, so a test woken by waitFinished()
        // also sees this count up to date. A stopped decode still returns an image, which leaves
        // it to the pipeline to keep such late results out.
        if (token.stop_requested())
            ++m_stopped;
        // The width equals the requested size, so a test can tell from an answer which request was
        // decoded. The + 1 keeps the height above zero for a size of 1, where 1 / 2 is 0.
        QImage image(int(request.maxPixelSize), int(request.maxPixelSize) / 2 + 1, QImage::Format_RGBX8888);
        image.fill(Qt::darkCyan);
        return image;
    }

    static QString name(const ImageRequest &request) { return request.url.fileName(); }

    // Works by file name alone, so it frees decodes of that file at whatever size or priority. A
    // release stays in force: later decodes of the same file do not wait.
    void release(const QString &file)
    {
        std::lock_guard lock(m_mutex);
        m_released.insert(file);
        m_changed.notify_all();
    }
    void releaseAll()
    {
        std::lock_guard lock(m_mutex);
        m_releaseAll = true;
        m_changed.notify_all();
    }
    // Waits until the given number of decodes have started; their file names in order.
    std::vector<QString> started(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        // After 60 seconds the wait gives up and the list is shorter than asked for, so callers
        // that index into it depend on the decode having started. The list holds everything
        // recorded so far and may exceed the count; a count of 0 returns the present state at
        // once.
        m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_started.size() >= count; });
        std::vector<QString> names;
        for (const auto &request : m_started)
            names.push_back(name(request));
        return names;
    }
    // Reports nothing on a timeout; the expectation that follows has to show it. Stopped decodes
    // count as finished too.
    void waitFinished(int count)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_finished >= count; });
    }
    std::vector<std::optional<QString>> cachedURLs()
    {
        std::lock_guard lock(m_mutex);
        return m_cachedURLs;
    }
    int stopped()
    {
        std::lock_guard lock(m_mutex);
        return m_stopped;
    }

private:
    std::mutex m_mutex;
    // The _any variant is needed because only it has waits that take a stop token.
    std::condition_variable_any m_changed;
    std::vector<ImageRequest> m_started;
    std::vector<std::optional<QString>> m_cachedURLs;
    std::set<QString> m_released;
    bool m_releaseAll = false;
    int m_finished = 0;
    int m_stopped = 0;
};

// All requests share one revision, so jobs differ by file, priority, size or permission alone.
ImageRequest request(const QString &file, Priority priority = Priority::thumbnail, std::int64_t size = 320,
                     bool allowsOriginal = true)
{
    return ImageRequest{QUrl::fromLocalFile("/frames/" + file), "1.0:1:", size, priority, allowsOriginal};
}

class ImagePipelineTest : public testing::Test
{
protected:
    // A failed ASSERT can leave decodes held. This body runs before the members are destroyed, so
    // every decode is free to end before the pipeline is torn down.
    ~ImagePipelineTest() override { decoder->releaseAll(); }

    using Task = QCoro::Task<std::optional<QImage>>;

    // Declared before the pipeline and therefore destroyed after it, so the folder exists for as
    // long as the pipeline may write there.
    testsupport::TemporaryDirectory directory;
    std::shared_ptr<FakeDecoder> decoder = std::make_shared<FakeDecoder>();
    // The function holds its own shared pointer to the decoder, so the decoder lives as long as
    // the pipeline keeps the function.
    ImagePipeline pipeline{directory.path(),
                           [decoder = decoder](const ImageRequest &r, const std::optional<QString> &url,
                                               std::stop_token token) { return decoder->decode(r, url, token); }};
};

TEST_F(ImagePipelineTest, ShutDownEndsEveryJobBeforeReturningAndLaterRequestsGetNothing)
{
    Task a = pipeline.image(request("a.png"));
    Task b = pipeline.image(request("b.png"));
    // Two thumbnails occupy both slots for work other than previews, so c has to stay queued.
    ASSERT_EQ(decoder->started(2).size(), 2u);
    Task queued = pipeline.image(request("c.png"));
    // Nothing has been released, so the running decodes can end only through their stop tokens.
    pipeline.shutDown();
    // Both running decodes were stopped, and had ended, by the return.
    EXPECT_EQ(decoder->stopped(), 2);
    EXPECT_FALSE(testsupport::waitFor(std::move(a)));
    EXPECT_FALSE(testsupport::waitFor(std::move(b)));
    EXPECT_FALSE(testsupport::waitFor(std::move(queued)));

    EXPECT_FALSE(testsupport::waitFor(pipeline.image(request("d.png"))));
    decoder->releaseAll();
    // Two starts are already recorded, so this returns at once with the whole list. A size of
    // exactly 2 shows that neither the queued c nor the late d had reached the decoder, even with
    // everything released.
    EXPECT_EQ(decoder->started(2).size(), 2u);
    const auto status = pipeline.disk().status();
    // The stopped decodes did return images; none of them may be stored or wait to be written.
    EXPECT_EQ(status.entries, 0u);
    EXPECT_EQ(status.pending, 0u);
    EXPECT_TRUE(QDir(directory.path() + "/Thumbnails").entryList(QDir::Files).isEmpty());
}

TEST_F(ImagePipelineTest, EqualQueuedRequestsShareOneJob)
{
    Task a = pipeline.image(request("a.png"));
    Task b = pipeline.image(request("b.png"));
    ASSERT_EQ(decoder->started(2).size(), 2u);
    Task first = pipeline.image(request("c.png"));
    // A neighbour request has the same work key as the thumbnail request, so it joins the queued
    // job.
    Task second = pipeline.image(request("c.png", Priority::cachedNeighbor));
    const auto counters = pipeline.counters();
    EXPECT_EQ(counters.coalescedRequests, 1);
    // Four requests make three jobs: a and b are running, and c is queued with two callers.
    EXPECT_EQ(counters.jobCount, 3u);
    EXPECT_EQ(counters.pendingCount, 1u);
    decoder->releaseAll();
    const auto one = testsupport::waitFor(std::move(first));
    const auto two = testsupport::waitFor(std::move(second));
    ASSERT_TRUE(one && two);
    // Copies of a QImage that share their pixels have the same cacheKey, so equality shows that
    // one decoded result went to both callers.
    EXPECT_EQ(one->cacheKey(), two->cacheKey());
    EXPECT_EQ(decoder->started(3).size(), 3u);
    EXPECT_EQ(pipeline.counters().decodedRequests, 3);
    testsupport::waitFor(std::move(a));
    testsupport::waitFor(std::move(b));
}

TEST_F(ImagePipelineTest, OnePreviewAndTwoOtherDecodesRunAtOnce)
{
    std::vector<Task> tasks;
    tasks.push_back(pipeline.image(request("p1.png", Priority::preview)));
    tasks.push_back(pipeline.image(request("p2.png", Priority::preview)));
    tasks.push_back(pipeline.image(request("t1.png")));
    tasks.push_back(pipeline.image(request("t2.png")));
    tasks.push_back(pipeline.image(request("t3.png")));
    // The preview and the thumbnail of one file are separate jobs.
    tasks.push_back(pipeline.image(request("p1.png")));
    // Compared as a set because the three decodes start in parallel and may be recorded in any
    // order.
    const auto started = decoder->started(3);
    EXPECT_EQ(std::set<QString>(started.begin(), started.end()), (std::set<QString>{"p1.png", "t1.png", "t2.png"}));
    auto counters = pipeline.counters();
    EXPECT_EQ(counters.activeWorkerCount, 3u);
    // Still queued are p2, for want of a preview slot, and t3 and the thumbnail of p1, for want of
    // one of the other two.
    EXPECT_EQ(counters.pendingCount, 3u);

    decoder->release("t1.png");
    // The freed slot goes to t3, which was queued before p1's thumbnail. The preview p2 cannot use
    // it.
    EXPECT_EQ(decoder->started(4)[3], "t3.png");
    // The preview slot frees for p2; a thumbnail slot frees for p1's thumbnail.
    decoder->release("p1.png");
    decoder->release("t2.png");
    const auto next = decoder->started(6);
    // The two slots free independently, so the fifth and sixth starts may come in either order.
    // The earlier release of p1.png covers its thumbnail as well, which therefore does not block.
    EXPECT_EQ(std::set<QString>(next.begin() + 4, next.end()), (std::set<QString>{"p2.png", "p1.png"}));
    decoder->releaseAll();
    for (auto &task : tasks)
        EXPECT_TRUE(testsupport::waitFor(std::move(task)));
    counters = pipeline.counters();
    // The peaks cover the whole run, including the hand-over of slots, not just the moments
    // sampled above.
    EXPECT_EQ(counters.peakPreviewWorkers, 1);
    EXPECT_EQ(counters.peakThumbnailWorkers, 2);
    EXPECT_EQ(counters.decodedRequests, 6);
}

TEST_F(ImagePipelineTest, JoiningPromotesAndLeavingDemotesAQueuedJob)
{
    auto sink = std::make_shared<platform::RecordingSignpostSink>();
    // The sink is shared by the whole process, so it has to be removed again at the end of the
    // test.
    platform::Signposter::setSink(sink);
    Task a = pipeline.image(request("busy1.png"));
    Task b = pipeline.image(request("busy2.png"));
    // With both slots held, everything requested from here on stays in the queue and its order can
    // be observed.
    ASSERT_EQ(decoder->started(2).size(), 2u);
    Task n1 = pipeline.image(request("n1.png", Priority::cachedNeighbor));
    Task n2 = pipeline.image(request("n2.png", Priority::cachedNeighbor));
    Task n3 = pipeline.image(request("n3.png", Priority::cachedNeighbor));
    // Joins the queued n3 job at thumbnail priority, which is the first promotion.
    Task visible = pipeline.image(request("n3.png"));
    std::stop_source leaving;
    // Promotes n2 in the same way. When this caller leaves, only the neighbour request remains and
    // the job drops back, which makes two promotions and one demotion.
    Task briefly = pipeline.image(request("n2.png"), leaving.get_token());
    pipeline.counters(); // registered before the caller leaves
    leaving.request_stop();
    EXPECT_FALSE(testsupport::waitFor(std::move(briefly)));
    auto counters = pipeline.counters();
    EXPECT_EQ(counters.queuedPromotions, 2);
    EXPECT_EQ(counters.queuedDemotions, 1);

    decoder->release("busy1.png");
    // The promoted job goes first; the others keep their queue order.
    EXPECT_EQ(decoder->started(3)[2], "n3.png");
    decoder->release("busy2.png");
    // After its demotion n2 ranks with n1 again, and n1 was queued first.
    EXPECT_EQ(decoder->started(4)[3], "n1.png");
    decoder->releaseAll();
    EXPECT_EQ(decoder->started(5)[4], "n2.png");
    for (Task *task : {&a, &b, &n1, &n2, &n3, &visible})
        EXPECT_TRUE(testsupport::waitFor(std::move(*task)));

    int promotions = 0;
    int demotions = 0;
    for (const auto &record : sink->records()) {
        // Each comparison adds 0 or 1, so the recorded signposts can be checked against the
        // pipeline's own counters.
        promotions += record.name == "QueuePromotion";
        demotions += record.name == "QueueDemotion";
    }
    EXPECT_EQ(promotions, 2);
    EXPECT_EQ(demotions, 1);
    platform::Signposter::setSink(nullptr);
}

TEST_F(ImagePipelineTest, CancellingLeavesTheJobOnlyForThatCaller)
{
    Task a = pipeline.image(request("busy1.png"));
    Task b = pipeline.image(request("busy2.png"));
    ASSERT_EQ(decoder->started(2).size(), 2u);

    // The only caller of a queued job leaves: the job is gone.
    std::stop_source alone;
    Task queued = pipeline.image(request("q.png"), alone.get_token());
    alone.request_stop();
    EXPECT_FALSE(testsupport::waitFor(std::move(queued)));
    auto counters = pipeline.counters();
    // Only busy1 and busy2 are left, each with a single caller, which also gives the consumer
    // count of 2.
    EXPECT_EQ(counters.jobCount, 2u);
    EXPECT_EQ(counters.pendingCount, 0u);
    EXPECT_EQ(counters.consumerCount, 2u);

    // One of two callers of a running job leaves: the other still gets the image.
    std::stop_source one;
    // Both new requests join the decode that a already waits for, so when one caller leaves, the
    // job must go on for a and for staying.
    Task leaving = pipeline.image(request("busy1.png"), one.get_token());
    Task staying = pipeline.image(request("busy1.png"));
    one.request_stop();
    EXPECT_FALSE(testsupport::waitFor(std::move(leaving)));

    decoder->release("busy1.png");
    // One release answers staying and a alike, since they wait for the same job.
    EXPECT_TRUE(testsupport::waitFor(std::move(staying)));
    EXPECT_TRUE(testsupport::waitFor(std::move(a)));
    decoder->releaseAll();
    EXPECT_TRUE(testsupport::waitFor(std::move(b)));
}

TEST_F(ImagePipelineTest, AStoppedRunningJobKeepsItsSlotUntilItsDecodeReturns)
{
    std::stop_source stop;
    Task a = pipeline.image(request("a.png"), stop.get_token());
    Task b = pipeline.image(request("b.png"));
    ASSERT_EQ(decoder->started(2).size(), 2u);
    Task c = pipeline.image(request("c.png"));
    stop.request_stop();
    // The caller gets its empty answer from the stop itself; no file has been released.
    EXPECT_FALSE(testsupport::waitFor(std::move(a)));
    // Nothing was released, so this decode can have ended only through its token. Waiting here
    // makes the stopped count below reliable.
    decoder->waitFinished(1);
    EXPECT_EQ(decoder->stopped(), 1);
    // The stopped decode has returned; its slot passes to the queued job.
    EXPECT_EQ(decoder->started(3)[2], "c.png");
    // A new equal request makes a new job.
    Task again = pipeline.image(request("a.png"));
    decoder->releaseAll();
    EXPECT_TRUE(testsupport::waitFor(std::move(again)));
    EXPECT_TRUE(testsupport::waitFor(std::move(b)));
    EXPECT_TRUE(testsupport::waitFor(std::move(c)));
    // The four are a, b, c and the second a. The stopped decode counts as well, since the counter
    // covers decodes that were run and not answers that were delivered.
    EXPECT_EQ(pipeline.counters().decodedRequests, 4);
}

TEST_F(ImagePipelineTest, NonPositiveSizesRegisterNothing)
{
    EXPECT_FALSE(testsupport::waitFor(pipeline.image(request("a.png", Priority::thumbnail, 0))));
    EXPECT_FALSE(testsupport::waitFor(pipeline.image(request("a.png", Priority::thumbnail, -5))));
    EXPECT_EQ(pipeline.counters().decodedRequests, 0);
    std::stop_source stop;
    // A token that is already stopped when the request is made must not leave a job behind either.
    stop.request_stop();
    EXPECT_FALSE(testsupport::waitFor(pipeline.image(request("a.png"), stop.get_token())));
    EXPECT_EQ(pipeline.counters().jobCount, 0u);
}

TEST_F(ImagePipelineTest, DecodedImagesAreAnsweredFromMemory)
{
    // Released in advance, so each decode returns at once and the test can await its requests one
    // by one.
    decoder->releaseAll();
    const auto image = testsupport::waitFor(pipeline.image(request("a.png", Priority::thumbnail, 720)));
    ASSERT_TRUE(image);
    // A plain look-up in memory, answered without a task to await.
    EXPECT_TRUE(pipeline.cachedImage(request("a.png", Priority::thumbnail, 720)));
    // A smaller size of the same revision is served by the larger rendition.
    const auto smaller = testsupport::waitFor(pipeline.image(request("a.png", Priority::cachedNeighbor, 320)));
    ASSERT_TRUE(smaller);
    // The fake decoder makes images as wide as the request, so a width of 720 for a request of 320
    // can come only from the first decode.
    EXPECT_EQ(smaller->width(), 720);
    EXPECT_EQ(pipeline.counters().decodedRequests, 1);
}

TEST_F(ImagePipelineTest, AClearResumesEveryCallerAndKeepsLateResultsOut)
{
    Task a = pipeline.image(request("a.png"));
    Task b = pipeline.image(request("b.png"));
    Task c = pipeline.image(request("c.png"));
    ASSERT_EQ(decoder->started(2).size(), 2u);
    // At this point a and b are being decoded and c is queued. The clear has to answer all three
    // with nothing, though no file was released.
    auto clear = pipeline.clearThumbnailCache();
    EXPECT_FALSE(testsupport::waitFor(std::move(a)));
    EXPECT_FALSE(testsupport::waitFor(std::move(b)));
    EXPECT_FALSE(testsupport::waitFor(std::move(c)));
    EXPECT_FALSE(testsupport::waitFor(std::move(clear)));
    decoder->releaseAll();
    // Makes sure both old decodes have returned their images before the test looks for traces of
    // them in memory and on disk.
    decoder->waitFinished(2);
    const auto after = testsupport::waitFor(pipeline.image(request("d.png")));
    EXPECT_TRUE(after);
    // Lets outstanding disk writes finish before the folder is listed. The only file expected is
    // that of d, requested after the clear, which also shows that decoding resumed.
    pipeline.disk().flush();
    EXPECT_FALSE(pipeline.cachedImage(request("a.png")));
    EXPECT_FALSE(pipeline.cachedImage(request("b.png")));
    const auto names = QDir(directory.path() + "/Thumbnails").entryList(QDir::Files);
    EXPECT_EQ(names, QStringList{ThumbnailDiskCache::fileName(request("d.png").renditionKey().text())});
}

// Of two overlapping clears, the first to end must not restart decoding while
// the second is still emptying the disk.
TEST_F(ImagePipelineTest, DecodingWaitsForTheLastOfOverlappingClears)
{
    // With every file released, only the clears can hold a decode back.
    decoder->releaseAll();
    Gate held;
    std::atomic<int> clears = 0;
    // The hook runs for each clear and holds just the second one at the gate, so the first can
    // finish while the second is still under way.
    pipeline.disk().setBeforeClear([&] {
        if (++clears == 2)
            held.pass();
    });
    auto first = pipeline.clearThumbnailCache();
    auto second = pipeline.clearThumbnailCache();
    EXPECT_FALSE(testsupport::waitFor(std::move(first)));
    // The clears continue on this thread's event loop.
    for (int i = 0; i < 6000 && !held.reached(1, std::chrono::milliseconds(10)); ++i)
        QCoreApplication::processEvents();
    // The loop gives up after 6,000 waits of 10 ms, about a minute, so this check tells arrival at
    // the gate from a timeout.
    ASSERT_EQ(held.arrived(), 1);

    // The first clear has ended and the second is held. The request must be accepted and queued,
    // yet no worker may start.
    Task waiting = pipeline.image(request("e.png"));
    const auto during = pipeline.counters();
    EXPECT_EQ(during.activeWorkerCount, 0u);
    EXPECT_EQ(during.pendingCount, 1u);
    // A count of 0 does not wait, so this reads what has been started up to now.
    EXPECT_TRUE(decoder->started(0).empty());

    held.open();
    // The end of the last clear has to start the queued job by itself; no further request comes to
    // trigger it.
    EXPECT_FALSE(testsupport::waitFor(std::move(second)));
    EXPECT_TRUE(testsupport::waitFor(std::move(waiting)));
    EXPECT_EQ(decoder->started(1), std::vector<QString>{"e.png"});
    pipeline.disk().flush();
    EXPECT_EQ(QDir(directory.path() + "/Thumbnails").entryList(QDir::Files),
              QStringList{ThumbnailDiskCache::fileName(request("e.png").renditionKey().text())});
}

TEST_F(ImagePipelineTest, OnlyThumbnailSizesGoThroughTheDisk)
{
    decoder->releaseAll();
    // One pixel above the largest size kept on disk, while the next request sits exactly on that
    // limit. The third is small enough but lacks permission to use the original, and its result
    // must not be written either.
    ASSERT_TRUE(testsupport::waitFor(pipeline.image(request("big.png", Priority::preview, 1441))));
    ASSERT_TRUE(testsupport::waitFor(pipeline.image(request("edge.png", Priority::thumbnail, 1440))));
    ASSERT_TRUE(testsupport::waitFor(pipeline.image(request("borrowed.png", Priority::thumbnail, 320, false))));
    pipeline.disk().flush();
    // 1441 px neither looked the disk up (no inventory) nor wrote it.
    const auto names = QDir(directory.path() + "/Thumbnails").entryList(QDir::Files);
    EXPECT_EQ(names, QStringList{ThumbnailDiskCache::fileName(request("edge.png", Priority::thumbnail, 1440)
                                                                 .renditionKey()
                                                                 .text())});

    // The stored rendition is handed to the decoder of a later request.
    ImagePipeline fresh(directory.path(), [decoder = decoder](const ImageRequest &r, const std::optional<QString> &url,
                                                                std::stop_token token) {
        return decoder->decode(r, url, token);
    });
    // A second pipeline starts with empty memory, so the request has to go through the disk
    // look-up.
    ASSERT_TRUE(testsupport::waitFor(fresh.image(request("edge.png", Priority::thumbnail, 1440))));
    const auto urls = decoder->cachedURLs();
    // Both pipelines share the decoder, so indices 0 to 2 belong to the first pipeline and 3 to
    // the second. The edge request appears twice: at index 1 nothing was stored yet, at index 3 it
    // gets the path of the stored file.
    ASSERT_EQ(urls.size(), 4u);
    EXPECT_FALSE(urls[0]);
    EXPECT_FALSE(urls[1]);
    EXPECT_EQ(urls[3], directory.path() + "/Thumbnails/" + names.value(0));
}

// The default decoder against real files.
class DefaultDecoderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        frame = directory.filePath("frame.jpg");
        // At 3:2, the frame gives the heights expected below: 213 for a width of 320 and 341 for
        // 512, rounded down.
        ASSERT_TRUE(makeQuadrants(frame, 1200, 800));
    }
    // Reads the revision from the file at each call, so requests made before and after a rewrite
    // of the frame differ. The frame must exist, because the optional revision is dereferenced
    // unchecked.
    ImageRequest requestFor(bool allowsOriginal, std::int64_t size = 320)
    {
        return ImageRequest{QUrl::fromLocalFile(frame), *storage::LocalCache::imageRevision(frame), size,
                            Priority::thumbnail, allowsOriginal};
    }
    // The name comes from the rendition key, which leaves out the permission, so requests with and
    // without it lead to the same file.
    QString storedFile(const ImageRequest &request) const
    {
        return directory.path() + "/cache/Thumbnails/" + ThumbnailDiskCache::fileName(request.renditionKey().text());
    }

    testsupport::TemporaryDirectory directory;
    QString frame;
};

// Counts opens of a file through inotify: an independent view of whether the
// decoder touched the image.
class OpenCounter
{
public:
    explicit OpenCounter(const QString &path)
    {
        // Non-blocking, so that the reading loop ends when no events are left instead of waiting
        // for the next one.
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN);
    }
    ~OpenCounter() { ::close(m_fd); }
    // Reading consumes the events, so each call reports the opens since the previous call.
    int opens()
    {
        int count = 0;
        // The events are read in place through inotify_event pointers, so the buffer needs that
        // type's alignment.
        alignas(inotify_event) char buffer[4096];
        ssize_t size;
        // One read can deliver several events, each a fixed header followed by len bytes of name,
        // so p advances by both. The mask is tested because inotify can also send events that were
        // not asked for.
        while ((size = ::read(m_fd, buffer, sizeof buffer)) > 0)
            for (char *p = buffer; p < buffer + size; p += sizeof(inotify_event) + reinterpret_cast<inotify_event *>(p)->len)
                count += (reinterpret_cast<inotify_event *>(p)->mask & IN_OPEN) != 0;
        return count;
    }

private:
    int m_fd = -1;
};

TEST_F(DefaultDecoderTest, WithoutPermissionToDecodeTheFileIsNeverOpened)
{
    ImagePipeline pipeline(directory.filePath("cache"));
    OpenCounter counter(frame);
    // requestFor reads the revision after the counter was set up, so the zero below covers that
    // step too.
    EXPECT_FALSE(testsupport::waitFor(pipeline.image(requestFor(false))));
    EXPECT_EQ(counter.opens(), 0);
    pipeline.disk().flush();
    // With nothing to store, not even the folder is created.
    EXPECT_FALSE(QFileInfo::exists(directory.filePath("cache/Thumbnails")));

    ASSERT_TRUE(testsupport::waitFor(pipeline.image(requestFor(true))));
    EXPECT_EQ(counter.opens(), 1);
    pipeline.disk().flush();
    ASSERT_TRUE(QFileInfo::exists(storedFile(requestFor(true))));
    EXPECT_TRUE(run("pngcheck", {"-q", storedFile(requestFor(true))}));

    // A new process: the stored rendition serves a borrowed request without the file.
    ImagePipeline later(directory.filePath("cache"));
    const auto stored = testsupport::waitFor(later.image(requestFor(false)));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), QSize(320, 213));
    // The counter was emptied by the earlier call, so this zero covers only the work of the second
    // pipeline, which had nothing in memory and answered from disk.
    EXPECT_EQ(counter.opens(), 0);
}

TEST_F(DefaultDecoderTest, ACorruptStoredRenditionIsDecodedAfreshAndRewritten)
{
    {
        // Flushed and then destroyed with this block, so the good rendition survives only on disk.
        ImagePipeline pipeline(directory.filePath("cache"));
        ASSERT_TRUE(testsupport::waitFor(pipeline.image(requestFor(true))));
        pipeline.disk().flush();
    }
    const QString stored = storedFile(requestFor(true));
    const QByteArray good = readBytes(stored);
    ASSERT_FALSE(good.isEmpty());
    // Three kinds of damage: a file cut in half, an empty one, and 500 bytes that are no PNG at
    // all. Each round starts from the file rewritten in the round before.
    for (const QByteArray &damage : {good.left(good.size() / 2), QByteArray(), QByteArray(500, '\x17')}) {
        writeBytes(stored, damage);
        // A new pipeline for each round, since an image remembered from the last one would answer
        // without reading the damaged file.
        ImagePipeline pipeline(directory.filePath("cache"));
        // Without permission the frame cannot be decoded, so an unusable stored file has to give
        // no image. The request with permission then decodes the frame and replaces the file.
        EXPECT_FALSE(testsupport::waitFor(pipeline.image(requestFor(false))));
        ASSERT_TRUE(testsupport::waitFor(pipeline.image(requestFor(true))));
        pipeline.disk().flush();
        EXPECT_TRUE(ImageDecoding::storedRendition(stored));
        EXPECT_TRUE(run("pngcheck", {"-q", stored}));
    }
}

TEST_F(DefaultDecoderTest, AChangedFileOrAnEmptyRevision)
{
    const ImageRequest before = requestFor(true);
    ASSERT_TRUE(makeQuadrants(frame, 1000, 800));
    // Calls the decoder directly, without jobs or caches. The request still carries the revision
    // of the 1200 × 800 file, which no longer matches, so nothing is returned.
    EXPECT_FALSE(ImagePipeline::decode(before, std::nullopt, {}));
    ImageRequest unversioned = before;
    // With no revision there is nothing to compare, and the present file is decoded: 1000 × 800
    // scaled to a width of 320 gives 256.
    unversioned.revision.clear();
    const auto image = ImagePipeline::decode(unversioned, std::nullopt, {});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(320, 256));
}

TEST_F(DefaultDecoderTest, AFixedSizeImageReadsTheRevisionItself)
{
    ImagePipeline pipeline(directory.filePath("cache"));
    // This overload takes just a file and a size and looks the revision up on its own. The answer
    // is exactly 512 wide, not rounded up to a bucket.
    const auto image = testsupport::waitFor(pipeline.image(QUrl::fromLocalFile(frame), 512));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(512, 341));
    // A missing file ends in an empty answer, not in a task that never completes.
    EXPECT_FALSE(testsupport::waitFor(pipeline.image(QUrl::fromLocalFile(directory.filePath("missing.jpg")), 512)));
}

} // namespace
