/*
 * Checks how a marquee turns a rectangle into a selection. GridHitIndex groups thumbnails into
 * bands with the same top edge and answers which positions a query rectangle touches;
 * MarqueeSelection combines such hits with the selection from before the drag. The two randomized
 * tests compare these answers with slower ones: a scan of the rectangles, and the whole selection
 * computed anew.
 */
#include "GridFixtures.h"

#include "app/grid/GridFrames.h"
#include "app/grid/GridHitIndex.h"
#include "app/grid/MarqueeSelection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using grid::GridHitIndex;
using grid::MarqueeSelection;

namespace {

// A position has a meaning just within the GridFrames it was taken from, so both must be passed
// together. The set drops order and duplicates.
QSet<QString> ids(const grid::GridFrames &frames, const std::vector<qsizetype> &positions)
{
    QSet<QString> result;
    for (qsizetype position : positions)
        result.insert(frames.id(position));
    return result;
}

TEST(GridHitIndexTest, exampleBandsAndQuery)
{
    const grid::GridGeometry geometry = gridtest::exampleGeometry(800);
    const GridHitIndex index(geometry);
    ASSERT_EQ(index.bands().size(), 3u);
    EXPECT_NEAR(index.bands()[0].minY, 60, 1e-3);
    EXPECT_NEAR(index.bands()[0].maxY, 217.4799, 1e-3);
    EXPECT_NEAR(index.bands()[1].minY, 225.4799, 1e-3);
    EXPECT_NEAR(index.bands()[2].maxY, 606.9599, 1e-3);
    // The query covers x 300 to 450 and y 200 to 240. a1 ends at x 299.9643, just short of it, and
    // a3 begins at 525.9376; a5 is reached through the second band, from y 225.4799.
    EXPECT_EQ(ids(*geometry.frames(), index.hits(QRectF(300, 200, 150, 40))), QSet<QString>({"a2", "a5"}));
    // Entirely in the gap between rows, or below every band.
    EXPECT_TRUE(index.hits(QRectF(0, 218, 800, 7)).empty());
    EXPECT_TRUE(index.hits(QRectF(0, 5000, 800, 10)).empty());
    // A zero-size query inside a thumbnail hits it.
    EXPECT_EQ(ids(*geometry.frames(), index.hits(QRectF(30, 70, 0, 0))), QSet<QString>({"a1"}));
}

TEST(GridHitIndexTest, bandsUseExactTopEdges)
{
    EXPECT_TRUE(GridHitIndex().bands().empty());
    EXPECT_TRUE(GridHitIndex().hits(QRectF(-1e9, -1e9, 2e9, 2e9)).empty());
    const double top = 10;
    // Positions 0 and 2 share the top 10 though they are not adjacent in the input. The top of
    // position 1 is the next larger double, which is enough for a band of its own.
    const GridHitIndex index({{0, QRectF(0, top, 10, 10)},
                              {1, QRectF(20, std::nextafter(top, 100.0), 10, 10)},
                              {2, QRectF(40, top, 10, 30)}});
    ASSERT_EQ(index.bands().size(), 2u);
    EXPECT_EQ(index.bands()[0].end - index.bands()[0].begin, 2u);
    // The band reaches down to its lowest member: 10 + 30.
    EXPECT_EQ(index.bands()[0].maxY, 40);
}

// Random justified geometries against a scan of every rectangle.
TEST(GridHitIndexTest, queriesEqualBruteForceOnRandomGeometries)
{
    // The seed is fixed, so a failing round and query come back on the next run.
    std::mt19937_64 random(20261216);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int round = 0; round < 12; ++round) {
        std::vector<gridtest::FrameSize> sizes;
        std::vector<std::string> names;
        // groupSizes points into these strings through c_str(), so the vector must not grow and
        // move them; the loop adds exactly 10,000.
        names.reserve(10'000);
        QList<model::SourceGroup> groups;
        QSet<QString> collapsed;
        int frame = 0;
        for (int g = 0; frame < 10'000; ++g) {
            const int count = std::min(10'000 - frame, int(1 + unit(random) * 3000));
            std::vector<gridtest::FrameSize> groupSizes;
            for (int i = 0; i < count; ++i, ++frame) {
                names.push_back("f" + std::to_string(frame));
                // Mostly ordinary frames, some extreme ratios and zero sizes.
                const double w = unit(random) < 0.05 ? 0 : 100 + unit(random) * 4000;
                const double h = unit(random) < 0.05 ? 0 : 100 + unit(random) * 4000;
                groupSizes.push_back({nullptr, w, h});
            }
            // frame has already moved past this group. With 3000 frames before it and a count of
            // 500 it stands at 3500, so i = 0 takes name 3000.
            for (int i = 0; i < count; ++i)
                groupSizes[std::size_t(i)].id = names[std::size_t(frame - count + i)].c_str();
            const QString id = QString("g%1").arg(g);
            groups.append(gridtest::group(id, groupSizes));
            if (unit(random) < 0.2)
                collapsed.insert(id);
        }
        const auto frames = grid::GridFrames::fromGroups(groups);
        const double width = 200 + unit(random) * 3000;
        const auto geometry =
            grid::GridGeometry::build(frames, collapsed, width, 0.3 + unit(random) * 3, unit(random) * 20, round % 2);
        ASSERT_TRUE(geometry);
        const GridHitIndex index(*geometry);

        for (int q = 0; q < 200; ++q) {
            const double h = unit(random) < 0.1 ? 0 : unit(random) * 2000;
            const QRectF query(unit(random) * width - 100, unit(random) * (geometry->height() + 200) - 100,
                               unit(random) * width, h);
            std::vector<qsizetype> expected;
            geometry->forEachRect([&](qsizetype position, const QRectF &rect) {
                // Taking the edge rule from GridHitIndex keeps a second definition of touching out
                // of the test.
                if (GridHitIndex::intersects(rect, query))
                    expected.push_back(position);
            });
            std::vector<qsizetype> actual = index.hits(query);
            // The order of hits() is not checked here. Sorting keeps duplicates, so a position
            // reported twice still fails.
            std::sort(actual.begin(), actual.end());
            ASSERT_EQ(actual, expected) << "round " << round << " query " << q;
        }
    }
}

// Within 36 points of an edge the speed is 14 for each point of depth, up to 700: at 10 it is -(36
// - 10) * 14 = -364, at 480 it is (480 - 464) * 14 = 224. In a height of 50 the two zones overlap
// and the top one wins, so 30 gives -(36 - 30) * 14 = -84.
TEST(MarqueeSelectionTest, scrollSpeedAtTheEdges)
{
    const struct
    {
        double pointerY;
        double height;
        double speed;
    } cases[] = {{10, 500, -364}, {-100, 500, -700}, {36, 500, 0}, {250, 500, 0},
                 {480, 500, 224}, {600, 500, 700},   {30, 50, -84}, {40, 50, 364}};
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(MarqueeSelection::scrollSpeed(c.pointerY, c.height), c.speed) << c.pointerY << "/" << c.height;
}

TEST(MarqueeSelectionTest, modesCombineWithInitialSelection)
{
    MarqueeSelection marquee{{"a", "b"}, MarqueeSelection::Mode::replace, {50, 80}, {10, 20}, std::nullopt};
    EXPECT_EQ(marquee.rect(), QRectF(10, 20, 40, 60));
    const QSet<QString> hit{"b", "c"};
    EXPECT_EQ(marquee.selection(hit), QSet<QString>({"b", "c"}));
    marquee.mode = MarqueeSelection::Mode::add;
    EXPECT_EQ(marquee.selection(hit), QSet<QString>({"a", "b", "c"}));
    marquee.mode = MarqueeSelection::Mode::toggle;
    // b was selected and is hit, so it drops out; c was not selected and comes in.
    EXPECT_EQ(marquee.selection(hit), QSet<QString>({"a", "c"}));
    // Shrinking the marquee to nothing gives back the selection before the drag.
    EXPECT_EQ(marquee.selection({}), QSet<QString>({"a", "b"}));
}

// Every step's change, applied as the session applies it (removals, then
// additions), gives the selection computed afresh from `initial` and the hits;
// only what entered or left the marquee is in it.
TEST(MarqueeSelectionTest, stepsChangeOnlyWhatEnteredOrLeftAndMatchTheWholeSelection)
{
    const model::LibrarySnapshot library = gridtest::snapshotOf(60);
    const std::shared_ptr<const grid::GridFrames> frames = grid::GridFrames::fromSnapshot(library);
    // The library read again from a new snapshot, ten frames fewer.
    const std::shared_ptr<const grid::GridFrames> reread =
        grid::GridFrames::fromSnapshot(gridtest::snapshotOf(50, library));
    std::mt19937_64 random(20261217);
    for (const auto mode :
         {MarqueeSelection::Mode::replace, MarqueeSelection::Mode::add, MarqueeSelection::Mode::toggle}) {
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " round " << round);
            MarqueeSelection marquee;
            marquee.mode = mode;
            for (qsizetype p = 0; p < frames->size(); ++p)
                if (random() % 3 == 0)
                    marquee.initial.insert(frames->id(p));
            // An ID from outside these frames has to come through the steps just as it does
            // through selection().
            if (round == 0)
                marquee.initial.insert(QStringLiteral("not shown"));
            QSet<QString> selection = marquee.initial;
            for (int stepIndex = 0; stepIndex < 12; ++stepIndex) {
                // From step 8 on the hits refer to the reread frames, so step 8 itself compares
                // positions from two different objects.
                const std::shared_ptr<const grid::GridFrames> &from = stepIndex < 8 ? frames : reread;
                // A band of positions, as a marquee covers, or the same band again.
                grid::MarqueeHits hits{from, {}};
                // Step 3 repeats the hits of step 2: nothing entered or left, so the step has to
                // be empty.
                if (stepIndex == 3 && marquee.written) {
                    hits.positions = marquee.written->positions;
                } else {
                    const qsizetype first = qsizetype(random() % std::uint64_t(from->size()));
                    const qsizetype last = std::min(from->size(), first + qsizetype(random() % 30));
                    for (qsizetype p = first; p < last; ++p)
                        hits.positions.push_back(p);
                }
                const QSet<QString> hitIDs = ids(*from, hits.positions);
                // Copied before the call, since step() replaces written with the new hits.
                const std::optional<grid::MarqueeHits> previous = marquee.written;
                const MarqueeSelection::Step step = marquee.step(hits);
                // In replace mode the first step also has to discard the initial selection, which
                // may lie outside the marquee, so a whole set is accepted there.
                if (step.whole) {
                    EXPECT_FALSE(previous) << "only a first step writes the whole selection";
                    EXPECT_EQ(mode, MarqueeSelection::Mode::replace);
                    selection = *step.whole;
                } else {
                    EXPECT_TRUE((step.added & step.removed).isEmpty());
                    // The earlier hits are resolved with their own frames, not with those of this
                    // step; before the first step there are none.
                    const QSet<QString> before = previous ? ids(*previous->frames, previous->positions) : QSet<QString>();
                    // With positions 3 to 6 before and 5 to 8 now, in the same frames, this holds
                    // the IDs of 3, 4, 7 and 8.
                    const QSet<QString> changed = (hitIDs - before) | (before - hitIDs);
                    EXPECT_TRUE((step.added | step.removed).subtract(changed).isEmpty())
                        << "a frame that stayed inside or outside is not written";
                    selection -= step.removed;
                    selection += step.added;
                }
                ASSERT_EQ(selection, marquee.selection(hitIDs)) << "step " << stepIndex;
            }
        }
    }
}

} // namespace
