// The session's main thread never touches the disk: every file-system call of
// its main paths runs on the store's, the defaults' or a rebuild's thread.
#include "SessionFixture.h"
#include "app/library/tests/FolderSessionFixture.h"

#include "app/storage/FolderCatalog.h"
#include "app/storage/PersonalStateStore.h"

#include "platform/Log.h"
#include "platform/UndoManager.h"

#include "tests/support/MainThreadFileCalls.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QThread>
#include <QTimer>

#include <chrono>

namespace {

using namespace librarytest;
using namespace std::chrono_literals;

std::string watchedRoot()
{
    return QFile::encodeName(testsupport::testRoot()).toStdString();
}

// The counter itself: it must see what the main thread does, tell other
// threads apart and slow them down on request.
TEST(MainThreadFileCalls, countsTheMainThreadsCallsUnderWatchedFoldersOnly)
{
    testsupport::TemporaryDirectory directory;
    const QString path = directory.filePath(QStringLiteral("probe.txt"));
    testsupport::MainThreadFileCalls calls(watchedRoot());

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("probe");
    file.close();
    ASSERT_TRUE(QFile::exists(path));
    EXPECT_GE(calls.mainThread(), 3) << "open, write and a status read";
    EXPECT_NE(calls.report().find("open " + QFile::encodeName(path).toStdString()), std::string::npos)
        << calls.report();

    calls.reset();
    QFile outside(QStringLiteral("/proc/self/status"));
    ASSERT_TRUE(outside.open(QIODevice::ReadOnly));
    outside.readAll();
    EXPECT_EQ(calls.mainThread(), 0) << calls.report();

    // Another thread's calls count apart and wait the delay (a lower bound only).
    calls.delayOtherThreads(20000);
    std::chrono::steady_clock::duration took{};
    QThread *worker = QThread::create([&] {
        const auto start = std::chrono::steady_clock::now();
        QFile::exists(path);
        took = std::chrono::steady_clock::now() - start;
    });
    worker->start();
    worker->wait();
    delete worker;
    EXPECT_EQ(calls.mainThread(), 0) << calls.report();
    EXPECT_GE(calls.otherThreads(), 1);
    EXPECT_GE(took, 20ms);
}

struct Counted : SessionFixture
{
    QString database = directory.path() + QStringLiteral("/library.sqlite");
    storage::PersonalStateStore store{database, false, false};
    platform::UndoManager undo;
    std::unique_ptr<testsupport::MainThreadFileCalls> calls;

    // Constructs a session that restores the user's library, counting from
    // before the constructor; the defaults file was read when it was opened.
    LibrarySession &start()
    {
        // Qt reads its logging configuration once per process, when the
        // first category is used; the application did so long before.
        qCDebug(platform::log::category("Startup")) << "counting main-thread file calls";
        calls = std::make_unique<testsupport::MainThreadFileCalls>(watchedRoot());
        LibrarySession::Options options;
        options.restoreSession = true;
        options.clock = &clock;
        options.defaults = defaults.get();
        options.personalState = &store;
        session = std::make_unique<LibrarySession>(std::move(options));
        return *session;
    }

    // The end of the connection restore.
    void restored()
    {
        testsupport::waitFor(session->waitForRestore());
        testsupport::waitFor(session->waitForIndexing());
    }

    ~Counted() { session.reset(); }
};

TEST(MainThreadFileCalls, noneAcrossTheSessionsMainPaths)
{
    Counted f;
    LibrarySession &session = f.start();
    EXPECT_EQ(f.calls->mainThread(), 0) << "construction\n" << f.calls->report();

    // Frames to favorite, and a 10,000-frame rebuild on a worker thread.
    session.setFrames(frames(10000));
    ASSERT_TRUE(session.snapshotPending());
    testsupport::waitFor(session.waitForSnapshot());
    EXPECT_EQ(session.snapshot().collection().size(), 0) << "the Unsorted destination holds none of them";
    EXPECT_EQ(f.calls->mainThread(), 0) << "rebuild\n" << f.calls->report();

    // A browsing-state save, written by the defaults' own thread.
    session.setScrollOffset(120);
    session.scheduleSave();
    f.clock.advance(300ms);
    EXPECT_TRUE(f.defaults->hasStoredValue(QStringLiteral("browsingSession")));
    f.defaults->flush();
    EXPECT_EQ(f.calls->mainThread(), 0) << "browsing-state save\n" << f.calls->report();

    // Favorite toggle, undo and redo against library.sqlite.
    f.restored();
    session.favorite({QStringLiteral("f000007")}, &f.undo);
    testsupport::waitFor(session.waitForFavoriteWrites());
    ASSERT_TRUE(f.undo.undo());
    testsupport::waitFor(session.waitForFavoriteWrites());
    ASSERT_TRUE(f.undo.redo());
    testsupport::waitFor(session.waitForFavoriteWrites());
    EXPECT_EQ(f.calls->mainThread(), 0) << "favorites\n" << f.calls->report();
    EXPECT_GT(f.calls->otherThreads(), 0) << "the database and the defaults file were written";
    EXPECT_TRUE(session.frames().at(7).isFavorite);
    EXPECT_FALSE(session.personalStateError());
}

// On a slow file system the main thread does not wait: the flag shows at once
// while the store is still opening the database.
TEST(MainThreadFileCalls, aSlowFileSystemDoesNotHoldTheMainThread)
{
    Counted f;
    LibrarySession &session = f.start();
    f.calls->delayOtherThreads(2000);
    f.restored();
    session.setFrames(frames(3));
    session.favorite({QStringLiteral("f000001")}, &f.undo);
    EXPECT_TRUE(session.frames().at(1).isFavorite);
    EXPECT_TRUE(session.hasActiveWrites());
    testsupport::waitFor(session.waitForFavoriteWrites());
    EXPECT_FALSE(session.hasActiveWrites());
    EXPECT_TRUE(session.frames().at(1).isFavorite);
    EXPECT_EQ(f.calls->mainThread(), 0) << f.calls->report();
}

// The folder operations over real folders, each counted on its own.
struct CountedFolders : librarytest::FolderSession
{
    QString a = folder(QStringLiteral("A"), {QStringLiteral("1.png"), QStringLiteral("2.png"), QStringLiteral("3.png")});
    QString b = folder(QStringLiteral("B"));
    platform::UndoManager undo;
    std::unique_ptr<testsupport::MainThreadFileCalls> calls;

    CountedFolders() { saveConnections({{QStringLiteral("A"), a}, {QStringLiteral("B"), b}}); }
    ~CountedFolders()
    {
        calls.reset();
        session.reset();
    }

    void count()
    {
        qCDebug(platform::log::category("Startup")) << "counting main-thread file calls";
        calls = std::make_unique<testsupport::MainThreadFileCalls>(watchedRoot());
    }
};

TEST(MainThreadFileCalls, noneAcrossTheFolderAndFileOperations)
{
    CountedFolders f;
    f.count();
    library::LibrarySession &session = f.restored();
    ASSERT_EQ(f.frameNames(QStringLiteral("A")).size(), 3);
    EXPECT_EQ(f.calls->mainThread(), 0) << "restore and indexing\n" << f.calls->report();

    // Each operation runs to its end, re-indexing included, before the count.
    const auto check = [&](const char *operation, const std::function<void()> &run) {
        f.calls->reset();
        run();
        f.settle();
        EXPECT_EQ(f.calls->mainThread(), 0) << operation << "\n" << f.calls->report();
    };
    check("move", [&] {
        ASSERT_TRUE(session.moveFrames(f.idsOf(QStringLiteral("A"), {QStringLiteral("1.png"), QStringLiteral("2.png")}),
                                       QStringLiteral("B"), &f.undo));
    });
    ASSERT_EQ(f.frameNames(QStringLiteral("B")).size(), 2);
    check("undo of the move", [&] { ASSERT_TRUE(f.undo.undo()); });
    ASSERT_EQ(f.frameNames(QStringLiteral("A")).size(), 3);
    check("copy", [&] {
        session.setClipboardWriter([](const QList<QUrl> &urls) { return urls.size() == 1; });
        session.copyFrames(f.idsOf(QStringLiteral("A"), {QStringLiteral("3.png")}));
    });
    check("delete", [&] {
        session.requestDelete(f.idsOf(QStringLiteral("A"), {QStringLiteral("3.png")}));
        session.confirmDelete();
    });
    ASSERT_EQ(f.frameNames(QStringLiteral("A")).size(), 2);
    check("rename", [&] { testsupport::waitFor(session.renameFolder(QStringLiteral("B"), QStringLiteral("B2"), false)); });
    ASSERT_EQ(f.folderOf(QStringLiteral("B"))->name, QStringLiteral("B2"));
    check("remove", [&] { session.removeFolder(QStringLiteral("A")); });
    EXPECT_TRUE(f.frameNames(QStringLiteral("A")).isEmpty());
}

// With every file call off the main thread slowed down, a selection change
// posted while a move or an index run is under way is handled before that
// operation ends: the main thread never waits for the disk.
TEST(MainThreadFileCalls, aSlowDiskNeverHoldsBackTheMainThread)
{
    CountedFolders f;
    library::LibrarySession &session = f.restored();
    f.count();
    f.calls->delayOtherThreads(200'000);
    const QString first = f.idsOf(QStringLiteral("A"), {QStringLiteral("1.png")}).values().value(0);

    struct Seen
    {
        bool handled = false;
        bool busy = false;
    };
    // Posts a selection change and records what was still running when it ran.
    const auto post = [&](Seen &seen, const std::function<bool()> &running) {
        QTimer::singleShot(0, &session, [&, running] {
            session.setSelected({first});
            seen.handled = true;
            seen.busy = running();
            // Seen: the rest of the operation may go at full speed.
            f.calls->delayOtherThreads(0);
        });
    };

    Seen duringMove;
    ASSERT_TRUE(session.moveFrames(f.idsOf(QStringLiteral("A"), {QStringLiteral("2.png"), QStringLiteral("3.png")}),
                                   QStringLiteral("B"), &f.undo));
    post(duringMove, [&] { return session.fileOperationBusy(); });
    f.settle();
    EXPECT_TRUE(duringMove.handled);
    EXPECT_TRUE(duringMove.busy) << "the move had ended before the selection changed";
    EXPECT_EQ(f.frameNames(QStringLiteral("B")).size(), 2);

    Seen duringIndex;
    f.calls->delayOtherThreads(200'000);
    session.refreshFolder(QStringLiteral("A"));
    ASSERT_TRUE(session.isIndexRunning(QStringLiteral("A")));
    post(duringIndex, [&] { return session.isIndexRunning(QStringLiteral("A")); });
    f.settle();
    EXPECT_TRUE(duringIndex.handled);
    EXPECT_TRUE(duringIndex.busy) << "the index run had ended before the selection changed";
    EXPECT_EQ(session.selected(), library::IdSet{first});
    EXPECT_EQ(f.calls->mainThread(), 0) << f.calls->report();
}

// A folder removed while the start-up restore still resolves it stays
// removed: the restore connects nothing for it.
TEST(FolderRestore, aFolderRemovedWhileTheRestoreRunsIsNotConnected)
{
    FolderSession fixture;
    const QString kept = fixture.folder(QStringLiteral("Kept"), {QStringLiteral("k.png")});
    const QString dropped = fixture.folder(QStringLiteral("Dropped"), {QStringLiteral("d.png")});
    fixture.saveConnections({{QStringLiteral("K"), kept}, {QStringLiteral("D"), dropped}});
    // The worker's file calls are slowed down, so that the second folder is
    // still being resolved when the first one has connected.
    testsupport::MainThreadFileCalls calls(watchedRoot());
    calls.delayOtherThreads(20'000);
    library::LibrarySession &session = fixture.make(true);
    // Removed in the turn after the first folder connects.
    bool removedDuringRestore = false;
    QObject::connect(&session, &library::LibrarySession::foldersChanged, &session, [&] {
        if (!session.restoringConnections() || !session.hasWatcher(QStringLiteral("K")) ||
            !fixture.folderOf(QStringLiteral("D")) || session.hasWatcher(QStringLiteral("D")))
            return;
        session.removeFolder(QStringLiteral("D"));
        removedDuringRestore = true;
        calls.delayOtherThreads(0);
    }, Qt::QueuedConnection);
    testsupport::waitFor(session.waitForRestore());
    ASSERT_TRUE(removedDuringRestore);
    fixture.settle();

    EXPECT_FALSE(fixture.folderOf(QStringLiteral("D")).has_value());
    EXPECT_FALSE(session.hasWatcher(QStringLiteral("D")));
    EXPECT_FALSE(session.hasCatalog(QStringLiteral("D")));
    EXPECT_TRUE(fixture.frameNames(QStringLiteral("D")).isEmpty());
    const auto saved = storage::FolderConnections::load(*fixture.defaults);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.at(0).id, QStringLiteral("K"));
    EXPECT_TRUE(session.hasWatcher(QStringLiteral("K")));
    EXPECT_EQ(fixture.frameNames(QStringLiteral("K")), QStringList{QStringLiteral("k.png")});
}

// A session destroyed while its index runs go on: the scans stop before the
// personal state they record into goes with the session. Here the session owns
// an in-memory store, and the scans' file calls are slowed down so that the
// session goes while a scan is between them: as it starts (before it reads the
// store) or between its batches (each records occurrences).
TEST(FolderIndexing, aSessionDestroyedMidScanStopsItsCatalogsFirst)
{
    FolderSession fixture;
    QStringList many;
    for (int i = 0; i < 300; ++i)
        many << QStringLiteral("f%1.png").arg(i, 3, 10, QLatin1Char('0'));
    const QString starting = fixture.folder(QStringLiteral("Few"), many.mid(0, 8));
    const QString batching = fixture.folder(QStringLiteral("Many"), many);
    testsupport::MainThreadFileCalls calls(QFile::encodeName(fixture.path(QString())).toStdString());
    const int catalogsBefore = storage::FolderCatalog::created();
    constexpr int rounds = 8;
    for (int round = 0; round < rounds; ++round) {
        const bool atStart = round % 2 == 0;
        calls.delayOtherThreads(0);
        library::LibrarySession::Options options;
        options.defaults = fixture.defaults.get();
        options.sampleFrames = library::FrameList{};
        options.cacheRoot = fixture.cacheRoot() + QString::number(round);
        options.unsortedLocation = fixture.unsorted();
        options.operationsRoot = fixture.path(QStringLiteral("support/FileOperations-v2"));
        auto session = std::make_unique<library::LibrarySession>(std::move(options));
        const auto opened = testsupport::waitFor(session->openFolder(atStart ? starting : batching, false));
        ASSERT_TRUE(opened.has_value());
        ASSERT_TRUE(std::ranges::any_of(session->folders(), [&](const model::LibraryFolder &folder) {
            return folder.id == *opened;
        })) << "the sample library's session lists the folder it connected";
        ASSERT_TRUE(FolderSession::eventually([&] {
            return atStart ? !session->indexingFolders().isEmpty() : !session->frames().isEmpty();
        }));
        calls.delayOtherThreads(atStart ? 20'000 : 5'000);
        session.reset();
        // What the cancelled run still had queued ends without the session.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    calls.delayOtherThreads(0);
    EXPECT_EQ(storage::FolderCatalog::created() - catalogsBefore, rounds) << "every round scanned";
}

} // namespace

TEST(FileBarrier, refusalsAndTheFoldersEachReleaseReindexes)
{
    FolderSession fixture;
    const QString alpha = fixture.folder(QStringLiteral("Alpha"), {QStringLiteral("a.png")});
    const QString beta = fixture.folder(QStringLiteral("Beta"), {QStringLiteral("b.png")});
    fixture.saveConnections({{QStringLiteral("A"), alpha}, {QStringLiteral("B"), beta}});
    library::LibrarySession &session = fixture.restored();

    // Two runs under way, then a take: both cancelled and remembered. The
    // runs' file calls are slowed down so that neither can end first.
    testsupport::MainThreadFileCalls calls(watchedRoot());
    calls.delayOtherThreads(50'000);
    session.refreshFolder(QStringLiteral("A"));
    session.refreshFolder(QStringLiteral("B"));
    ASSERT_EQ(session.indexingFolders().size(), 2);
    ASSERT_TRUE(session.beginFileChanges());
    calls.delayOtherThreads(0);
    EXPECT_TRUE(session.indexingFolders().isEmpty());
    EXPECT_EQ(session.interruptedFolders(), (library::IdSet{QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_FALSE(session.isIndexRunning(QStringLiteral("A")));

    // Held: every writer refuses in its own words.
    EXPECT_FALSE(session.beginFileChanges());
    EXPECT_EQ(session.interruptedFolders().size(), 2) << "a refused take changes nothing";
    session.refreshFolder(QStringLiteral("unsorted"));
    EXPECT_TRUE(session.pendingRefresh().contains(QStringLiteral("unsorted")));
    EXPECT_FALSE(session.canMove(fixture.idsOf(QStringLiteral("A"), {QStringLiteral("a.png")}), QStringLiteral("B")));
    session.removeFolder(QStringLiteral("A"));
    EXPECT_EQ(session.notice(), QStringLiteral("Wait for the current file operation to finish."));
    EXPECT_TRUE(fixture.folderOf(QStringLiteral("A")).has_value());
    session.requestDelete(fixture.idsOf(QStringLiteral("A"), {QStringLiteral("a.png")}));
    EXPECT_EQ(session.notice(), QStringLiteral("Wait for the current library operation to finish."));
    EXPECT_FALSE(session.showDeleteConfirmation());
    try {
        testsupport::waitFor(session.rebuildIndexesWithFeedback());
        ADD_FAILURE() << "the rebuild started under the barrier";
    } catch (const library::MaintenanceError &error) {
        EXPECT_EQ(error.code(), 1);
        EXPECT_EQ(error.message(), QStringLiteral("Wait for the current library operation to finish, then try again."));
    }
    const auto open = testsupport::waitFor(session.openFolder(fixture.folder(QStringLiteral("Gamma")), true));
    EXPECT_FALSE(open.has_value());
    EXPECT_EQ(session.notice(), QStringLiteral("Wait for the current file operation to finish."));
    // The barrier task waited for the cancelled runs.
    testsupport::waitFor(session.awaitFileBarrier());

    // Every folder whose index run a release starts; a run can end before
    // the release returns when the machine is busy, so the set is collected.
    library::IdSet started;
    QObject::connect(&session, &library::LibrarySession::indexingFoldersChanged, &session,
                     [&] { started |= session.indexingFolders(); });

    // The selective release re-indexes the interrupted and requested folders.
    session.endFileChanges(library::IdSet{});
    EXPECT_FALSE(session.fileOperationBusy());
    EXPECT_EQ(started, (library::IdSet{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("unsorted")}));
    fixture.settle();

    // Nothing interrupted or requested, and unknown ids: nothing re-indexed.
    ASSERT_TRUE(session.beginFileChanges());
    started.clear();
    session.endFileChanges(library::IdSet{QStringLiteral("nowhere")});
    EXPECT_TRUE(started.isEmpty());
    // The full release re-indexes every folder.
    ASSERT_TRUE(session.beginFileChanges());
    session.endFileChanges();
    EXPECT_EQ(started.size(), 3);
    fixture.settle();
}
