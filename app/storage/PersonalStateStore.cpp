/*
 * Opens the state database on first use and serves the active scope, the device ID and the stored
 * favorites from it. The coroutines here hand a job to the executor, and the job calls
 * prepareNow() before it reads anything, so callers need no separate opening step. prepareNow()
 * checks the path, opens the file for reading or for writing, and ends with the device and the
 * scope held in members. A lasting failure is remembered and thrown again by later operations.
 */
#include "app/storage/PersonalStateStore.h"

#include "app/storage/PersonalStateError.h"

#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/Uuid.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sqlite3.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace storage {
namespace {

// Runs at each opening for writing, so its statements must leave existing tables and rows alone.
// IF NOT EXISTS does not alter a table that is already there: a column added here would not reach
// an existing database. The version is set last, in the same transaction as the tables, so version
// 1 is never committed without them.
const char *const schemaScript =
    "CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS favorites(scope TEXT NOT NULL,key TEXT NOT NULL,value INTEGER NOT NULL "
    "CHECK(value IN(0,1)),explicit INTEGER NOT NULL CHECK(explicit IN(0,1)),counter INTEGER NOT NULL,device TEXT "
    "NOT NULL,PRIMARY KEY(scope,key));\n"
    "CREATE TABLE IF NOT EXISTS occurrences(id TEXT PRIMARY KEY,folder TEXT NOT NULL,path TEXT NOT NULL,identity "
    "TEXT,capture TEXT,UNIQUE(folder,path));\n"
    "DROP INDEX IF EXISTS occurrence_identity;\n"
    "CREATE TABLE IF NOT EXISTS contributions(scope TEXT NOT NULL,item TEXT NOT NULL,capture TEXT NOT NULL,value "
    "INTEGER NOT NULL,PRIMARY KEY(scope,item));\n"
    "CREATE INDEX IF NOT EXISTS contribution_capture ON contributions(scope,capture);\n"
    "CREATE TABLE IF NOT EXISTS outbox(scope TEXT NOT NULL,key TEXT NOT NULL,PRIMARY KEY(scope,key));\n"
    "CREATE TABLE IF NOT EXISTS sync_state(scope TEXT PRIMARY KEY,data BLOB);\n"
    "CREATE TABLE IF NOT EXISTS sync_records(scope TEXT NOT NULL,key TEXT NOT NULL,data BLOB NOT NULL,PRIMARY "
    "KEY(scope,key));\n"
    "CREATE TABLE IF NOT EXISTS migration_records(id TEXT PRIMARY KEY,data BLOB NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS provenance_registry(capture TEXT PRIMARY KEY,data BLOB NOT NULL);\n"
    "PRAGMA user_version=1;";

// A full batch binds 401 values, the scope and 400 keys, well under SQLite's limit on bound
// parameters.
constexpr int keysPerQuery = 400;

// lstat looks at the entry itself and not at its target. A path that does not exist gives false,
// so a database still to be created passes. Only the last component of the path is examined.
bool isSymbolicLink(const QString &path)
{
    struct stat status{};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISLNK(status.st_mode);
}

QString parentFolder(const QString &path)
{
    return QFileInfo(path).path();
}

// SQLite reports 0 for a database whose version was never set, a new one included.
std::int64_t userVersion(PersonalConnection &connection)
{
    std::int64_t version = 0;
    connection.rows("PRAGMA user_version", {}, [&](sqlite3_stmt *row) { version = column::integer(row, 0); });
    return version;
}

// Reads columns by position: both queries in readFavorites() must select key, value, explicit,
// counter, device in this order.
FavoriteRecord favoriteFromRow(sqlite3_stmt *row)
{
    return {column::text(row, 0), column::flag(row, 1),
            FavoriteVersion{column::flag(row, 2), column::integer(row, 3), column::text(row, 4)}};
}

} // namespace

// The members are initialized in the order of their declaration, so m_path is already set when
// m_connection reads it. The scope stays "unbound" until prepareNow() has read the stored one.
PersonalStateStore::PersonalStateStore(std::optional<QString> path, bool requiresLock, bool readOnly)
    : m_notificationID(QUuid::createUuid())
    , m_path(std::move(path))
    , m_requiresLock(requiresLock)
    , m_readOnly(readOnly)
    , m_connection(m_path ? *m_path : QStringLiteral("memory"))
    , m_currentScope(QStringLiteral("unbound"))
    , m_executor(QStringLiteral("Quillmote.personal-state"))
{
}

PersonalStateStore::~PersonalStateStore() = default;

QString PersonalStateStore::directory()
{
    static const QString folder = platform::Paths::applicationSupportDirectory() + QStringLiteral("/Quillmote/PersonalState");
    return folder;
}

PersonalStateStore &PersonalStateStore::shared()
{
    static PersonalStateStore store(directory() + QStringLiteral("/library.sqlite"), true, false);
    return store;
}

QCoro::Task<void> PersonalStateStore::prepare()
{
    return m_executor.run([this] { prepareNow(); });
}

QCoro::Task<QString> PersonalStateStore::activeScope()
{
    // The scope is read after prepareNow(), as before the opening the member holds only its
    // initial value.
    return m_executor.run([this] {
        prepareNow();
        return m_currentScope;
    });
}

QCoro::Task<QString> PersonalStateStore::deviceID()
{
    return m_executor.run([this] {
        prepareNow();
        return m_deviceID;
    });
}

QCoro::Task<QMap<QString, FavoriteRecord>> PersonalStateStore::favorites(QString scope, std::optional<QSet<QString>> keys)
{
    // This function is no coroutine itself, so its parameters do not outlive the call. The job can
    // run later and therefore owns the scope and the keys.
    return m_executor.run([this, scope = std::move(scope), keys = std::move(keys)] {
        prepareNow();
        return readFavorites(scope, keys);
    });
}

void PersonalStateStore::prepareNow()
{
    // Comes before the open check: after a lasting failure the connection is closed, and without
    // this line each operation would try the file again.
    if (m_openingError)
        throw PersonalStateError(*m_openingError);
    if (m_connection.isOpen())
        return;
    try {
        if (m_path)
            openFileChecks();
        if (m_readOnly)
            openReadOnly();
        else
            openReadWrite();
    } catch (const PersonalStateError &error) {
        // Another program's lock ends: the next operation opens again.
        if (!error.isPassing())
            m_openingError = error.message();
        // Opening can fail after SQLite has the file, for example on the version check. Closing
        // makes isOpen() false, so no later operation works on a connection that is only half set
        // up.
        m_connection.close();
        throw;
    } catch (const std::exception &error) {
        m_openingError = QString::fromUtf8(error.what());
        m_connection.close();
        throw;
    }
}

void PersonalStateStore::openFileChecks()
{
    const QString folder = parentFolder(*m_path);
    // The folder is checked before directories are made in it, and the file before the lock is
    // taken and SQLite opens it.
    if (isSymbolicLink(folder))
        throw PersonalStateError(QStringLiteral("The state directory cannot be a symbolic link."));
    // A read-only store creates no folders; a missing one makes the opening fail.
    if (!m_readOnly)
        makePrivateDirectories(folder);
    if (isSymbolicLink(*m_path))
        throw PersonalStateError(QStringLiteral("The database cannot be a symbolic link."));
    if (m_requiresLock)
        m_connection.lock.emplace(folder, false);
}

void PersonalStateStore::openReadOnly()
{
    // A URI with mode=ro; never immutable, so a changing file is still read safely.
    const QByteArray name = m_path ? QUrl::fromLocalFile(*m_path).toEncoded() + "?mode=ro" : QByteArray(":memory:");
    m_connection.open(name, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW);
    sqlite3_busy_timeout(m_connection.handle(), 5000);
    // Defensive mode turns off SQL features that can corrupt the file, and trusted_schema=OFF
    // limits which functions the file's own views and triggers may call.
    m_connection.check(sqlite3_db_config(m_connection.handle(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr));
    m_connection.execute("PRAGMA query_only=ON; PRAGMA trusted_schema=OFF");
    // Only version 1 will do. An empty database reports 0 and is refused too, since its tables
    // cannot be created here.
    if (userVersion(m_connection) != 1)
        throw PersonalStateError(QStringLiteral("Unsupported private-state backup."));
    m_deviceID = m_connection.setting(QStringLiteral("device")).value_or(QString());
    m_currentScope = m_connection.setting(QStringLiteral("activeScope")).value_or(QStringLiteral("unbound"));
}

void PersonalStateStore::openReadWrite()
{
    const QByteArray name = m_path ? QFile::encodeName(*m_path) : QByteArray(":memory:");
    // The mode is set before SQLite opens the file, never after: closing any
    // descriptor of the file drops every POSIX lock this process holds on it,
    // SQLite's included. Another process would then take the database for
    // unused, checkpoint and delete the log, and later commits would go to
    // the deleted log. SQLite gives its log and index files this mode too.
    // A database the user made read-only keeps its mode and is only read.
    bool writable = true;
    if (m_path) {
        // O_CREAT makes an empty file with the private mode when there is none, and SQLite accepts
        // an empty file as a new database. O_NOFOLLOW makes the open fail on a symbolic link.
        const int fd = ::open(name.constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        struct stat status {};
        // The owner's write bit decides. Mode 0644 counts as writable and becomes 0600; mode 0444
        // does not, so fchmod is skipped and the file is opened for reading below.
        writable = fd >= 0 && ::fstat(fd, &status) == 0 && (status.st_mode & S_IWUSR) != 0;
        if (fd < 0 || (writable && ::fchmod(fd, 0600) != 0)) {
            // Kept before close(), which may overwrite errno.
            const int error = errno;
            if (fd >= 0)
                ::close(fd);
            throw PersonalStateError(QString::fromStdString(std::generic_category().message(error)));
        }
        ::close(fd);
    }
    if (!writable) {
        m_connection.open(name, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW);
        sqlite3_busy_timeout(m_connection.handle(), 5000);
        // The tables cannot be created in this branch, so the file must already have version 1.
        if (userVersion(m_connection) != 1)
            throw PersonalStateError(QString::fromUtf8(PersonalConnection::readOnlyMessage) + QStringLiteral(" [")
                                     + *m_path + QLatin1Char(']'));
        m_connection.execute("PRAGMA trusted_schema=OFF");
        m_deviceID = m_connection.setting(QStringLiteral("device")).value_or(QString());
        m_currentScope = m_connection.setting(QStringLiteral("activeScope")).value_or(QStringLiteral("unbound"));
        return;
    }
    m_connection.open(name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW);
    sqlite3_busy_timeout(m_connection.handle(), 5000);
    // The version is read before any pragma writes to the file, so a newer
    // database is refused without a single byte of it changing.
    if (userVersion(m_connection) > 1)
        throw PersonalStateError(QStringLiteral("This database requires a newer Quillmote version."));
    // Run outside the transaction, because SQLite ignores foreign_keys and refuses a journal_mode
    // change inside one. The negative cache size counts KiB: 32768 KiB are 32 MiB.
    m_connection.execute("PRAGMA foreign_keys=ON; PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; "
                         "PRAGMA trusted_schema=OFF; PRAGMA cache_size=-32768;");
    QString device;
    QString scope;
    // The first opening creates the device ID and later ones write the same value back. The
    // results wait in locals and reach the members only after the transaction has returned, so a
    // failed one leaves the members as they were.
    m_connection.transaction([&] {
        m_connection.execute(schemaScript);
        device = m_connection.setting(QStringLiteral("device"))
                     .value_or(platform::lowercaseUuidString(QUuid::createUuid()));
        m_connection.setSetting(QStringLiteral("device"), device);
        scope = m_connection.setting(QStringLiteral("activeScope")).value_or(QStringLiteral("unbound"));
    });
    m_deviceID = device;
    m_currentScope = scope;
}

QMap<QString, FavoriteRecord> PersonalStateStore::readFavorites(const QString &scope,
                                                               const std::optional<QSet<QString>> &keys)
{
    QMap<QString, FavoriteRecord> result;
    const auto collect = [&result](sqlite3_stmt *row) {
        FavoriteRecord record = favoriteFromRow(row);
        result.insert(record.key, std::move(record));
    };
    // No set means the whole scope. An empty set is different: the loop below never runs and the
    // result is empty. Keys without a stored row are simply missing from the result.
    if (!keys) {
        m_connection.rows("SELECT key,value,explicit,counter,device FROM favorites WHERE scope=?", {scope}, collect);
        return result;
    }
    const QList<QString> all = keys->values();
    // With 900 keys the queries start at 0, 400 and 800 and ask for 400, 400 and 100 keys. The map
    // sorts by key, so the batches leave no trace in the result.
    for (qsizetype start = 0; start < all.size(); start += keysPerQuery) {
        const qsizetype count = std::min<qsizetype>(keysPerQuery, all.size() - start);
        QByteArray sql = "SELECT key,value,explicit,counter,device FROM favorites WHERE scope=? AND key IN (";
        SqlValues values{scope};
        values.reserve(std::size_t(count) + 1);
        // Three keys give "IN (?,?,?)". The keys are bound and not pasted into the SQL, so quotes
        // in them have no effect; the scope must stay the first value.
        for (qsizetype i = 0; i < count; ++i) {
            sql += i == 0 ? "?" : ",?";
            values.emplace_back(all[start + i]);
        }
        sql += ')';
        m_connection.rows(sql.constData(), values, collect);
    }
    return result;
}

// The general notification goes out in either case. The second one names this store and its
// current scope, so a receiver can tell which store made the edit.
void PersonalStateStore::notify(bool localCaptureEdits)
{
    auto &center = platform::NotificationCenter::defaultCenter();
    center.post(changed);
    if (localCaptureEdits)
        center.post(localFavoritesChanged,
                    {{QStringLiteral("change"), QVariant::fromValue(LocalFavoriteChange{m_notificationID, m_currentScope})}});
}

} // namespace storage
