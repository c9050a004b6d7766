// The questions menus and commands ask of many frames at once: whether they
// may move to a folder, whether their originals are readable, whether they
// may become favorites. The answers are kept between calls, so they are
// checked again after each kind of change.
#include "SessionFixture.h"

#include "tests/support/WaitFor.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using namespace librarytest;
using library::IdSet;
using model::FolderStatus;
using model::LibraryFolder;

model::FrameItem frameIn(const QString &id, const QString &folderID, const QString &path, bool sample = false)
{
    model::FrameItem item = frame(id);
    item.folderID = folderID;
    item.url = model::Url::fromLocalFile(path);
    item.isSample = sample;
    return item;
}

library::FolderList libraryFolders()
{
    return {
        {QStringLiteral("A"), QStringLiteral("A"), model::Url::fromLocalFile(QStringLiteral("/lib/A")), false,
         FolderStatus::ready()},
        {QStringLiteral("B"), QStringLiteral("B"), model::Url::fromLocalFile(QStringLiteral("/lib/B")), false,
         FolderStatus::indexing()},
        {QStringLiteral("U"), QStringLiteral("U"), model::Url::fromLocalFile(QStringLiteral("/lib/U")), false,
         FolderStatus::unavailable()},
        {QStringLiteral("N"), QStringLiteral("N"), std::nullopt, false, FolderStatus::ready()},
        {QStringLiteral("S"), QStringLiteral("S"), std::nullopt, true, FolderStatus::ready()},
        {QStringLiteral("T"), QStringLiteral("T"), std::nullopt, true, FolderStatus::ready()},
    };
}

FrameList libraryFrames()
{
    return {
        frameIn(QStringLiteral("a1"), QStringLiteral("A"), QStringLiteral("/lib/A/a1.png")),
        frameIn(QStringLiteral("a2"), QStringLiteral("A"), QStringLiteral("/lib/A/deeper/a2.png")),
        frameIn(QStringLiteral("b1"), QStringLiteral("B"), QStringLiteral("/lib/B/b1.png")),
        // Its file lies outside its folder: the original cannot be read.
        frameIn(QStringLiteral("stray"), QStringLiteral("A"), QStringLiteral("/elsewhere/stray.png")),
        frameIn(QStringLiteral("s1"), QStringLiteral("S"), QStringLiteral("/samples/s1.png"), true),
        frameIn(QStringLiteral("s2"), QStringLiteral("S"), QStringLiteral("/samples/s2.png"), true),
    };
}

struct LibraryFixture
{
    SessionFixture base;
    LibrarySession &session;

    LibraryFixture() : session(base.make(false, libraryFrames()))
    {
        session.setFolders(libraryFolders());
        session.setDestination(model::Destination::allFolders());
    }
};

IdSet ids(std::initializer_list<const char *> list)
{
    IdSet set;
    for (const char *id : list)
        set.insert(QString::fromUtf8(id));
    return set;
}

struct MoveCase
{
    const char *name;
    IdSet ids;
    const char *target;
    bool allowed;
};

void PrintTo(const MoveCase &c, std::ostream *out)
{
    *out << c.name;
}

class MoveRules : public ::testing::TestWithParam<MoveCase> {};

TEST_P(MoveRules, everyFrameHasToQualify)
{
    const MoveCase &c = GetParam();
    LibraryFixture f;
    EXPECT_EQ(f.session.canMove(c.ids, QString::fromUtf8(c.target)), c.allowed);
    // Asked again with the same set, as menus do for each folder.
    EXPECT_EQ(f.session.canMove(c.ids, QString::fromUtf8(c.target)), c.allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Session, MoveRules,
    ::testing::Values(MoveCase{"allFromAnotherFolder", ids({"a1", "a2"}), "B", true},
                      MoveCase{"intoAnIndexingFolder", ids({"a1"}), "B", true},
                      MoveCase{"oneAlreadyInTheTarget", ids({"a1", "b1"}), "A", false},
                      MoveCase{"oneIdNamesNoFrame", ids({"a1", "gone"}), "B", false},
                      MoveCase{"noIds", IdSet{}, "B", false},
                      MoveCase{"oneOriginalUnreadable", ids({"a1", "stray"}), "B", false},
                      MoveCase{"samplesAmongOrdinaryFrames", ids({"a1", "s1"}), "B", false},
                      MoveCase{"samplesIntoASampleFolder", ids({"s1", "s2"}), "T", true},
                      MoveCase{"ordinaryFramesIntoASampleFolder", ids({"a1"}), "T", false},
                      MoveCase{"intoAnUnavailableFolder", ids({"a1"}), "U", false},
                      MoveCase{"intoAFolderWithoutURL", ids({"a1"}), "N", false},
                      MoveCase{"intoAnUnknownFolder", ids({"a1"}), "Z", false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MoveRules, answersFollowEveryChangeToTheSameSet)
{
    LibraryFixture f;
    LibrarySession &session = f.session;
    const IdSet moving = ids({"a1", "a2"});
    const QString target = QStringLiteral("B");
    ASSERT_TRUE(session.canMove(moving, target));

    session.setFolderStatus(target, FolderStatus::unavailable());
    EXPECT_FALSE(session.canMove(moving, target)) << "the target became unavailable";
    session.setFolderStatus(target, FolderStatus::ready());
    EXPECT_TRUE(session.canMove(moving, target));

    session.setFolderStatus(QStringLiteral("A"), FolderStatus::restoring());
    EXPECT_FALSE(session.canMove(moving, target)) << "the frames' own folder is restoring";
    session.setFolderStatus(QStringLiteral("A"), FolderStatus::ready());
    EXPECT_TRUE(session.canMove(moving, target));

    FrameList frames = session.frames();
    frames[1] = frameIn(QStringLiteral("a2"), QStringLiteral("B"), QStringLiteral("/lib/B/a2.png"));
    session.setFrames(frames);
    EXPECT_FALSE(session.canMove(moving, target)) << "one frame now lies in the target";
    EXPECT_TRUE(session.canMove(ids({"a1"}), target)) << "another set is asked afresh";
    EXPECT_FALSE(session.canMove(moving, target)) << "and the first one again";

    library::FolderList folders = session.folders();
    folders[0].url = model::Url::fromLocalFile(QStringLiteral("/lib/Elsewhere"));
    session.setFolders(folders);
    EXPECT_FALSE(session.canMove(moving, QStringLiteral("N"))) << "a1 is no longer below its folder";

    session.setFolders(libraryFolders());
    session.setFrames(libraryFrames());
    EXPECT_TRUE(session.canMove(moving, target));
    session.setFileOperationBusy(true);
    EXPECT_FALSE(session.canMove(moving, target));
    session.setFileOperationBusy(false);
    session.setRestoringConnections(true);
    EXPECT_FALSE(session.canMove(moving, target));
    session.setRestoringConnections(false);
    EXPECT_TRUE(session.canMove(moving, target));
}

// Frame URLs as they may be spelled, against folder A at /lib/A.
struct ReadCase
{
    const char *name;
    const char *url;
    bool readable;
};

void PrintTo(const ReadCase &c, std::ostream *out)
{
    *out << c.name;
}

class ReadableOriginals : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadableOriginals, onlyFilesBelowTheirFolderAreReadable)
{
    const ReadCase &c = GetParam();
    LibraryFixture f;
    model::FrameItem item = frameIn(QStringLiteral("x"), QStringLiteral("A"), QStringLiteral("/unused"));
    const auto url = model::Url::fromString(QString::fromUtf8(c.url));
    ASSERT_TRUE(url) << c.url;
    item.url = *url;
    EXPECT_EQ(f.session.canReadOriginal(item), c.readable) << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Session, ReadableOriginals,
    ::testing::Values(ReadCase{"directlyBelow", "file:///lib/A/x.png", true},
                      ReadCase{"inASubfolder", "file:///lib/A/sub/x.png", true},
                      ReadCase{"escapedName", "file:///lib/A/caf%C3%A9%20%231.png", true},
                      ReadCase{"dotSegmentStaysInside", "file:///lib/A/./sub/../x.png", true},
                      ReadCase{"doubledSlash", "file:///lib/A//x.png", true},
                      ReadCase{"dotDotLeavesTheFolder", "file:///lib/A/../B/x.png", false},
                      ReadCase{"escapedDotsLeaveTheFolder", "file:///lib/A/%2E%2E/B/x.png", false},
                      ReadCase{"escapedSlashThenDots", "file:///lib/A/sub%2F../../B/x.png", false},
                      ReadCase{"siblingWithTheSamePrefix", "file:///lib/AB/x.png", false},
                      ReadCase{"theFolderItself", "file:///lib/A/", false},
                      ReadCase{"theFolderWithoutSlash", "file:///lib/A", false},
                      ReadCase{"anotherFolder", "file:///lib/B/x.png", false},
                      ReadCase{"notAFile", "https://lib.example/lib/A/x.png", false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ReadableOriginals, aFolderURLSpelledWithDotsStillHoldsItsFiles)
{
    LibraryFixture f;
    library::FolderList folders = f.session.folders();
    folders[0].url = model::Url::fromString(QStringLiteral("file:///lib/./x/../A/"));
    f.session.setFolders(folders);
    EXPECT_TRUE(f.session.canReadOriginal(f.session.frames().at(0)));
    folders[0].url = model::Url::fromLocalFile(QStringLiteral("/"));
    f.session.setFolders(folders);
    EXPECT_TRUE(f.session.canReadOriginal(f.session.frames().at(0))) << "below the root folder";
}

TEST(FavoriteSelection, aWarnedActionFrameRefusesAndOthersDoNot)
{
    FrameList frames = libraryFrames();
    frames[2].metadataWarning = QStringLiteral("needs migration");
    LibraryFixture f;
    LibrarySession &session = f.session;
    session.setFrames(frames);

    session.setSelected(ids({"a1", "a2"}));
    EXPECT_TRUE(session.canFavoriteSelection());
    EXPECT_TRUE(session.canFavorite(ids({"a1", "a2"})));
    session.setSelected(ids({"a1", "b1"}));
    EXPECT_FALSE(session.canFavoriteSelection());
    EXPECT_FALSE(session.canFavorite(ids({"a1", "b1"})));
    EXPECT_FALSE(session.canFavorite(ids({"a1", "gone"})));

    // The preview wins over the selection, which wins over focus.
    session.setPreviewID(QStringLiteral("a1"));
    EXPECT_TRUE(session.canFavoriteSelection());
    session.setPreviewID(std::nullopt);
    session.setSelected({});
    session.setFocusedID(QStringLiteral("b1"));
    EXPECT_FALSE(session.canFavoriteSelection());
    session.setFocusedID(QStringLiteral("a2"));
    EXPECT_TRUE(session.canFavoriteSelection());
}

// The favourite rule reads the frames the toggle itself acts on: a selected
// frame that the shown snapshot no longer holds (the selection is kept while
// a folder indexes) still refuses the toggle, as favorite() would.
TEST(FavoriteSelection, aWarnedSelectedFrameOutsideTheShownFramesStillRefuses)
{
    FrameList frames = libraryFrames();
    frames[2].metadataWarning = QStringLiteral("needs migration");
    LibraryFixture f;
    LibrarySession &session = f.session;
    session.setFrames(frames);
    session.setSelected(ids({"a1", "b1"}));
    ASSERT_FALSE(session.canFavoriteSelection());

    session.setIndexingFolders(ids({"B"}));
    session.setDestination(model::Destination::folder(QStringLiteral("A")));
    testsupport::waitFor(session.waitForSnapshot());
    ASSERT_FALSE(session.snapshot().contains(QStringLiteral("b1")));
    ASSERT_TRUE(session.selected().contains(QStringLiteral("b1")));
    EXPECT_FALSE(session.canFavoriteSelection());
    session.favorite(session.actionIDs(), nullptr);
    EXPECT_EQ(session.notice(), QStringLiteral("Migrate these frames before changing their library state."));
}

// The selection's kept summary is counted along with each change of the
// selection, and afresh after a change of the frames or folders; the frame
// action rules and the favourite decision read it.
TEST(SelectionSummary, followsEveryChangeOfTheSelectionItsFramesAndFolders)
{
    LibraryFixture f;
    LibrarySession &session = f.session;
    struct Step
    {
        const char *name;
        std::function<void()> change;
        bool trash;
        bool addFolder;
        qsizetype samples;
        qsizetype unreadable;
        qsizetype warned;
        bool allFavorite;
    };
    const auto select = [&](IdSet set) { return [&session, set] { session.setSelected(set); }; };
    const auto delta = [&](IdSet added, IdSet removed) {
        return [&session, added, removed] { session.applySelectionDelta(added, removed); };
    };
    const auto withFrames = [&](std::function<void(FrameList &)> edit) {
        return [&session, edit] {
            FrameList frames = session.frames();
            edit(frames);
            session.setFrames(frames);
        };
    };
    const Step steps[] = {
        {"two readable frames", select(ids({"a1", "a2"})), true, true, 0, 0, 0, false},
        {"a sample added", delta(ids({"s1"}), {}), true, false, 1, 0, 0, false},
        {"an unreadable frame for a readable one", delta(ids({"stray"}), ids({"a1"})), false, false, 1, 1, 0, false},
        {"adding what is selected changes nothing", delta(ids({"stray", "a2"}), {}), false, false, 1, 1, 0, false},
        {"the unreadable frame removed", delta({}, ids({"stray"})), true, false, 1, 0, 0, false},
        {"the sample removed", delta({}, ids({"s1"})), true, true, 0, 0, 0, false},
        {"removing what is not selected changes nothing", delta({}, ids({"b1", "s2"})), true, true, 0, 0, 0, false},
        {"the frame warned and a favourite", withFrames([](FrameList &frames) {
             frames[1].metadataWarning = QStringLiteral("needs migration");
             frames[1].isFavorite = true;
         }),
         true, true, 0, 0, 1, true},
        {"a frame that is no favourite added", delta(ids({"b1"}), {}), true, true, 0, 0, 1, false},
        {"its folder unavailable", [&session] { session.setFolderStatus(QStringLiteral("A"), FolderStatus::unavailable()); },
         false, false, 0, 1, 1, false},
        {"its folder ready again", [&session] { session.setFolderStatus(QStringLiteral("A"), FolderStatus::ready()); },
         true, true, 0, 0, 1, false},
        {"an id without a frame", delta(ids({"gone"}), {}), false, false, 0, 0, 1, false},
        {"only samples", select(ids({"s1", "s2"})), true, false, 2, 0, 0, false},
        {"nothing", select({}), false, false, 0, 0, 0, false},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        const IdSet &selected = session.selected();
        EXPECT_EQ(session.canTrash(selected), step.trash);
        EXPECT_EQ(session.canAddFolder(selected), step.addFolder);
        const LibrarySession::FrameSetSummary summary = session.actionFramesSummary();
        EXPECT_EQ(summary.ids, selected.size());
        EXPECT_EQ(summary.samples, step.samples);
        EXPECT_EQ(summary.unreadable, step.unreadable);
        EXPECT_EQ(summary.warned, step.warned);
        EXPECT_EQ(summary.allFavorite(), step.allFavorite);
        EXPECT_EQ(session.canFavoriteSelection(), step.warned == 0);
    }
}

TEST(FramesWithIDs, inFramesOrderAndOnlyKnownIDs)
{
    LibraryFixture f;
    QStringList found;
    for (const model::FrameItem &item : f.session.framesWithIDs(ids({"s1", "gone", "b1", "a1"})))
        found << item.id;
    EXPECT_EQ(found, (QStringList{QStringLiteral("a1"), QStringLiteral("b1"), QStringLiteral("s1")}));
    EXPECT_TRUE(f.session.framesWithIDs({}).isEmpty());
    // One frame by its id.
    ASSERT_TRUE(f.session.frameWithID(QStringLiteral("b1")));
    EXPECT_EQ(f.session.frameWithID(QStringLiteral("b1"))->id, QStringLiteral("b1"));
    EXPECT_FALSE(f.session.frameWithID(QStringLiteral("gone")));
}

TEST(ImageZoom, aZoomThatIsNotFiniteIsIgnored)
{
    SessionFixture fixture;
    LibrarySession &session = fixture.make();
    session.setImageZoom(2.5);
    QSignalSpy spy(&session, &LibrarySession::imageZoomChanged);
    for (const double value : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()})
        session.setImageZoom(value);
    EXPECT_EQ(session.imageZoom(), 2.5);
    EXPECT_EQ(spy.count(), 0);
    session.setImageZoom(0);
    EXPECT_EQ(spy.count(), 1);
}

TEST(OpenSource, onlyWebLinksWithAHostAndNoUserReachTheOpener)
{
    struct Case
    {
        const char *sourceURL;
        bool opened;
    };
    const Case cases[] = {
        {"https://video.example/watch?v=1", true},
        {"http://video.example/v/2", true},
        {"https://user:secret@video.example/watch?v=3", false},
        {"https://user@video.example/watch?v=4", false},
        {"http:///watch?v=5", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
    };
    SessionFixture fixture;
    LibrarySession &session = fixture.make();
    QStringList opened;
    session.setUrlOpener([&opened](const QUrl &url) {
        opened << url.toString(QUrl::FullyEncoded);
        return true;
    });
    QStringList expected;
    for (const Case &c : cases) {
        model::FrameItem item = frame(QStringLiteral("src"));
        item.sourceURL = model::Url::fromString(QString::fromUtf8(c.sourceURL));
        if (c.opened)
            expected << QString::fromUtf8(c.sourceURL);
        session.openSource(item);
    }
    EXPECT_EQ(opened, expected);
}

} // namespace
