/*
 * Drives favorite changes through a LibrarySession backed by a real SQLite file and checks both
 * ends: the flag on the session's frames and the rows that a separate sqlite3 process reads back.
 * Each test builds a fixture and calls start(), which swaps in a session wired to the fixture's
 * store, usage recorder and clock. A change shows on the frames at once but is written
 * asynchronously, so rows are compared only after waiting for the favorite writes.
 */
#include "RecordingUsage.h"
#include "SessionFixture.h"

#include "app/storage/PersonalStateStore.h"

#include "platform/UndoManager.h"

#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QSignalSpy>
#include <QTimer>
#include <QTest>

namespace {

using namespace librarytest;

// Runs the sqlite3 command-line tool as its own process, so it sees only what the store has
// committed. Standard error is not read: a tool that fails to start gives an empty string, which
// shows up as a mismatch in the row comparisons.
QString sqlite(const QString &database, const QString &sql)
{
    QProcess process;
    process.start(QStringLiteral("sqlite3"), {database, sql});
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The path is declared ahead of the store because the store's initializer uses it, and members are
// initialized in declaration order.
struct FavoritesFixture : SessionFixture
{
    QString database = directory.path() + QStringLiteral("/library.sqlite");
    storage::PersonalStateStore store{database, false, false};
    RecordingUsage usage;
    platform::UndoManager undo;

    // Replaces the session with one over three sample frames. Frames 0 and 2 carry the same
    // capture ID and so share one favorites key, the capture ID itself; frame 1 has no provenance
    // and is keyed by its id, as "local:f000001". A test that needs rows stored beforehand writes
    // them before calling this.
    LibrarySession &start()
    {
        FrameList sample = frames(3);
        sample[0].provenance = model::FrameProvenance{};
        sample[0].provenance->captureID = QStringLiteral("6f1c1d2e-8a4b-4c3d-9e5f-0a1b2c3d4e5f");
        sample[2].provenance = sample[0].provenance; // a second copy of the same capture
        // The old session goes before the new one is built on the same clock and defaults.
        session.reset();
        LibrarySession::Options options;
        options.clock = &clock;
        options.defaults = defaults.get();
        options.sampleFrames = sample;
        options.personalState = &store;
        options.usage = &usage;
        session = std::make_unique<LibrarySession>(std::move(options));
        return *session;
    }

    // One line per key in sqlite3's default form, key|value|counter. The capture's key begins with
    // a digit and therefore sorts ahead of "local:".
    std::string rows() { return rowsText().toStdString(); }
    QString rowsText() { return sqlite(database, QStringLiteral("SELECT key, value, counter FROM favorites ORDER BY key")); }
};

library::IdSet favoriteIds(std::initializer_list<const char *> list)
{
    library::IdSet set;
    for (const char *id : list)
        set.insert(QString::fromUtf8(id));
    return set;
}

TEST(Favorites, toggleUndoRedoReachTheDatabaseAndCopiesShareTheKey)
{
    FavoritesFixture f;
    LibrarySession &session = f.start();
    // f000002 is left out on purpose: it must follow f000000 through the shared key.
    session.favorite(favoriteIds({"f000000", "f000001"}), &f.undo);
    // Optimistic: the frames show the flag before the write finishes.
    EXPECT_TRUE(session.frames().at(0).isFavorite);
    EXPECT_TRUE(session.frames().at(2).isFavorite) << "the other copy of the capture";
    EXPECT_TRUE(session.hasActiveWrites());
    testsupport::waitFor(session.waitForFavoriteWrites());
    EXPECT_FALSE(session.hasActiveWrites());
    // Three frames changed but only two rows exist, and both carry counter 1 because they were
    // written together.
    EXPECT_EQ(f.rows(), std::string("6f1c1d2e-8a4b-4c3d-9e5f-0a1b2c3d4e5f|1|1\nlocal:f000001|1|1"));
    ASSERT_EQ(f.usage.entries.size(), 1);
    EXPECT_EQ(f.usage.entries.at(0).event, library::UsageEvent::favoriteChanged(true, 2));
    EXPECT_EQ(f.undo.undoActionName(), QStringLiteral("Favorite"));

    ASSERT_TRUE(f.undo.undo());
    testsupport::waitFor(session.waitForFavoriteWrites());
    // Undo is a write of its own: the rows stay, with value 0 and the next counter, 2. Redo then
    // writes value 1 with counter 3.
    EXPECT_EQ(f.rows(), std::string("6f1c1d2e-8a4b-4c3d-9e5f-0a1b2c3d4e5f|0|2\nlocal:f000001|0|2"));
    EXPECT_FALSE(session.frames().at(0).isFavorite);
    EXPECT_TRUE(f.undo.canRedo());

    ASSERT_TRUE(f.undo.redo());
    testsupport::waitFor(session.waitForFavoriteWrites());
    EXPECT_EQ(f.rows(), std::string("6f1c1d2e-8a4b-4c3d-9e5f-0a1b2c3d4e5f|1|3\nlocal:f000001|1|3"));
    EXPECT_TRUE(session.frames().at(2).isFavorite);
    EXPECT_EQ(f.usage.entries.size(), 1) << "undo and redo record no usage";
}

// The file-change barrier taken while a favorite is being written ends only
// once the write reached the database. Another connection holds the
// database's lock meanwhile, so the write waits for it.
TEST(Favorites, theFileBarrierWaitsForTheWriteUnderWay)
{
    FavoritesFixture f;
    LibrarySession &session = f.start();
    // Finished before the lock is taken, so the later write of f000000 is the only one left
    // waiting.
    session.setFavorite(true, favoriteIds({"f000001"}), &f.undo);
    testsupport::waitFor(session.waitForFavoriteWrites());

    QProcess lock;
    lock.start(QStringLiteral("sqlite3"), {f.database});
    ASSERT_TRUE(lock.waitForStarted());
    // The SELECT runs after BEGIN EXCLUSIVE, so reading its output tells the test that the shell
    // has got past taking the lock.
    lock.write("BEGIN EXCLUSIVE;\nSELECT 'locked';\n");
    QByteArray said;
    while (!said.contains("locked") && lock.waitForReadyRead(30000))
        said += lock.readAllStandardOutput();
    ASSERT_TRUE(said.contains("locked"));

    session.setFavorite(true, favoriteIds({"f000000"}), &f.undo);
    ASSERT_TRUE(session.beginFileChanges());
    // Set just before the COMMIT is sent. If the barrier ended without waiting for the write, this
    // would still be false.
    bool released = false;
    QTimer::singleShot(200, &session, [&] {
        released = true;
        lock.write("COMMIT;\n.quit\n");
    });
    testsupport::waitFor(session.awaitFileBarrier());
    EXPECT_TRUE(released) << "the barrier ended while the write still waited for the lock";
    // The timer has not fired in this case, so the shell is let go here; otherwise the wait below
    // would run to its 30-second limit.
    if (!released)
        lock.write("COMMIT;\n.quit\n");
    lock.waitForFinished(30000);
    // The counter advances per write, not per key: f000001 took 1 in the first write and f000000
    // took 2 in the second.
    EXPECT_EQ(f.rows(), std::string("6f1c1d2e-8a4b-4c3d-9e5f-0a1b2c3d4e5f|1|2\nlocal:f000001|1|1"));
    session.endFileChanges();
}

TEST(Favorites, undoKeepsKeysChangedMeanwhileAndCountsThem)
{
    FavoritesFixture f;
    LibrarySession &session = f.start();
    session.setFavorite(true, favoriteIds({"f000000", "f000001"}), &f.undo);
    testsupport::waitFor(session.waitForFavoriteWrites());
    // Another writer changes one key with a newer version. The store's clock
    // does not see it, so the undo's version is 2.
    sqlite(f.database, QStringLiteral("UPDATE favorites SET value = 1, counter = 99 WHERE key = 'local:f000001'"));
    ASSERT_TRUE(f.undo.undo());
    testsupport::waitFor(session.waitForFavoriteWrites());
    // The capture's row goes from counter 1 to 2, while the other row keeps 99 because 2 is older.
    // Its value was 1 before and after the outside edit, so the counter alone marks it as changed.
    EXPECT_EQ(f.rows(), std::string("6f1c1d2e-8a4b-4c3d-9e5f-0a1b2c3d4e5f|0|2\nlocal:f000001|1|99"));
    EXPECT_EQ(session.notice(), QStringLiteral("1 newer favorite edit was kept. Undo did not replace it."));
}

// What another connection to the database commits (favorites sync, a backup
// import) reaches the frames: the session reloads on the store's change notice.
TEST(Favorites, anotherConnectionsChangesReloadThem)
{
    FavoritesFixture f;
    const QString capture = QStringLiteral("6f1c1d2e-8a4b-4c3d-9e5f-0a1b2c3d4e5f");
    storage::PersonalStateStore other{f.database, false, false};
    testsupport::waitFor(other.setFavorites({{QStringLiteral("local:f000001"), true}}));

    LibrarySession &session = f.start();
    // Stored before the session started: shown after its first reload.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.frames().at(1).isFavorite; }, 30000));

    testsupport::waitFor(other.setFavorites({{capture, true}, {QStringLiteral("local:f000001"), false}}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session.frames().at(1).isFavorite; }, 30000));
    // Checked without another wait: both keys were set in one call, and the wait above has already
    // seen the other key's change.
    EXPECT_TRUE(session.frames().at(0).isFavorite);
    EXPECT_TRUE(session.frames().at(2).isFavorite) << "both copies of the capture";
    EXPECT_FALSE(session.personalStateError());

    // A notice after the session is gone reaches nobody.
    f.session.reset();
    testsupport::waitFor(other.setFavorites({{capture, false}}));
    // Gives a notice still queued for the destroyed session the chance to be delivered; the test
    // passes by getting through this.
    QCoreApplication::processEvents();
}

// Frames indexed again come with the flag their file gives; a merge shows the
// stored flag instead, and a frame that differs only by it is no change.
TEST(Favorites, mergedFramesShowTheStoredFlag)
{
    FavoritesFixture f;
    // "local:new" has no frame yet; its flag must wait in the store until the merge below brings
    // the frame in.
    testsupport::waitFor(f.store.setFavorites({{QStringLiteral("local:f000001"), true}, {QStringLiteral("local:new"), true}}));
    LibrarySession &session = f.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.frames().at(1).isFavorite; }, 30000));

    model::FrameItem reindexed = session.frames().at(1);
    reindexed.isFavorite = false;
    QSignalSpy framesSpy(&session, &LibrarySession::framesChanged);
    session.mergeIndexedFrames({reindexed});
    EXPECT_EQ(framesSpy.count(), 0);

    reindexed.title = QStringLiteral("Renamed");
    // The known id is updated in place at index 1 and the two unknown ones are appended at 3 and
    // 4, which makes five frames.
    session.mergeIndexedFrames({reindexed, frame(QStringLiteral("new"), 9), frame(QStringLiteral("other"), 10)});
    ASSERT_EQ(session.frames().size(), 5);
    EXPECT_EQ(session.frames().at(1).title, QStringLiteral("Renamed"));
    EXPECT_TRUE(session.frames().at(1).isFavorite);
    EXPECT_TRUE(session.frames().at(3).isFavorite) << "an appended frame with a stored flag";
    EXPECT_FALSE(session.frames().at(4).isFavorite);
}

TEST(Favorites, refusalsAndStoreErrors)
{
    FavoritesFixture f;
    LibrarySession &session = f.start();
    // One unknown id is enough to refuse the whole set.
    EXPECT_FALSE(session.canFavorite(favoriteIds({"f000000", "gone"})));
    EXPECT_TRUE(session.canFavorite(favoriteIds({"f000000"})));
    EXPECT_TRUE(session.canFavoriteSelection());

    session.setFileOperationBusy(true);
    session.setFavorite(true, favoriteIds({"f000001"}), &f.undo);
    EXPECT_EQ(session.notice(), QStringLiteral("Wait for the current library operation to finish."));
    session.setFileOperationBusy(false);

    auto frames = session.frames();
    frames[1].metadataWarning = QStringLiteral("needs migration");
    session.setFrames(frames);
    // f000000 has no warning, yet it stays unchanged too: one frame that needs migration refuses
    // the whole call.
    session.setFavorite(true, favoriteIds({"f000001", "f000000"}), &f.undo);
    EXPECT_EQ(session.notice(), QStringLiteral("Migrate these frames before changing their library state."));
    EXPECT_FALSE(session.frames().at(0).isFavorite);

    // A key the store refuses: the flag falls back and favorites are blocked.
    frames = session.frames();
    // Without this the migration refusal would answer first and the bad key would never reach the
    // store.
    frames[1].metadataWarning.reset();
    frames[1].id = QString(QChar(0));
    session.setFrames(frames);
    session.setFavorite(true, {frames[1].id}, &f.undo);
    EXPECT_TRUE(session.frames().at(1).isFavorite);
    testsupport::waitFor(session.waitForFavoriteWrites());
    EXPECT_FALSE(session.frames().at(1).isFavorite);
    ASSERT_TRUE(session.personalStateError());
    EXPECT_EQ(session.notice(), session.personalStateError());
    // Neither the refused calls nor the failed write leaves an undo step behind.
    EXPECT_FALSE(f.undo.canUndo());
    // Cleared so that the last check proves the next call set the notice again. That call uses a
    // valid key and is still refused, because the store error persists.
    session.setNotice(std::nullopt);
    session.setFavorite(true, favoriteIds({"f000000"}), &f.undo);
    EXPECT_EQ(session.notice(), session.personalStateError());
}

} // namespace
