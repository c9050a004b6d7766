/*
 * Tests the export of a personal-state store to a single file and the import of such a file into a
 * live store. The fixture holds the live store and a temporary directory; makeBackup() fills a
 * second store and exports it, so that an import meets data the live store has not seen. Two
 * parameterized suites cover refusals: each case builds its own obstacle, and the shared test body
 * compares the state before and after. Store calls are waited for with complete(), or with
 * failureMessage() where an error is expected.
 */
#include "app/storage/tests/StorageTestSupport.h"

#include "platform/NotificationCenter.h"

#include "tests/support/TemporaryDirectory.h"

#include <algorithm>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <csignal>
#include <functional>
#include <string>
#include <sys/resource.h>

namespace {

using namespace storagetest;
using storage::FavoriteMutation;
using storage::FileOccurrence;
using storage::PersonalStateStore;

// The scope that holds favorites while no account is bound; after bindAccount("B") they are read
// from "account:B".
const QString unboundScope = QStringLiteral("unbound");

// The folder is "F" throughout, so occurrences of the backup and the live store can differ only in
// id, path and identity.
FileOccurrence backupOccurrence(const QString &id, const QString &path, std::optional<QString> identity = std::nullopt)
{
    return {id, QStringLiteral("F"), path, std::move(identity), std::nullopt};
}

// Reduces the records to key and value, leaving out their versions. A favorite set to false stays
// in the map as false, which a comparison tells apart from a missing key.
QMap<QString, bool> flags(PersonalStateStore &store, const QString &scope)
{
    QMap<QString, bool> result;
    const auto favorites = complete(store.favorites(scope, std::nullopt));
    for (const auto &record : favorites)
        result.insert(record.key, record.value);
    return result;
}

// Sorted by id so that comparisons do not depend on the order in which the store returns its rows.
QList<FileOccurrence> sortedOccurrences(PersonalStateStore &store)
{
    QList<FileOccurrence> all = complete(store.allOccurrences());
    std::sort(all.begin(), all.end(), [](const auto &a, const auto &b) { return a.id < b.id; });
    return all;
}

class Backup : public testing::Test
{
public:
    // A backup file made by exporting a store that `fill` prepared.
    QString makeBackup(const std::function<void(PersonalStateStore &)> &fill, const QString &name = QStringLiteral("backup.sqlite"))
    {
        // This store is destroyed on return, so a test imports the file when the store that wrote
        // it is gone.
        PersonalStateStore source(std::nullopt, true, false);
        fill(source);
        const QString path = dir.filePath(name);
        complete(source.exportSnapshot(path));
        return path;
    }

protected:
    // Declared before the store: members are destroyed in reverse order, so the store goes before
    // the directory that holds its file.
    testsupport::TemporaryDirectory dir;
    const QString livePath = dir.filePath(QStringLiteral("live/library.sqlite"));
    PersonalStateStore live{livePath, true, false};
};

// Reads the copy through sqlite() and not through a store, so that the checks see the file's own
// settings and rows.
TEST_F(Backup, ExportWritesASelfContainedPrivateCopy)
{
    // One call sets both favorites, and both get counter 1, as the rows below show.
    complete(live.setFavorites({{captureKey(1), true}, {QStringLiteral("local:a"), false}}));
    complete(live.saveOccurrences({backupOccurrence(QStringLiteral("a"), QStringLiteral("a.png"))}));
    complete(live.saveSyncState(QByteArray("state"), unboundScope));
    const QString path = dir.filePath(QStringLiteral("copy.sqlite"));
    complete(live.exportSnapshot(path));

    // In this journal mode the copy does not rely on a write-ahead log beside it.
    EXPECT_EQ(sqlite(path, QStringLiteral("PRAGMA journal_mode;")), QStringLiteral("delete"));
    EXPECT_EQ(sqlite(path, QStringLiteral("PRAGMA user_version;")), QStringLiteral("1"));
    EXPECT_EQ(sqlite(path, QStringLiteral("PRAGMA integrity_check;")), QStringLiteral("ok"));
    // Only the owner may read or write the copy.
    EXPECT_EQ(permissions(path), QStringLiteral("600"));
    EXPECT_EQ(sqlite(path, QStringLiteral("SELECT key,value,counter FROM favorites ORDER BY key;")),
              QStringLiteral("%1|1|1\nlocal:a|0|1").arg(captureKey(1)));
    // Two favorites were set but one outbox row is expected. 7374617465 is "state" in hexadecimal,
    // and the clock stands at 1 after the single favorites write.
    EXPECT_EQ(sqlite(path, QStringLiteral("SELECT count(*) FROM outbox; SELECT hex(data) FROM sync_state;"
                                          "SELECT value FROM settings WHERE key='clock';")),
              QStringLiteral("1\n7374617465\n1"));
    // The live library lies in the "live" subfolder, so the copy must be the only file directly in
    // this directory.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("copy.sqlite")})
        << "no journal beside the copy";
}

struct ExportRefusal
{
    const char *name;
    // Runs inside the test: it sets up the obstacle in the given directory and returns the path to
    // export to.
    std::function<QString(const testsupport::TemporaryDirectory &)> destination;
    QString message;
};

// Failure reports name the case instead of dumping its bytes.
void PrintTo(const ExportRefusal &c, std::ostream *out)
{
    *out << c.name;
}

class BackupExportRefused : public Backup, public testing::WithParamInterface<ExportRefusal>
{
};

// The state is taken after the obstacle is in place and compared after the refusal, so an existing
// file must survive untouched and a missing one must not appear.
TEST_P(BackupExportRefused, LeavesTheNameAsItWas)
{
    complete(live.setFavorites({{QStringLiteral("local:a"), true}}));
    const QString destination = GetParam().destination(dir);
    const FileState before = fileState(destination);
    EXPECT_EQ(failureMessage(live.exportSnapshot(destination)), GetParam().message);
    EXPECT_EQ(fileState(destination), before);
}

// A name held by a file or folder asks for another name, while a missing folder and a dangling
// link are reported as a failure to create the file.
INSTANTIATE_TEST_SUITE_P(
    Cases, BackupExportRefused,
    testing::Values(
        ExportRefusal{"ExistingFile",
                      [](const testsupport::TemporaryDirectory &d) {
                          QFile f(d.filePath(QStringLiteral("taken")));
                          f.open(QIODevice::WriteOnly);
                          f.write("mine");
                          return d.filePath(QStringLiteral("taken"));
                      },
                      QStringLiteral("Choose a new backup filename.")},
        ExportRefusal{"ExistingFolder", [](const testsupport::TemporaryDirectory &d) { return d.path(); },
                      QStringLiteral("Choose a new backup filename.")},
        ExportRefusal{"MissingFolder",
                      [](const testsupport::TemporaryDirectory &d) { return d.filePath(QStringLiteral("no/backup")); },
                      QStringLiteral("Cannot create the private-state backup.")},
        ExportRefusal{"DanglingLink",
                      [](const testsupport::TemporaryDirectory &d) {
                          // The target does not exist, so a check that follows links would take
                          // the name for free; an export that wrote through the link would create
                          // "target".
                          QFile::link(d.filePath(QStringLiteral("target")), d.filePath(QStringLiteral("link")));
                          return d.filePath(QStringLiteral("link"));
                      },
                      QStringLiteral("Cannot create the private-state backup.")}),
    [](const testing::TestParamInfo<ExportRefusal> &info) { return std::string(info.param.name); });

TEST_F(Backup, AFailedExportRemovesTheFileItCreated)
{
    QList<FileOccurrence> many;
    // The rows must outgrow the limit set below. A path such as "frames/0.png" has at least 12
    // characters, so 2000 of them take 24000 bytes or more, above the 16384 allowed.
    for (int i = 0; i < 2000; ++i)
        many.append(backupOccurrence(QStringLiteral("o%1").arg(i), QStringLiteral("frames/%1.png").arg(i)));
    complete(live.saveOccurrences(many));

    // The copy cannot grow past 16 KiB, so the page copy fails half-way.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    // With the signal ignored, a write past the limit fails with an error instead of ending the
    // test process. The old limit is kept so that it can be put back.
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    rlimit small = previous;
    // Only the soft limit is lowered; an unprivileged process may raise it again as far as the
    // unchanged hard limit.
    small.rlim_cur = 16 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const QString path = dir.filePath(QStringLiteral("partial.sqlite"));
    // The export is waited for here, while the small limit still applies.
    const QString message = failureMessage(live.exportSnapshot(path));
    ::setrlimit(RLIMIT_FSIZE, &previous);
    // Limit and handler belong to the whole process, so both are restored before the checks, which
    // use the live store again.
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(message, QStringLiteral("The database snapshot did not complete."));
    // A partial copy left behind would hold the name and could be mistaken for a backup.
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(complete(live.allOccurrences()).size(), 2000) << "the live store still works";
}

// The values do not change, but the import still counts as a new write: the records get new
// counters and both notifications are posted.
TEST_F(Backup, ImportingAnExportIntoTheSameLibraryRewritesItsFavorites)
{
    complete(live.setFavorites({{captureKey(1), true}, {QStringLiteral("local:a"), true}}));
    complete(live.saveOccurrences({backupOccurrence(QStringLiteral("a"), QStringLiteral("a.png"), QStringLiteral("ia"))}));
    const QString path = dir.filePath(QStringLiteral("copy.sqlite"));
    complete(live.exportSnapshot(path));
    const auto occurrences = sortedOccurrences(live);

    QStringList posted;
    // Ties the observers to this test, whose local list they capture by reference.
    QObject context;
    for (const QString &name : {PersonalStateStore::changed, PersonalStateStore::localFavoritesChanged})
        platform::NotificationCenter::defaultCenter().observe(name, &context,
                                                              [&](const platform::Notification &n) { posted.append(n.name); });
    const FavoriteMutation mutation = complete(live.importSnapshot(path));
    // Gives notifications that arrive through the event loop the chance to be delivered before the
    // list is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(posted, (QStringList{PersonalStateStore::changed, PersonalStateStore::localFavoritesChanged}));
    ASSERT_EQ(mutation.records.size(), 2);
    // The first write used counter 1, so both imported records carry the next one, 2.
    EXPECT_EQ(mutation.records[0].version.counter, 2);
    EXPECT_EQ(mutation.records[1].version.counter, 2);
    // Importing the same occurrences again neither duplicates nor alters them.
    EXPECT_EQ(sortedOccurrences(live), occurrences);
    EXPECT_EQ(flags(live, unboundScope), (QMap<QString, bool>{{captureKey(1), true}, {QStringLiteral("local:a"), true}}));
}

// The backup holds favorites of accounts A and C. C was bound last, so its favorites are the ones
// that land in the live store's account B.
TEST_F(Backup, ImportTakesTheBackupScopeIntoTheCurrentScope)
{
    const QString path = makeBackup([](PersonalStateStore &s) {
        complete(s.bindAccount(QStringLiteral("A")));
        complete(s.setFavorites({{captureKey(9), true}})); // not in the backup's active scope
        complete(s.bindAccount(QStringLiteral("C")));
        complete(s.setFavorites({{captureKey(1), true}, {captureKey(2), false}}));
    });
    complete(live.bindAccount(QStringLiteral("B")));
    // Set to true here so that the backup's false for the same key has something to override.
    complete(live.setFavorites({{captureKey(2), true}}));
    complete(live.importSnapshot(path));
    EXPECT_EQ(flags(live, QStringLiteral("account:B")),
              (QMap<QString, bool>{{captureKey(1), true}, {captureKey(2), false}}))
        << "a backup false clears the live favorite; other scopes of the backup stay out";
    // Both imported favorites wait in the pending list of B. The earlier change to key 2 does not
    // add a third entry.
    EXPECT_EQ(complete(live.pending(QStringLiteral("account:B"))).size(), 2);
}

// An occurrence of the backup matches a live one when path and identity agree, and its local
// favorite then moves to the live id. The cases are an equal identity (L1), a different one (L2),
// none on the live side (L3), the same id at another path (K) and a file the live store does not
// know (N).
TEST_F(Backup, LocalFavoritesFollowAFileOnlyWithEqualIdentities)
{
    complete(live.saveOccurrences({backupOccurrence(QStringLiteral("L1"), QStringLiteral("same.png"), QStringLiteral("I")),
                                  backupOccurrence(QStringLiteral("L2"), QStringLiteral("other.png"), QStringLiteral("I2")),
                                  backupOccurrence(QStringLiteral("L3"), QStringLiteral("bare.png")),
                                  backupOccurrence(QStringLiteral("K"), QStringLiteral("kept.png"))}));
    const QString path = makeBackup([](PersonalStateStore &s) {
        // B1 to B3 share their paths with L1 to L3 but have other ids, so a favorite that was
        // merely copied would show up under a B id.
        complete(s.saveOccurrences({backupOccurrence(QStringLiteral("B1"), QStringLiteral("same.png"), QStringLiteral("I")),
                                   backupOccurrence(QStringLiteral("B2"), QStringLiteral("other.png"), QStringLiteral("X")),
                                   backupOccurrence(QStringLiteral("B3"), QStringLiteral("bare.png"), QStringLiteral("I3")),
                                   backupOccurrence(QStringLiteral("K"), QStringLiteral("moved.png")),
                                   backupOccurrence(QStringLiteral("N"), QStringLiteral("new.png"), QStringLiteral("IN"))}));
        complete(s.setFavorites({{QStringLiteral("local:B1"), true}, {QStringLiteral("local:B2"), true},
                                {QStringLiteral("local:B3"), true}, {QStringLiteral("local:N"), true}}));
    });
    const FavoriteMutation mutation = complete(live.importSnapshot(path));
    // The favorite of B1 becomes that of L1, and N keeps its own id. Those of B2 and B3 are
    // dropped, as a shared path alone does not prove the same file.
    EXPECT_EQ(flags(live, unboundScope), (QMap<QString, bool>{{QStringLiteral("local:L1"), true}, {QStringLiteral("local:N"), true}}));
    EXPECT_EQ(mutation.records.size(), 2);
    // N is the only row added. K keeps its live path, and L3 does not take over the identity that
    // the backup had for its path.
    EXPECT_EQ(sortedOccurrences(live),
              (QList<FileOccurrence>{backupOccurrence(QStringLiteral("K"), QStringLiteral("kept.png")),
                                     backupOccurrence(QStringLiteral("L1"), QStringLiteral("same.png"), QStringLiteral("I")),
                                     backupOccurrence(QStringLiteral("L2"), QStringLiteral("other.png"), QStringLiteral("I2")),
                                     backupOccurrence(QStringLiteral("L3"), QStringLiteral("bare.png")),
                                     backupOccurrence(QStringLiteral("N"), QStringLiteral("new.png"), QStringLiteral("IN"))}));
}

// In an SQLite URI "?" starts the parameters, "#" starts a fragment and "%41" stands for "A". If
// the path went into a URI unescaped, another file name would be opened.
TEST_F(Backup, ImportReadsAFileWhoseNameLooksLikeAUriQuery)
{
    const QString path = makeBackup([](PersonalStateStore &s) { complete(s.setFavorites({{QStringLiteral("local:q"), true}})); },
                                    QStringLiteral("odd ?mode=rw#%41 name.sqlite"));
    EXPECT_EQ(complete(live.importSnapshot(path)).records.size(), 1);
    EXPECT_TRUE(flags(live, unboundScope).value(QStringLiteral("local:q")));
}

// An import without records still posts the general notification, but not the one for local
// favorites.
TEST_F(Backup, AnEmptyBackupImportsAndPostsOnlyChanged)
{
    // prepare() is called without adding data, so the backup is a valid database with no favorites
    // to import.
    const QString path = makeBackup([](PersonalStateStore &s) { complete(s.prepare()); });
    QStringList posted;
    QObject context;
    for (const QString &name : {PersonalStateStore::changed, PersonalStateStore::localFavoritesChanged})
        platform::NotificationCenter::defaultCenter().observe(name, &context,
                                                              [&](const platform::Notification &n) { posted.append(n.name); });
    EXPECT_TRUE(complete(live.importSnapshot(path)).records.isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(posted, QStringList{PersonalStateStore::changed});
}

// Each case makes a source that the import must refuse; nothing changes, not
// the source file and not the live library.
struct ImportRefusal
{
    const char *name;
    // Gets the directory separately because the fixture's own member is protected and these
    // functions stand outside the class; makeBackup() is public for them.
    std::function<QString(Backup &, const testsupport::TemporaryDirectory &)> source;
    QString message; // "%1" stands for the source path
};

// Failure reports name the case instead of dumping its bytes.
void PrintTo(const ImportRefusal &c, std::ostream *out)
{
    *out << c.name;
}

class BackupImportRefused : public Backup, public testing::WithParamInterface<ImportRefusal>
{
};

// Runs for each refused source. The live store starts with one favorite and one occurrence, so
// that both a lost row and an added one would show.
TEST_P(BackupImportRefused, NothingIsImported)
{
    complete(live.setFavorites({{captureKey(1), true}}));
    complete(live.saveOccurrences({backupOccurrence(QStringLiteral("a"), QStringLiteral("a.png"))}));
    const QString source = GetParam().source(*this, dir);
    // Taken once the source is complete, so that changes made by the import itself are noticed.
    const FileState before = fileState(source);
    const auto favoritesBefore = complete(live.favorites(QStringLiteral("unbound"), std::nullopt));
    const auto occurrencesBefore = sortedOccurrences(live);

    QString message;
    // This case needs a second request in flight, which a source function alone cannot arrange, so
    // it is picked out by name.
    if (QString::fromUtf8(GetParam().name) == QLatin1String("ScopeChangedDuringImport")) {
        // The bind is queued on the live store while the import waits for the backup.
        auto importing = live.importSnapshot(source);
        // Issued before the import is waited for. The import must notice that the scope it began
        // with is no longer the current one.
        auto binding = live.bindAccount(QStringLiteral("K"));
        message = failureMessage(std::move(importing));
        complete(std::move(binding));
        // The bind itself succeeds and the live favorite shows up under the account. Key 7 exists
        // only in the backup, so finding it would mean that part of the import got through.
        EXPECT_TRUE(complete(live.favorites(QStringLiteral("account:K"), std::nullopt)).contains(captureKey(1)));
        EXPECT_FALSE(complete(live.favorites(QStringLiteral("account:K"), std::nullopt)).contains(captureKey(7)));
    } else {
        message = failureMessage(live.importSnapshot(source));
    }
    // A message without "%1" comes out of arg() with its text unchanged.
    EXPECT_EQ(message, GetParam().message.arg(source));
    EXPECT_EQ(fileState(source), before);
    // Read by the scope's name, so the check also holds after the case that binds an account.
    EXPECT_EQ(complete(live.favorites(QStringLiteral("unbound"), std::nullopt)), favoritesBefore);
    EXPECT_EQ(sortedOccurrences(live), occurrencesBefore);
    // The first write of this test used counter 1, so the next one gets 2; a refused import that
    // had advanced the clock would make it 3.
    EXPECT_EQ(complete(live.setFavorites({{QStringLiteral("local:probe"), true}})).records.value(0).version.counter, 2)
        << "the clock did not move";
}

// A valid backup whose favorite and occurrence are both absent from the live store, so anything
// that leaks in is visible. The unused directory parameter gives it the signature of
// ImportRefusal::source, and one case passes it directly.
QString goodBackup(Backup &b, const testsupport::TemporaryDirectory &)
{
    return b.makeBackup([](PersonalStateStore &s) {
        complete(s.setFavorites({{captureKey(7), true}}));
        complete(s.saveOccurrences({backupOccurrence(QStringLiteral("n"), QStringLiteral("n.png"))}));
    });
}

// Changes a valid backup directly in the database, which allows values and versions that the
// export itself did not write. Everything else stays valid, so the edit alone causes the refusal.
QString withSql(Backup &b, const testsupport::TemporaryDirectory &d, const QString &sql)
{
    const QString path = goodBackup(b, d);
    sqlite(path, sql);
    return path;
}

// The file object closes when it goes out of scope, so the bytes are written out before the path
// is used.
QString rawFile(const testsupport::TemporaryDirectory &d, const QByteArray &bytes)
{
    const QString path = d.filePath(QStringLiteral("raw.sqlite"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// The cases cover the format version, damaged content, invalid rows, symbolic links and a change
// of account. An empty file is reported as unsupported and not as damaged, because SQLite opens
// zero bytes as an empty database whose user_version is 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, BackupImportRefused,
    testing::Values(
        ImportRefusal{"VersionZero",
                      [](Backup &b, const auto &d) { return withSql(b, d, QStringLiteral("PRAGMA user_version=0;")); },
                      QStringLiteral("Unsupported private-state backup.")},
        ImportRefusal{"VersionTwo",
                      [](Backup &b, const auto &d) { return withSql(b, d, QStringLiteral("PRAGMA user_version=2;")); },
                      QStringLiteral("Unsupported private-state backup.")},
        ImportRefusal{"Empty", [](Backup &, const auto &d) { return rawFile(d, {}); },
                      QStringLiteral("Unsupported private-state backup.")},
        ImportRefusal{"NotSQLite", [](Backup &, const auto &d) { return rawFile(d, QByteArray(8192, 'q')); },
                      QStringLiteral("The database file is damaged. [%1]")},
        ImportRefusal{"Truncated",
                      [](Backup &b, const auto &d) {
                          // An export already has version 1, so this statement leaves the backup
                          // valid; the cut below is what damages it.
                          const QString path = withSql(b, d, QStringLiteral("PRAGMA user_version=1;"));
                          QFile file(path);
                          // Leaves 4196 bytes. The database header at the start survives, so the
                          // file is still recognized as SQLite while later content is gone.
                          file.resize(4096 + 100);
                          return path;
                      },
                      QStringLiteral("The database file is damaged. [%1]")},
        ImportRefusal{"ParentPathComponent",
                      [](Backup &b, const auto &d) {
                          // The parent component sits in the middle of the path, so a check of its
                          // start alone would miss it.
                          return withSql(b, d, QStringLiteral("UPDATE occurrences SET path='a/../b';"));
                      },
                      QStringLiteral("Invalid file-occurrence mapping.")},
        ImportRefusal{"UpperCaseCaptureID",
                      [](Backup &b, const auto &d) {
                          // The form is that of a UUID and its only letter is the final A, so
                          // letter case is what the refusal rests on.
                          return withSql(b, d, QStringLiteral("UPDATE occurrences SET capture='%1';")
                                                   .arg(QStringLiteral("00000000-0000-4000-8000-00000000000A")));
                      },
                      QStringLiteral("Invalid file-occurrence mapping.")},
        ImportRefusal{"InvalidFavoriteKey",
                      [](Backup &b, const auto &d) {
                          // The prefix is right but no identifier follows it.
                          return withSql(b, d, QStringLiteral("UPDATE favorites SET key='local:';"));
                      },
                      QStringLiteral("Invalid favorite identifier.")},
        ImportRefusal{"LinkedFile",
                      [](Backup &b, const auto &d) {
                          // The link leads to a valid backup, so only the link itself can be the
                          // reason for the refusal.
                          const QString target = goodBackup(b, d);
                          QFile::link(target, d.filePath(QStringLiteral("link.sqlite")));
                          return d.filePath(QStringLiteral("link.sqlite"));
                      },
                      QStringLiteral("The database cannot be a symbolic link.")},
        ImportRefusal{"LinkedFolder",
                      [](Backup &b, const auto &d) {
                          // makeBackup() names the file "backup.sqlite" by default. Here the last
                          // component is a real file and the link is the folder before it, so
                          // checking the file alone would not be enough.
                          goodBackup(b, d);
                          QFile::link(d.path(), d.filePath(QStringLiteral("folder-link")));
                          return d.filePath(QStringLiteral("folder-link/backup.sqlite"));
                      },
                      QStringLiteral("The state directory cannot be a symbolic link.")},
        ImportRefusal{"ScopeChangedDuringImport", goodBackup,
                      QStringLiteral("The account changed during import. No private state was imported.")}),
    [](const testing::TestParamInfo<ImportRefusal> &info) { return std::string(info.param.name); });

} // namespace
