// The first start: the sample library is shown until the user's first own
// change (a connected folder, a capture, a file in Unsorted), which makes the
// session the user's library, saved and restored like any later one.
#include "app/library/tests/FolderSessionFixture.h"

#include "app/model/SampleLibrary.h"

#include <gtest/gtest.h>

#include <QFileInfo>

namespace {

using librarytest::FolderSession;
using model::FolderStatus;

// Two sample entries, sample-06 and sample-13. Their urls lead to files that do not exist, as
// these tests need only the entries; isSample is what sets them apart from the user's frames.
library::FrameList sampleFrames()
{
    library::FrameList samples;
    for (const QString &name : {QStringLiteral("06"), QStringLiteral("13")}) {
        model::FrameItem frame;
        frame.id = QStringLiteral("sample-") + name;
        frame.folderID = QStringLiteral("interior");
        frame.sourceID = QStringLiteral("apartments");
        frame.title = QStringLiteral("Sample ") + name;
        frame.url = model::Url::fromLocalFile(QStringLiteral("/nonexistent/raw-") + name + QStringLiteral(".png"));
        frame.pixelWidth = 16;
        frame.pixelHeight = 9;
        frame.isSample = true;
        samples.append(frame);
    }
    return samples;
}

// Looks at frames and folders alike, because a sample folder left behind without frames would also
// be a remainder of the sample library.
bool anySample(const library::LibrarySession &session)
{
    return std::ranges::any_of(session.frames(), &model::FrameItem::isSample) ||
           std::ranges::any_of(session.folders(), &model::LibraryFolder::isSample);
}

// Keeps the session's order, so comparing the result also checks that Unsorted comes first.
QStringList folderIDs(const library::LibrarySession &session)
{
    QStringList ids;
    for (const model::LibraryFolder &folder : session.folders())
        ids << folder.id;
    return ids;
}

TEST(FirstLibrary, aFolderConnectedOverTheSamplesAndItsFavoritesAreThereAtTheNextStart)
{
    FolderSession fixture;
    const QString root = fixture.folder(QStringLiteral("Stills"), {QStringLiteral("a.png"), QStringLiteral("b.png")});
    library::LibrarySession &first = fixture.firstStart(sampleFrames());
    // The two flags change places with the user's first own change: awaitsUserLibrary() goes from
    // true to false, persistent() from false to true.
    EXPECT_TRUE(first.awaitsUserLibrary());
    EXPECT_FALSE(first.persistent());
    EXPECT_NE(&first.personalState(), fixture.store.get()) << "the samples' state is in memory";
    EXPECT_EQ(&first.userPersonalState(), fixture.store.get()) << "what sync works on is the user's store";
    ASSERT_EQ(first.frames().size(), 2);
    // A sample's favorite stays with the samples.
    first.setFavorite(true, {QStringLiteral("sample-13")}, nullptr);
    // The write must have finished before the library changes over. Otherwise the last check of
    // this test could pass merely because the sample's favorite was still on its way.
    testsupport::waitFor(first.waitForFavoriteWrites());

    // The id is made when the folder is connected, so the checks below go by the returned value;
    // an empty result would mean that the folder was refused.
    const auto id = testsupport::waitFor(first.openFolder(root, true));
    ASSERT_TRUE(id.has_value());
    fixture.settle();
    EXPECT_TRUE(first.persistent());
    EXPECT_FALSE(first.awaitsUserLibrary());
    EXPECT_FALSE(anySample(first)) << "the sample folders and frames are gone";
    EXPECT_EQ(folderIDs(first), (QStringList{QStringLiteral("unsorted"), *id}));
    EXPECT_EQ(fixture.folderOf(QStringLiteral("unsorted"))->status, FolderStatus::ready());
    EXPECT_EQ(first.destination(), model::Destination::folder(*id));
    ASSERT_EQ(fixture.frameNames(*id), (QStringList{QStringLiteral("a.png"), QStringLiteral("b.png")}));
    // Unsorted is in the session's folder list but not among the saved connections, hence one
    // entry and not two.
    const auto saved = storage::FolderConnections::load(*fixture.defaults);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.at(0).id, *id);

    first.setFavorite(true, fixture.idsOf(*id, {QStringLiteral("a.png")}), nullptr);
    testsupport::waitFor(first.waitForFavoriteWrites());
    // Stores the destination, which the next session is expected to open on again.
    first.saveBrowsingState();

    // The next start finds the user's library.
    library::LibrarySession &next = fixture.restored();
    EXPECT_TRUE(next.persistent());
    EXPECT_EQ(folderIDs(next), (QStringList{QStringLiteral("unsorted"), *id}));
    EXPECT_EQ(next.destination(), model::Destination::folder(*id));
    ASSERT_EQ(fixture.frameNames(*id), (QStringList{QStringLiteral("a.png"), QStringLiteral("b.png")}));
    QStringList favorites;
    // Gathered over all frames, so a favorite that landed on the wrong file, or on a second one,
    // fails as well.
    for (const model::FrameItem &frame : next.frames())
        if (frame.isFavorite)
            favorites << QFileInfo(frame.url.toLocalFile()).fileName();
    EXPECT_EQ(favorites, QStringList{QStringLiteral("a.png")});
    const storage::PersonalSnapshot state = testsupport::waitFor(fixture.store->snapshot(std::nullopt));
    EXPECT_FALSE(state.favorites.contains(QStringLiteral("local:sample-13"))) << "samples never reach the user's store";
}

TEST(FirstLibrary, theFirstCaptureMakesUnsortedTheUsersLibraryAtOnce)
{
    FolderSession fixture;
    library::LibrarySession &session = fixture.firstStart(sampleFrames());
    // What the capture coordinator does: write into the inbox under the
    // barrier, merge the saved frame, release the barrier for Unsorted.
    ASSERT_TRUE(session.beginFileChanges());
    // Creates the inbox if it is not there yet; an existing folder is left as it is.
    QDir().mkpath(fixture.unsorted());
    const QString file = fixture.unsorted() + QStringLiteral("/Captured.png");
    foldertest::writePNG(file, 8, 6, 7);
    model::FrameItem captured;
    captured.id = QStringLiteral("captured");
    captured.folderID = model::unsortedFolderID;
    captured.sourceID = QStringLiteral("https://video.example/");
    captured.title = QStringLiteral("Captured");
    captured.url = model::Url::fromLocalFile(file);
    captured.pixelWidth = 8;
    captured.pixelHeight = 6;
    session.mergeIndexedFrames({captured});

    // Checked with the barrier still held: merging one frame of the user's is enough for the
    // change, without waiting for an index run or the release.
    EXPECT_TRUE(session.persistent());
    EXPECT_FALSE(anySample(session));
    EXPECT_EQ(folderIDs(session), QStringList{QStringLiteral("unsorted")});
    EXPECT_EQ(session.destination(), model::Destination::unsorted());
    session.endFileChanges({model::unsortedFolderID});
    fixture.settle();
    // Both conditions are needed. The folder can be ready while the snapshot is still being worked
    // out, and the count checked below is read from the snapshot.
    ASSERT_TRUE(FolderSession::eventually([&] {
        return fixture.folderOf(QStringLiteral("unsorted"))->status == FolderStatus::ready() && !session.snapshotPending();
    }));
    // The file is known twice, from the merged frame and from the scan of the folder, and must
    // still show as a single frame.
    EXPECT_EQ(fixture.frameNames(model::unsortedFolderID), QStringList{QStringLiteral("Captured.png")});
    EXPECT_EQ(session.snapshot().folderCounts().value(model::unsortedFolderID), 1) << "the sidebar's Unsorted count";
    EXPECT_TRUE(session.hasWatcher(model::unsortedFolderID));
}

// Unsorted is watched like every connected folder: a file another program
// puts there shows without a restart, in the user's library and over the
// samples alike.
TEST(FirstLibrary, aFileCopiedIntoUnsortedByAnotherProgramAppears)
{
    for (const bool firstStart : {false, true}) {
        SCOPED_TRACE(firstStart ? "over the samples" : "in the user's library");
        // Made anew in each round, so that the round over the samples does not find the library
        // stored by the round before.
        FolderSession fixture;
        const QString outside = fixture.folder(QStringLiteral("Elsewhere"), {QStringLiteral("dropped.png")});
        library::LibrarySession &session = firstStart ? fixture.firstStart(sampleFrames()) : fixture.restored();
        // The watcher has to be in place before the copy; an earlier file could be found by the
        // start-up scan, and the test would say nothing about watching.
        ASSERT_TRUE(FolderSession::eventually([&] { return session.hasWatcher(model::unsortedFolderID); }));
        // cp runs as a process of its own, and its source folder is never connected, so the
        // session can learn of the file only from the inbox.
        ASSERT_EQ(foldertest::run(QStringLiteral("cp"), {outside + QStringLiteral("/dropped.png"), fixture.unsorted()})
                      .exitCode,
                  0);
        ASSERT_TRUE(FolderSession::eventually([&] {
            return fixture.frameNames(model::unsortedFolderID) == QStringList{QStringLiteral("dropped.png")};
        }));
        fixture.settle();
        // In the first round this was so from the start; in the second the file that appeared has
        // to bring about the change.
        EXPECT_TRUE(session.persistent());
        EXPECT_FALSE(anySample(session));
    }
}

TEST(FirstLibrary, aSessionThatRestoresNothingOtherwiseStaysAsItIs)
{
    FolderSession fixture;
    const QString root = fixture.folder(QStringLiteral("Fixture"), {QStringLiteral("f.png")});
    // This session neither restores a library nor waits for one, so it differs from a first start,
    // where awaitsUserLibrary() is true.
    library::LibrarySession &session = fixture.make(false);
    EXPECT_FALSE(session.awaitsUserLibrary());
    // Asking for the change directly has no effect here, and neither has opening a folder below:
    // the folder is connected and indexed, but the session stays unsaved.
    session.becomeUserLibrary();
    EXPECT_FALSE(session.persistent());
    ASSERT_TRUE(testsupport::waitFor(session.openFolder(root, true)).has_value());
    fixture.settle();
    EXPECT_FALSE(session.persistent());
    // The folder opened above lives only in this session; no connection is written for a later
    // start to find.
    EXPECT_TRUE(storage::FolderConnections::load(*fixture.defaults).isEmpty());
}

} // namespace
