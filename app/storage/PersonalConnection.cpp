/*
 * Wraps one SQLite connection, with the lock and the private folders used around it. SQL with
 * parameters goes through statement(), which prepares or reuses a statement, binds the values,
 * runs a callback and returns the statement to a fresh state; run(), rows() and the settings
 * methods are built on it. SQLite result codes pass through check(), which turns failures into
 * PersonalStateError with a message for the user. The prepared statements belong to the open
 * database, so close() finalizes them before letting go of it.
 */
#include "app/storage/PersonalConnection.h"

#include "app/storage/PersonalStateError.h"

#include <QFile>

#include <sqlite3.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace storage {

// Creates each missing level in turn by cutting the path at its slashes: "/a/b" tries "/a", then
// "/a/b". New folders are open to their owner only, while existing ones keep their mode. EEXIST is
// also reported when a plain file has the name, so the final stat checks that the whole path is a
// directory. An empty path creates nothing and fails at that stat.
void makePrivateDirectories(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    for (qsizetype end = 1; end <= encoded.size(); ++end) {
        if (end < encoded.size() && encoded[end] != '/')
            continue;
        const QByteArray prefix = encoded.left(end);
        if (::mkdir(prefix.constData(), 0700) != 0 && errno != EEXIST)
            throw std::system_error(errno, std::generic_category(), prefix.toStdString());
    }
    struct stat status{};
    if (::stat(encoded.constData(), &status) != 0)
        throw std::system_error(errno, std::generic_category(), encoded.toStdString());
    if (!S_ISDIR(status.st_mode))
        throw std::system_error(ENOTDIR, std::generic_category(), encoded.toStdString());
}

// Shared holders can coexist, while an exclusive one tolerates no other. LOCK_NB makes a conflict
// throw at once instead of waiting.
MaintenanceLock::MaintenanceLock(const QString &folder, bool exclusive)
{
    makePrivateDirectories(folder);
    const QByteArray file = QFile::encodeName(folder + QStringLiteral("/maintenance.lock"));
    m_descriptor = ::open(file.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_descriptor < 0)
        throw PersonalStateError(QStringLiteral("Cannot open the maintenance lock."));
    if (::flock(m_descriptor, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        ::close(m_descriptor);
        // The destructor does not run for an object whose constructor throws, so the descriptor is
        // closed here by hand.
        m_descriptor = -1;
        throw PersonalStateError(exclusive
                                     ? QStringLiteral("Close Quillmote before running migration.")
                                     : QStringLiteral("The migration tool is using the library. Close it and restart Quillmote."));
    }
}

// The source is left with -1, which its destructor skips, so the lock is released once, by the new
// owner.
MaintenanceLock::MaintenanceLock(MaintenanceLock &&other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1))
{
}

MaintenanceLock::~MaintenanceLock()
{
    if (m_descriptor >= 0) {
        ::flock(m_descriptor, LOCK_UN);
        ::close(m_descriptor);
    }
}

namespace column {

// The text is fetched before its byte count, so the count is that of the UTF-8 form. SQL NULL
// gives a null string here; optionalText() keeps it apart from an empty text.
QString text(sqlite3_stmt *statement, int index)
{
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(statement, index));
    if (!bytes)
        return {};
    return QString::fromUtf8(bytes, sqlite3_column_bytes(statement, index));
}

std::optional<QString> optionalText(sqlite3_stmt *statement, int index)
{
    if (sqlite3_column_type(statement, index) == SQLITE_NULL)
        return std::nullopt;
    return text(statement, index);
}

std::int64_t integer(sqlite3_stmt *statement, int index)
{
    return sqlite3_column_int64(statement, index);
}

bool flag(sqlite3_stmt *statement, int index)
{
    return sqlite3_column_int64(statement, index) != 0;
}

QByteArray blob(sqlite3_stmt *statement, int index)
{
    // NULL and a zero-length blob both come back as an empty array.
    const void *bytes = sqlite3_column_blob(statement, index);
    const int size = sqlite3_column_bytes(statement, index);
    if (!bytes || size <= 0)
        return {};
    return QByteArray(static_cast<const char *>(bytes), size);
}

} // namespace column

PersonalConnection::PersonalConnection(QString label)
    : m_label(std::move(label))
{
}

PersonalConnection::~PersonalConnection()
{
    close();
}

void PersonalConnection::open(const QByteArray &filename, int flags)
{
    close();
    // SQLite can hand back a handle even when opening fails. It stays in m_db so that check() can
    // read its message, and the next close() releases it.
    check(sqlite3_open_v2(filename.constData(), &m_db, flags, nullptr));
}

void PersonalConnection::close()
{
    // sqlite3_close_v2() keeps a connection alive while statements remain on it, so they are
    // finalized first.
    for (auto &[sql, prepared] : m_prepared)
        sqlite3_finalize(prepared.statement);
    m_prepared.clear();
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

void PersonalConnection::check(int code) const
{
    if (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE)
        return;
    QString text = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("Cannot open SQLite.");
    bool passing = false;
    // The failures a user can act on get a sentence of their own.
    switch (code & 0xff) {
    // The low byte of an extended result code is its primary code: SQLITE_BUSY_RECOVERY, 261,
    // masks to 5, which is SQLITE_BUSY.
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        text = QString::fromUtf8(busyMessage);
        passing = true;
        break;
    case SQLITE_READONLY:
        text = QString::fromUtf8(readOnlyMessage);
        break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        text = QString::fromUtf8(damagedMessage);
        break;
    default:
        break;
    }
    throw PersonalStateError(text + QStringLiteral(" [") + m_label + QLatin1Char(']'), passing);
}

// Keeps one prepared statement per SQL text and lends it to the body. The body must not call
// open() or close() on this connection, because the statement and its map entry are still used
// afterwards.
void PersonalConnection::statement(const char *sql, const SqlValues &values,
                                   const std::function<void(sqlite3_stmt *)> &body)
{
    Prepared *kept = nullptr;
    sqlite3_stmt *prepared = nullptr;
    // A busy entry is being stepped by an outer call with the same SQL. Sharing it would reset
    // that call's rows and bindings, so the inner call prepares its own copy.
    if (const auto found = m_prepared.find(sql); found != m_prepared.end() && !found->second.busy) {
        kept = &found->second;
        prepared = kept->statement;
    } else {
        check(sqlite3_prepare_v2(m_db, sql, -1, &prepared, nullptr));
        // SQL that is empty or only a comment prepares without an error but yields no statement.
        if (!prepared)
            throw PersonalStateError(QStringLiteral("Invalid SQLite statement."));
        // When the entry exists but is busy, kept stays null, which tells release to finalize the
        // copy.
        if (found == m_prepared.end())
            kept = &m_prepared.emplace(sql, Prepared{prepared, false}).first->second;
    }
    // Back to a fresh state however the call ends; an inner call's own copy is finalized.
    const auto release = [&] {
        // Resetting ends the statement's hold on the database, and clearing the bindings keeps old
        // values out of the next call. The code from sqlite3_reset() is ignored, as it only
        // repeats a failure of the last step.
        if (kept) {
            sqlite3_reset(prepared);
            sqlite3_clear_bindings(prepared);
            kept->busy = false;
        } else {
            sqlite3_finalize(prepared);
        }
    };
    if (kept)
        kept->busy = true;
    try {
        // SQLite numbers parameters from 1, though result columns start at 0.
        int index = 1;
        for (const SqlValue &value : values) {
            int code = SQLITE_OK;
            if (const auto *text = std::get_if<QString>(&value)) {
                // The byte count keeps a text with a NUL whole, so two keys
                // that differ after it never bind as the same value.
                const QByteArray utf8 = text->toUtf8();
                // SQLITE_TRANSIENT makes SQLite copy the bytes, needed because utf8 is gone before
                // the body runs.
                code = sqlite3_bind_text64(prepared, index, utf8.constData(), sqlite3_uint64(utf8.size()),
                                           SQLITE_TRANSIENT, SQLITE_UTF8);
            } else if (const auto *number = std::get_if<std::int64_t>(&value)) {
                code = sqlite3_bind_int64(prepared, index, *number);
            } else if (const auto *bytes = std::get_if<QByteArray>(&value)) {
                // An empty array is bound as a zero-length blob, which SQL keeps distinct from
                // NULL.
                code = bytes->isEmpty() ? sqlite3_bind_zeroblob(prepared, index, 0)
                                        : sqlite3_bind_blob64(prepared, index, bytes->constData(),
                                                              sqlite3_uint64(bytes->size()), SQLITE_TRANSIENT);
            } else {
                code = sqlite3_bind_null(prepared, index);
            }
            check(code);
            ++index;
        }
        body(prepared);
    } catch (...) {
        release();
        throw;
    }
    release();
}

// Steps once only, which completes a statement that returns no rows; a first row would count as
// success and be dropped.
void PersonalConnection::run(const char *sql, const SqlValues &values)
{
    statement(sql, values, [this](sqlite3_stmt *prepared) { check(sqlite3_step(prepared)); });
}

void PersonalConnection::rows(const char *sql, const SqlValues &values, const std::function<void(sqlite3_stmt *)> &row)
{
    statement(sql, values, [&](sqlite3_stmt *prepared) {
        for (;;) {
            const int code = sqlite3_step(prepared);
            if (code == SQLITE_DONE)
                return;
            // Other codes make check() throw, so the callback sees only a statement that stepped
            // without error. An exception from either one still passes through the release in
            // statement().
            if (code != SQLITE_ROW && code != SQLITE_OK)
                check(code);
            row(prepared);
        }
    });
}

// Takes no parameters and may hold several statements separated by semicolons; nothing is kept for
// reuse.
void PersonalConnection::execute(const char *sql)
{
    check(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr));
}

std::optional<QString> PersonalConnection::setting(const QString &key)
{
    // Stays empty when the key has no row, which differs from a key stored with an empty text.
    std::optional<QString> value;
    rows("SELECT value FROM settings WHERE key=?", {key},
         [&](sqlite3_stmt *row) { value = column::text(row, 0); });
    return value;
}

void PersonalConnection::setSetting(const QString &key, const QString &value)
{
    // Inserts or overwrites in one statement. The ON CONFLICT clause needs a primary key or unique
    // index on the key column.
    run("INSERT INTO settings(key,value) VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value",
        {key, value});
}

void PersonalConnection::rollback() noexcept
{
    // The result is ignored, so a call with no transaction open does no harm and cleanup code can
    // use it while another error is being handled.
    if (m_db)
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

} // namespace storage
