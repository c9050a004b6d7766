#include "app/grid/JustifiedLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using grid::JustifiedLayout::RowSpan;
namespace layout = grid::JustifiedLayout;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

std::vector<RowSpan> spansOf(const std::vector<double> &ratios, double width, double target, double gap,
                             const layout::Cancelled &cancelled = {})
{
    return layout::spans(ratios, width, target, gap, cancelled).value_or(std::vector<RowSpan>{{-1, -1, -1}});
}

struct RowCase
{
    const char *name;
    std::vector<double> ratios;
    double width;
    double target;
    double gap;
    std::vector<RowSpan> rows;
};

class JustifiedRows : public testing::TestWithParam<RowCase>
{
};

TEST_P(JustifiedRows, breaksAndHeights)
{
    const RowCase &c = GetParam();
    const std::vector<RowSpan> rows = spansOf(c.ratios, c.width, c.target, c.gap);
    ASSERT_EQ(rows.size(), c.rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].begin, c.rows[i].begin) << "row " << i;
        EXPECT_EQ(rows[i].end, c.rows[i].end) << "row " << i;
        EXPECT_NEAR(rows[i].height, c.rows[i].height, 1e-4) << "row " << i;
    }
}

const double a[] = {16.0 / 9, 4.0 / 3, 1, 9.0 / 16, 7.0 / 3};

INSTANTIATE_TEST_SUITE_P(
    Cases, JustifiedRows,
    testing::Values(
        // a4 joins though the row falls under the target; a5 is capped at the row above.
        RowCase{"exampleWidth760", {a[0], a[1], a[2], a[3], a[4]}, 760, 160, 8,
                {{0, 4, 105984.0 / 673}, {4, 5, 105984.0 / 673}}},
        // a3 breaks the row: without it the row is nearer the target.
        RowCase{"exampleWidth560", {a[0], a[1], a[2], a[3], a[4]}, 560, 160, 8,
                {{0, 2, 1242.0 / 7}, {2, 5, 1536.0 / 11}}},
        // A group's only row is at most the target height.
        RowCase{"onlyRowCappedAtTarget", {16.0 / 9, 4.0 / 3}, 760, 160, 8, {{0, 2, 160}}},
        // |60 − 90| = |120 − 90|: on a tie the item joins the row.
        RowCase{"tieJoins", {1, 1}, 120, 90, 0, {{0, 2, 60}}},
        // The last row is capped by the row above, not by the target.
        RowCase{"justOverTieBreaks", {1, 1}, 120, 91, 0, {{0, 1, 120}, {1, 2, 120}}},
        // A very wide first item fills a row by itself at W ÷ r.
        RowCase{"wideItemFillsRow", {10, 1}, 760, 160, 8, {{0, 1, 76}, {1, 2, 76}}},
        // The single narrow last item never grows above the row before it.
        RowCase{"narrowLastRowCapped", {2, 2, 0.1}, 400, 100, 0, {{0, 2, 100}, {2, 3, 100}}},
        // Ratios under 0.01 and NaN are laid out as 0.01.
        RowCase{"tinyAndNaNRatios", {0.001, nan}, 1, 160, 0, {{0, 1, 100}, {1, 2, 100}}}),
    [](const testing::TestParamInfo<RowCase> &info) { return std::string(info.param.name); });

TEST(JustifiedLayoutTest, degenerateInputGivesNoRows)
{
    EXPECT_TRUE(spansOf({1, 2}, 0, 160, 8).empty());
    EXPECT_TRUE(spansOf({1, 2}, -5, 160, 8).empty());
    EXPECT_TRUE(spansOf({1, 2}, nan, 160, 8).empty());
    EXPECT_TRUE(spansOf({}, 760, 160, 8).empty());
    EXPECT_TRUE(layout::rows({"a", "b"}, {1.0}, 760, 160, 8).empty());
}

TEST(JustifiedLayoutTest, rowsPlaceItemsLeftToRight)
{
    const std::vector<layout::Row> rows = layout::rows({"a", "b", "c"}, {2.0, 1.0, 0.0}, 300, 100, 10);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id(), "a");
    ASSERT_EQ(rows[0].items.size(), 2);
    EXPECT_EQ(rows[0].items[0].rect, QRectF(0, 0, 2 * rows[0].height, rows[0].height));
    EXPECT_NEAR(rows[0].items[1].rect.x(), 2 * rows[0].height + 10, 1e-9);
    // The zero ratio is laid out as 0.01 wide.
    EXPECT_NEAR(rows[1].items[0].rect.width(), 0.01 * rows[1].height, 1e-12);
}

// Cancellation is polled before items 0, 256, 512 … and a cancelled call
// returns nothing at all, never the rows built so far.
TEST(JustifiedLayoutTest, cancellationPolledEvery256Items)
{
    struct Case
    {
        qsizetype items;
        int cancelOnPoll;
        int polls;
        bool cancelled;
    };
    for (const Case c : {Case{256, 2, 1, false}, Case{257, 2, 2, true}, Case{600, 3, 3, true}, Case{600, 4, 3, false},
                         Case{10, 1, 1, true}}) {
        int polls = 0;
        const std::vector<double> ratios(std::size_t(c.items), 1.5);
        const auto rows = layout::spans(ratios, 760, 160, 8, [&] { return ++polls == c.cancelOnPoll; });
        EXPECT_EQ(polls, c.polls) << c.items << " items";
        EXPECT_EQ(!rows.has_value(), c.cancelled) << c.items << " items";
    }
}

} // namespace
