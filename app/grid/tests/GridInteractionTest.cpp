/*
 * Checks how clicks, keys, the context menu and the return from the viewer change the session's
 * focus, anchor, selection and preview. Tests pose the surroundings first: they fill `tiles` with
 * drawn tiles or headers, or change `actions` and pass it on with setActions(), and then call
 * `interaction`. The outcome is read back from the session, from `opened`, which records what the
 * viewer was offered, and from the tile and scroll hosts. Expected tile places come from the
 * layout through rect() rather than from fixed numbers.
 */
#include "InteractionFixture.h"

#include <QImage>

namespace {

using grid::GridKey;
using grid::GridKeyPress;
using grid::GridModifiers;
using grid::GridTileState;
using library::IdSet;

constexpr GridModifiers none{};
constexpr GridModifiers shift{true, false};
constexpr GridModifiers command{false, true};

class GridInteractionTest : public gridtest::InteractionFixture
{
protected:
    void SetUp() override { start(); }

    QString first() const { return session->snapshot().navigation().at(0).id; }
    // Positions count in navigation order, the order in which shift ranges are measured. The
    // snapshot is read on each call, so the same position can name another frame after a publish.
    // A position past the end is not allowed.
    QString at(int position) const { return session->snapshot().navigation().at(position).id; }

    // The laid-out frame beside `from` in the same row, by the rectangles alone.
    std::optional<QString> sameRowRight(const QString &from) const
    {
        std::optional<QString> best;
        double bestX = 1e300;
        for (const model::FrameItem &frame : session->snapshot().navigation()) {
            const QRectF r = rect(frame.id);
            // Tops are compared without tolerance, so a frame counts only if its row starts at
            // exactly the same height. Keeping the smallest left edge makes the iteration order
            // irrelevant: with `from` at 0 and candidates at 420 and 210, 210 wins. The last frame
            // of a row gives nullopt.
            if (r.top() == rect(from).top() && r.left() > rect(from).left() && r.left() < bestX) {
                best = frame.id;
                bestX = r.left();
            }
        }
        return best;
    }

    // Builds a drawn state that takes effect once it is assigned to tiles.tiles. Image, image
    // rectangle and layout opacity keep their defaults unless the test sets them.
    GridTileState tile(const QString &frameID, QRectF drawn, double depth = 0, bool moving = false)
    {
        GridTileState state;
        state.frameID = frameID;
        state.drawnRect = drawn;
        state.stackingDepth = depth;
        state.moving = moving;
        return state;
    }
};

TEST_F(GridInteractionTest, hitFollowsTheLayoutUntilATileMovesThenWhatIsDrawnFrontmost)
{
    const QRectF a = rect(first());
    EXPECT_EQ(interaction.hit(a.center()), first());
    EXPECT_EQ(interaction.hit(QPointF(2, 2)), std::nullopt) << "the margin holds no tile";

    // first() slides over the place of at(1); at(1) is drawn elsewhere.
    const QRectF b = rect(at(1));
    // One moving tile is enough to switch hit testing from layout places to drawn ones. at(2) is
    // drawn with zero width, so it cannot catch a point although it comes last in the list.
    tiles.tiles = {tile(first(), b, 0, true), tile(at(1), b.translated(0, 400)), tile(at(2), QRectF(b.topLeft(), QSizeF(0, 10)))};
    EXPECT_EQ(interaction.hit(b.center()), first());
    EXPECT_EQ(interaction.hit(a.center()), std::nullopt) << "nothing is drawn at the old place";
    EXPECT_EQ(interaction.hit(b.center() + QPointF(0, 400)), at(1));

    // Equal depth: the later child is in front; a raised tile beats both.
    tiles.tiles = {tile(first(), b, 0, true), tile(at(1), b)};
    EXPECT_EQ(interaction.hit(b.center()), at(1));
    tiles.tiles = {tile(first(), b, 2, true), tile(at(1), b)};
    EXPECT_EQ(interaction.hit(b.center()), first());
}

TEST_F(GridInteractionTest, headerHitUsesTheDrawnHeaders)
{
    // One source: one published group.
    tiles.headers = {{0, QRectF(0, 500, 800, 20)}, {7, QRectF(0, 700, 800, 20)}};
    // y 510 lies in the header drawn from 500 to 520. y 710 below lies in a drawn header too, but
    // section 7 has no group when a single one is published, so geometry alone is not enough.
    EXPECT_TRUE(interaction.headerHit({10, 510}));
    EXPECT_FALSE(interaction.headerHit({10, 100}));
    EXPECT_FALSE(interaction.headerHit({10, 710})) << "a section beyond the published groups";
}

struct ActivationCase
{
    // Also becomes the suffix of the generated test's name, so it may hold only letters, digits
    // and underscores and must be unique in the suite.
    const char *name;
    bool oneClickOpen;
    GridModifiers modifiers;
    int clickCount;
    // True when there is no modifier and either two clicks or oneClickOpen; a modifier rules
    // opening out in both modes.
    bool opens;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on failure instead
// of the bytes of the struct.
void PrintTo(const ActivationCase &c, std::ostream *out)
{
    *out << c.name;
}

class Activation : public GridInteractionTest, public testing::WithParamInterface<ActivationCase> {};

TEST_P(Activation, opensOnlyForPlainDoubleClicksOrPlainSingleClicksWithOneClickOpen)
{
    const ActivationCase &c = GetParam();
    actions.oneClickOpen = c.oneClickOpen;
    setActions();
    interaction.activate(at(3), c.modifiers, c.clickCount);
    EXPECT_EQ(session->previewID().has_value(), c.opens);
    EXPECT_EQ(opened.size(), c.opens ? 1u : 0u);
    EXPECT_EQ(session->focusedID(), at(3));
    // A command click on an empty selection adds the frame, so it can be checked along with plain
    // clicks. Shift clicks select a range and are left out.
    if (!c.opens && !c.modifiers.shift) {
        EXPECT_TRUE(session->selected().contains(at(3)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clicks, Activation,
    testing::Values(ActivationCase{"singleClick", false, none, 1, false},
                    ActivationCase{"singleClickOneClickOpen", true, none, 1, true},
                    ActivationCase{"doubleClick", false, none, 2, true},
                    ActivationCase{"shiftDoubleClick", false, shift, 2, false},
                    ActivationCase{"commandDoubleClickOneClickOpen", true, command, 2, false},
                    ActivationCase{"shiftSingleClickOneClickOpen", true, shift, 1, false}),
    [](const testing::TestParamInfo<ActivationCase> &info) { return std::string(info.param.name); });

TEST_F(GridInteractionTest, openingHandsTheTileImageAndItsWindowRectangleToTheViewer)
{
    QImage picture(16, 9, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    GridTileState state = tile(at(2), rect(at(2)));
    state.image = picture;
    // Insetting the image by 4 at top and bottom makes its rectangle differ from the tile's, so
    // the check below shows which of the two is handed over.
    state.imageRect = rect(at(2)).adjusted(0, 4, 0, -4);
    tiles.tiles = {state};

    interaction.activate(at(2), none, 2);
    ASSERT_EQ(opened.size(), 1u);
    ASSERT_TRUE(opened[0].first);
    EXPECT_EQ(opened[0].first->pixel(0, 0), picture.pixel(0, 0));
    // The viewer gets window coordinates, which lie 50 below the grid's here: an image top of 100
    // in the grid is reported as 150.
    EXPECT_EQ(opened[0].second, state.imageRect->translated(0, 50));
    EXPECT_EQ(session->previewHandoffID(), at(2));
    EXPECT_EQ(tiles.handoff[at(2)], std::make_pair(true, 0.0));
    EXPECT_EQ(session->cardRects().value(at(2)), *coordinator.layout().fullRect(at(2)));
    EXPECT_TRUE(session->thumbnails().contains(at(2)));
}

TEST_F(GridInteractionTest, handOffFallsBackToTheCachedThumbnailAndTheLayoutRectangle)
{
    QImage cached(4, 4, QImage::Format_ARGB32);
    cached.fill(Qt::blue);
    // No tile is given for at(4), so both the picture and the rectangle must come from elsewhere:
    // the cache and the layout.
    session->thumbnails().insert(at(4), cached);
    actions.reducedMotion = true;
    setActions();

    interaction.activate(at(4), none, 2);
    ASSERT_EQ(opened.size(), 1u);
    ASSERT_TRUE(opened[0].first);
    EXPECT_EQ(opened[0].first->size(), cached.size());
    EXPECT_EQ(opened[0].second, coordinator.layout().fullRect(at(4))->translated(0, 50));
    EXPECT_TRUE(tiles.handoff.empty()) << "no tile to hide";

    GridTileState state = tile(at(5), rect(at(5)));
    state.layoutOpacity = 0.5;
    tiles.tiles = {state};
    // The first preview must be over before the next activation, since an open viewer takes
    // clicks.
    session->finishPreview();
    session->setPreviewID(std::nullopt);
    interaction.activate(at(5), none, 2);
    EXPECT_EQ(tiles.handoff[at(5)], std::make_pair(false, 0.5)) << "reduced motion dims instead of hiding";
}

TEST_F(GridInteractionTest, aRefusedHandOffLeavesTheTileAndHandOffUnchanged)
{
    viewerTakes = false;
    tiles.tiles = {tile(at(1), rect(at(1)))};
    interaction.activate(at(1), none, 2);
    // The viewer was asked once and declined; the tile is hidden and the hand-off recorded only
    // when it accepts.
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(session->previewHandoffID(), std::nullopt);
    EXPECT_TRUE(tiles.handoff.empty());
}

TEST_F(GridInteractionTest, clicksWhileTheViewerClosesReopenOrSwitch)
{
    // Captured by reference, so clearing it later turns the same callback into that of a viewer
    // that cannot be interrupted.
    bool closing = true;
    std::vector<QString> interrupted;
    actions.canInterruptPreview = [&] { return closing; };
    actions.onInterruptClose = [&](const QString &frameID) {
        interrupted.push_back(frameID);
        // The viewer goes back to its frame, or dismisses itself for another.
        session->setPreviewID(frameID == at(1) ? std::optional<QString>(at(1)) : std::nullopt);
    };
    setActions();
    session->setSelected({at(7)});
    session->setPreviewID(at(1));

    interaction.activate(at(1), none, 2);
    EXPECT_EQ(interrupted, std::vector<QString>{at(1)});
    EXPECT_EQ(session->selected(), IdSet{at(7)}) << "re-opening the closing frame changes no selection";
    EXPECT_TRUE(opened.empty());

    // Here the callback clears the preview, which lets the activation go on and open at(6). For
    // at(1) it kept the preview, so nothing new was opened.
    interaction.activate(at(6), none, 2);
    EXPECT_EQ(session->previewID(), at(6));
    EXPECT_EQ(opened.size(), 1u);

    closing = false;
    // at(6) is still previewed and `closing` is now false. A command click would otherwise add
    // at(8) to the selection, so its absence shows that the click was swallowed.
    interaction.activate(at(8), command, 1);
    EXPECT_FALSE(session->selected().contains(at(8))) << "an open viewer that cannot be interrupted takes the click";
    interaction.activate(QStringLiteral("gone"), none, 2);
}

TEST_F(GridInteractionTest, arrowsWithoutFocusStartAtTheFirstLaidOutFrameWhateverTheDirection)
{
    session->setSelected({at(9)});
    EXPECT_TRUE(interaction.key({GridKey::up}));
    EXPECT_EQ(session->focusedID(), first());
    EXPECT_EQ(session->anchorID(), first());
    EXPECT_TRUE(session->selected().isEmpty());
}

TEST_F(GridInteractionTest, arrowsMoveFocusAndAnchorShiftExtendsCommandKeepsTheSelection)
{
    session->setFocusedID(first());
    const std::optional<QString> right = sameRowRight(first());
    ASSERT_TRUE(right);
    ASSERT_TRUE(interaction.key({GridKey::right}));
    EXPECT_EQ(session->focusedID(), right);
    EXPECT_EQ(session->anchorID(), right);

    ASSERT_TRUE(interaction.key({GridKey::down, shift}));
    const QString below = *session->focusedID();
    EXPECT_GT(rect(below).top(), rect(*right).top());
    const qsizetype from = *session->snapshot().navigationPosition(*right);
    const qsizetype to = *session->snapshot().navigationPosition(below);
    // Both ends count: an anchor at position 1 and a target at 5 select five frames.
    EXPECT_EQ(session->selected().size(), to - from + 1) << "the range from the anchor in keyboard order";

    const IdSet kept = session->selected();
    ASSERT_TRUE(interaction.key({GridKey::left, command}));
    EXPECT_EQ(session->selected(), kept);
    EXPECT_EQ(session->anchorID(), right);
}

TEST_F(GridInteractionTest, arrowAtTheEdgeKeepsFocusButStillMovesTheAnchor)
{
    session->setFocusedID(first());
    session->setAnchorID(at(5));
    session->setSelected({at(5), at(6)});
    // No row lies above the first frame, yet the key is still taken: the anchor jumps from at(5)
    // to the focused frame and the old range is dropped.
    ASSERT_TRUE(interaction.key({GridKey::up}));
    EXPECT_EQ(session->focusedID(), first());
    EXPECT_EQ(session->anchorID(), first());
    EXPECT_TRUE(session->selected().isEmpty());
}

TEST_F(GridInteractionTest, shiftArrowWithNoAnchorAndNoFocusSelectsTheTargetAlone)
{
    ASSERT_TRUE(interaction.key({GridKey::down, shift}));
    EXPECT_EQ(session->selected(), IdSet{first()});
}

TEST_F(GridInteractionTest, arrowRevealsAFocusedFrameOutsideTheViewport)
{
    const QString last = at(session->snapshot().navigation().size() - 1);
    ASSERT_GT(rect(last).bottom(), 600);
    session->setFocusedID(last);
    ASSERT_TRUE(interaction.key({GridKey::right, command}));
    const QRectF viewport = scroll.unobscuredViewport();
    EXPECT_GT(viewport.top(), 0);
    EXPECT_TRUE(viewport.contains(rect(*session->focusedID())));

    // A frame already in view does not scroll.
    const double top = scroll.top;
    ASSERT_TRUE(interaction.key({GridKey::left, command}));
    EXPECT_EQ(scroll.top, top);
}

TEST_F(GridInteractionTest, activationKeysOpenExtendOrToggleTheFocusedFrameOncePerPress)
{
    EXPECT_FALSE(interaction.key({GridKey::returnKey})) << "nothing focused";
    session->setFocusedID(at(3));
    session->setAnchorID(at(1));
    EXPECT_TRUE(interaction.key({GridKey::space, shift}));
    // Anchor at(1) to focus at(3) is three frames; command with the keypad's Enter then takes
    // at(3) out again.
    EXPECT_EQ(session->selected().size(), 3);
    EXPECT_TRUE(interaction.key({GridKey::keypadEnter, command}));
    EXPECT_FALSE(session->selected().contains(at(3)));
    // The third field marks auto-repeat; refusing it means that a held key acts once.
    EXPECT_FALSE(interaction.key({GridKey::returnKey, none, true})) << "auto-repeat";
    EXPECT_FALSE(session->previewID());
    EXPECT_TRUE(interaction.key({GridKey::returnKey}));
    EXPECT_EQ(session->previewID(), at(3));
    EXPECT_FALSE(interaction.key({GridKey::down})) << "the viewer is open";
}

TEST_F(GridInteractionTest, escapeGoesToTheWindowFirst)
{
    bool windowUses = true;
    actions.onEscape = [&] { return windowUses; };
    setActions();
    session->setSelected({at(1)});
    session->setFocusedID(at(1));
    EXPECT_TRUE(interaction.key({GridKey::escape}));
    EXPECT_EQ(session->selected(), IdSet{at(1)});
    windowUses = false;
    EXPECT_TRUE(interaction.key({GridKey::escape}));
    EXPECT_TRUE(session->selected().isEmpty());
    EXPECT_EQ(session->focusedID(), std::nullopt);
    EXPECT_EQ(session->anchorID(), std::nullopt);
}

TEST_F(GridInteractionTest, keysAreNotTakenWithoutInputOrWhileInteractionIsOff)
{
    actions.interactionEnabled = false;
    setActions();
    EXPECT_FALSE(interaction.key({GridKey::down}));
    interaction.setInput(std::nullopt);
    EXPECT_FALSE(interaction.key({GridKey::escape}));
    EXPECT_FALSE(interaction.key({GridKey::other}));
}

TEST_F(GridInteractionTest, selectAllIsHeldBackWhileRecordingAShortcutOrUnderASheet)
{
    bool recording = true;
    actions.shortcutRecording = [&] { return recording; };
    setActions();
    interaction.selectAll();
    EXPECT_TRUE(session->selected().isEmpty());
    // The two holds are tried one at a time, so each is shown to block on its own before the last
    // call selects everything.
    recording = false;
    tiles.sheet = true;
    interaction.selectAll();
    EXPECT_TRUE(session->selected().isEmpty());
    tiles.sheet = false;
    interaction.selectAll();
    EXPECT_EQ(session->selected().size(), session->snapshot().navigation().size());
}

TEST_F(GridInteractionTest, contextMenuFocusesAndSelectsAnUnselectedFrameOnly)
{
    session->setSelected({at(1), at(2)});
    session->setAnchorID(at(1));
    // The frame is already selected: focus moves to it, but the selection and anchor stay, so a
    // menu opened over a multiple selection does not shrink it.
    EXPECT_TRUE(interaction.prepareContextMenu(at(2)));
    EXPECT_EQ(session->selected(), (IdSet{at(1), at(2)}));
    EXPECT_EQ(session->focusedID(), at(2));
    EXPECT_EQ(session->anchorID(), at(1));

    EXPECT_TRUE(interaction.prepareContextMenu(at(5)));
    EXPECT_EQ(session->selected(), IdSet{at(5)});
    EXPECT_EQ(session->anchorID(), at(5));
    EXPECT_EQ(tiles.focusRequests, 2);

    EXPECT_FALSE(interaction.prepareContextMenu(QStringLiteral("gone")));
    session->setPreviewID(at(5));
    EXPECT_FALSE(interaction.prepareContextMenu(at(1))) << "the viewer covers the grid";
}

TEST_F(GridInteractionTest, returnRevealsThePreviewedFrameAndReportsItsRectangleOnce)
{
    const QString last = at(session->snapshot().navigation().size() - 1);
    session->setPreviewID(last);
    interaction.resolveReturn();
    EXPECT_FALSE(session->previewReturnReady()) << "nothing was requested";

    session->setPreviewReturnRequested(true);
    interaction.resolveReturn();
    EXPECT_TRUE(session->previewReturnReady());
    EXPECT_TRUE(scroll.unobscuredViewport().contains(rect(last)));
    // The origin is in viewport coordinates after the reveal: a frame at y 1500 with the grid
    // scrolled to 1100 is reported at 400.
    EXPECT_EQ(session->originRect(), rect(last).translated(0, -scroll.top));
}

class GridReturnTest : public gridtest::InteractionFixture {};

TEST_F(GridReturnTest, aFrameInACollapsedGroupIsUnavailable)
{
    start(library(10, 5));
    QString hidden;
    for (const model::FrameItem &frame : session->snapshot().navigation())
        if (frame.sourceID == QStringLiteral("b"))
            hidden = frame.id;
    QString group;
    for (const model::SourceGroup &g : coordinator.groups())
        if (g.frames.first().sourceID == QStringLiteral("b"))
            group = g.id;
    ASSERT_FALSE(group.isEmpty());
    session->setCollapsed({group});
    // Publishing applies the collapse to the layout, so `hidden` has no place in it from here on.
    publish();
    const QRectF origin = session->originRect();
    session->setPreviewID(hidden);
    session->setPreviewReturnRequested(true);
    interaction.resolveReturn();
    EXPECT_TRUE(session->previewReturnUnavailable());
    EXPECT_FALSE(session->previewReturnReady());
    EXPECT_EQ(session->originRect(), origin);
}

} // namespace
