// Moving, copying and deleting frames through the session, on real folders.
#include "app/library/tests/FolderSessionFixture.h"
#include "app/library/tests/RecordingUsage.h"

#include "app/storage/FileOperations.h"

#include "platform/UndoManager.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace {

using librarytest::FolderSession;

QByteArray sha256(const QString &path)
{
    return QCryptographicHash::hash(foldertest::readAll(path), QCryptographicHash::Sha256).toHex();
}

struct TwoFolders : FolderSession
{
    QString a;
    QString b;
    librarytest::RecordingUsage usage;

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
    QHash<QString, QByteArray> digests;
    for (const QString &file : files)
        digests.insert(file, sha256(fixture.a + QLatin1Char('/') + file));
    const library::IdSet ids = fixture.idsOf(QStringLiteral("A"), files);
    ASSERT_EQ(ids.size(), 3);
    session.setSelected(ids);

    // Refusals: a frame already in the target, an unknown id.
    EXPECT_FALSE(session.canMove(ids, QStringLiteral("A")));
    EXPECT_FALSE(session.canMove(ids + library::IdSet{QStringLiteral("nothing")}, QStringLiteral("B")));

    platform::UndoManager undo;
    ASSERT_TRUE(session.moveFrames(ids, QStringLiteral("B"), &undo));
    EXPECT_TRUE(session.fileOperationBusy());
    fixture.settle();
    EXPECT_TRUE(session.selected().isEmpty());
    EXPECT_TRUE(fixture.frameNames(QStringLiteral("A")).isEmpty());
    EXPECT_EQ(fixture.frameNames(QStringLiteral("B")), files) << "the re-index finds them in their new folder";
    for (const QString &file : files) {
        EXPECT_FALSE(QFileInfo::exists(fixture.a + QLatin1Char('/') + file));
        EXPECT_EQ(sha256(fixture.b + QLatin1Char('/') + file), digests.value(file));
    }
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Move Frames"));
    ASSERT_FALSE(fixture.usage.entries.isEmpty());
    EXPECT_EQ(fixture.usage.entries.last().event, library::UsageEvent::framesMoved(QStringLiteral("succeeded"), 3, 0,
                                                                                  QStringLiteral("none")));

    // An undo while another writer holds the barrier keeps the action.
    ASSERT_TRUE(session.beginFileChanges());
    EXPECT_FALSE(undo.undo());
    EXPECT_EQ(session.notice(), QStringLiteral("Wait for the current file operation before undoing a move."));
    EXPECT_TRUE(undo.canUndo());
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
    ASSERT_TRUE(session.moveFrames(ids, QStringLiteral("B"), &undo));
    fixture.settle();
    ASSERT_TRUE(session.notice().has_value());
    EXPECT_TRUE(session.notice()->startsWith(QStringLiteral("2.png: "))) << session.notice()->toStdString();
    EXPECT_FALSE(session.notice()->contains(QLatin1Char('\n')));
    EXPECT_EQ(fixture.frameNames(QStringLiteral("B")), QStringList{QStringLiteral("1.png")});
    EXPECT_EQ(fixture.usage.entries.last().event, library::UsageEvent::framesMoved(QStringLiteral("partial"), 1, 1,
                                                                                  QStringLiteral("storageError")));
    EXPECT_TRUE(undo.canUndo());

    // An undo after the destination was disconnected moves nothing back.
    session.removeFolder(QStringLiteral("B"));
    ASSERT_TRUE(undo.undo());
    fixture.settle();
    EXPECT_EQ(session.notice(), QStringLiteral("1.png: This folder is unavailable. Reconnect it to continue browsing."));
    EXPECT_TRUE(QFileInfo::exists(fixture.b + QStringLiteral("/1.png")));
}

TEST(CopyingFrames, putsTheFileURLsOnTheClipboardInLibraryOrder)
{
    TwoFolders fixture;
    const QStringList files{QStringLiteral("1.png"), QStringLiteral("2.png"), QStringLiteral("3.png")};
    library::LibrarySession &session = fixture.start(files);
    QList<QUrl> written;
    bool accept = true;
    session.setClipboardWriter([&](const QList<QUrl> &urls) {
        written = urls;
        return accept;
    });
    const library::IdSet ids = fixture.idsOf(QStringLiteral("A"), files);
    session.copyFrames(ids);
    QList<QUrl> expected;
    for (const auto &frame : session.frames())
        expected.append(QUrl::fromLocalFile(frame.url.toLocalFile()));
    EXPECT_EQ(written, expected);
    EXPECT_EQ(fixture.usage.entries.last().event,
              library::UsageEvent::frameReuse(QStringLiteral("copy"), QStringLiteral("handedOff"), 3, QStringLiteral("none")));

    written.clear();
    session.copyFrames(ids + library::IdSet{QStringLiteral("nothing")});
    EXPECT_TRUE(written.isEmpty());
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
    session.setDestination(model::Destination::folder(QStringLiteral("A")));
    testsupport::waitFor(session.waitForSnapshot());
    const auto &navigation = session.snapshot().navigation();
    ASSERT_EQ(navigation.size(), 3);
    const QString first = navigation[0].id;
    const QString second = navigation[1].id;
    const QString third = navigation[2].id;
    const QString secondPath = navigation[1].url.toLocalFile();
    session.setFocusedID(second);
    session.setSelected({second});

    // Confirmed while another writer started: said, and the request dropped.
    session.requestDelete(library::IdSet{second});
    ASSERT_TRUE(session.showDeleteConfirmation());
    ASSERT_TRUE(session.beginFileChanges());
    session.confirmDelete();
    EXPECT_EQ(session.notice(), QStringLiteral("Wait for the current library operation to finish."));
    EXPECT_TRUE(session.deleteIDs().isEmpty());
    session.endFileChanges();
    fixture.settle();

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
    EXPECT_TRUE(QFileInfo::exists(trash + QStringLiteral("/files/") + name));
    const QByteArray info = foldertest::readAll(trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo"));
    EXPECT_TRUE(info.contains("Path=" + QUrl::toPercentEncoding(secondPath, "/"))) << info.toStdString();
    Q_UNUSED(first);
}

} // namespace
