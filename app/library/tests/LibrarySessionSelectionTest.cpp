/*
 * Checks how a library session answers clicks, select-all, drags, selection deltas, action
 * targets, preview steps, titles and source lookups. Each test builds its session through a
 * fixture, brings it into a starting state with setters, makes one or a few calls and reads the
 * public state back. Clicks and deltas run from tables of named cases; the rest loop over local
 * tables or follow a script. The expectations rely on the fixture numbering its frames so that
 * frames().at(n) has the id that id(n) builds.
 */
#include "SessionFixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace librarytest;
using library::IdSet;
using library::OptionalText;
using Modifier = LibrarySession::Modifier;
using Modifiers = LibrarySession::Modifiers;

// Pads the number to six digits, so id(7) is "f000007". With equal lengths, the text order of the
// ids is also their number order, which the sort in the delta test needs.
QString id(int i)
{
    return QStringLiteral("f") + QString::number(i).rightJustified(6, QLatin1Char('0'));
}

IdSet indexIds(std::initializer_list<int> list)
{
    IdSet set;
    for (int i : list)
        set.insert(id(i));
    return set;
}

struct ClickCase
{
    const char *name;
    // May be empty; the click then meets a freshly made session.
    std::function<void(LibrarySession &)> prepare;
    // Position in frames(), and also the number of the id that must have the focus afterwards.
    int clicked;
    Modifiers modifiers;
    bool open;
    IdSet selected;
    OptionalText anchor;
    OptionalText preview;
};

// Failure reports name the case instead of dumping its bytes.
void PrintTo(const ClickCase &c, std::ostream *out)
{
    *out << c.name;
}

class Clicks : public ::testing::TestWithParam<ClickCase> {};

TEST_P(Clicks, clickChangesSelectionFocusAndAnchor)
{
    const ClickCase &c = GetParam();
    SessionFixture fixture;
    LibrarySession &session = fixture.make();
    if (c.prepare)
        c.prepare(session);
    session.activate(session.frames().at(c.clicked), c.modifiers, c.open);
    // The focus must land on the clicked frame in every case, even when the click deselects it or
    // opens the preview, so the table has no column for it.
    EXPECT_EQ(session.focusedID(), id(c.clicked));
    EXPECT_EQ(session.selected(), c.selected);
    EXPECT_EQ(session.anchorID(), c.anchor);
    EXPECT_EQ(session.previewID(), c.preview);
}

// A command click toggles: with 1 and 2 selected, a click on 2 leaves 1, yet the anchor moves to
// 2. A shift click spans from the anchor, or from the focus if there is none: focus 1 and a click
// on 3 select 1, 2 and 3, and 1 becomes the anchor. An anchor that is not among the frames selects
// just the clicked frame and is itself kept. Command beats both shift and open, and an open click
// leaves selection and anchor as they were.
INSTANTIATE_TEST_SUITE_P(
    Selection, Clicks,
    ::testing::Values(
        ClickCase{"plainClickSelectsOne", [](auto &s) { s.setSelected(indexIds({0, 1})); }, 2, {}, false, indexIds({2}), id(2),
                  {}},
        ClickCase{"commandClickRemovesSelected", [](auto &s) { s.setSelected(indexIds({1, 2})); }, 2, Modifier::command,
                  false, indexIds({1}), id(2), {}},
        ClickCase{"commandClickAdds", [](auto &s) { s.setSelected(indexIds({1})); }, 3, Modifier::command, false,
                  indexIds({1, 3}), id(3), {}},
        ClickCase{"shiftWithoutAnchorOrFocusSelectsOne", {}, 3, Modifier::shift, false, indexIds({3}), id(3), {}},
        ClickCase{"shiftWithoutAnchorUsesFocus", [](auto &s) { s.setFocusedID(id(1)); }, 3, Modifier::shift, false,
                  indexIds({1, 2, 3}), id(1), {}},
        ClickCase{"shiftReplacesSelectionWithRange",
                  [](auto &s) {
                      // The anchor lies after the clicked frame, so the range runs backwards from
                      // 4 to 2. Frame 0 is selected beforehand to show that the range replaces the
                      // selection instead of joining it.
                      s.setAnchorID(id(4));
                      s.setSelected(indexIds({0}));
                  },
                  2, Modifier::shift, false, indexIds({2, 3, 4}), id(4), {}},
        ClickCase{"shiftWithVanishedAnchorSelectsClicked", [](auto &s) { s.setAnchorID(QStringLiteral("gone")); }, 2,
                  Modifier::shift, false, indexIds({2}), QStringLiteral("gone"), {}},
        ClickCase{"commandWinsOverOpen", {}, 1, Modifier::command, true, indexIds({1}), id(1), {}},
        ClickCase{"commandWinsOverShift", [](auto &s) { s.setAnchorID(id(4)); }, 1,
                  Modifiers(Modifier::command) | Modifier::shift, false, indexIds({1}), id(1), {}},
        ClickCase{"openKeepsSelection", [](auto &s) { s.setSelected(indexIds({0})); }, 2, {}, true, indexIds({0}), {}, id(2)}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Selection, selectAllDragAndOrderedSelection)
{
    SessionFixture fixture;
    LibrarySession &session = fixture.make();
    session.selectAllFrames();
    EXPECT_EQ(session.selected().size(), 6);

    session.setSelected(indexIds({4, 1, 3}));
    // The grabbed frame comes first and the rest of the selection follows in navigation order:
    // grabbing 3 out of 4, 1 and 3 gives 3, 1, 4.
    const auto dragged = session.dragFrames(session.frames().at(3));
    ASSERT_EQ(dragged.size(), 3);
    EXPECT_EQ(dragged.at(0).id, id(3));
    EXPECT_EQ(dragged.at(1).id, id(1));
    EXPECT_EQ(dragged.at(2).id, id(4));
    // Frame 0 is not selected, so dragging it carries one frame and leaves the three selected ones
    // out.
    EXPECT_EQ(session.dragFrames(session.frames().at(0)).size(), 1);

    // A state in which selectAllFrames must do nothing.
    struct Blocker
    {
        const char *name;
        std::function<void(LibrarySession &)> apply;
    };
    for (const Blocker &b : {Blocker{"viewer", [](auto &s) { s.openPreview(id(0)); }},
                             Blocker{"deleteConfirmation", [](auto &s) { s.setShowDeleteConfirmation(true); }},
                             Blocker{"folderPicker", [](auto &s) { s.setShowFolderPicker(true); }},
                             Blocker{"copiesSheet", [](auto &s) { s.setComparisonCaptureID(QStringLiteral("c")); }},
                             Blocker{"unavailableFolder", [](auto &s) {
                                         auto folders = s.folders();
                                         folders[0].status = model::FolderStatus::unavailable();
                                         s.setFolders(folders);
                                     }}}) {
        SCOPED_TRACE(b.name);
        // A new session for each blocker, so that one still in force from an earlier round cannot
        // hide a later one that has no effect.
        SessionFixture blocked;
        LibrarySession &other = blocked.make();
        b.apply(other);
        // Clears whatever the blocker left selected, since the check below expects an empty set.
        other.setSelected({});
        other.selectAllFrames();
        EXPECT_TRUE(other.selected().isEmpty());
    }
}

// The expected set is before without removed, joined with added, so added wins for an id in both.
// The notification count is 0 when this gives the same set again and otherwise 1, however many ids
// change.
struct DeltaCase
{
    const char *name;
    IdSet before;
    IdSet added;
    IdSet removed;
    IdSet after;
    int notifications;
};

void PrintTo(const DeltaCase &c, std::ostream *out)
{
    *out << c.name;
}

class SelectionDelta : public ::testing::TestWithParam<DeltaCase> {};

TEST_P(SelectionDelta, changesOnlyTheGivenIdsWithOneNotification)
{
    const DeltaCase &c = GetParam();
    SessionFixture fixture;
    LibrarySession &session = fixture.make();
    session.setSelected(c.before);
    // A copy held by an observer keeps its value.
    const IdSet held = session.selected();
    // Reading the ordered frames before the delta means that an ordering kept from the old
    // selection would show up as a wrong list at the end. The session has no preview or focus
    // here, since either could stand in for the selection.
    ASSERT_EQ(session.actionFrames().size(), c.before.size());
    int notifications = 0;
    // Connected after setSelected, so the change made during setup is not counted.
    QObject::connect(&session, &LibrarySession::selectedChanged, [&] { ++notifications; });

    session.applySelectionDelta(c.added, c.removed);

    EXPECT_EQ(session.selected(), c.after);
    EXPECT_EQ(notifications, c.notifications);
    EXPECT_EQ(held, c.before);
    // The selected frames follow the new set, in navigation order.
    QStringList ordered;
    for (const model::FrameItem &frame : session.actionFrames())
        ordered << frame.id;
    // The ids are sorted as text, which the zero padding makes the same as navigation order.
    QStringList expected(c.after.cbegin(), c.after.cend());
    expected.sort();
    EXPECT_EQ(ordered, expected);
}

// In the case with an id in both sets, 1 is selected, added and removed at once: it stays, 2
// joins, and one signal is sent. Adding 1 to a selection that has it and removing 3 from one that
// lacks it leaves 1 and 2 and sends no signal.
INSTANTIATE_TEST_SUITE_P(
    Selection, SelectionDelta,
    ::testing::Values(DeltaCase{"addsToAnEmptySelection", {}, indexIds({1, 2}), {}, indexIds({1, 2}), 1},
                      DeltaCase{"removesSome", indexIds({0, 1, 2}), {}, indexIds({0, 2}), indexIds({1}), 1},
                      DeltaCase{"addsAndRemovesInOneCall", indexIds({0, 1}), indexIds({3, 4}), indexIds({0}), indexIds({1, 3, 4}), 1},
                      DeltaCase{"anIdInBothEndsSelected", indexIds({1}), indexIds({1, 2}), indexIds({1}), indexIds({1, 2}), 1},
                      DeltaCase{"removesEverything", indexIds({1, 2}), {}, indexIds({1, 2}), {}, 1},
                      DeltaCase{"alreadySelectedAndUnselectedIdsChangeNothing", indexIds({1, 2}), indexIds({1}), indexIds({3}),
                                indexIds({1, 2}), 0},
                      DeltaCase{"emptyDeltaChangesNothing", indexIds({1}), {}, {}, indexIds({1}), 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ActionTargets, previewWinsOverSelectionWhichWinsOverFocus)
{
    struct Case
    {
        const char *name;
        OptionalText preview;
        IdSet selected;
        OptionalText focus;
        std::optional<model::FolderStatus> folderStatus;
        // Ids and frames are checked apart because they can differ: an unknown selected id stays
        // among the ids but has no frame, and a failed folder empties the ids while its two frames
        // are still found.
        IdSet actionIDs;
        int actionFrames;
    };
    // A preview id that is not among the frames gives no targets at all; there is no fallback to
    // the selected frame 0.
    const std::vector<Case> cases{
        {"nothing", {}, {}, {}, {}, {}, 0},
        {"focusOnly", {}, {}, id(2), {}, indexIds({2}), 1},
        {"selectionOverFocus", {}, indexIds({0, 1}), id(2), {}, indexIds({0, 1}), 2},
        {"previewOverSelection", id(3), indexIds({0, 1}), id(3), {}, indexIds({3}), 1},
        {"unknownPreview", QStringLiteral("gone"), indexIds({0}), {}, {}, {}, 0},
        {"unknownSelectedLeftOut", {}, indexIds({0}) + IdSet{QStringLiteral("gone")}, {}, {},
         indexIds({0}) + IdSet{QStringLiteral("gone")}, 1},
        // Actions wait for the folder; its frames are still known.
        {"failedFolder", {}, indexIds({0, 1}), {}, model::FolderStatus::failed(QStringLiteral("x")), {}, 2},
        // An unavailable folder's frames are not in the snapshot at all.
        {"unavailableFolder", {}, indexIds({0, 1}), {}, model::FolderStatus::unavailable(), {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SessionFixture fixture;
        LibrarySession &session = fixture.make();
        if (c.folderStatus) {
            auto folders = session.folders();
            folders[0].status = *c.folderStatus;
            session.setFolders(folders);
        }
        session.setSelected(c.selected);
        session.setFocusedID(c.focus);
        session.setPreviewID(c.preview);
        EXPECT_EQ(session.actionIDs(), c.actionIDs);
        EXPECT_EQ(session.actionFrames().size(), c.actionFrames);
    }
}

TEST(Preview, openStepAndFinish)
{
    SessionFixture fixture;
    LibrarySession &session = fixture.make();
    // The card rectangle has to be known before openPreview, which takes it over as the origin
    // rectangle. Zoom and handoff id get values that opening must reset.
    session.setCardRects({{id(1), QRectF(10, 20, 30, 40)}});
    session.setImageZoom(2);
    session.setPreviewHandoffID(id(0));
    session.openPreview(id(1));
    EXPECT_EQ(session.previewID(), id(1));
    EXPECT_EQ(session.originID(), id(1));
    EXPECT_EQ(session.originRect(), QRectF(10, 20, 30, 40));
    EXPECT_FALSE(session.previewHandoffID());
    EXPECT_EQ(session.imageZoom(), 0);

    // Three steps from frame 1 reach 4; the next one reaches 5, the last of the six frames.
    for (int i = 0; i < 3; ++i)
        session.navigate(1);
    EXPECT_EQ(session.previewID(), id(4));
    session.navigate(1);
    EXPECT_FALSE(session.neighbor(1)) << "no wrap-around at the end";
    session.navigate(1);
    EXPECT_EQ(session.previewID(), id(5));

    session.setPreviewReturnRequested(true);
    session.navigate(-1);
    EXPECT_EQ(session.previewID(), id(5)) << "no stepping while returning";

    // Closing puts the focus on the frame shown last, 5, and not on 1 where the preview began. It
    // also takes back the return request.
    session.finishPreview();
    EXPECT_FALSE(session.previewID());
    EXPECT_EQ(session.focusedID(), id(5));
    EXPECT_FALSE(session.previewReturnRequested());

    // With the preview closed, the other end is tried from the focus: frame 0 has no neighbor
    // before it, so the focus stays.
    session.setFocusedID(id(0));
    EXPECT_FALSE(session.neighbor(-1));
    session.navigate(-1);
    EXPECT_EQ(session.focusedID(), id(0));
}

TEST(Preview, reconcileAfterFramesVanish)
{
    struct Case
    {
        const char *name;
        QString query;
        OptionalText preview;
        OptionalText focus;
    };
    for (const Case &c : {Case{"previewMovesToFirst", QStringLiteral("f000003"), id(3), id(3)},
                          Case{"noResultsCloses", QStringLiteral("nothing matches"), {}, {}}}) {
        SCOPED_TRACE(c.name);
        SessionFixture fixture;
        LibrarySession &session = fixture.make();
        session.setSelected(indexIds({1, 3}));
        session.setAnchorID(id(1));
        session.openPreview(id(1));
        session.setImageZoom(3);
        // A library this small rebuilds its snapshot within setQuery, so reconcileFocus already
        // sees the filtered frames.
        session.setQuery(c.query);
        session.reconcileFocus();
        EXPECT_EQ(session.previewID(), c.preview);
        EXPECT_EQ(session.focusedID(), c.focus);
        // The selection shrinks to what is still shown: 1 and 3 become 3 alone when that frame
        // matches, and an empty set when nothing does.
        EXPECT_EQ(session.selected(), c.preview ? indexIds({3}) : IdSet{});
        EXPECT_EQ(session.anchorID(), id(1)) << "the anchor is left alone";
        EXPECT_EQ(session.imageZoom(), 0);
    }
}

TEST(Titles, titleAndCurrentFolderPerDestination)
{
    SessionFixture fixture;
    LibrarySession &session = fixture.make();
    struct Case
    {
        library::OptionalDestination destination;
        QString title;
        bool hasFolder;
    };
    // No destination reads the same as all folders. A folder id that is not in the library still
    // gets a title, the general "Folder", but has no current folder.
    const std::vector<Case> cases{
        {model::Destination::recents(), QStringLiteral("Recents"), false},
        {model::Destination::favorite(), QStringLiteral("Favorite"), false},
        {model::Destination::unsorted(), QStringLiteral("Unsorted"), false},
        {model::Destination::allFolders(), QStringLiteral("All folders"), false},
        {std::nullopt, QStringLiteral("All folders"), false},
        {model::Destination::folder(QStringLiteral("interior")), QStringLiteral("Interior"), true},
        {model::Destination::folder(QStringLiteral("removed")), QStringLiteral("Folder"), false},
    };
    for (const Case &c : cases) {
        session.setDestination(c.destination);
        EXPECT_EQ(session.title(), c.title);
        EXPECT_EQ(session.currentFolder().has_value(), c.hasFolder) << c.title.toStdString();
    }
}

TEST(SourceFrames, oneFramePerSourceVideoWithAPlaybackURL)
{
    SessionFixture fixture;
    FrameList sample = frames(4);
    // Frames 0 and 1 share one video address, frame 2 has its own, and frame 3 has a source but no
    // address. Four frames therefore give two results.
    sample[0].sourceURL = model::Url::fromString(QStringLiteral("https://video.example/a"));
    sample[1].sourceURL = sample[0].sourceURL;
    sample[2].sourceID = QStringLiteral("other");
    sample[2].sourceURL = model::Url::fromString(QStringLiteral("https://video.example/b"));
    sample[3].sourceID = QStringLiteral("third");
    LibrarySession &session = fixture.make(false, sample);
    const FrameList found = session.sourceFrames(indexIds({0, 1, 2, 3}));
    ASSERT_EQ(found.size(), 2);
    // Each video at its first frame in navigation order, in that order.
    const auto place = [&](const model::FrameItem &item) { return *session.snapshot().navigationPosition(item.id); };
    const model::FrameItem &firstOfA = place(sample[0]) < place(sample[1]) ? sample[0] : sample[1];
    const bool aFirst = place(firstOfA) < place(sample[2]);
    EXPECT_EQ(found.at(aFirst ? 0 : 1).id, firstOfA.id);
    EXPECT_EQ(found.at(aFirst ? 1 : 0).id, sample[2].id);
    // Without a playback address the third source yields nothing, even when asked for alone.
    EXPECT_TRUE(session.sourceFrames(indexIds({3})).isEmpty());
}

} // namespace
