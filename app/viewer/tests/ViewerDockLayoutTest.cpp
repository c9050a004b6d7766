/*
 * Checks where the dock places its primary button and zoom group, which zoom value it shows and
 * when it accepts a new one. The layout tests ask arrangementSize for a height and pass bounds of
 * that size to arrange, so the two functions must agree. The zoom tests call plain functions with
 * flags and values and keep no state.
 */
#include "app/viewer/ViewerDockLayout.h"

#include <gtest/gtest.h>

using namespace viewer;
using Phase = ViewerPresentation::Phase;

namespace {

// A 120 pt primary button (44 high) and a 260 pt zoom group (36 high).
const QSizeF primary(120, 44);
// Side by side the two need 120 + 8 + 260 = 388 pt, the width at which the layout changes.
const QSizeF zoomGroup(260, 36);

struct ArrangeCase
{
    const char *name;
    double width;
    double primaryCentreX;
    bool stacked;
};

class DockArrangementTest : public testing::TestWithParam<ArrangeCase>
{
};

TEST_P(DockArrangementTest, placesTheButtonAndTheZoomGroup)
{
    const ArrangeCase &c = GetParam();
    const QSizeF size = dock::arrangementSize(c.width, primary, zoomGroup);
    const QRectF bounds(0, 0, c.width, size.height());
    const dock::Placement placement = dock::arrange(bounds, primary, zoomGroup);
    EXPECT_DOUBLE_EQ(placement.primary.center().x(), c.primaryCentreX);
    EXPECT_EQ(placement.primary.size(), primary);
    EXPECT_EQ(placement.zoom.size(), zoomGroup);
    if (c.stacked) {
        EXPECT_DOUBLE_EQ(size.height(), 44 + 36 + dock::gap);
        EXPECT_DOUBLE_EQ(placement.primary.top(), 0);
        EXPECT_DOUBLE_EQ(placement.zoom.bottom(), size.height());
        EXPECT_DOUBLE_EQ(placement.zoom.center().x(), c.width / 2);
    } else {
        EXPECT_DOUBLE_EQ(size.height(), 44);
        EXPECT_DOUBLE_EQ(placement.zoom.right(), c.width);
        EXPECT_DOUBLE_EQ(placement.primary.center().y(), placement.zoom.center().y());
        // At width 388 both sides are 128, so the small allowance keeps rounding from failing an
        // exact fit.
        EXPECT_LE(placement.primary.right() + dock::gap, placement.zoom.left() + 1e-9);
    }
}

// Centring needs the zoom group and the gap, 260 + 8 = 268, to fit right of the button: 450 − 60 =
// 390 does, 300 − 60 = 240 does not. The case names become test names, so they must be unique and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Widths, DockArrangementTest,
                         testing::Values(ArrangeCase{"wide900", 900, 450, false},   // 390 >= 268: centred
                                         ArrangeCase{"medium600", 600, 60, false},  // 240 < 268: left edge
                                         ArrangeCase{"exact388", 388, 60, false},   // just fits side by side
                                         ArrangeCase{"narrow380", 380, 190, true}), // stacks
                         [](const testing::TestParamInfo<ArrangeCase> &info) { return info.param.name; });

TEST(DockArrangementTest, withoutProposalIsAsWideAsBothSideBySide)
{
    EXPECT_EQ(dock::arrangementSize(std::nullopt, primary, zoomGroup), QSizeF(388, 44));
}

TEST(DockZoomTest, showsTheImageZoomWhileInspectingElseTheGrids)
{
    // An image zoom of 0 is shown as it is, not taken as missing. The last argument counts only
    // when the grid has no value of its own.
    EXPECT_DOUBLE_EQ(dock::zoomShown(true, 0, 2.0, 1.5), 0);
    EXPECT_DOUBLE_EQ(dock::zoomShown(true, 2.5, std::nullopt, 1.5), 2.5);
    EXPECT_DOUBLE_EQ(dock::zoomShown(false, 2.5, 2.0, 1.5), 2.0);
    EXPECT_DOUBLE_EQ(dock::zoomShown(false, 2.5, std::nullopt, 1.5), 1.5);
}

TEST(DockZoomTest, writesAreIgnoredDuringTransitionsAndBetweenSets)
{
    struct Case
    {
        bool enabled;
        Phase phase;
        bool inspecting;
        bool chrome;
        bool accepted;
    };
    // A write needs the dock enabled, a settled phase and an inspecting flag that matches it: true
    // in preview, false in the grid. The grid row without chrome is still accepted.
    const Case cases[] = {
        {true, Phase::preview, true, true, true},   {true, Phase::grid, false, false, true},
        {true, Phase::closing, true, true, false},  {true, Phase::opening, true, true, false},
        {false, Phase::preview, true, true, false}, {true, Phase::preview, false, true, false},
        {true, Phase::grid, true, false, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(dock::acceptsZoomWrite(c.enabled, c.phase, c.inspecting, c.chrome), c.accepted)
            << "phase " << int(c.phase) << " inspecting " << c.inspecting << " chrome " << c.chrome;
}

} // namespace
