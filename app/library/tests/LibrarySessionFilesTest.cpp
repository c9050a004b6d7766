// Moving, copying and deleting frames through the session, on real folders.
#include "app/library/tests/FolderSessionFixture.h"
#include "app/library/tests/RecordingUsage.h"

#include "app/storage/FileOperations.h"

#include "platform/UndoManager.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDirIterator>
#include <QProcess>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <csignal>

namespace {

using librarytest::FolderSession;

// Hex digest of a file's bytes. The move tests compare files by it, so a file counts as the same
// one only if its content survived, whatever folder it now lies in.
QByteArray sha256(const QString &path)
{
    return QCryptographicHash::hash(foldertest::readAll(path), QCryptographicHash::Sha256).toHex();
}

// A library with two connected folders whose ids are "A" and "B"; a and b hold their paths on
// disk. The paths are empty until start() runs or a test fills them itself, as the killed-move
// test does.
struct TwoFolders : FolderSession
{
    QString a;
    QString b;
    // start() hands the session this recorder's address. The tests read the last entry to see
    // which outcome the session reported.
    librarytest::RecordingUsage usage;

    // Puts the given files into A and leaves B empty. Both connections must be saved before
    // restored(), because the session takes its folders from them when it starts.
    library::LibrarySession &start(const QStringList &files)
    {
        a = folder(QStringLiteral("A"), files);
        b = folder(QStringLiteral("B"));
        saveConnections({{QStringLiteral("A"), a}, {QStringLiteral("B"), b}});
        return restored(&usage);
    }
};

TEST(MovingFrames, movesFilesAndTheUndoBringsThemBack)
{
    TwoFolders fixture;
    const QStringList files{QStringLiteral("1.png"), QStringLiteral("2.png"), QStringLiteral("3.png")};
    library::LibrarySession &session = fixture.start(files);
    // Taken before the move, since the originals are gone from A afterwards. The key is the bare
    // file name, which the move keeps.
    QHash<QString, QByteArray> digests;
    for (const QString &file : files)
        digests.insert(file, sha256(fixture.a + QLatin1Char('/') + file));
    const library::IdSet ids = fixture.idsOf(QStringLiteral("A"), files);
    ASSERT_EQ(ids.size(), 3);
    // Selected first, so that the empty selection checked after the move shows that moving clears
    // it.
    session.setSelected(ids);

    // Refusals: a frame already in the target, an unknown id.
    EXPECT_FALSE(session.canMove(ids, QStringLiteral("A")));
    // One unknown id is enough to refuse the whole set, although the three known frames could go
    // to B.
    EXPECT_FALSE(session.canMove(ids + library::IdSet{QStringLiteral("nothing")}, QStringLiteral("B")));

    platform::UndoManager undo;
    ASSERT_TRUE(session.moveFrames(ids, QStringLiteral("B"), &undo));
    // moveFrames() returns while the work is still running, so nothing on disk may be checked
    // before settle().
    EXPECT_TRUE(session.fileOperationBusy());
    fixture.settle();
    EXPECT_TRUE(session.selected().isEmpty());
    EXPECT_TRUE(fixture.frameNames(QStringLiteral("A")).isEmpty());
    EXPECT_EQ(fixture.frameNames(QStringLiteral("B")), files) << "the re-index finds them in their new folder";
    // Gone from A and byte for byte the same in B: the first check tells a move from a copy, the
    // second finds a damaged file.
    for (const QString &file : files) {
        EXPECT_FALSE(QFileInfo::exists(fixture.a + QLatin1Char('/') + file));
        EXPECT_EQ(sha256(fixture.b + QLatin1Char('/') + file), digests.value(file));
    }
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Move Frames"));
    ASSERT_FALSE(fixture.usage.entries.isEmpty());
    // The numbers are the files moved and the files that failed: 3 and 0 here, 1 and 1 in the
    // partial move of the next test.
    EXPECT_EQ(fixture.usage.entries.last().event, library::UsageEvent::framesMoved(QStringLiteral("succeeded"), 3, 0,
                                                                                  QStringLiteral("none")));

    // An undo while another writer holds the barrier keeps the action.
    ASSERT_TRUE(session.beginFileChanges());
    EXPECT_FALSE(undo.undo());
    EXPECT_EQ(session.notice(), QStringLiteral("Wait for the current file operation before undoing a move."));
    EXPECT_TRUE(undo.canUndo());
    // A refused undo must not pass the action on to the redo side; it stays where it was, and the
    // same action is undone once the barrier is released.
    EXPECT_FALSE(undo.canRedo());
    session.endFileChanges();
    fixture.settle();

    ASSERT_TRUE(undo.undo());
    fixture.settle();
    EXPECT_EQ(fixture.frameNames(QStringLiteral("A")), files);
    EXPECT_TRUE(fixture.frameNames(QStringLiteral("B")).isEmpty());
    for (const QString &file : files)
        EXPECT_EQ(sha256(fixture.a + QLatin1Char('/') + file), digests.value(file));
    EXPECT_FALSE(undo.canRedo()) << "a move cannot be redone";
}

TEST(MovingFrames, aFailedFileIsReportedAndTheRestMove)
{
    TwoFolders fixture;
    const QStringList files{QStringLiteral("1.png"), QStringLiteral("2.png")};
    library::LibrarySession &session = fixture.start(files);
    const library::IdSet ids = fixture.idsOf(QStringLiteral("A"), files);
    // The second file changes after it was indexed: its move must not go on.
    QFile::remove(fixture.a + QStringLiteral("/2.png"));
    platform::UndoManager undo;
    // The call still succeeds although 2.png is gone from disk. The missing file is met only while
    // the operation runs, so the failure arrives through the notice and not through the return
    // value.
    ASSERT_TRUE(session.moveFrames(ids, QStringLiteral("B"), &undo));
    fixture.settle();
    ASSERT_TRUE(session.notice().has_value());
    EXPECT_TRUE(session.notice()->startsWith(QStringLiteral("2.png: "))) << session.notice()->toStdString();
    // One failed file gives one line, with the file's name in front.
    EXPECT_FALSE(session.notice()->contains(QLatin1Char('\n')));
    EXPECT_EQ(fixture.frameNames(QStringLiteral("B")), QStringList{QStringLiteral("1.png")});
    EXPECT_EQ(fixture.usage.entries.last().event, library::UsageEvent::framesMoved(QStringLiteral("partial"), 1, 1,
                                                                                  QStringLiteral("storageError")));
    // The action covers the one file that did move, so a partial move can still be undone.
    EXPECT_TRUE(undo.canUndo());

    // An undo after the destination was disconnected moves nothing back.
    session.removeFolder(QStringLiteral("B"));
    // Unlike an undo refused by the barrier, this one is accepted and returns true; the failure
    // comes later, as a notice for each file. Removing B took away only the connection, so 1.png
    // is still in its folder.
    ASSERT_TRUE(undo.undo());
    fixture.settle();
    EXPECT_EQ(session.notice(), QStringLiteral("1.png: This folder is unavailable. Reconnect it to continue browsing."));
    EXPECT_TRUE(QFileInfo::exists(fixture.b + QStringLiteral("/1.png")));
}

// The digest of every image file under the folders, staging directories
// left out: one entry per file, so a lost or doubled file shows.
QStringList digestsUnder(const QStringList &folders)
{
    QStringList digests;
    for (const QString &folder : folders) {
        // Without the subdirectories flag the iterator stays on the folder's own level, and that
        // is what leaves the staging directories out.
        QDirIterator files(folder, {QStringLiteral("*.png")}, QDir::Files);
        while (files.hasNext())
            digests << QString::fromLatin1(sha256(files.next()));
    }
    // Sorted because directory order is not fixed and files change folders: the lists are equal
    // whenever the same contents exist, wherever each file lies.
    digests.sort();
    return digests;
}

// Counts on disk and not through a session, so it can be polled while another process is moving
// the files.
qsizetype filesIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files).size();
}

// A process moving many frames is killed at different points of the move;
// the next start finishes or rolls back each interrupted file from the
// journal, under the barrier, and says nothing when nothing needs attention.
TEST(MovingFrames, aMoveKilledMidwayIsRecoveredOnTheNextStart)
{
    TwoFolders fixture;
    QStringList files;
    // The number is padded to two digits, frame-00.png to frame-39.png, so the list is already in
    // sorted order. The comparison with the sorted names at the end of each round relies on that.
    for (int i = 0; i < 40; ++i)
        files << QStringLiteral("frame-%1.png").arg(i, 2, 10, QLatin1Char('0'));
    // Set up by hand because start() would also open a session, and the child has to be the first
    // to work on these folders.
    fixture.a = fixture.folder(QStringLiteral("A"), files);
    fixture.b = fixture.folder(QStringLiteral("B"));
    fixture.saveConnections({{QStringLiteral("A"), fixture.a}, {QStringLiteral("B"), fixture.b}});
    const QStringList before = digestsUnder({fixture.a, fixture.b});
    ASSERT_EQ(before.size(), files.size());
    // With two equal files, losing one and doubling the other would leave the digest list
    // unchanged.
    ASSERT_EQ(QSet<QString>(before.cbegin(), before.cend()).size(), files.size()) << "every file differs";

    // Killed once the destination holds this many more files than before.
    qsizetype interrupted = 0;
    // The rounds build on each other. The kills wait for 1, 8 and 15 further files, 24 of the 40
    // together, which leaves room for A to be non-empty each time. The starting count is read anew
    // in every round, because the recovery may have changed it.
    for (const int published : {1, 8, 15}) {
        SCOPED_TRACE(published);
        const qsizetype start = filesIn(fixture.b);
        QProcess child;
        // The two variables are added to a copy of the environment that only the child gets, so
        // this process and its sessions are not slowed.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The child's file calls off its main thread are slowed down, so
        // that the kill lands inside the move.
        environment.insert(QStringLiteral("QUILLMOTE_FS_ROOTS"), fixture.base);
        environment.insert(QStringLiteral("QUILLMOTE_FS_DELAY_US"), QStringLiteral("3000"));
        child.setProcessEnvironment(environment);
        // Only the error channel is passed through; standard output stays readable here for the
        // check on what the child said.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(QUILLMOTE_MOVE_CHILD), {fixture.base});
        ASSERT_TRUE(child.waitForStarted());
        ASSERT_TRUE(FolderSession::eventually([&] { return filesIn(fixture.b) >= start + published; }, 120000));
        const QByteArray said = child.readAllStandardOutput();
        ::kill(pid_t(child.processId()), SIGKILL);
        // SIGKILL cannot be caught, so the child gets no chance to tidy up. Once it has ended,
        // nothing changes the folders and journals any more and they can be inspected.
        ASSERT_TRUE(child.waitForFinished(20000));
        ASSERT_TRUE(said.startsWith("moving")) << said.toStdString();
        ASSERT_GT(filesIn(fixture.a), 0) << "the move was still running";
        // Read before the next session starts, since its recovery works through the journals.
        const QStringList journals = QDir(fixture.path(QStringLiteral("support/FileOperations-v2")))
                                         .entryList({QStringLiteral("*.json")}, QDir::Files);
        EXPECT_LE(journals.size(), 1) << "operations run one at a time";
        // A kill may fall between two files and leave no journal. So a single round may add 0, and
        // only the sum over all rounds has to be positive.
        interrupted += journals.size();

        library::LibrarySession &session = fixture.restored();
        // Compared with the state before the first round, so a loss in any round shows in all
        // later ones too.
        EXPECT_EQ(digestsUnder({fixture.a, fixture.b}), before);
        EXPECT_FALSE(session.notice().has_value()) << session.notice()->toStdString();
        EXPECT_EQ(session.frames().size(), files.size());
        QStringList names = fixture.frameNames(QStringLiteral("A")) + fixture.frameNames(QStringLiteral("B"));
        names.sort();
        EXPECT_EQ(names, files) << "each file once, under its own name";
        for (const QString &folder : {fixture.a, fixture.b}) {
            const QDir staging(folder + QLatin1Char('/') + storage::FileOperations::stagingName);
            // Hidden entries are asked for explicitly, because a listing without that flag would
            // pass over a leftover whose name starts with a dot.
            EXPECT_TRUE(staging.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
                << staging.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(u' ').toStdString();
        }
        // The session has to be gone before the next child starts, so that two processes do not
        // work on the same folders and journals.
        fixture.session.reset();
    }
    EXPECT_GT(interrupted, 0) << "no kill landed inside a file's move";
}

TEST(CopyingFrames, putsTheFileURLsOnTheClipboardInLibraryOrder)
{
    TwoFolders fixture;
    const QStringList files{QStringLiteral("1.png"), QStringLiteral("2.png"), QStringLiteral("3.png")};
    library::LibrarySession &session = fixture.start(files);
    QList<QUrl> written;
    bool accept = true;
    // The writer stands in for the clipboard. It keeps what it was given, and its return value,
    // steered through accept, tells the session whether the clipboard took the files.
    session.setClipboardWriter([&](const QList<QUrl> &urls) {
        written = urls;
        return accept;
    });
    const library::IdSet ids = fixture.idsOf(QStringLiteral("A"), files);
    session.copyFrames(ids);
    QList<QUrl> expected;
    // Built from the session's own frame order and not from the list of names, since library order
    // is what the copy has to follow.
    for (const auto &frame : session.frames())
        expected.append(QUrl::fromLocalFile(frame.url.toLocalFile()));
    EXPECT_EQ(written, expected);
    EXPECT_EQ(fixture.usage.entries.last().event,
              library::UsageEvent::frameReuse(QStringLiteral("copy"), QStringLiteral("handedOff"), 3, QStringLiteral("none")));

    // Cleared first, so that any write would show. An unknown id stops the whole copy, even for
    // the three frames that exist.
    written.clear();
    session.copyFrames(ids + library::IdSet{QStringLiteral("nothing")});
    EXPECT_TRUE(written.isEmpty());
    // The files are still on disk; the folder's status alone is enough to stop the copy.
    session.setFolderStatus(QStringLiteral("A"), model::FolderStatus::unavailable());
    session.copyFrames(ids);
    EXPECT_TRUE(written.isEmpty());
    session.setFolderStatus(QStringLiteral("A"), model::FolderStatus::ready());
    accept = false;
    session.copyFrames(ids);
    EXPECT_EQ(fixture.usage.entries.last().event,
              library::UsageEvent::frameReuse(QStringLiteral("copy"), QStringLiteral("failed"), 3, QStringLiteral("unknown")));
}

TEST(DeletingFrames, trashesTheFilesAndFocusesTheNextFrame)
{
    TwoFolders fixture;
    const QStringList files{QStringLiteral("1.png"), QStringLiteral("2.png"), QStringLiteral("3.png")};
    library::LibrarySession &session = fixture.start(files);
    // The navigation order belongs to the chosen destination and is worked out in the background,
    // so the snapshot must be waited for before its order is read.
    session.setDestination(model::Destination::folder(QStringLiteral("A")));
    testsupport::waitFor(session.waitForSnapshot());
    const auto &navigation = session.snapshot().navigation();
    ASSERT_EQ(navigation.size(), 3);
    // Ids and path are copied out, because navigation refers into the current snapshot and the
    // deletion leads to a new one.
    const QString first = navigation[0].id;
    const QString second = navigation[1].id;
    const QString third = navigation[2].id;
    const QString secondPath = navigation[1].url.toLocalFile();
    // The middle frame has a neighbour on both sides, so the later check can tell a step forward
    // from a step back.
    session.setFocusedID(second);
    session.setSelected({second});

    // Confirmed while another writer started: said, and the request dropped.
    session.requestDelete(library::IdSet{second});
    ASSERT_TRUE(session.showDeleteConfirmation());
    ASSERT_TRUE(session.beginFileChanges());
    // The refused confirmation does not wait for the barrier. It empties the request, so a later
    // deletion has to begin with requestDelete() again.
    session.confirmDelete();
    EXPECT_EQ(session.notice(), QStringLiteral("Wait for the current library operation to finish."));
    EXPECT_TRUE(session.deleteIDs().isEmpty());
    session.endFileChanges();
    fixture.settle();

    // Read after the refused attempt, so the increase by 1 belongs to the completed deletion
    // alone.
    const qint64 revision = session.deletionRevision();
    session.setShowDeleteConfirmation(false);
    session.requestDelete(library::IdSet{second});
    session.confirmDelete();
    EXPECT_TRUE(session.deleteIDs().isEmpty());
    fixture.settle();
    EXPECT_FALSE(QFileInfo::exists(secondPath));
    EXPECT_EQ(session.focusedID(), third);
    EXPECT_EQ(session.selected(), library::IdSet{third});
    EXPECT_EQ(session.deletionRevision(), revision + 1);
    EXPECT_EQ(session.deletedFrameIDs(), library::IdSet{second});
    EXPECT_EQ(session.frames().size(), 2);
    // The freedesktop Trash holds the file and where it came from.
    const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash");
    const QString name = QFileInfo(secondPath).fileName();
    // The Trash keeps the file under files/ and its origin under info/, in a file of the same name
    // with .trashinfo added.
    EXPECT_TRUE(QFileInfo::exists(trash + QStringLiteral("/files/") + name));
    const QByteArray info = foldertest::readAll(trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo"));
    // The path is percent-encoded, but slashes are left as they are: "/a b/2.png" would be written
    // as "/a%20b/2.png".
    EXPECT_TRUE(info.contains("Path=" + QUrl::toPercentEncoding(secondPath, "/"))) << info.toStdString();
    Q_UNUSED(first);
}

} // namespace
