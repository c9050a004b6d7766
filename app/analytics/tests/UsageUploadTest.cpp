// Upload scheduling, settling and back-off over a manual clock and a scripted transport.
#include "app/analytics/tests/UsageRecorderTesting.h"

#include <QFile>

#include <gmock/gmock.h>

namespace analytics {
namespace {

using namespace std::chrono_literals;
using testing::FakeTransport;
using testing::RecorderHarness;

class UsageUploadTest : public ::testing::Test, protected RecorderHarness
{
protected:
    std::size_t queued() const { return recorder->state()->queue.size(); }

    // Advances the clock in steps until the transport is called again;
    // returns the seconds that took, or nothing within the limit.
    std::optional<double> secondsToNextCall(std::chrono::milliseconds step, std::chrono::seconds limit)
    {
        const std::size_t calls = transport.calls.size();
        const auto start = clock.now();
        while (clock.now() - start < limit) {
            clock.advance(step);
            if (transport.calls.size() > calls)
                return std::chrono::duration<double>(transport.calls.back().at - start).count();
        }
        return std::nullopt;
    }

    // Ten one-shot events make a full batch (the session start is one of them).
    void queueFullBatch() { recordEvents(9); }
};

TEST_F(UsageUploadTest, APartialBatchWaitsThirtySecondsAndAFullOneGoesAtOnce)
{
    recordEvents(3);
    EXPECT_TRUE(transport.calls.empty());
    clock.advance(29'999ms);
    EXPECT_TRUE(transport.calls.empty());
    clock.advance(1ms);
    ASSERT_EQ(transport.calls.size(), 1u);
    EXPECT_EQ(transport.calls[0].ids.size(), 4u);
    EXPECT_EQ(transport.calls[0].endpoint, testing::collectingConfiguration().endpoint);
    EXPECT_EQ(queued(), 0u);

    recordEvents(9);
    EXPECT_EQ(transport.calls.size(), 1u);
    recordEvents(1);
    ASSERT_EQ(transport.calls.size(), 2u);
    EXPECT_EQ(transport.calls[1].ids.size(), 10u);
}

TEST_F(UsageUploadTest, ALongQueueGoesOutBatchAfterBatch)
{
    transport.script.push_back(FakeTransport::held());
    recordEvents(24); // 25 envelopes with the session start
    ASSERT_EQ(transport.calls.size(), 1u);
    transport.release();
    QCoreApplication::processEvents();
    ASSERT_EQ(transport.calls.size(), 2u);
    EXPECT_EQ(transport.calls[1].ids.size(), 10u);
    EXPECT_EQ(queued(), 5u);
    clock.advance(30s);
    ASSERT_EQ(transport.calls.size(), 3u);
    EXPECT_EQ(transport.calls[2].ids.size(), 5u);
    EXPECT_EQ(queued(), 0u);
    // The file agrees with memory.
    relaunch();
    EXPECT_EQ(queued(), 0u);
}

TEST_F(UsageUploadTest, UnsettledRepliesBackOffExponentially)
{
    // A 200 that settles nothing counts as a failure, each time.
    for (int i = 0; i < 12; ++i)
        transport.script.push_back(FakeTransport::status(200));
    queueFullBatch();
    ASSERT_EQ(transport.calls.size(), 1u);
    EXPECT_EQ(recorder->retryCount(), 1);
    const auto first = secondsToNextCall(100ms, 10s);
    ASSERT_TRUE(first);
    EXPECT_GE(*first, 4.0);
    EXPECT_LE(*first, 6.0);
    const auto second = secondsToNextCall(100ms, 20s);
    ASSERT_TRUE(second);
    EXPECT_GE(*second, 8.0);
    EXPECT_LE(*second, 12.0);
    const auto third = secondsToNextCall(100ms, 30s);
    ASSERT_TRUE(third);
    EXPECT_GE(*third, 16.0);
    EXPECT_LE(*third, 24.0);
    for (int i = 4; i < 11; ++i)
        ASSERT_TRUE(secondsToNextCall(1s, 3'700s));
    EXPECT_EQ(recorder->retryCount(), 11);
    const auto eleventh = secondsToNextCall(1s, 3'700s);
    ASSERT_TRUE(eleventh);
    EXPECT_GE(*eleventh, 2'880.0);
    EXPECT_LE(*eleventh, 3'601.0);
    EXPECT_EQ(queued(), 10u);
}

TEST_F(UsageUploadTest, NineOfTenAcceptedLeavesOneAndBacksOff)
{
    FakeTransport::Reply partial = FakeTransport::status(200);
    partial.acceptFirst = 9;
    partial.strangers = {"00000000-0000-0000-0000-000000000000"};
    transport.script.push_back(partial);
    queueFullBatch();
    ASSERT_EQ(transport.calls.size(), 1u);
    ASSERT_EQ(queued(), 1u);
    EXPECT_EQ(recorder->state()->queue[0].event_id, transport.calls[0].ids[9]);
    EXPECT_EQ(recorder->retryCount(), 1);
    const auto wait = secondsToNextCall(100ms, 10s);
    ASSERT_TRUE(wait);
    EXPECT_GE(*wait, 4.0);
    EXPECT_LE(*wait, 6.0);
    // That attempt settles everything: the counters start over.
    EXPECT_EQ(queued(), 0u);
    EXPECT_EQ(recorder->retryCount(), 0);
}

TEST_F(UsageUploadTest, RetryAfterIsHonouredUpToThreeDays)
{
    transport.script.push_back(FakeTransport::status(503, 120));
    transport.script.push_back(FakeTransport::status(429, 1'000'000));
    queueFullBatch();
    const auto wait = secondsToNextCall(1s, 200s);
    ASSERT_TRUE(wait);
    EXPECT_NEAR(*wait, 120.0, 1.0);

    // The advice of 1,000,000 s is capped at 259,200 s; new full batches wait for it too.
    ASSERT_EQ(transport.calls.size(), 2u);
    clock.advance(259'100s);
    recordEvents(10);
    EXPECT_EQ(transport.calls.size(), 2u);
    const auto rest = secondsToNextCall(1s, 200s);
    ASSERT_TRUE(rest);
    EXPECT_NEAR(259'100 + *rest, 259'200.0, 1.0);
}

TEST_F(UsageUploadTest, TooLargeHalvesTheBatchAndDropsASingleEvent)
{
    for (int i = 0; i < 4; ++i)
        transport.script.push_back(FakeTransport::status(413));
    recordEvents(11); // twelve envelopes
    std::vector<std::size_t> sizes;
    for (const auto &call : transport.calls)
        sizes.push_back(call.ids.size());
    // 10, then 5, 2 and 1 at once; the single one is dropped, then the rest goes out.
    ASSERT_GE(sizes.size(), 5u);
    EXPECT_THAT(std::vector(sizes.begin(), sizes.begin() + 5), ::testing::ElementsAre(10u, 5u, 2u, 1u, 1u));
    EXPECT_EQ(recorder->batchLimit(), 10);
    std::size_t sent = 0;
    for (std::size_t i = 4; i < sizes.size(); ++i)
        sent += sizes[i];
    EXPECT_EQ(sent + queued(), 11u);
}

TEST_F(UsageUploadTest, BadRequestsRetryOrPause)
{
    // Two ids named invalid are removed; no back-off delays the remaining eight.
    FakeTransport::Reply invalid = FakeTransport::status(400);
    invalid.invalidAt = {3, 7};
    transport.script.push_back(invalid);
    queueFullBatch();
    ASSERT_EQ(transport.calls.size(), 1u);
    EXPECT_EQ(queued(), 8u);
    EXPECT_EQ(recorder->retryCount(), 0);
    recordEvents(1);
    recordEvents(1);
    ASSERT_EQ(transport.calls.size(), 2u) << "a full batch goes at once";
    EXPECT_EQ(transport.calls[1].ids.size(), 10u);
    EXPECT_EQ(queued(), 0u);

    // Without invalid ids the upload pauses, while events keep being queued.
    transport.script.push_back(FakeTransport::status(400));
    recordEvents(10);
    ASSERT_EQ(transport.calls.size(), 3u);
    EXPECT_TRUE(recorder->paused());
    recordEvents(20);
    clock.advance(3'600s);
    EXPECT_EQ(transport.calls.size(), 3u);
    EXPECT_EQ(queued(), 30u);
    // Statistics off and on ends the pause (and starts a new installation).
    recorder->setEnabled(false);
    recorder->setEnabled(true);
    EXPECT_FALSE(recorder->paused());
}

TEST_F(UsageUploadTest, OtherStatusesPause)
{
    for (const int status : {401, 403, 404, 302, 204}) {
        SCOPED_TRACE(status);
        relaunch();
        transport.calls.clear();
        transport.script = {FakeTransport::status(status)};
        recordEvents(10);
        ASSERT_EQ(transport.calls.size(), 1u);
        EXPECT_TRUE(recorder->paused());
        clock.advance(7'200s);
        EXPECT_EQ(transport.calls.size(), 1u);
        recorder->setEnabled(false);
    }
}

TEST_F(UsageUploadTest, TransportFailureKeepsTheBatchAndBacksOff)
{
    transport.script.push_back(FakeTransport::failing());
    queueFullBatch();
    EXPECT_EQ(queued(), 10u);
    EXPECT_EQ(recorder->retryCount(), 1);
    // A new full batch does not start an upload before the back-off ends.
    recordEvents(10);
    EXPECT_EQ(transport.calls.size(), 1u);
    const auto wait = secondsToNextCall(100ms, 10s);
    ASSERT_TRUE(wait);
    EXPECT_GE(*wait, 4.0);
    EXPECT_LE(*wait, 6.0);
}

TEST_F(UsageUploadTest, AReplyAfterStatisticsWentOffChangesNothing)
{
    transport.script.push_back(FakeTransport::held());
    queueFullBatch();
    ASSERT_EQ(transport.calls.size(), 1u);
    recorder->setEnabled(false);
    transport.release();
    QCoreApplication::processEvents();
    EXPECT_FALSE(recorder->state());
    EXPECT_FALSE(QFile::exists(statePath));
    EXPECT_FALSE(recorder->isUploading());
}

TEST_F(UsageUploadTest, AHeldRequestBlocksNothing)
{
    transport.script.push_back(FakeTransport::held());
    queueFullBatch();
    ASSERT_TRUE(recorder->isUploading());
    recordEvents(15);
    EXPECT_EQ(queued(), 25u);
    EXPECT_EQ(transport.calls.size(), 1u) << "one request in flight at a time";
    transport.release();
    QCoreApplication::processEvents();
    EXPECT_EQ(transport.calls.size(), 2u);
    EXPECT_EQ(queued(), 5u);
}

} // namespace
} // namespace analytics
