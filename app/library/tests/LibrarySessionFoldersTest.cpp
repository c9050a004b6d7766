// Folder connections, the start-up restore, indexing, the file-change barrier
// and renaming and removing folders, over real folders and real inotify.
#include "app/library/tests/FolderSessionFixture.h"

#include "app/storage/LocalCacheUsage.h"
#include "app/storage/StartupFolderSnapshot.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <array>
#include <cstdint>

namespace {

using librarytest::FolderSession;
using model::FolderStatus;

// inotifywait's own view of the events under a folder, beside the session's.
class InotifyView
{
public:
    // Starts inotifywait and returns once it reports its watches, or when it fails to start or
    // stays silent for 30 seconds. Callers must check established before they touch any file,
    // since events from before the watches are lost.
    explicit InotifyView(const QStringList &arguments)
    {
        // inotifywait writes its set-up messages to standard error and the events to standard
        // output. waitForReadyRead() answers only for the current read channel, so the channel is
        // set here and switched over once the watches stand.
        m_process.setReadChannel(QProcess::StandardError);
        // With -m the program keeps running after the first event. The format puts the event list,
        // a space and the full path on each line, as in "CREATE,ISDIR /base/sub", and saw() relies
        // on that shape.
        m_process.start(QStringLiteral("inotifywait"),
                        QStringList{QStringLiteral("-m"), QStringLiteral("--format"), QStringLiteral("%e %w%f")} +
                            arguments);
        QByteArray setup;
        // The message may arrive in pieces, so the text is collected until it is complete.
        // waitForStarted() returns at once for a running process and false for one that could not
        // start, which ends the loop.
        while (m_process.waitForStarted() && !setup.contains("Watches established") &&
               m_process.waitForReadyRead(30'000))
            setup += m_process.readAllStandardError();
        established = setup.contains("Watches established");
        m_process.setReadChannel(QProcess::StandardOutput);
    }
    // In monitor mode the program does not end by itself. It is told to stop and waited for, so
    // that the QProcess is not destroyed while its process still runs.
    ~InotifyView()
    {
        m_process.terminate();
        m_process.waitForFinished();
    }

    // Whether an event line with this event list names a path ending so;
    // lines still on their way are waited for a while.
    bool saw(const QString &events, const QString &pathEnd)
    {
        // Adds the new output to everything read so far and searches all of it. Events can
        // therefore be asked for in any order, and a line cut in two by one read is whole again
        // after the next.
        const auto found = [&] {
            m_seen += QString::fromUtf8(m_process.readAllStandardOutput());
            const QStringList lines = m_seen.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            return std::ranges::any_of(lines, [&](const QString &line) {
                // The space after the event list makes the match exact: asking for "CREATE" does
                // not accept a line that starts with "CREATE,ISDIR".
                return line.startsWith(events + QLatin1Char(' ')) && line.endsWith(pathEnd);
            });
        };
        // One limit of 10 seconds for the whole call. Each wait gets only what remains of it, so
        // unrelated events cannot stretch the search.
        QDeadlineTimer deadline(10'000);
        // When a wait ends without new output, through the time limit or because the process
        // ended, the text is searched one last time before the answer is given.
        while (!found())
            if (!m_process.waitForReadyRead(int(deadline.remainingTime())))
                return found();
        return true;
    }

    bool established = false;

private:
    QProcess m_process;
    QString m_seen;
};

TEST(FolderRestore, cachedFramesFirstThenEveryFolderConnectedIndexedAndSaved)
{
    FolderSession fixture;
    const QString alpha = fixture.folder(QStringLiteral("Alpha"), {QStringLiteral("a1.png"), QStringLiteral("a2.png")});
    const QString gone = fixture.folder(QStringLiteral("Gone"));
    // A is listed twice, the second time with the path of G. If the later entry won, A would end
    // up unavailable, because that folder is deleted before the session starts.
    fixture.saveConnections({{QStringLiteral("A"), alpha}, {QStringLiteral("G"), gone}, {QStringLiteral("A"), gone}});
    QDir(gone).removeRecursively();
    // A start-up snapshot of A that names a file no longer there.
    model::FrameItem cached;
    cached.id = QStringLiteral("cached");
    cached.folderID = QStringLiteral("A");
    cached.url = model::Url::fromLocalFile(alpha + QStringLiteral("/old.png"));
    cached.pixelWidth = 4;
    cached.pixelHeight = 3;
    storage::StartupFolderSnapshot::save({cached}, QStringLiteral("A"), fixture.cacheRoot());

    library::LibrarySession &session = fixture.make(true);
    // make(true) returns while the restore is still running, so there is time to look at this
    // state and to connect to the signal below.
    EXPECT_TRUE(session.restoringConnections());
    EXPECT_FALSE(session.beginFileChanges()) << "the restore holds off every writer";
    // The repeated id keeps only its first entry.
    ASSERT_EQ(session.folders().size(), 3);
    // The cached frame is there only for a while. It is looked for at each change during the
    // restore, because afterwards the scan has already dropped it.
    bool sawCached = false;
    QObject::connect(&session, &library::LibrarySession::framesChanged, [&] {
        if (session.restoringConnections())
            sawCached = sawCached || std::ranges::any_of(session.frames(), [](const auto &f) { return f.id == QStringLiteral("cached"); });
    });
    testsupport::waitFor(session.waitForRestore());
    fixture.settle();

    EXPECT_TRUE(sawCached) << "cached frames show while folders restore";
    EXPECT_FALSE(session.restoringConnections());
    EXPECT_EQ(fixture.frameNames(QStringLiteral("A")), (QStringList{QStringLiteral("a1.png"), QStringLiteral("a2.png")}))
        << "the complete scan drops the cached frame whose file is gone";
    EXPECT_EQ(fixture.folderOf(QStringLiteral("A"))->status, FolderStatus::ready());
    // A missing folder is an ordinary result of the restore: it shows as the folder's status, and
    // the session raises no notice for it.
    EXPECT_EQ(fixture.folderOf(QStringLiteral("G"))->status, FolderStatus::unavailable());
    EXPECT_EQ(fixture.folderOf(QStringLiteral("unsorted"))->status, FolderStatus::ready());
    EXPECT_TRUE(QFileInfo(fixture.unsorted()).isDir());
    EXPECT_TRUE(session.hasWatcher(QStringLiteral("A")));
    EXPECT_FALSE(session.hasWatcher(QStringLiteral("G")));
    const auto saved = storage::FolderConnections::load(*fixture.defaults);
    ASSERT_EQ(saved.size(), 2) << "the unavailable folder stays saved, the repeated id does not";
    // The order is kept as well: A first, then G.
    EXPECT_EQ(saved.at(1).id, QStringLiteral("G"));
    EXPECT_FALSE(session.notice().has_value());
    EXPECT_TRUE(QFileInfo::exists(storage::StartupFolderSnapshot::fileURL(QStringLiteral("A"), fixture.cacheRoot())));
}

TEST(FolderRestore, savedConnectionsAreTheStoragesOwnFormat)
{
    FolderSession fixture;
    EXPECT_FALSE(library::LibrarySession::hasSavedConnections(*fixture.defaults));
    fixture.saveConnections({{QStringLiteral("A"), fixture.folder(QStringLiteral("Alpha"))}});
    EXPECT_TRUE(library::LibrarySession::hasSavedConnections(*fixture.defaults));
    // A value is present but its entry has only an id. It does not count as a saved connection, so
    // the answer depends on readable entries and not on the key being there.
    fixture.defaults->setValue(QStringLiteral("connectedFolders"), QByteArray("[{\"id\":\"A\"}]"));
    EXPECT_FALSE(library::LibrarySession::hasSavedConnections(*fixture.defaults));
}

// A start restores the user's library as soon as anything of it is stored:
// frames captured into Unsorted with nothing connected, or a journal that a
// killed capture left, must not be hidden behind the sample library.
TEST(FolderRestore, aStoredInboxOrJournalIsALibraryToRestore)
{
    FolderSession fixture;
    testsupport::TemporaryDirectory root;
    const QString inbox = root.filePath(QStringLiteral("Unsorted"));
    const QString journals = root.filePath(QStringLiteral("FileOperations-v2"));
    // Asks afresh at each call. The steps below put one thing in place and take it away again
    // before the next, so each true answer has a single cause.
    const auto stored = [&] { return library::LibrarySession::hasStoredLibrary(*fixture.defaults, inbox, journals); };

    EXPECT_FALSE(stored()) << "neither folder exists";
    QDir().mkpath(inbox);
    QDir().mkpath(journals);
    EXPECT_FALSE(stored()) << "both folders empty";

    foldertest::writeFile(journals + QStringLiteral("/notes.txt"), QByteArray("x"));
    EXPECT_FALSE(stored()) << "only journals count";
    foldertest::writeFile(journals + QStringLiteral("/5f0c6a4e-9a1b-4c2d-8e3f-000000000001.json"), QByteArray("{}"));
    EXPECT_TRUE(stored());
    // Removed so that the answers that follow depend on the inbox alone.
    QFile::remove(journals + QStringLiteral("/5f0c6a4e-9a1b-4c2d-8e3f-000000000001.json"));

    // The name starts with a dot, so a plain listing of the inbox would not show it; the check has
    // to look at hidden entries too.
    QDir().mkpath(inbox + QStringLiteral("/.quillmote-staging"));
    EXPECT_TRUE(stored()) << "a staging folder in the inbox";
    QDir(inbox + QStringLiteral("/.quillmote-staging")).removeRecursively();
    foldertest::writeFile(inbox + QStringLiteral("/frame.png"), QByteArray("x"));
    EXPECT_TRUE(stored());
    QFile::remove(inbox + QStringLiteral("/frame.png"));

    // Inbox and journal folder hold nothing that counts at this point, so the saved connection
    // alone makes the answer true.
    fixture.saveConnections({{QStringLiteral("A"), fixture.folder(QStringLiteral("Alpha"))}});
    EXPECT_TRUE(stored());
}

TEST(FolderConnections, theVerificationFolderReplacesOnlyAFixtureLibrary)
{
    FolderSession fixture;
    const QString root = fixture.folder(QStringLiteral("Portable"), {QStringLiteral("p.png")});
    library::LibrarySession &fixtureSession = fixture.make(false);
    testsupport::waitFor(fixtureSession.openVerificationFolder(root));
    fixture.settle();
    // The verification folder takes the place of the whole folder list, Unsorted included, and has
    // a fixed id of its own.
    ASSERT_EQ(fixtureSession.folders().size(), 1);
    EXPECT_EQ(fixtureSession.folders().at(0).name, QStringLiteral("Portable")) << "connecting names it after the folder";
    EXPECT_EQ(fixtureSession.destination(), model::Destination::folder(QStringLiteral("portable-fixture")));
    EXPECT_EQ(fixture.frameNames(QStringLiteral("portable-fixture")), QStringList{QStringLiteral("p.png")});
    EXPECT_TRUE(storage::FolderConnections::load(*fixture.defaults).isEmpty());

    // In a restored library the same call completes without adding the folder, so the user's own
    // folders cannot be replaced this way.
    library::LibrarySession &user = fixture.restored();
    testsupport::waitFor(user.openVerificationFolder(root));
    EXPECT_FALSE(fixture.folderOf(QStringLiteral("portable-fixture")).has_value());
}

TEST(FileBarrier, captureCandidatesAndReadableOriginals)
{
    FolderSession fixture;
    // Frames and Frames2 lie side by side, and the first path is the beginning of the second as
    // plain text. A comparison that ignores the separator would take Frames2 for a part of Frames.
    const QString alpha = fixture.folder(QStringLiteral("A/Frames"), {QStringLiteral("x.png")});
    fixture.folder(QStringLiteral("A/Frames2"), {QStringLiteral("x.png")});
    fixture.saveConnections({{QStringLiteral("F"), alpha}});
    library::LibrarySession &session = fixture.restored();

    // Recents is not a folder, so it offers no candidate itself and only the folder asked for by
    // id remains.
    session.setDestination(model::Destination::recents());
    auto candidates = session.captureDestinationCandidates(true, QStringLiteral("F"));
    ASSERT_EQ(candidates.size(), 1);
    EXPECT_EQ(candidates.at(0).id, QStringLiteral("F"));
    // Now F is both the current destination and the folder asked for. The list is not freed of
    // repeats, so its callers must cope with the same folder twice.
    session.setDestination(model::Destination::folder(QStringLiteral("F")));
    EXPECT_EQ(session.captureDestinationCandidates(true, QStringLiteral("F")).size(), 2) << "listed twice";
    // F is still the destination, yet nothing is returned: with false the current destination is
    // left out, and an unknown id adds no candidate.
    EXPECT_EQ(session.captureDestinationCandidates(false, QStringLiteral("gone")).size(), 0);

    ASSERT_EQ(session.frames().size(), 1);
    model::FrameItem frame = session.frames().at(0);
    EXPECT_TRUE(session.canReadOriginal(frame));
    struct Case
    {
        const char *name;
        QString path;
    };
    // The last path starts with the folder's own path and a slash but leads to Frames2 once the
    // dot segments are resolved. The comparison has to be made on the resolved path.
    for (const Case &c : {Case{"the folder itself", alpha},
                          Case{"a sibling with the same prefix", fixture.path(QStringLiteral("A/Frames2/x.png"))},
                          Case{"dot segments out of the folder", alpha + QStringLiteral("/../Frames2/x.png")}}) {
        SCOPED_TRACE(c.name);
        model::FrameItem outside = frame;
        outside.url = model::Url::fromLocalFile(c.path);
        EXPECT_FALSE(session.canReadOriginal(outside));
    }
    // A warning leaves the folder readable; only the unavailable status closes it, although the
    // file itself has not changed.
    session.setFolderStatus(QStringLiteral("F"), FolderStatus::warning(QStringLiteral("w")));
    EXPECT_TRUE(session.canReadOriginal(frame));
    session.setFolderStatus(QStringLiteral("F"), FolderStatus::unavailable());
    EXPECT_FALSE(session.canReadOriginal(frame));
}

TEST(FolderConnections, overlapsAreComparedInCanonicalForm)
{
    FolderSession fixture;
    const QString photos = fixture.folder(QStringLiteral("a/Photos"));
    fixture.folder(QStringLiteral("a/Photos 2"));
    fixture.folder(QStringLiteral("a/Photos/Trips"));
    fixture.folder(QStringLiteral("a/b"));
    // One link leads to the connected folder itself, the other, placed elsewhere, to a folder
    // inside it. Neither path shows this as text; it appears only when the links are resolved.
    QFile::link(photos, fixture.path(QStringLiteral("a/link")));
    QFile::link(fixture.path(QStringLiteral("a/Photos/Trips")), fixture.path(QStringLiteral("trips-link")));
    fixture.saveConnections({{QStringLiteral("P"), photos}});
    library::LibrarySession &session = fixture.restored();
    const QString overlap = QStringLiteral(
        "This folder overlaps an existing connection. Choose a separate folder, or remove the existing connection first.");

    struct Case
    {
        const char *name;
        QString chosen;
        std::optional<QString> expectedID; // nothing: refused as an overlap; empty: a new folder
    };
    // The sibling comes last because it is the one case that adds a folder; the checks after the
    // loop expect it to be the last folder and the destination.
    const QList<Case> cases{
        {"inside", fixture.path(QStringLiteral("a/Photos/Trips")), std::nullopt},
        {"parent", fixture.path(QStringLiteral("a")), std::nullopt},
        {"contains Unsorted", fixture.path(QStringLiteral("support")), std::nullopt},
        {"link into the folder", fixture.path(QStringLiteral("trips-link")), std::nullopt},
        {"dot segments", fixture.path(QStringLiteral("a/b/../Photos/./Trips")), std::nullopt},
        {"the same folder through a link", fixture.path(QStringLiteral("a/link")), QStringLiteral("P")},
        {"the same folder with dot segments", fixture.path(QStringLiteral("a/b/../Photos")), QStringLiteral("P")},
        {"the Unsorted folder", fixture.unsorted(), QStringLiteral("unsorted")},
        {"a sibling sharing the prefix", fixture.path(QStringLiteral("a/Photos 2")), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared before each case, so that the message of an earlier refusal is not taken for
        // this one's.
        session.setNotice(std::nullopt);
        const qsizetype before = session.folders().size();
        const auto id = testsupport::waitFor(session.openFolder(c.chosen, true));
        if (!c.expectedID) {
            EXPECT_FALSE(id.has_value());
            EXPECT_EQ(session.notice(), overlap);
            EXPECT_EQ(session.folders().size(), before);
        } else if (c.expectedID->isEmpty()) {
            ASSERT_TRUE(id.has_value());
            EXPECT_EQ(session.folders().size(), before + 1);
            EXPECT_EQ(session.destination(), model::Destination::folder(*id));
        } else {
            // Choosing a folder that is already connected is no error: its existing id comes back,
            // nothing is added and no notice appears.
            EXPECT_EQ(id, c.expectedID);
            EXPECT_EQ(session.folders().size(), before);
            EXPECT_FALSE(session.notice().has_value());
        }
    }
    EXPECT_EQ(session.destination(), model::Destination::folder(session.folders().last().id));
    // The two are P and the sibling. Unsorted, although it was chosen too, is not written as a
    // connection.
    EXPECT_EQ(storage::FolderConnections::load(*fixture.defaults).size(), 2);
    fixture.settle();
}

TEST(FolderConnections, reconnectKeepsTheIdAndReorderKeepsUnsortedInPlace)
{
    FolderSession fixture;
    const QString a = fixture.folder(QStringLiteral("A"), {QStringLiteral("1.png")});
    const QString b = fixture.folder(QStringLiteral("B"));
    const QString c = fixture.folder(QStringLiteral("C"));
    fixture.saveConnections({{QStringLiteral("A"), a}, {QStringLiteral("B"), b}, {QStringLiteral("C"), c}});
    library::LibrarySession &session = fixture.restored();

    // Moving A to the end; an offset equal to the count is only a destination.
    session.moveFolders({3}, 0);
    // Positions count the connected folders without Unsorted, so A, B and C are 0 to 2. The call
    // before this one names 3 as its source and changes nothing; this one puts the first behind
    // the last, giving B, C, A.
    session.moveFolders({0}, 3);
    QStringList order;
    for (const auto &folder : session.folders())
        order << folder.id;
    EXPECT_EQ(order, (QStringList{QStringLiteral("unsorted"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("A")}));
    QStringList saved;
    for (const auto &connection : storage::FolderConnections::load(*fixture.defaults))
        saved << connection.id;
    // The saved list follows the new order; mid(1) leaves out Unsorted, which is not saved.
    EXPECT_EQ(saved, order.mid(1));

    // Reconnecting A to a new place keeps its id and position.
    const QString moved = fixture.folder(QStringLiteral("A-new"), {QStringLiteral("2.png")});
    // Opens the picker and remembers which folder is being reconnected. The next openFolder() then
    // gives the chosen place to that id and does not add a new folder.
    session.reconnectFolder(QStringLiteral("A"));
    EXPECT_TRUE(session.showFolderPicker());
    EXPECT_EQ(testsupport::waitFor(session.openFolder(moved, true)), QStringLiteral("A"));
    // Forgotten after one use; otherwise the next folder opened would replace A again.
    EXPECT_FALSE(session.reconnectingFolderID().has_value());
    fixture.settle();
    EXPECT_EQ(session.folders().last().id, QStringLiteral("A"));
    // The folder takes its name from the new place, while its id and its position at the end of
    // the list stay.
    EXPECT_EQ(session.folders().last().name, QStringLiteral("A-new"));
    EXPECT_EQ(fixture.frameNames(QStringLiteral("A")), QStringList{QStringLiteral("2.png")});
}

TEST(FolderIndexing, changesOnDiskAreIndexedOnceAfterTheyPause)
{
    FolderSession fixture;
    const QString root = fixture.folder(QStringLiteral("Watched"), {QStringLiteral("keep.png"), QStringLiteral("drop.png")});
    fixture.saveConnections({{QStringLiteral("W"), root}});
    library::LibrarySession &session = fixture.restored();
    ASSERT_EQ(fixture.frameNames(QStringLiteral("W")).size(), 2);

    // Counts the index runs of W by its appearance among the indexing folders. Connected only
    // after restored(), so the start-up indexing is not included.
    int runs = 0;
    QObject::connect(&session, &library::LibrarySession::indexingFoldersChanged, [&] {
        if (session.indexingFolders().contains(QStringLiteral("W")))
            ++runs;
    });
    // A second, independent view of the same folder. It watches the top level only, so the file
    // moved into the subfolder below shows as leaving and not as arriving.
    InotifyView inotify({QStringLiteral("-e"), QStringLiteral("create,delete,moved_from"), root});
    ASSERT_TRUE(inotify.established);
    // A burst of changes from outside programs.
    ASSERT_EQ(foldertest::run(QStringLiteral("rm"), {root + QStringLiteral("/drop.png")}).exitCode, 0);
    ASSERT_EQ(foldertest::run(QStringLiteral("cp"), {root + QStringLiteral("/keep.png"), root + QStringLiteral("/copy.png")}).exitCode, 0);
    // The subfolder is new, and the file goes into it straight away. The session has to find
    // moved.png although the folder did not exist when watching began.
    QDir().mkpath(root + QStringLiteral("/sub"));
    ASSERT_EQ(foldertest::run(QStringLiteral("mv"), {root + QStringLiteral("/copy.png"), root + QStringLiteral("/sub/moved.png")}).exitCode, 0);
    // Waits for the final state: copy.png existed for a moment only and must not remain as a
    // frame.
    ASSERT_TRUE(FolderSession::eventually([&] {
        return fixture.frameNames(QStringLiteral("W")) == QStringList{QStringLiteral("keep.png"), QStringLiteral("moved.png")};
    }));
    fixture.settle();
    EXPECT_EQ(runs, 1) << "one re-index for the whole burst";
    // Shows that the burst really caused several events on disk, so that the single index run
    // counted above comes from joining them and not from a lack of events.
    for (const auto &[events, path] : {std::pair{QStringLiteral("DELETE"), QStringLiteral("/drop.png")},
                                       std::pair{QStringLiteral("CREATE"), QStringLiteral("/copy.png")},
                                       std::pair{QStringLiteral("CREATE,ISDIR"), QStringLiteral("/sub")},
                                       std::pair{QStringLiteral("MOVED_FROM"), QStringLiteral("/copy.png")}})
        EXPECT_TRUE(inotify.saw(events, path)) << "inotifywait saw no " << events.toStdString() << " of " << path.toStdString();
    EXPECT_EQ(fixture.folderOf(QStringLiteral("W"))->status, FolderStatus::ready());

    // Removed from disk: unavailable, and its frames stay.
    QDir(root).removeRecursively();
    // The session has to notice the loss through its watcher; nothing here asks it to look.
    ASSERT_TRUE(FolderSession::eventually([&] {
        return fixture.folderOf(QStringLiteral("W"))->status == FolderStatus::unavailable();
    }));
    // An unavailable folder keeps its frames in the list, so they are there again if the folder
    // returns.
    EXPECT_EQ(fixture.frameNames(QStringLiteral("W")).size(), 2);
    fixture.settle();
}

TEST(FolderIndexing, aFolderMovedWhileConnectedIsReconnectedWhereItWent)
{
    FolderSession fixture;
    const QString root = fixture.folder(QStringLiteral("Before"), {QStringLiteral("x.png")});
    fixture.saveConnections({{QStringLiteral("M"), root}});
    library::LibrarySession &session = fixture.restored();
    // The base folder is watched and not the folder itself, because a rename is reported by the
    // directory that holds the name.
    InotifyView inotify({QStringLiteral("-e"), QStringLiteral("move"), fixture.base});
    ASSERT_TRUE(inotify.established);
    ASSERT_EQ(foldertest::run(QStringLiteral("mv"), {root, fixture.path(QStringLiteral("After"))}).exitCode, 0);
    // Waits for the new name and the ready status together, as the folder counts as reconnected
    // only when both hold.
    ASSERT_TRUE(FolderSession::eventually([&] {
        const auto folder = fixture.folderOf(QStringLiteral("M"));
        return folder->name == QStringLiteral("After") && folder->status == FolderStatus::ready();
    }));
    fixture.settle();
    EXPECT_EQ(fixture.frameNames(QStringLiteral("M")), QStringList{QStringLiteral("x.png")});
    // The frame's url has to follow the folder; the name alone would not show whether it still
    // leads to the old place.
    EXPECT_TRUE(session.frames().at(0).url.toLocalFile().startsWith(fixture.path(QStringLiteral("After/"))));
    const auto saved = storage::FolderConnections::load(*fixture.defaults);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.at(0).name, QStringLiteral("After"));
    EXPECT_TRUE(inotify.saw(QStringLiteral("MOVED_FROM,ISDIR"), QStringLiteral("/Before")));
    EXPECT_TRUE(inotify.saw(QStringLiteral("MOVED_TO,ISDIR"), QStringLiteral("/After")));
}

// A folder deleted from outside turns unavailable: its frames are neither
// shown nor counted (the window's header and "All folders" go by the
// snapshot, the Storage page's "Indexed frames" by the cached indexes of the
// session's indexed folders), and a rebuild forgets them with the folder's
// cached index.
TEST(FolderIndexing, aFolderDeletedFromOutsideIsNotCountedAndARebuildForgetsItsFrames)
{
    FolderSession fixture;
    const QString kept = fixture.folder(QStringLiteral("Kept"), {QStringLiteral("a.png"), QStringLiteral("b.png")});
    const QString gone = fixture.folder(QStringLiteral("Gone"),
                                        {QStringLiteral("c.png"), QStringLiteral("d.png"), QStringLiteral("e.png")});
    fixture.saveConnections({{QStringLiteral("K"), kept}, {QStringLiteral("G"), gone}});
    library::LibrarySession &session = fixture.restored();
    // All folders, the folder Gone, the destination's frames, "Indexed frames".
    using Counts = std::array<std::int64_t, 4>;
    // Waits for the snapshot before reading, since three of the four numbers come from it. The
    // fourth is read from the cached indexes on disk, so the two sources are checked against each
    // other.
    const auto counts = [&] {
        testsupport::waitFor(session.waitForSnapshot());
        const model::LibrarySnapshot &snapshot = session.snapshot();
        return Counts{snapshot.totalCount(), snapshot.folderCounts().value(QStringLiteral("G"), 0),
                      snapshot.collection().size(),
                      storage::LocalCache::usage(fixture.cacheRoot(), session.indexedFolderIDs()).frameCount};
    };
    session.setDestination(model::Destination::allFolders());
    // Kept has 2 files and Gone 3, which makes 5 in all places that count the whole library.
    ASSERT_EQ(counts(), (Counts{5, 3, 5, 5}));

    ASSERT_TRUE(QDir(gone).removeRecursively());
    ASSERT_TRUE(FolderSession::eventually([&] {
        return fixture.folderOf(QStringLiteral("G"))->status == FolderStatus::unavailable();
    }));
    fixture.settle();
    // Only the 2 frames of Kept remain in each total, and Gone counts 0 although no rebuild has
    // run yet.
    EXPECT_EQ(counts(), (Counts{2, 0, 2, 2}));
    session.setDestination(model::Destination::folder(QStringLiteral("G")));
    // Index 2 is the size of the destination's collection, read here with the unavailable folder
    // itself as the destination.
    EXPECT_EQ(counts()[2], 0) << "the unavailable folder's own header";
    session.setDestination(model::Destination::allFolders());

    try {
        // The rebuild reports the unavailable folder by throwing, but it does its work first: the
        // checks after the catch find Gone forgotten and Kept complete.
        testsupport::waitFor(session.rebuildIndexesWithFeedback());
        ADD_FAILURE() << "an unavailable folder is reported";
    } catch (const library::MaintenanceError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Gone is unavailable. Reconnect it and try again."));
    }
    // This looks at the session's frame list and not at the counts. An unavailable folder's frames
    // stay in that list until a rebuild, so only this check tells forgotten frames from hidden
    // ones.
    EXPECT_TRUE(fixture.frameNames(QStringLiteral("G")).isEmpty()) << "forgotten by the rebuild";
    EXPECT_EQ(fixture.frameNames(QStringLiteral("K")), (QStringList{QStringLiteral("a.png"), QStringLiteral("b.png")}));
    EXPECT_EQ(counts(), (Counts{2, 0, 2, 2}));

    // Back where it was: indexed and counted again.
    fixture.folder(QStringLiteral("Gone"), {QStringLiteral("c.png")});
    // The rebuild picks the folder up again by itself once it is back at its old path, without a
    // reconnect, and therefore returns the plain message.
    EXPECT_EQ(testsupport::waitFor(session.rebuildIndexesWithFeedback()),
              QStringLiteral("Library index rebuilt. Originals and metadata are unchanged."));
    // Two frames from Kept and the one file now in Gone: 3 in all, 1 for the folder.
    EXPECT_EQ(counts(), (Counts{3, 1, 3, 3}));
}

TEST(FolderIndexing, rebuildWithFeedbackReportsEveryFolder)
{
    FolderSession fixture;
    const QString root = fixture.folder(QStringLiteral("Fine"), {QStringLiteral("a.png")});
    const QString broken = fixture.folder(QStringLiteral("Broken"), {QStringLiteral("b.png")});
    // It has the name of an image but not the content, so it passes a check by file name and fails
    // only when it is read.
    foldertest::writeFile(broken + QStringLiteral("/damaged.png"), QByteArray("not a png"));
    const QString vanishing = fixture.folder(QStringLiteral("Vanishing"), {QStringLiteral("v.png")});
    fixture.saveConnections({{QStringLiteral("F"), root}, {QStringLiteral("B"), broken}, {QStringLiteral("V"), vanishing}});
    library::LibrarySession &session = fixture.restored();
    const QString rebuilt = QStringLiteral("Library index rebuilt. Originals and metadata are unchanged.");
    // A file that is not an image is a note on the finished rebuild.
    const QString note =
        QStringLiteral("Broken: 1 file could not be read as an image (damaged, empty or not an image):\ndamaged.png");
    // The result is the usual message, then a line naming the folder and the number of files, then
    // the file's name. The good file beside the damaged one is indexed all the same.
    EXPECT_EQ(testsupport::waitFor(session.rebuildIndexesWithFeedback()), rebuilt + QLatin1Char('\n') + note);
    EXPECT_EQ(fixture.frameNames(QStringLiteral("B")), QStringList{QStringLiteral("b.png")});

    // A folder that cannot be indexed fails the rebuild; the notes come with it.
    ASSERT_TRUE(QDir(vanishing).removeRecursively());
    // The session must have noticed the loss before the rebuild starts, so that the folder is
    // unavailable from the beginning.
    ASSERT_TRUE(FolderSession::eventually([&] {
        return fixture.folderOf(QStringLiteral("V"))->status == FolderStatus::unavailable();
    }));
    fixture.settle();
    try {
        testsupport::waitFor(session.rebuildIndexesWithFeedback());
        ADD_FAILURE() << "a folder that was not indexed fails the rebuild";
    } catch (const library::MaintenanceError &error) {
        EXPECT_EQ(error.code(), 2);
        // The message is taken apart so that the unavailable folder is found as a line of its own,
        // whatever its place among the others.
        const QStringList lines = error.message().split(QLatin1Char('\n'));
        EXPECT_TRUE(lines.contains(QStringLiteral("Vanishing is unavailable. Reconnect it and try again.")))
            << error.message().toStdString();
        // The note contains a line break itself, so it cannot be found among the single lines and
        // is looked for in the whole message.
        EXPECT_TRUE(error.message().contains(note)) << error.message().toStdString();
    }
    // With the lost folder removed here and the damaged file deleted below, nothing is left to
    // report, and the last rebuild returns the bare message.
    session.removeFolder(QStringLiteral("V"));

    QFile::remove(broken + QStringLiteral("/damaged.png"));
    EXPECT_EQ(testsupport::waitFor(session.rebuildIndexesWithFeedback()), rebuilt);
}

TEST(FolderRenaming, renamesOnDiskAndRepointsEveryFrame)
{
    FolderSession fixture;
    const QString root = fixture.folder(QStringLiteral("Old"), {QStringLiteral("a.png"), QStringLiteral("sub/b.png")});
    fixture.folder(QStringLiteral("Taken"));
    fixture.saveConnections({{QStringLiteral("R"), root}});
    library::LibrarySession &session = fixture.restored();

    struct Refusal
    {
        const char *name;
        QString id;
        QString newName;
        bool captureBusy;
        QString message;
    };
    // Shared by two refusals: a running capture and the Unsorted folder get the same answer.
    const QString wait = QStringLiteral(
        "Wait for the current operation to finish and make sure the folder is available, then try again.");
    // Taken is empty on purpose. The system's rename can put a folder in the place of an empty one
    // without an error, so the session has to refuse an existing target itself. Its case has an
    // empty message, which means that any error text is accepted.
    for (const Refusal &r :
         {Refusal{"bad name", QStringLiteral("R"), QStringLiteral("a/b"), false,
                  QStringLiteral("Enter a folder name without slashes, colons, or control characters.")},
          Refusal{"capture running", QStringLiteral("R"), QStringLiteral("New"), true, wait},
          Refusal{"Unsorted", QStringLiteral("unsorted"), QStringLiteral("New"), false, wait},
          Refusal{"an existing empty folder", QStringLiteral("R"), QStringLiteral("Taken"), false, QString()}}) {
        SCOPED_TRACE(r.name);
        try {
            testsupport::waitFor(session.renameFolder(r.id, r.newName, r.captureBusy));
            ADD_FAILURE() << "renamed";
        } catch (const std::exception &error) {
            if (!r.message.isEmpty()) {
                EXPECT_EQ(QString::fromUtf8(error.what()), r.message);
            }
        }
        // A refusal must leave nothing behind: the barrier is free, the files are in their place
        // and the folder is still watched.
        EXPECT_FALSE(session.fileOperationBusy());
        EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/a.png")));
        EXPECT_TRUE(session.hasWatcher(QStringLiteral("R")));
        fixture.settle();
    }

    // A frame of the folder whose file lies in a sibling that only shares
    // the root's leading text: the rename leaves it to the re-index.
    model::FrameItem stray = session.frames().at(0);
    stray.id = QStringLiteral("stray");
    stray.folderID = QStringLiteral("R");
    // The root ends in "Old", so the text of this path starts with the whole root. Exchanging that
    // text alone would turn "Older/c.png" into "Newer/c.png", a path that was never there.
    stray.url = model::Url::fromLocalFile(fixture.path(QStringLiteral("Older/c.png")));
    session.mergeIndexedFrames({stray});
    QHash<QString, QString> before;
    // Paths by frame id from before the rename, with the stray frame included; each frame is
    // compared with its own old path below.
    for (const auto &frame : session.frames())
        before.insert(frame.id, frame.url.toLocalFile());
    // The spaces around the name are removed, so the folder on disk is called "New".
    testsupport::waitFor(session.renameFolder(QStringLiteral("R"), QStringLiteral(" New "), false));
    const QString renamed = fixture.path(QStringLiteral("New"));
    EXPECT_TRUE(QFileInfo::exists(renamed + QStringLiteral("/sub/b.png")));
    EXPECT_EQ(fixture.folderOf(QStringLiteral("R"))->name, QStringLiteral("New"));
    bool sawStray = false;
    // Looked at before settle(), while the frames are still the ones that the rename changed; the
    // later re-index builds the list from the disk again.
    for (const auto &frame : session.frames()) {
        if (frame.folderID != QStringLiteral("R"))
            continue;
        ASSERT_TRUE(before.contains(frame.id)) << "frames keep their ids";
        if (frame.id == stray.id) {
            sawStray = true;
            EXPECT_EQ(frame.url.toLocalFile().toStdString(), before.value(frame.id).toStdString())
                << "not below the old root";
        } else {
            // Only the root is exchanged and the rest of the path stays: for the file in the
            // subfolder, mid() keeps "/sub/b.png".
            EXPECT_EQ(frame.url.toLocalFile(), renamed + before.value(frame.id).mid(root.size()));
        }
    }
    EXPECT_TRUE(sawStray);
    fixture.settle();
    // The re-index finds no file for the stray frame, so only the two real ones are left.
    EXPECT_EQ(fixture.frameNames(QStringLiteral("R")), (QStringList{QStringLiteral("a.png"), QStringLiteral("b.png")}));
    EXPECT_EQ(storage::FolderConnections::load(*fixture.defaults).at(0).name, QStringLiteral("New"));
}

TEST(FolderRemoving, dropsFramesCachesAndTheDefaultCaptureFolder)
{
    FolderSession fixture;
    const QString root = fixture.folder(QStringLiteral("Gone"), {QStringLiteral("a.png")});
    fixture.saveConnections({{QStringLiteral("G"), root}});
    // Set before the session starts, so that it begins with G as the default capture folder and
    // the removal has something to put back.
    fixture.defaults->setValue(QStringLiteral("defaultCaptureFolderID"), QStringLiteral("G"));
    library::LibrarySession &session = fixture.restored();
    session.setDestination(model::Destination::folder(QStringLiteral("G")));
    const QString snapshot = storage::StartupFolderSnapshot::fileURL(QStringLiteral("G"), fixture.cacheRoot());
    // The snapshot must exist at this point; otherwise its absence at the end would prove nothing.
    ASSERT_TRUE(QFileInfo::exists(snapshot));

    // Unsorted cannot be removed: the call has no effect, and the folder is still there to take
    // over as the capture folder below.
    session.removeFolder(QStringLiteral("unsorted"));
    EXPECT_TRUE(fixture.folderOf(QStringLiteral("unsorted")).has_value());
    session.removeFolder(QStringLiteral("G"));
    EXPECT_FALSE(fixture.folderOf(QStringLiteral("G")).has_value());
    EXPECT_TRUE(fixture.frameNames(QStringLiteral("G")).isEmpty());
    // Both the session's value and the stored one fall back to Unsorted, so a later start does not
    // meet the id of a folder that is gone.
    EXPECT_EQ(session.defaultCaptureFolderID(), QStringLiteral("unsorted"));
    EXPECT_EQ(fixture.defaults->stringValue(QStringLiteral("defaultCaptureFolderID")), QStringLiteral("unsorted"));
    // The destination pointed at the removed folder and moves to all folders, so the session is
    // not left on a folder it no longer has.
    EXPECT_EQ(session.destination(), model::Destination::allFolders());
    EXPECT_TRUE(storage::FolderConnections::load(*fixture.defaults).isEmpty());
    // The file may still be there when removeFolder() returns, so its disappearance is polled for
    // and not checked once.
    EXPECT_TRUE(FolderSession::eventually([&] { return !QFileInfo::exists(snapshot); })) << "its start-up snapshot is deleted";
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/a.png"))) << "the files stay";
}

} // namespace
