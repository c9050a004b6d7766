/*
 * Feeds hand-made press, move, release, tick and key events to a GridPointerInput that runs over a
 * real session and a published layout, then reads the outcome from the session, the scroll host
 * and two recording doubles. A press on empty space leads to a marquee, one on a tile to a click
 * or a file drag, and a right press to the menu. Event positions are viewport points while layout
 * rectangles are document points, so the two agree as long as the scroll offset is zero. A layout
 * has to be published before a rectangle can be looked up, which SetUp takes care of.
 */
#include "InteractionFixture.h"

#include "app/grid/GridPointerInput.h"

namespace {

using grid::GridButton;
using grid::GridKey;
using grid::GridModifiers;
using grid::GridPointerEvent;
using grid::GridPointerInput;
using Route = grid::GridPointerInput::Route;
using library::IdSet;

// Reduces frames to their ids in the order received, so that a test can compare both the content
// and the order of a drag with a plain QStringList.
class RecordingDrag : public grid::GridFileDrag
{
public:
    std::vector<QStringList> drags;
    std::vector<QStringList> prepared;
    // Holds the lists themselves instead of ids, because one test compares their constData()
    // addresses to see whether two presses share storage.
    std::vector<library::FrameList> preparedSelections;
    // Empty by default, which begin() reports as an accepted drag. A test sets it before the move
    // that starts the drag.
    std::optional<Refusal> refusal;
    QPointF pressPoint;

    static QStringList ids(const library::FrameList &frames)
    {
        QStringList list;
        for (const model::FrameItem &frame : frames)
            list.append(frame.id);
        return list;
    }

    // Called at the press, before it is known whether a drag will follow. list() is the ordered
    // set of files to carry, while selection is the list it was derived from.
    void prepare(const library::DragFrames &frames) override
    {
        prepared.push_back(ids(frames.list()));
        preparedSelections.push_back(frames.selection);
    }

    std::optional<Refusal> begin(const library::FrameList &frames, const QHash<QString, QImage> &,
                                 QPointF point) override
    {
        drags.push_back(ids(frames));
        pressPoint = point;
        return refusal;
    }
};

class RecordingMenu : public grid::GridContextMenu
{
public:
    std::vector<std::pair<QString, IdSet>> shown;
    // The action of the latest menu. Calling it stands for the user choosing the open item.
    std::function<void()> open;

    void show(const QString &frameID, const IdSet &ids, std::function<void()> action) override
    {
        shown.emplace_back(frameID, ids);
        open = std::move(action);
    }
};

// Derives from InteractionFixture for the session, coordinator and scroll host, and adds the
// pointer input with its two doubles. The doubles are declared above the pointer because members
// are built in declaration order and the pointer is constructed from them.
class GridPointerInputTest : public gridtest::InteractionFixture
{
protected:
    RecordingDrag drag;
    RecordingMenu menu;
    GridPointerInput pointer{interaction, drag, menu};

    void SetUp() override { start(); }

    // Counts in navigation order, so the same position can name another frame after the frame list
    // changes. The position must exist; the default start() supplies 60 frames, which leaves room
    // for at(50).
    QString at(int position) const { return session->snapshot().navigation().at(position).id; }

    // Viewport point of a document point at the current scroll offset.
    QPointF view(QPointF document) const { return document - QPointF(0, scroll.top); }

    static GridPointerEvent event(QPointF position, GridModifiers modifiers = {}, int clicks = 1,
                                  GridButton button = GridButton::left)
    {
        return GridPointerEvent{position, button, modifiers, clicks};
    }

    // Sends the same event for both halves. Tests where the press and the release differ in
    // modifiers, count or position call the pointer directly.
    void click(QPointF position, GridModifiers modifiers = {}, int clicks = 1)
    {
        pointer.press(event(position, modifiers, clicks));
        pointer.release(event(position, modifiers, clicks));
    }

    // Every laid-out frame whose rectangle meets a document rectangle.
    IdSet under(const QRectF &area) const
    {
        IdSet ids;
        // Tests each frame's laid-out rectangle directly, which gives the marquee tests an
        // expectation that does not come from the pointer's own search. QRectF::intersects needs a
        // common area, so a tile that merely touches the edge does not count. Each frame must have
        // a rectangle in the current layout, since the result is dereferenced unchecked.
        for (const model::FrameItem &frame : session->snapshot().navigation())
            if (coordinator.layouts().current()->rect(frame.id)->intersects(area))
                ids.insert(frame.id);
        return ids;
    }
};

TEST_F(GridPointerInputTest, clickOnEmptySpaceClearsSelectionFocusAndAnchor)
{
    session->setSelected({at(1)});
    session->setFocusedID(at(1));
    session->setAnchorID(at(1));
    // The point (5, 5) lies before the first tile. The marquee tests start from it for the same
    // reason.
    click({5, 5});
    EXPECT_TRUE(session->selected().isEmpty());
    EXPECT_EQ(session->focusedID(), std::nullopt);
    EXPECT_EQ(session->anchorID(), std::nullopt);
    EXPECT_FALSE(pointer.pressed());
}

TEST_F(GridPointerInputTest, clicksOnATileActivateWithThePressModifiersAndTheReleaseCount)
{
    click(view(rect(at(2)).center()));
    EXPECT_EQ(session->selected(), IdSet{at(2)});
    // GridModifiers is filled in the order shift, control.
    click(view(rect(at(4)).center()), {false, true});
    EXPECT_EQ(session->selected(), (IdSet{at(2), at(4)})) << "Ctrl-click toggles";
    // The control click moved the anchor to at(4), so the range is at(4), at(5), at(6). A count of
    // 3 also shows that at(2) was dropped; keeping it would give 4.
    click(view(rect(at(6)).center()), {true, false});
    EXPECT_EQ(session->selected().size(), 3) << "Shift-click extends from the anchor";

    const QPointF p = view(rect(at(3)).center());
    pointer.press(event(p, {true, false}));
    // The release carries a count of 2 and no modifiers, which would open the viewer if the
    // release decided alone. The shift held at the press prevents that, and the plain double click
    // below opens it.
    pointer.release(event(p, {}, 2));
    EXPECT_FALSE(session->previewID()) << "the modifiers at the press count";
    click(p, {}, 2);
    EXPECT_EQ(session->previewID(), at(3));
}

// One selection mode of the marquee, with its rule written as a pure function of the initial
// selection and the hits. The same rule can then be checked again after the rectangle shrinks.
struct MarqueeCase
{
    // Also becomes the suffix of the generated test name, so it must be unique and made of
    // characters that GoogleTest accepts there.
    const char *name;
    GridModifiers modifiers;
    // Expected selection from the initial one and the ids under the rectangle.
    std::function<IdSet(const IdSet &, const IdSet &)> expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name in failures in
// place of the raw bytes of the struct.
void PrintTo(const MarqueeCase &c, std::ostream *out)
{
    *out << c.name;
}

class Marquee : public GridPointerInputTest, public testing::WithParamInterface<MarqueeCase> {};

TEST_P(Marquee, selectsAgainstTheSelectionFromBeforeThePressAndUndoesWhatItNoLongerCovers)
{
    const MarqueeCase &c = GetParam();
    // at(0) lies under both rectangles and is already selected, which tells the three modes apart.
    // at(40) is there to show what happens to a selected frame the marquee has not reached.
    const IdSet initial{at(0), at(40)};
    session->setSelected(initial);
    session->setFocusedID(at(0));
    const QPointF from(5, 5);
    pointer.press(event(from, c.modifiers));

    const QRectF first = rect(at(0));
    const QPointF wide(first.right() + 300, first.bottom() + 40);
    pointer.move(event(wide, c.modifiers));
    EXPECT_EQ(session->selected(), c.expected(initial, under(QRectF(from, wide))));
    ASSERT_TRUE(pointer.marqueeRect());

    // The second rectangle ends at the centre of the first tile. Frames that were under the wide
    // one alone must return to their initial state, which works only if each move starts again
    // from the selection before the press.
    const QPointF narrow(first.center());
    pointer.move(event(narrow, c.modifiers));
    EXPECT_EQ(session->selected(), c.expected(initial, under(QRectF(from, narrow))));

    pointer.release(event(narrow, c.modifiers));
    EXPECT_EQ(session->selected(), c.expected(initial, under(QRectF(from, narrow))));
    EXPECT_EQ(session->focusedID(), std::nullopt);
    EXPECT_EQ(session->anchorID(), std::nullopt);
    EXPECT_FALSE(pointer.marqueeRect());
    EXPECT_FALSE(pointer.autoScrolling());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Marquee,
    testing::Values(MarqueeCase{"replace", {}, [](const IdSet &, const IdSet &hits) { return hits; }},
                    MarqueeCase{"shiftAdds", {true, false}, [](const IdSet &initial, const IdSet &hits) { return initial | hits; }},
                    MarqueeCase{"ctrlToggles", {false, true},
                                [](const IdSet &initial, const IdSet &hits) {
                                    // With initial {at(0), at(40)} and hits {at(0)}, the
                                    // subtraction leaves {at(40)} and the loop adds nothing,
                                    // because at(0) was selected before. A hit outside the initial
                                    // selection is added by the loop.
                                    IdSet result = initial - hits;
                                    for (const QString &id : hits)
                                        if (!initial.contains(id))
                                            result.insert(id);
                                    return result;
                                }}),
    [](const testing::TestParamInfo<MarqueeCase> &info) { return std::string(info.param.name); });

TEST_F(GridPointerInputTest, movesWithinFourPointsAreIgnoredEvenAfterTheMarqueeStarted)
{
    pointer.press(event({5, 5}));
    // Three points across and two down is about 3.6 points from the press, just inside the limit
    // of four.
    pointer.move(event({8, 7}));
    EXPECT_FALSE(pointer.dragged());
    EXPECT_FALSE(pointer.marqueeRect());

    const QPointF far = rect(at(0)).center();
    pointer.move(event(far));
    ASSERT_TRUE(pointer.dragged());
    const IdSet selected = session->selected();
    // About 1.4 points from the press, so back inside the circle. The move is dropped even though
    // the marquee is already running.
    pointer.move(event({6, 6}));
    EXPECT_EQ(pointer.marquee()->end, far) << "the marquee keeps the last point outside the circle";
    EXPECT_EQ(session->selected(), selected);
}

TEST_F(GridPointerInputTest, aStillPointerNearTheBottomKeepsScrollingAndGrowingUntilTheEnd)
{
    pointer.press(event({5, 5}));
    pointer.move(event({700, 595}));
    ASSERT_TRUE(pointer.autoScrolling());
    // The move itself already scrolls once, before the first tick.
    const double afterFirst = scroll.top;
    EXPECT_GT(afterFirst, 0);
    const qsizetype selectedFirst = session->selected().size();
    for (int i = 0; i < 30; ++i)
        pointer.tick();
    EXPECT_GT(scroll.top, afterFirst);
    EXPECT_GT(session->selected().size(), selectedFirst);
    // The marquee's end is kept in document points: the viewport y of 595 plus the current offset.
    // It therefore grows with the scrolling although the pointer stands still.
    EXPECT_EQ(pointer.marquee()->end, QPointF(700, 595 + scroll.top));

    // The largest offset, at which the bottom of the content meets the bottom of the viewport.
    const double end = scroll.document.height() - scroll.height;
    // The cap of 2000 ticks ends the loop if scrolling stalls, and the comparison after it then
    // fails instead of the test hanging.
    for (int i = 0; i < 2000 && scroll.top < end; ++i)
        pointer.tick();
    EXPECT_EQ(scroll.top, end);
    pointer.tick();
    EXPECT_EQ(scroll.top, end) << "stops at the end of the content";

    // One point from the top edge, which reverses the scrolling.
    pointer.move(event({700, 1}));
    for (int i = 0; i < 2000 && scroll.top > 0; ++i)
        pointer.tick();
    EXPECT_EQ(scroll.top, 0);
    pointer.tick();
    EXPECT_EQ(scroll.top, 0);
}

// A tick of a still marquee selects again only when something under it
// changed: here the layout, after frames under the rectangle were deleted.
TEST_F(GridPointerInputTest, aStillMarqueeFollowsANewLayoutOnTheNextTick)
{
    const QPointF from(5, 5);
    pointer.press(event(from));
    const QRectF first = rect(at(0));
    const QPointF end(first.right() + 300, first.bottom() + 40);
    pointer.move(event(end));
    const IdSet before = session->selected();
    ASSERT_EQ(before, under(QRectF(from, end)));
    ASSERT_TRUE(before.contains(at(0)));
    pointer.tick();
    EXPECT_EQ(session->selected(), before);

    library::FrameList frames = session->frames();
    // Saved before the frame list changes, because afterwards at(0) names a different frame.
    const QString gone = at(0);
    frames.erase(std::remove_if(frames.begin(), frames.end(), [&](const model::FrameItem &frame) { return frame.id == gone; }),
                 frames.end());
    session->setFrames(frames);
    // Waits for the layout without the deleted frame. The tick must come after it to find the new
    // layout.
    publish();
    pointer.tick();
    EXPECT_FALSE(session->selected().contains(gone));
    EXPECT_EQ(session->selected(), under(QRectF(from, end)));
}

TEST_F(GridPointerInputTest, escapeDuringAMarqueeRestoresTheSelectionAndTheReleaseChangesNothing)
{
    session->setSelected({at(30)});
    pointer.press(event({5, 5}));
    pointer.move(event(rect(at(1)).center()));
    // Makes sure that the marquee changed the selection, since otherwise the restore below would
    // prove nothing.
    ASSERT_NE(session->selected(), IdSet{at(30)});
    EXPECT_TRUE(pointer.keyPress({GridKey::escape}));
    EXPECT_EQ(session->selected(), IdSet{at(30)});
    EXPECT_FALSE(pointer.autoScrolling());
    // Escape has already ended the press, so the release finds nothing to finish and must not act
    // as a click on at(1).
    EXPECT_EQ(pointer.release(event(rect(at(1)).center())), Route::ignored);
    EXPECT_EQ(session->selected(), IdSet{at(30)});
}

TEST_F(GridPointerInputTest, aDragFromATileCarriesTheSelectionWhenTheTileIsInItElseTheTileAlone)
{
    session->setSelected({at(5), at(1), at(3)});
    const QPointF selected = view(rect(at(3)).center());
    pointer.press(event(selected));
    ASSERT_EQ(drag.prepared.size(), 1u) << "the files are checked while the button is held";
    EXPECT_EQ(drag.prepared[0], (QStringList{at(3), at(1), at(5)}));
    pointer.move(event(selected + QPointF(3, 0)));
    EXPECT_TRUE(drag.drags.empty()) << "within the threshold";
    pointer.move(event(selected + QPointF(10, 0)));
    pointer.move(event(selected + QPointF(30, 0)));
    ASSERT_EQ(drag.drags.size(), 1u) << "one drag per press";
    EXPECT_EQ(drag.drags[0], (QStringList{at(3), at(1), at(5)})) << "the pressed frame, then the rest in display order";
    // The drag reports where the button went down, not the position ten points further on where
    // the threshold was passed.
    EXPECT_EQ(drag.pressPoint, rect(at(3)).center());
    EXPECT_FALSE(pointer.marquee()) << "a press on a tile never starts a marquee";
    pointer.release(event(selected + QPointF(30, 0)));
    pointer.dragEnded();
    // The drag used up the press, so the release did not count as a click on at(3) and the
    // selection is intact.
    EXPECT_EQ(session->selected(), (IdSet{at(5), at(1), at(3)}));

    const QPointF other = view(rect(at(8)).center());
    pointer.press(event(other));
    pointer.move(event(other + QPointF(0, 20)));
    ASSERT_EQ(drag.drags.size(), 2u);
    EXPECT_EQ(drag.drags[1], QStringList{at(8)});
    EXPECT_EQ(drag.prepared.back(), QStringList{at(8)});
    // No release is sent this time. The end of the drag has to close the press by itself.
    pointer.dragEnded();
    EXPECT_FALSE(pointer.pressed());
}

// After Select All a press hands the drag source the selection the session
// keeps: presses copy no frames.
TEST_F(GridPointerInputTest, pressesAfterSelectAllShareTheKeptSelection)
{
    session->selectAllFrames();
    // A press whose release never came, then another.
    pointer.press(event(view(rect(at(3)).center())));
    // A second press without a release must replace the first one, and its drag list has to start
    // from the newly pressed frame.
    pointer.press(event(view(rect(at(8)).center())));
    ASSERT_EQ(drag.preparedSelections.size(), 2u);
    EXPECT_EQ(drag.preparedSelections[0].size(), session->snapshot().collection().size());
    // Both lists are still held by the recorder, so equal addresses mean shared storage and not
    // memory that was freed and used again.
    EXPECT_EQ(drag.preparedSelections[0].constData(), drag.preparedSelections[1].constData());
    EXPECT_EQ(drag.prepared[1].first(), at(8)) << "the pressed frame leads";
    EXPECT_EQ(drag.prepared[1].size(), drag.prepared[0].size());
}

TEST_F(GridPointerInputTest, aRefusedDragShowsTheFileNamesLiterally)
{
    // The names contain %1 and %2 on purpose. Inserting them with chained QString::arg calls would
    // treat those as placeholders and garble the message.
    drag.refusal = grid::GridFileDrag::Refusal{{QStringLiteral("a%1b.png"), QStringLiteral("%2.jpg")}, {}};
    const QPointF p = view(rect(at(0)).center());
    pointer.press(event(p));
    pointer.move(event(p + QPointF(10, 10)));
    EXPECT_EQ(session->notice(),
              QStringLiteral("Could not drag these images because their files are unavailable or unreadable: "
                             "a%1b.png, %2.jpg"));
}

TEST_F(GridPointerInputTest, rightClickMenusFocusTheTileAndSelectItUnlessSelected)
{
    session->setSelected({at(1), at(2)});
    // The right press alone opens the menu; no release is sent here.
    pointer.press(event(view(rect(at(2)).center()), {}, 1, GridButton::right));
    ASSERT_EQ(menu.shown.size(), 1u);
    EXPECT_EQ(menu.shown[0], std::make_pair(at(2), IdSet{at(1), at(2)}));
    EXPECT_EQ(session->focusedID(), at(2));

    pointer.press(event(view(rect(at(7)).center()), {}, 1, GridButton::right));
    ASSERT_EQ(menu.shown.size(), 2u);
    EXPECT_EQ(menu.shown[1], std::make_pair(at(7), IdSet{at(7)}));

    pointer.press(event({5, 5}, {}, 1, GridButton::right));
    EXPECT_EQ(menu.shown.size(), 2u) << "no menu on empty space";
    EXPECT_FALSE(pointer.pressed());

    // Works on at(7) because the right press on empty space left the focus where it was.
    EXPECT_TRUE(pointer.keyPress({GridKey::menu}));
    EXPECT_EQ(menu.shown.back().first, at(7)) << "the menu key opens it for the focused frame";
    menu.open();
    EXPECT_EQ(session->previewID(), at(7)) << "its open item opens the viewer";
}

TEST_F(GridPointerInputTest, aPressOnAHeaderIsLeftToTheView)
{
    // The test point (100, 10) falls inside this header, which spans the width of the layout.
    tiles.headers = {{0, QRectF(0, 0, 800, 20)}};
    EXPECT_EQ(pointer.press(event({100, 10})), Route::inherited);
    EXPECT_FALSE(pointer.marquee());
}

TEST_F(GridPointerInputTest, theViewerThatCannotBeInterruptedGetsTheWholeClick)
{
    session->setPreviewID(at(0));
    actions.canInterruptPreview = [] { return false; };
    // Passes the edited actions to the interaction before the press asks whether the preview can
    // be interrupted.
    setActions();
    pointer.setViewerTakesClicks([] { return true; });
    const QPointF p = view(rect(at(4)).center());
    EXPECT_EQ(pointer.press(event(p)), Route::viewer);
    // Fifty points is well past the drag threshold, yet no drag may begin: the route chosen at the
    // press holds until the release.
    EXPECT_EQ(pointer.move(event(p + QPointF(50, 0))), Route::viewer);
    EXPECT_EQ(pointer.release(event(p)), Route::viewer);
    EXPECT_TRUE(drag.drags.empty());
    EXPECT_EQ(pointer.press(event(p)), Route::viewer) << "the next click goes there too";
    pointer.release(event(p));

    // Without the callback the click has no taker. The preview is still open and still cannot be
    // interrupted, so the grid ignores the press too.
    pointer.setViewerTakesClicks(nullptr);
    EXPECT_EQ(pointer.press(event(p)), Route::ignored);
}

TEST_F(GridPointerInputTest, movingTilesAreSelectedWhereTheyAreDrawn)
{
    const QRectF drawnAway = rect(at(0)).translated(0, 2000);
    grid::GridTileState away;
    away.frameID = at(0);
    away.drawnRect = drawnAway;
    away.moving = true;
    grid::GridTileState arriving;
    arriving.frameID = at(50);
    arriving.drawnRect = rect(at(1));
    arriving.moving = true;
    // at(0) is laid out under the marquee but drawn 2000 points lower, while at(50) is drawn over
    // the place of at(1). at(1) has no tile state here, so its laid-out rectangle decides and it
    // is selected as well.
    tiles.tiles = {away, arriving};

    pointer.press(event({5, 5}));
    pointer.move(event(rect(at(1)).bottomRight()));
    EXPECT_FALSE(session->selected().contains(at(0)));
    EXPECT_TRUE(session->selected().contains(at(50)));
    EXPECT_TRUE(session->selected().contains(at(1)));
}

TEST(GridClickCounter, countsPressesCloseInTimeAndPlace)
{
    struct Step
    {
        double time;
        QPointF point;
        int count;
    };
    grid::GridClickCounter counter(0.4);
    // Time and distance are measured from the previous press, not from the first: 10.6 is 0.6 s
    // after the start but 0.3 s after the second press, so it counts as 3. At 11.1 the gap of 0.5
    // s exceeds 0.4, and at 11.2 the point is 17 away; both start again at 1.
    const Step steps[] = {{10.0, {0, 0}, 1}, {10.3, {3, 0}, 2}, {10.6, {3, 2}, 3},
                          {11.1, {3, 2}, 1}, {11.2, {20, 2}, 1}, {11.3, {20, 2}, 2}};
    for (const Step &step : steps)
        EXPECT_EQ(counter.press(step.time, step.point), step.count) << step.time;
}

} // namespace
