#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace storage {

// Holds an advisory flock on "maintenance.lock" in a folder while it lives.
// The application holds it shared; a migration run needs it exclusive.
class MaintenanceLock
{
public:
    // Creates the folder (0700) when needed and takes the lock without waiting;
    // throws std::system_error or PersonalStateError.
    MaintenanceLock(const QString &folder, bool exclusive);
    ~MaintenanceLock();
    MaintenanceLock(MaintenanceLock &&other) noexcept;
    MaintenanceLock &operator=(MaintenanceLock &&) = delete;
    MaintenanceLock(const MaintenanceLock &) = delete;

    int descriptor() const { return m_descriptor; }

private:
    int m_descriptor = -1;
};

// Creates a folder and its missing parents with permissions 0700; existing
// folders keep theirs. Throws std::system_error.
void makePrivateDirectories(const QString &path);

// One value bound to a statement parameter: null, text, integer or blob.
using SqlValue = std::variant<std::monostate, QString, std::int64_t, QByteArray>;
using SqlValues = std::vector<SqlValue>;

// Reads the columns of the current row.
namespace column {
QString text(sqlite3_stmt *statement, int index);
std::optional<QString> optionalText(sqlite3_stmt *statement, int index);
std::int64_t integer(sqlite3_stmt *statement, int index);
bool flag(sqlite3_stmt *statement, int index);
QByteArray blob(sqlite3_stmt *statement, int index);
} // namespace column

// The store's SQLite handle and maintenance lock, and the statement layer over
// them. Each statement text is prepared once and kept, reset and unbound after
// every use, until the connection closes; a text already in use by an
// enclosing call is prepared afresh for the inner one.
class PersonalConnection
{
public:
    // label names the database in error texts: its path, or "memory".
    explicit PersonalConnection(QString label);
    ~PersonalConnection();
    PersonalConnection(const PersonalConnection &) = delete;
    PersonalConnection &operator=(const PersonalConnection &) = delete;

    sqlite3 *handle() const { return m_db; }
    bool isOpen() const { return m_db != nullptr; }
    void open(const QByteArray &filename, int flags);
    void close();

    std::optional<MaintenanceLock> lock;

    // Accepts SQLITE_OK, SQLITE_ROW and SQLITE_DONE; anything else throws a
    // PersonalStateError with the connection's error text (or one of the
    // sentences below) and the label.
    void check(int code) const;

    static inline const char *const busyMessage =
        "Another program is using the database. Quillmote tries again at its next change.";
    static inline const char *const readOnlyMessage =
        "The database is read-only, so Quillmote reads it but saves no changes to it.";
    static inline const char *const damagedMessage = "The database file is damaged.";

    void statement(const char *sql, const SqlValues &values, const std::function<void(sqlite3_stmt *)> &body);
    void run(const char *sql, const SqlValues &values = {});
    void rows(const char *sql, const SqlValues &values, const std::function<void(sqlite3_stmt *)> &row);
    void execute(const char *sql);

    std::optional<QString> setting(const QString &key);
    void setSetting(const QString &key, const QString &value);

    // BEGIN IMMEDIATE, the body, COMMIT; ROLLBACK (its own failure ignored)
    // when the body or the commit fails, and the first failure goes on.
    template<typename F>
    auto transaction(F body) -> decltype(body())
    {
        execute("BEGIN IMMEDIATE");
        try {
            if constexpr (std::is_void_v<decltype(body())>) {
                body();
                execute("COMMIT");
            } else {
                auto result = body();
                execute("COMMIT");
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }

private:
    void rollback() noexcept;

    struct Prepared
    {
        sqlite3_stmt *statement = nullptr;
        bool busy = false;
    };

    QString m_label;
    sqlite3 *m_db = nullptr;
    std::unordered_map<std::string, Prepared> m_prepared;
};

} // namespace storage
