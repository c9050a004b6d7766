/*
 * Exercises the personal state store on real database files, and on databases without a file for
 * the tests of keys and batches. Constructing a store does nothing on disk; its first operation
 * opens the database, so tests can prepare or block the folder in between. The command-line sqlite
 * tool, flock and a driver program act as other processes on the same files. They check what the
 * store wrote, its file modes, the errors it gives when it refuses a file, and the shared lock it
 * holds for as long as it lives.
 */
#include "app/storage/tests/StorageTestSupport.h"

#include "app/storage/PersonalConnection.h"

#include "platform/Paths.h"
#include "platform/Uuid.h"

#include "tests/support/TemporaryDirectory.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <sqlite3.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace {

using namespace storagetest;
using storage::MaintenanceLock;
using storage::PersonalConnection;
using storage::PersonalStateError;
using storage::PersonalStateStore;

// Matches the output of .schema as one string. SQLite keeps the text of a CREATE statement as it
// was given, so spacing, line joins and the order of the tables count. A change to the statements
// the store runs has to be repeated here.
const QString expectedSchema = QStringLiteral(
    "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);\n"
    "CREATE TABLE favorites(scope TEXT NOT NULL,key TEXT NOT NULL,value INTEGER NOT NULL CHECK(value IN(0,1)),"
    "explicit INTEGER NOT NULL CHECK(explicit IN(0,1)),counter INTEGER NOT NULL,device TEXT NOT NULL,"
    "PRIMARY KEY(scope,key));\n"
    "CREATE TABLE occurrences(id TEXT PRIMARY KEY,folder TEXT NOT NULL,path TEXT NOT NULL,identity TEXT,"
    "capture TEXT,UNIQUE(folder,path));\n"
    "CREATE TABLE contributions(scope TEXT NOT NULL,item TEXT NOT NULL,capture TEXT NOT NULL,value INTEGER NOT "
    "NULL,PRIMARY KEY(scope,item));\n"
    "CREATE INDEX contribution_capture ON contributions(scope,capture);\n"
    "CREATE TABLE outbox(scope TEXT NOT NULL,key TEXT NOT NULL,PRIMARY KEY(scope,key));\n"
    "CREATE TABLE sync_state(scope TEXT PRIMARY KEY,data BLOB);\n"
    "CREATE TABLE sync_records(scope TEXT NOT NULL,key TEXT NOT NULL,data BLOB NOT NULL,PRIMARY KEY(scope,key));\n"
    "CREATE TABLE migration_records(id TEXT PRIMARY KEY,data BLOB NOT NULL);\n"
    "CREATE TABLE provenance_registry(capture TEXT PRIMARY KEY,data BLOB NOT NULL);");

QString stateFolder(const testsupport::TemporaryDirectory &dir)
{
    return dir.filePath(QStringLiteral("Quillmote/PersonalState"));
}

// Neither folder in this path exists in a new temporary folder, so a test that puts something
// there first has to create them itself.
QString databasePath(const testsupport::TemporaryDirectory &dir)
{
    return stateFolder(dir) + QStringLiteral("/library.sqlite");
}

TEST(PersonalStateDatabase, FirstRunCreatesAPrivateVersionOneDatabase)
{
    EXPECT_EQ(PersonalStateStore::directory(),
              platform::Paths::applicationSupportDirectory() + QStringLiteral("/Quillmote/PersonalState"));

    testsupport::TemporaryDirectory dir;
    const QString path = databasePath(dir);
    QString device;
    {
        // The store lives in a block of its own so that its connection is closed before the file
        // is inspected from outside.
        PersonalStateStore store(path, true, false);
        EXPECT_FALSE(QFile::exists(stateFolder(dir))) << "construction touches nothing";
        EXPECT_EQ(complete(store.activeScope()), QStringLiteral("unbound"));
        device = complete(store.deviceID());
    }
    const auto uuid = platform::parseUuid(device);
    ASSERT_TRUE(uuid);
    // Parsing the ID and printing it in lowercase must give back the same text, which rules out
    // uppercase digits, braces and other spellings of a UUID.
    EXPECT_EQ(platform::lowercaseUuidString(*uuid), device);

    EXPECT_EQ(sqlite(path, QStringLiteral(".schema")), expectedSchema);
    EXPECT_EQ(sqlite(path, QStringLiteral("PRAGMA user_version;")), QStringLiteral("1"));
    // WAL mode is recorded in the database file, so a separate connection can confirm it after the
    // store has closed.
    EXPECT_EQ(sqlite(path, QStringLiteral("PRAGMA journal_mode;")), QStringLiteral("wal"));
    EXPECT_EQ(sqlite(path, QStringLiteral("SELECT value FROM settings WHERE key='device';")), device);
    EXPECT_EQ(permissions(stateFolder(dir)), QStringLiteral("700"));
    // The store creates both levels of the path, and the outer folder has to be as private as the
    // inner one.
    EXPECT_EQ(permissions(dir.filePath(QStringLiteral("Quillmote"))), QStringLiteral("700"));
    EXPECT_EQ(permissions(path), QStringLiteral("600"));
    EXPECT_EQ(permissions(stateFolder(dir) + QStringLiteral("/maintenance.lock")), QStringLiteral("600"));

    // A later open keeps the device and the stored scope, and sets 0600 again.
    sqlite(path, QStringLiteral("INSERT INTO settings VALUES('activeScope','account:A');"));
    // Loosens the mode on purpose; otherwise the 600 checked at the end could simply be left over
    // from the first open.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    PersonalStateStore again(path, true, false);
    EXPECT_EQ(complete(again.deviceID()), device);
    EXPECT_EQ(complete(again.activeScope()), QStringLiteral("account:A"));
    EXPECT_EQ(permissions(path), QStringLiteral("600"));
}

// Another process reading the database between two commits must neither hide
// the later commit nor take the open database for unused.
TEST(PersonalStateDatabase, EveryCommitStaysVisibleToAnotherProcess)
{
    testsupport::TemporaryDirectory dir;
    const QString path = databasePath(dir);
    PersonalStateStore store(path, false, false);
    const QString select = QStringLiteral("SELECT value, counter FROM favorites WHERE key='local:a';");
    // The value alternates and the counter grows with each commit, so the other process must read
    // 1|1, then 0|2, then 1|3. A stale read would show the row of the round before.
    for (int round = 1; round <= 3; ++round) {
        complete(store.setFavorites({{QStringLiteral("local:a"), round % 2 == 1}}));
        EXPECT_EQ(sqlite(path, select), QString::number(round % 2) + QLatin1Char('|') + QString::number(round))
            << "round " << round;
        EXPECT_TRUE(QFile::exists(path + QStringLiteral("-wal"))) << "the log stays while the store is open";
    }
    // The log and its index hold the same personal data as the database, so they need the same
    // mode.
    EXPECT_EQ(permissions(path + QStringLiteral("-wal")), QStringLiteral("600"));
    EXPECT_EQ(permissions(path + QStringLiteral("-shm")), QStringLiteral("600"));
}

TEST(PersonalStateDatabase, OpeningDropsTheOldIdentityIndexOnly)
{
    testsupport::TemporaryDirectory dir;
    const QString path = dir.filePath(QStringLiteral("library.sqlite"));
    {
        // The first store writes a row and closes at the end of the block, before the old index is
        // added from outside.
        PersonalStateStore store(path, false, false);
        complete(store.saveOccurrences({{QStringLiteral("o1"), QStringLiteral("f"), QStringLiteral("a.png"),
                                        QStringLiteral("id"), std::nullopt}}));
    }
    // Recreates the index an older database would carry. The next open must remove it and leave
    // the schema exactly as expected, with the stored row untouched.
    sqlite(path, QStringLiteral("CREATE INDEX occurrence_identity ON occurrences(identity);"));
    PersonalStateStore store(path, false, false);
    complete(store.prepare());
    EXPECT_EQ(sqlite(path, QStringLiteral(".schema")), expectedSchema);
    EXPECT_EQ(sqlite(path, QStringLiteral("SELECT id,identity FROM occurrences;")), QStringLiteral("o1|id"));
}

// Each case prepares the state folder, names the files that must stay as they
// were, and the message the open fails with.
struct RefusalCase
{
    const char *name;
    // The returned list may also name paths that do not exist, such as a link's target, so that a
    // file created there during the refusal is compared as well.
    std::function<QStringList(const testsupport::TemporaryDirectory &)> setUp;
    QString message; // "%1" stands for the database path
};

// Failure reports name the case instead of dumping its bytes.
void PrintTo(const RefusalCase &c, std::ostream *out)
{
    *out << c.name;
}

class PersonalStateRefusal : public testing::TestWithParam<RefusalCase>
{
};

TEST_P(PersonalStateRefusal, LeavesEverythingOnDiskAsItWas)
{
    testsupport::TemporaryDirectory dir;
    const QStringList watched = GetParam().setUp(dir);
    // The states are recorded before the store is constructed, so anything the store touches from
    // then on would show as a difference.
    QList<FileState> before;
    for (const QString &file : watched)
        before.append(fileState(file));
    const QString path = databasePath(dir);
    // Most cases have no place for the path; arg then returns the message unchanged and Qt only
    // prints a warning.
    const QString message = GetParam().message.arg(path);

    PersonalStateStore store(path, true, false);
    EXPECT_EQ(failureMessage(store.prepare()), message);
    for (qsizetype i = 0; i < watched.size(); ++i)
        EXPECT_EQ(fileState(watched[i]), before[i]) << watched[i].toStdString();
    // A log file beside the database would show that it had been opened for writing before it was
    // refused.
    EXPECT_FALSE(QFile::exists(path + QStringLiteral("-wal")));

    // A failed open is final: the same text, without another look at the disk.
    ASSERT_TRUE(QDir(dir.path()).removeRecursively());
    EXPECT_EQ(failureMessage(store.setFavorites({{QStringLiteral("local:x"), true}})), message);
    EXPECT_FALSE(QFile::exists(dir.path()));
}

// The store writes user_version 1, so 2 stands for a database made by a later program, which must
// not be changed.
QStringList newerDatabase(const testsupport::TemporaryDirectory &dir)
{
    QDir().mkpath(stateFolder(dir));
    sqlite(databasePath(dir), QStringLiteral("CREATE TABLE t(x); PRAGMA user_version=2;"));
    return {databasePath(dir)};
}

// The link leads to a real, writable folder, so an open that followed it would succeed. The two
// watched paths in the target folder are where the database and the lock file would then appear.
QStringList linkedFolder(const testsupport::TemporaryDirectory &dir)
{
    QDir().mkpath(dir.filePath(QStringLiteral("elsewhere")));
    QDir().mkpath(dir.filePath(QStringLiteral("Quillmote")));
    QFile::link(dir.filePath(QStringLiteral("elsewhere")), stateFolder(dir));
    return {stateFolder(dir), dir.filePath(QStringLiteral("elsewhere/library.sqlite")),
            dir.filePath(QStringLiteral("elsewhere/maintenance.lock"))};
}

// The target is a working version 1 database, so the link is the only reason to refuse. The lock
// file is watched as well and does not exist yet, so the refusal has to come before it is created.
QStringList linkedDatabase(const testsupport::TemporaryDirectory &dir)
{
    QDir().mkpath(stateFolder(dir));
    sqlite(dir.filePath(QStringLiteral("real.sqlite")), QStringLiteral("PRAGMA user_version=1;"));
    QFile::link(dir.filePath(QStringLiteral("real.sqlite")), databasePath(dir));
    return {databasePath(dir), dir.filePath(QStringLiteral("real.sqlite")),
            stateFolder(dir) + QStringLiteral("/maintenance.lock")};
}

// An existence check that follows links reports a dangling one as missing, and opening with the
// create flag would then make the target. The link itself has to be examined.
QStringList danglingDatabaseLink(const testsupport::TemporaryDirectory &dir)
{
    QDir().mkpath(stateFolder(dir));
    QFile::link(dir.filePath(QStringLiteral("absent.sqlite")), databasePath(dir));
    return {databasePath(dir), dir.filePath(QStringLiteral("absent.sqlite"))};
}

// The lock file is opened before the database. Following this link would create lock-target, and
// going on without the lock would create the database, so both paths are watched.
QStringList linkedLockFile(const testsupport::TemporaryDirectory &dir)
{
    QDir().mkpath(stateFolder(dir));
    QFile::link(dir.filePath(QStringLiteral("lock-target")), stateFolder(dir) + QStringLiteral("/maintenance.lock"));
    return {databasePath(dir), dir.filePath(QStringLiteral("lock-target"))};
}

// A full 4096 bytes without the SQLite header. An empty file would not do, since SQLite takes that
// for a new database. The content is flushed when the file object goes out of scope on return.
QStringList notADatabase(const testsupport::TemporaryDirectory &dir)
{
    QDir().mkpath(stateFolder(dir));
    QFile file(databasePath(dir));
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(4096, 'x'));
    return {databasePath(dir)};
}

// Only the damaged file's message contains "%1"; the other refusals are reported without a path.
INSTANTIATE_TEST_SUITE_P(
    Cases, PersonalStateRefusal,
    testing::Values(
        RefusalCase{"NewerVersion", newerDatabase, QStringLiteral("This database requires a newer Quillmote version.")},
        RefusalCase{"LinkedFolder", linkedFolder, QStringLiteral("The state directory cannot be a symbolic link.")},
        RefusalCase{"LinkedDatabase", linkedDatabase, QStringLiteral("The database cannot be a symbolic link.")},
        RefusalCase{"DanglingDatabaseLink", danglingDatabaseLink,
                    QStringLiteral("The database cannot be a symbolic link.")},
        RefusalCase{"LinkedLockFile", linkedLockFile, QStringLiteral("Cannot open the maintenance lock.")},
        RefusalCase{"NotADatabase", notADatabase, QStringLiteral("The database file is damaged. [%1]")}),
    [](const testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

// Builds the form connection errors take, the sentence followed by the path in brackets, for
// example "Some text. [/tmp/library.sqlite]".
QString withMessage(const char *sentence, const QString &path)
{
    return QString::fromUtf8(sentence) + QStringLiteral(" [") + path + QLatin1Char(']');
}

TEST(PersonalStateDatabase, ADatabaseAnotherProgramHoldsIsOpenedOnceItIsFree)
{
    testsupport::TemporaryDirectory dir;
    const QString path = databasePath(dir);
    {
        PersonalStateStore first(path, true, false);
        complete(first.setFavorites({{QStringLiteral("local:a"), true}}));
    }
    // Constructed before the holder takes the file, which works because nothing is opened until
    // prepare is called.
    PersonalStateStore store(path, true, false);
    {
        ExclusiveSqliteHolder holder(path);
        ASSERT_TRUE(holder.holds());
        EXPECT_EQ(failureMessage(store.prepare()), withMessage(PersonalConnection::busyMessage, path));
    }
    // Being busy is a passing state, so the same store object tries again and succeeds, unlike the
    // refused files above, whose first error stays.
    const storage::FavoriteMutation mutation = complete(store.setFavorites({{QStringLiteral("local:b"), true}}));
    EXPECT_EQ(mutation.records.size(), 1);
    // Both favorites are there, the one from the first store and the one written after the wait,
    // so the failed attempt lost nothing.
    EXPECT_EQ(complete(store.favorites(complete(store.activeScope()), std::nullopt)).size(), 2);
}

TEST(PersonalStateDatabase, AReadOnlyDatabaseKeepsItsModeAndIsOnlyRead)
{
    testsupport::TemporaryDirectory dir;
    const QString path = databasePath(dir);
    {
        PersonalStateStore first(path, true, false);
        complete(first.setFavorites({{QStringLiteral("local:a"), true}}));
    }
    // Mode 444, set after the first store has closed. The snapshot below is taken after this
    // change, so it already contains the new mode.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    const FileState before = fileState(path);

    PersonalStateStore store(path, true, false);
    const auto favorites = complete(store.favorites(complete(store.activeScope()), std::nullopt));
    EXPECT_EQ(favorites.keys(), QStringList{QStringLiteral("local:a")});
    // Opening and reading succeeded just above; only the write fails, with a message of its own.
    EXPECT_EQ(failureMessage(store.setFavorites({{QStringLiteral("local:b"), true}})),
              withMessage(PersonalConnection::readOnlyMessage, path));
    // An ordinary open resets the mode to 600, as the first-run test shows. A read-only file is
    // the exception and keeps the mode it was given.
    EXPECT_EQ(permissions(path), QStringLiteral("444"));
    EXPECT_EQ(fileState(path), before);
}

// Holds "maintenance.lock" through flock(1) in another process.
class FlockHolder
{
public:
    explicit FlockHolder(const QString &lockFile)
    {
        // The shell runs only once flock has taken the lock, so the line "held" proves that it is
        // held. The sleep keeps the lock taken while the test works.
        m_process.start(QStringLiteral("flock"), {QStringLiteral("-x"), lockFile, QStringLiteral("sh"),
                                                  QStringLiteral("-c"), QStringLiteral("echo held; exec sleep 120")});
        // Waits up to a minute for that line. Without the wait the test could open its store
        // before the lock is in place.
        m_process.waitForReadyRead(60000);
    }
    ~FlockHolder()
    {
        // Waiting after the kill lets the process end before QProcess is destroyed, which would
        // otherwise happen while it is still running.
        m_process.kill();
        m_process.waitForFinished();
    }
    // Reading takes the output out of the buffer, so this answers true once; a second call would
    // find nothing and return false.
    bool holds() { return m_process.readAllStandardOutput() == "held\n"; }

private:
    QProcess m_process;
};

TEST(MaintenanceLock, AnExclusiveHolderRefusesTheOpen)
{
    testsupport::TemporaryDirectory dir;
    // flock creates a missing lock file but not its folder, so the folder has to exist first.
    QDir().mkpath(stateFolder(dir));
    const QString lockFile = stateFolder(dir) + QStringLiteral("/maintenance.lock");
    FlockHolder holder(lockFile);
    ASSERT_TRUE(holder.holds());

    PersonalStateStore store(databasePath(dir), true, false);
    EXPECT_EQ(failureMessage(store.prepare()),
              QStringLiteral("The migration tool is using the library. Close it and restart Quillmote."));
    // The lock is taken before the database is opened, so a refused first start leaves no empty
    // database behind.
    EXPECT_FALSE(QFile::exists(databasePath(dir)));
}

TEST(MaintenanceLock, AnOpenStoreHoldsItSharedForItsLifetime)
{
    testsupport::TemporaryDirectory dir;
    const QString lockFile = stateFolder(dir) + QStringLiteral("/maintenance.lock");
    // With -n flock gives up at once and exits with an error when the lock is taken; without it
    // the command would wait for the store to close and the test would hang.
    const QStringList tryExclusive{QStringLiteral("-x"), QStringLiteral("-n"), lockFile, QStringLiteral("true")};
    {
        PersonalStateStore store(databasePath(dir), true, false);
        complete(store.prepare());
        EXPECT_NE(runProgram(QStringLiteral("flock"), tryExclusive).exitCode, 0);
        // A shared lock is still granted, which shows that the store holds its own as shared and
        // not as exclusive.
        EXPECT_EQ(runProgram(QStringLiteral("flock"), {QStringLiteral("-s"), QStringLiteral("-n"), lockFile,
                                                       QStringLiteral("true")})
                      .exitCode,
                  0);
        try {
            // The same conflict must show inside one process: asking for the exclusive lock throws
            // while the store is open. Reaching the next line means it was granted.
            MaintenanceLock migration(stateFolder(dir), true);
            ADD_FAILURE() << "an exclusive lock was granted";
        } catch (const PersonalStateError &error) {
            EXPECT_EQ(error.message(), QStringLiteral("Close Quillmote before running migration."));
        }

        // A second application process opens beside this one.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The driver looks for its data under XDG_DATA_HOME, so this points it at the same
        // Quillmote/PersonalState folder that the open store uses.
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.path());
        const ProcessResult other = runProgram(QStringLiteral(QUILLMOTE_STORAGE_DRIVER),
                                               {QStringLiteral("favorite"), QStringLiteral("local:other"),
                                                QStringLiteral("1")},
                                               {}, environment);
        EXPECT_EQ(other.exitCode, 0) << other.errors.constData();
        EXPECT_EQ(other.output, "local:other\n");
        // The store that was open all along sees the row the other process committed, without
        // being opened again.
        EXPECT_EQ(complete(store.favorites(QStringLiteral("unbound"), std::nullopt)).keys(),
                  QStringList{QStringLiteral("local:other")});
    }
    EXPECT_EQ(runProgram(QStringLiteral("flock"), tryExclusive).exitCode, 0) << "released with the store";
}

TEST(PersonalConnection, ErrorsNameTheDatabaseAndStatementsAlwaysFinalize)
{
    // The first text is only the name shown in brackets in error messages; the database itself is
    // opened by the next call, here in memory.
    PersonalConnection connection(QStringLiteral("memory"));
    connection.open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    try {
        connection.run("SELEC 1");
        ADD_FAILURE();
    } catch (const PersonalStateError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("near \"SELEC\": syntax error [memory]"));
    }
    try {
        // Blank text compiles to no statement and SQLite reports no error for it, so the
        // connection has to notice this itself. The message carries no database name.
        connection.run("  ");
        ADD_FAILURE();
    } catch (const PersonalStateError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Invalid SQLite statement."));
    }
    connection.execute("CREATE TABLE t(x TEXT NOT NULL)");
    // A default SqlValue binds as NULL, which the NOT NULL column rejects, so this fails while
    // running and not while compiling.
    EXPECT_THROW(connection.run("INSERT INTO t VALUES(?)", {storage::SqlValue()}), PersonalStateError);
    EXPECT_THROW(connection.run("INSERT INTO t VALUES(?,?)", {QStringLiteral("a"), QStringLiteral("b")}),
                 PersonalStateError)
        << "a bind beyond the parameters fails";
    // Statements are kept for reuse, each reset however its call ended: none
    // still runs or holds its bindings, and a text that failed once works
    // with other values.
    for (sqlite3_stmt *kept = sqlite3_next_stmt(connection.handle(), nullptr); kept;
         kept = sqlite3_next_stmt(connection.handle(), kept))
        EXPECT_FALSE(sqlite3_stmt_busy(kept)) << sqlite3_sql(kept);
    // The same text failed a moment ago with a NULL. It works now only if the kept statement was
    // reset after that failure.
    connection.run("INSERT INTO t VALUES(?)", {QStringLiteral("reused")});
    // A parameter without a value is NULL and must be rejected here. If the text from the previous
    // call were still bound, a second "reused" row would be inserted silently.
    EXPECT_THROW(connection.run("INSERT INTO t VALUES(?)"), PersonalStateError) << "no value left bound from before";
    // A text in use by an enclosing call runs as a statement of its own inside it.
    QStringList seen;
    // Both loops use the same text. If they shared one statement, the inner loop would restart the
    // outer one's cursor. With a single row in the table, each loop adds one entry, which makes
    // two.
    connection.rows("SELECT x FROM t", {}, [&](sqlite3_stmt *outer) {
        seen << storage::column::text(outer, 0);
        connection.rows("SELECT x FROM t", {}, [&](sqlite3_stmt *inner) { seen << storage::column::text(inner, 0); });
    });
    EXPECT_EQ(seen, (QStringList{QStringLiteral("reused"), QStringLiteral("reused")}));
    // Empties the table so that a count of 0 after the rollback means exactly that the failed body
    // left nothing.
    connection.run("DELETE FROM t");

    // A failing body rolls back; the first error is the one reported.
    EXPECT_THROW(connection.transaction([&] {
        // This insert succeeds and the next one fails, so there is something to undo. Without the
        // rollback the count below would be 1.
        connection.run("INSERT INTO t VALUES(?)", {QStringLiteral("kept?")});
        connection.run("INSERT INTO t VALUES(NULL)");
    }),
                 PersonalStateError);
    // Starts at -1 so that a callback that never ran cannot pass for an empty table.
    std::int64_t count = -1;
    connection.rows("SELECT count(*) FROM t", {}, [&](sqlite3_stmt *row) { count = storage::column::integer(row, 0); });
    EXPECT_EQ(count, 0);
}

TEST(PersonalStateDatabase, TextWithAZeroCharacterBindsWhole)
{
    PersonalStateStore store(std::nullopt, true, false);
    // The two scopes differ only behind the zero character. A bind that stopped there would store
    // both as "scope", and the second save would replace the first.
    const QString first = QStringLiteral("scope") + QChar(0) + QStringLiteral("one");
    const QString second = QStringLiteral("scope") + QChar(0) + QStringLiteral("two");
    complete(store.saveSyncState(QByteArray("first"), first));
    complete(store.saveSyncState(QByteArray("second"), second));
    EXPECT_EQ(complete(store.syncState(first)), QByteArray("first"));
    EXPECT_EQ(complete(store.syncState(second)), QByteArray("second"));
    // The shortened text must find nothing, which shows that the whole string was stored and not
    // only the part before the zero.
    EXPECT_EQ(complete(store.syncState(QStringLiteral("scope"))), std::nullopt);

    // The same check for record keys: both records share a scope, so they stay apart only if their
    // keys are bound in full.
    complete(store.saveCloudSystemFields({{first, QByteArray("a")}, {second, QByteArray("b")}}, QStringLiteral("s")));
    EXPECT_EQ(complete(store.cloudSystemFields(first, QStringLiteral("s"))), QByteArray("a"));
    EXPECT_EQ(complete(store.cloudSystemFields(second, QStringLiteral("s"))), QByteArray("b"));
}

TEST(PersonalStateDatabase, KeyLookupsCrossTheBatchBoundary)
{
    PersonalStateStore store(std::nullopt, true, false);
    QMap<QString, bool> values;
    // Even numbers are set to true and odd ones to false, so the checks below can tell the two
    // values apart. 801 is two full groups of 400 and one more.
    for (int i = 0; i < 801; ++i)
        values.insert(QStringLiteral("local:%1").arg(i), i % 2 == 0);
    complete(store.setFavorites(values));

    // The sizes stand at, just over and at twice plus one of 400. A slip at a boundary would drop
    // a key or count it twice, and the size of the result would show it.
    for (const int count : {400, 401, 801}) {
        QSet<QString> keys;
        for (int i = 0; i < count; ++i)
            keys.insert(QStringLiteral("local:%1").arg(i));
        // One key that is not stored joins each query, so 400 becomes 401 keys asked for. It must
        // simply be missing from the result, without an entry of its own.
        keys.insert(QStringLiteral("local:absent"));
        const auto found = complete(store.favorites(QStringLiteral("unbound"), keys));
        EXPECT_EQ(found.size(), count);
        EXPECT_EQ(found.value(QStringLiteral("local:0")).value, true);
        EXPECT_EQ(found.value(QStringLiteral("local:1")).value, false);
    }
    // An empty set asks for no keys and gets nothing, while no set at all asks for the whole
    // scope. Mixing up the two would turn an empty selection into all 801 entries.
    EXPECT_TRUE(complete(store.favorites(QStringLiteral("unbound"), QSet<QString>())).isEmpty());
    EXPECT_EQ(complete(store.favorites(QStringLiteral("unbound"), std::nullopt)).size(), 801);
    // The favorites were stored while no account was bound, so a query for an account's scope must
    // not find them.
    EXPECT_TRUE(complete(store.favorites(QStringLiteral("account:A"), std::nullopt)).isEmpty());
}

} // namespace
