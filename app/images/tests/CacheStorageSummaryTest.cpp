/*
 * Pins the wording, arithmetic and refresh rules behind the display of cache storage. The summary
 * tests build a CacheStorageSummary straight from numbers and compare its texts and segments. The
 * CacheUsageState test swaps the real measurement for one whose promises it finishes by hand, so
 * it decides the order in which overlapping refreshes end. Promises are addressed by the order in
 * which their measurements started, so the indexes in that test depend on which calls start one.
 */
#include "app/images/CacheStorageSummary.h"

#include "tests/support/WaitFor.h"

#include <qcoro/qcorofuture.h>

#include <QFuture>
#include <QPromise>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace images;

namespace {

struct ByteCase
{
    std::int64_t bytes;
    const char *text;
};

// GoogleTest finds this by argument-dependent lookup; without it a failure would print the raw
// bytes of the struct, pointer included.
void PrintTo(const ByteCase &c, std::ostream *os)
{
    *os << c.bytes;
}

class ByteCountTextTest : public testing::TestWithParam<ByteCase>
{
};

TEST_P(ByteCountTextTest, PinsTheText)
{
    EXPECT_EQ(byteCountText(GetParam().bytes), QString::fromUtf8(GetParam().text));
}

// Units step by 1000 and halves round away from zero: 1,500 gives 2 KB and -1,500 gives -2 KB. A
// value that rounds up to 1000 moves to the next unit, so 999,499 is 999 KB but 999,500 is 1 MB.
// MB shows at most one decimal and GB at most two, without trailing zeros.
INSTANTIATE_TEST_SUITE_P(
    Counts, ByteCountTextTest,
    testing::Values(ByteCase{0, "Zero KB"}, ByteCase{1, "1 byte"}, ByteCase{2, "2 bytes"}, ByteCase{999, "999 bytes"},
                    ByteCase{1000, "1 KB"}, ByteCase{1499, "1 KB"}, ByteCase{1500, "2 KB"}, ByteCase{999'499, "999 KB"},
                    ByteCase{999'500, "1 MB"}, ByteCase{1'000'000, "1 MB"}, ByteCase{1'250'000, "1.3 MB"},
                    ByteCase{1'500'000, "1.5 MB"}, ByteCase{999'949'999, "999.9 MB"}, ByteCase{999'950'000, "1 GB"},
                    ByteCase{1'000'000'000, "1 GB"}, ByteCase{1'234'567'890, "1.23 GB"},
                    ByteCase{3'000'000'000, "3 GB"}, ByteCase{256'000'000, "256 MB"},
                    ByteCase{10'500'000'000, "10.5 GB"}, ByteCase{2'000'000'000'000, "2 TB"},
                    ByteCase{INT64_MAX, "9.22 EB"}, ByteCase{-1500, "-2 KB"}),
    [](const testing::TestParamInfo<ByteCase> &info) {
        // Test names take only letters, digits and underscores, so -1500 is spelled "minus1500".
        // Names must also be unique, so a byte count can appear only once in the list.
        return (info.param.bytes < 0 ? "minus" : "") + std::to_string(info.param.bytes < 0 ? -info.param.bytes : info.param.bytes);
    });

CacheStorageSummary summary(std::int64_t thumbnails, std::int64_t index, std::int64_t allowance,
                            std::int64_t icons = 0)
{
    storage::CacheUsage usage;
    usage.thumbnails = thumbnails;
    usage.index = index;
    usage.temporary = icons;
    return CacheStorageSummary{usage, allowance};
}

TEST(CacheStorageSummary, SegmentsShareTheLargerOfAllowanceAndUse)
{
    // The 1.5 GB in use is below the allowance of 3 GB, so the fractions are parts of 3 GB and the
    // other half remains.
    const auto third = summary(1'000'000'000, 500'000'000, 3'000'000'000).segments();
    EXPECT_DOUBLE_EQ(third[0].fraction, 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(third[1].fraction, 1.0 / 6.0);
    EXPECT_DOUBLE_EQ(third[2].fraction, 0.5);
    EXPECT_EQ(third[2].bytes, 1'500'000'000);
    EXPECT_EQ(third[2].kind, StorageUsageSegment::Kind::remaining);

    // Here 4,000 bytes are used of 2,000 allowed, so the use is the whole: the fractions are 0.75
    // and 0.25, and nothing remains.
    const auto over = summary(3000, 1000, 2000).segments();
    EXPECT_EQ(over[2].bytes, 0);
    EXPECT_DOUBLE_EQ(over[0].fraction + over[1].fraction, 1.0);

    // With a whole of zero a plain division would give NaN, which compares unequal to 0.0.
    for (const auto &segment : summary(0, 0, 0).segments())
        EXPECT_EQ(segment.fraction, 0.0);
}

TEST(CacheStorageSummary, Texts)
{
    const auto empty = summary(0, 0, 0);
    EXPECT_EQ(empty.headline(), "Zero KB of Zero KB used");
    EXPECT_EQ(summary(1'000'000'000, 500'000'000, 3'000'000'000).accessibilitySummary(),
              "1.5 GB of 3 GB used. Thumbnails: 1 GB. Local index: 500 MB. Remaining allowance: 1.5 GB.");
    EXPECT_EQ(summary(2'500'000, 1'000'000, 3'000'000).accessibilitySummary(),
              "3.5 MB of 3 MB used. Thumbnails: 2.5 MB. Local index: 1 MB. Remaining allowance: Zero KB. "
              "Over allowance by 500 KB.");
    EXPECT_EQ(summary(2000, 1000, 3000).accessibilitySummary(),
              "3 KB of 3 KB used. Thumbnails: 2 KB. Local index: 1 KB. Remaining allowance: Zero KB.");
    // Site icons change nothing that is shown against the allowance.
    const auto withIcons = summary(2000, 1000, 3000, 999'999'999);
    EXPECT_EQ(withIcons.headline(), summary(2000, 1000, 3000).headline());
    EXPECT_EQ(withIcons.segments(), summary(2000, 1000, 3000).segments());
}

// A measurement the test finishes by hand.
struct PendingMeasure
{
    std::vector<std::shared_ptr<QPromise<CacheStorageSummary>>> promises;

    CacheUsageState::Measure function()
    {
        return [this]() -> QCoro::Task<CacheStorageSummary> {
            auto promise = std::make_shared<QPromise<CacheStorageSummary>>();
            promise->start();
            // The vector and the suspended coroutine share the promise, so it stays valid while
            // later measurements make the vector grow.
            promises.push_back(promise);
            co_return co_await promise->future();
        };
    }
    void finish(std::size_t index, const CacheStorageSummary &result)
    {
        promises.at(index)->addResult(result);
        promises.at(index)->finish();
    }
};

TEST(CacheUsageState, PublishesOnlyTheLatestActiveMeasurement)
{
    PendingMeasure measure;
    CacheUsageState state(measure.function());
    QSignalSpy changed(&state, &CacheUsageState::summaryChanged);

    testsupport::waitFor(state.refresh());
    EXPECT_TRUE(measure.promises.empty()); // inactive: nothing measured

    state.setActive(true);
    auto first = state.refresh();
    auto second = state.refresh();
    // The newer measurement ends first and publishes 10; the older one then ends with 20 and must
    // be dropped, leaving one change signal.
    measure.finish(1, summary(10, 0, 100));
    testsupport::waitFor(std::move(second));
    measure.finish(0, summary(20, 0, 100));
    testsupport::waitFor(std::move(first));
    ASSERT_TRUE(state.summary());
    EXPECT_EQ(state.summary()->usage.thumbnails, 10);
    EXPECT_EQ(changed.count(), 1);

    // An equal result notifies nobody.
    auto same = state.refresh();
    measure.finish(2, summary(10, 0, 100));
    testsupport::waitFor(std::move(same));
    EXPECT_EQ(changed.count(), 1);

    // The page went away during the measurement.
    auto late = state.refresh();
    state.setActive(false);
    measure.finish(3, summary(30, 0, 100));
    testsupport::waitFor(std::move(late));
    EXPECT_EQ(state.summary()->usage.thumbnails, 10);

    // A cancelled caller publishes nothing.
    state.setActive(true);
    // Activating again starts no measurement by itself, so the refresh below owns promise 4.
    std::stop_source stop;
    auto cancelled = state.refresh(stop.get_token());
    stop.request_stop();
    measure.finish(4, summary(40, 0, 100));
    testsupport::waitFor(std::move(cancelled));
    EXPECT_EQ(state.summary()->usage.thumbnails, 10);
}

} // namespace
