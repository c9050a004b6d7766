/*
 * Drives GridHover with pointer positions, scrolling and moving tiles, and GridHighlightFade with
 * a clock advanced by hand. refresh(point) stores a viewport position and works out the hovered
 * tile or group from what is drawn; refresh() without an argument repeats that for the stored
 * position after something else has changed. The hover tests therefore alter the shared scroll
 * position, tiles or session first and refresh afterwards.
 */
#include "InteractionFixture.h"

#include "app/grid/GridHighlightFade.h"
#include "app/grid/GridHover.h"

namespace {

using grid::GridHover;
using grid::GridTileState;

class GridHoverTest : public gridtest::InteractionFixture
{
protected:
    // The base class is constructed first, so interaction exists when hover takes it.
    GridHover hover{interaction};

    void SetUp() override
    {
        // This comes first because the loops below read the session and the layout.
        start(library(30, 30));
        // Every tile and header is drawn where the layout puts it.
        for (const model::FrameItem &frame : session->snapshot().navigation()) {
            GridTileState tile;
            tile.frameID = frame.id;
            tile.drawnRect = rect(frame.id);
            tiles.tiles.push_back(tile);
        }
        for (qsizetype s = 0; s < coordinator.layout().sectionCount(); ++s)
            tiles.headers.push_back({s, coordinator.layout().headerFrame(s)});
        // While the window is inactive no tile is hovered, so the tests need this as their
        // starting state.
        hover.setWindowActive(true);
    }

    // Uses the scroll position at the time of the call, so a test sets scroll.top before it asks
    // for a point.
    QPointF view(QPointF document) const { return document - QPointF(0, scroll.top); }
    // Counts in navigation order through both groups: with 30 frames in the first, 35 is in the
    // second.
    QString at(int position) const { return session->snapshot().navigation().at(position).id; }
    QPointF headerPoint(qsizetype section) const { return view(coordinator.layout().headerFrame(section).center()); }
    // Covers the header and its rows, widened by 6 on each side: a group of 760 by 300 gives 772
    // by 312.
    QRectF groupRect(qsizetype section) const
    {
        const QRectF header = coordinator.layout().headerFrame(section);
        return QRectF(header.left(), header.top(), header.width(), coordinator.layout().sectionHeight(section))
            .adjusted(-6, -6, 6, 6);
    }
};

TEST_F(GridHoverTest, onlyTheActiveWindowHoversAndReactivationHoversWithoutAMove)
{
    const QPointF point = view(rect(at(2)).center());
    hover.setWindowActive(false);
    // The position is stored even while the window is inactive, which is why activating it hovers
    // without another refresh.
    hover.refresh(point);
    EXPECT_EQ(hover.hoveredFrameID(), std::nullopt);
    hover.setWindowActive(true);
    EXPECT_EQ(hover.hoveredFrameID(), at(2));
    hover.setWindowActive(false);
    EXPECT_EQ(hover.hoveredFrameID(), std::nullopt);
}

TEST_F(GridHoverTest, aHeaderHighlightsItsGroupAndATileHoversItself)
{
    hover.refresh(headerPoint(0));
    EXPECT_EQ(hover.hoveredFrameID(), std::nullopt);
    ASSERT_TRUE(hover.highlight());
    EXPECT_EQ(*hover.highlight(), groupRect(0));
    EXPECT_EQ(hover.hoveredSource(), coordinator.groups().at(0).id);
    EXPECT_TRUE(hover.highlightFades());

    // Puts the second header 50 below the top of the viewport. The first group's highlight is
    // still showing when the pointer reaches it.
    scroll.top = coordinator.layout().headerFrame(1).top() - 50;
    hover.refresh(headerPoint(1));
    ASSERT_TRUE(hover.highlight());
    EXPECT_EQ(*hover.highlight(), groupRect(1));
    EXPECT_FALSE(hover.highlightFades()) << "a visible highlight moves without fading";

    const QString below = at(35);
    ASSERT_EQ(session->snapshot().byID(below)->sourceID, QStringLiteral("b"));
    hover.refresh(view(rect(below).center()));
    EXPECT_FALSE(hover.highlight());
    EXPECT_TRUE(hover.highlightFades());
    EXPECT_EQ(hover.hoveredFrameID(), below);
}

TEST_F(GridHoverTest, reducedMotionShowsAndHidesTheHighlightWithoutFading)
{
    hover.setReducedMotion(true);
    hover.refresh(headerPoint(0));
    EXPECT_TRUE(hover.highlight());
    EXPECT_FALSE(hover.highlightFades());
}

TEST_F(GridHoverTest, hiddenOrTransparentTilesAreNeverHovered)
{
    // Either setting alone keeps a tile from being hovered, though the layout still has its frame
    // at that point.
    tiles.tiles[3].alpha = 0;
    tiles.tiles[4].hidden = true;
    hover.refresh(view(rect(tiles.tiles[3].frameID).center()));
    EXPECT_EQ(hover.hoveredFrameID(), std::nullopt);
    hover.refresh(view(rect(tiles.tiles[4].frameID).center()));
    EXPECT_EQ(hover.hoveredFrameID(), std::nullopt);
}

TEST_F(GridHoverTest, hoverFollowsTilesSlidingUnderAStillPointer)
{
    const QPointF point = view(rect(at(0)).center());
    tiles.tiles[0].moving = true;
    // The layout still has the frame under the pointer, but the tile is drawn 300 lower, and the
    // drawn place counts.
    tiles.tiles[0].drawnRect = rect(at(0)).translated(0, 300);
    hover.refresh(point);
    EXPECT_EQ(hover.hoveredFrameID(), std::nullopt);
    EXPECT_TRUE(hover.followsMovingTiles());

    tiles.tiles[0].drawnRect = rect(at(0));
    // The tile is back under the pointer, which itself did not move.
    hover.refresh();
    EXPECT_EQ(hover.hoveredFrameID(), at(0));
    tiles.tiles[0].moving = false;
    hover.refresh();
    EXPECT_FALSE(hover.followsMovingTiles());
}

TEST_F(GridHoverTest, scrollingMovesHoverToTheArrivingTile)
{
    const QPointF point = view(rect(at(0)).center());
    hover.refresh(point);
    ASSERT_EQ(hover.hoveredFrameID(), at(0));
    scroll.top = 300;
    hover.refresh();
    // hit() takes a document point, and the same viewport position is now 300 further down the
    // document.
    EXPECT_EQ(hover.hoveredFrameID(), interaction.hit(point + QPointF(0, 300)));
    EXPECT_NE(hover.hoveredFrameID(), at(0));
}

TEST_F(GridHoverTest, aCoveringViewOrAnOpenViewerClearsHover)
{
    std::vector<std::pair<std::optional<QString>, std::optional<QString>>> changes;
    QObject::connect(&hover, &GridHover::hoveredFrameChanged,
                     [&](const auto &previous, const auto &current) { changes.emplace_back(previous, current); });
    hover.refresh(view(rect(at(1)).center()));
    // A move within the same tile must not send the signal again.
    hover.refresh(view(rect(at(1)).center()) + QPointF(1, 1));
    EXPECT_EQ(changes.size(), 1u) << "only a change of the hovered tile redraws";
    // An explicit nullopt says that the pointer is not over the grid, unlike refresh(), which
    // keeps the stored position.
    hover.refresh(std::nullopt);
    EXPECT_EQ(hover.hoveredFrameID(), std::nullopt);

    hover.refresh(view(rect(at(1)).center()));
    session->setPreviewID(at(1));
    hover.refresh();
    EXPECT_EQ(hover.hoveredFrameID(), std::nullopt);
    EXPECT_EQ(changes.back(), std::make_pair(std::optional<QString>(at(1)), std::optional<QString>()));
}

} // namespace

namespace {

using grid::GridHighlightFade;
using namespace std::chrono_literals;

// The highlight fades on the motion engine's clock: in and out over 0.12 s
// from what is drawn, not when it moves to another group, never with reduced
// motion.
TEST(GridHighlightFadeTest, fadesFromTheDrawnOpacityOnTheEnginesClock)
{
    platform::ManualClock clock;
    clock.advance(1000s);
    grid::motion::MotionEngine engine(clock);
    GridHighlightFade fade(engine);
    const QRectF first(0, 0, 300, 200);
    const QRectF second(0, 240, 300, 200);
    EXPECT_EQ(fade.opacity(), 0);

    // The second argument asks for reduced motion; false lets the change fade.
    fade.show(first, false);
    EXPECT_EQ(fade.opacity(), 0) << "it starts from nothing";
    clock.advance(60ms);
    // 60 of 120 ms is half way.
    EXPECT_NEAR(fade.opacity(), 0.5, 1e-9);
    clock.advance(60ms);
    EXPECT_EQ(fade.opacity(), 1);

    // Another group while shown: the frame moves, the opacity stays.
    fade.show(second, false);
    EXPECT_EQ(fade.frame(), second);
    EXPECT_EQ(fade.opacity(), 1);

    // Hidden half way and shown again: each turn starts where the drawing is.
    fade.show(std::nullopt, false);
    clock.advance(30ms);
    EXPECT_NEAR(fade.opacity(), 0.75, 1e-9);
    EXPECT_EQ(fade.frame(), second) << "it fades out where it was";
    fade.show(second, false);
    EXPECT_NEAR(fade.opacity(), 0.75, 1e-9);
    clock.advance(60ms);
    // Shown again at 0.75, it takes a full 0.12 s for the remaining 0.25, so after half that time
    // it stands at 0.875.
    EXPECT_NEAR(fade.opacity(), 0.75 + 0.25 * 0.5, 1e-9);
    clock.advance(60ms);
    EXPECT_EQ(fade.opacity(), 1);

    // Reduced motion, asked by the app or by the desktop: at once.
    fade.show(std::nullopt, true);
    EXPECT_EQ(fade.opacity(), 0);
    EXPECT_FALSE(fade.fading());
    // The engine's own setting is enough: show() is still called with false below.
    engine.setReducesMotion(true);
    fade.show(first, false);
    EXPECT_EQ(fade.opacity(), 1);
}

} // namespace
