// The favorite, scope and sync-record operations of the personal-state store.
#include "app/storage/PersonalStateError.h"
#include "app/storage/PersonalStateStore.h"

#include "platform/Json.h"
#include "platform/NotificationCenter.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <string_view>

namespace storage {
namespace {

// A fetched counter above this would leave the clock too little room: one
// record near the largest 64-bit value would make every later edit fail.
constexpr std::int64_t largestRemoteCounter = std::int64_t(1) << 62;

// Reads a stored clock as a whole decimal number and gives 0 for missing, malformed or overflowing
// text: "+7" gives 7, while "+-7" and "7x" give 0.
std::int64_t parseClock(const std::optional<QString> &text)
{
    if (!text)
        return 0;
    const std::string digits = text->toStdString();
    std::string_view view(digits);
    // from_chars accepts a minus sign but no plus, so the plus is removed by hand. A minus
    // directly after it must be refused here, or "+-7" would be read as -7.
    if (!view.empty() && view.front() == '+') {
        view.remove_prefix(1);
        if (!view.empty() && view.front() == '-')
            return 0;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    // from_chars stops quietly at the first character that is no digit, so the end position has to
    // be compared too.
    if (view.empty() || error != std::errc() || end != view.data() + view.size())
        return 0;
    return value;
}

// A JSON array of texts, for "IN (SELECT value FROM json_each(?))".
QString jsonArray(const QList<QString> &texts)
{
    // Passing all texts as one parameter keeps the SQL the same for any number of keys, so a
    // single prepared statement serves them all and the limit on bound parameters doesn't matter.
    platform::json::Json array = platform::json::Json::array();
    for (const QString &text : texts)
        array.push_back(text.toStdString());
    return QString::fromStdString(platform::json::encode(array));
}

QSet<QString> keysOf(const QList<FavoriteRecord> &records)
{
    QSet<QString> keys;
    for (const FavoriteRecord &record : records)
        keys.insert(record.key);
    return keys;
}

} // namespace

// Inserts the record or overwrites the stored one without comparing versions; the callers decide
// beforehand which record wins. With outgoing set, a capture is also queued for sending.
void PersonalStateStore::write(const FavoriteRecord &record, const QString &scope, bool outgoing)
{
    m_connection.run("INSERT INTO favorites(scope,key,value,explicit,counter,device) VALUES(?,?,?,?,?,?) "
                     "ON CONFLICT(scope,key) DO UPDATE SET value=excluded.value,explicit=excluded.explicit,"
                     "counter=excluded.counter,device=excluded.device",
                     {scope, record.key, std::int64_t(record.value ? 1 : 0),
                      std::int64_t(record.version.isExplicit ? 1 : 0), record.version.counter, record.version.device});
    // The outbox holds only the key, and pending() reads the value from favorites. Several edits
    // before a send therefore leave one entry that carries the latest value.
    if (outgoing && record.isCapture())
        m_connection.run("INSERT OR IGNORE INTO outbox(scope,key) VALUES(?,?)", {scope, record.key});
}

// Advances the stored clock and returns it as an explicit version of this device: a stored "41"
// becomes "42" and the version has counter 42. Call it inside the transaction that writes the
// records, so a rollback takes back the clock as well.
FavoriteVersion PersonalStateStore::nextVersion()
{
    const std::int64_t clock = parseClock(m_connection.setting(QStringLiteral("clock")));
    // Tested before the addition, since overflow of a signed integer is undefined.
    if (clock == std::numeric_limits<std::int64_t>::max())
        failPersonalState("The logical revision is exhausted.");
    m_connection.setSetting(QStringLiteral("clock"), QString::number(clock + 1));
    return {true, clock + 1, m_deviceID};
}

// Sets the given favorites in the current scope and collects what an undo needs. The caller must
// have opened a transaction. With expected, each key is written only if its stored version is
// still the expected one; other keys are counted as skipped and don't stop the rest. Without it,
// every key is written.
FavoriteMutation PersonalStateStore::mutateFavorites(const QMap<QString, bool> &values,
                                                     const std::optional<QMap<QString, FavoriteVersion>> &expected)
{
    QList<QString> keys = values.keys();
    // All keys are tested before the clock or any record is touched.
    for (const QString &key : keys)
        if (!isValidFavoriteKey(key))
            failPersonalState("Invalid favorite identifier.");
    const QMap<QString, FavoriteRecord> stored = readFavorites(m_currentScope, QSet<QString>(keys.begin(), keys.end()));
    // The whole batch shares one version. The clock advances even if every key is then skipped.
    const FavoriteVersion version = nextVersion();
    // QMap returns its keys in QString order; this puts the writes and mutation.records in
    // TextLess order instead.
    std::stable_sort(keys.begin(), keys.end(), TextLess());

    FavoriteMutation mutation;
    mutation.undo.scope = m_currentScope;
    for (const QString &key : keys) {
        const auto found = stored.constFind(key);
        if (expected) {
            const auto wanted = expected->constFind(key);
            const bool storedPresent = found != stored.constEnd();
            const bool wantedPresent = wanted != expected->constEnd();
            // Absence counts as a state of its own: a key missing on both sides matches, while a
            // key stored now but missing from expected is skipped, as is the reverse.
            if (storedPresent != wantedPresent || (storedPresent && found->version != *wanted)) {
                ++mutation.skipped;
                continue;
            }
        }
        // A key without a record counts as false, so undo data can't tell it from a stored false.
        mutation.undo.previous.insert(key, found != stored.constEnd() && found->value);
        mutation.undo.applied.insert(key, version);
        const FavoriteRecord record{key, values.value(key), version};
        write(record, m_currentScope, true);
        mutation.records.append(record);
    }
    return mutation;
}

QCoro::Task<FavoriteMutation> PersonalStateStore::setFavorites(QMap<QString, bool> values,
                                                               std::optional<QMap<QString, FavoriteVersion>> expected,
                                                               std::optional<QString> scope)
{
    return m_executor.run([this, values = std::move(values), expected = std::move(expected),
                                       scope = std::move(scope)] {
        prepareNow();
        // The task may run after an account switch, so a caller that names a scope gets an error
        // instead of a write to the wrong account.
        if (scope && *scope != m_currentScope)
            failPersonalState("The account changed. The operation was not applied to another account.");
        FavoriteMutation mutation = m_connection.transaction([&] { return mutateFavorites(values, expected); });
        // Outside the transaction, so a failed commit throws before anything is announced.
        notify(std::any_of(mutation.records.cbegin(), mutation.records.cend(),
                           [](const FavoriteRecord &record) { return record.isCapture(); }));
        return mutation;
    });
}

QCoro::Task<void> PersonalStateStore::bindAccount(std::optional<QString> accountKey)
{
    return m_executor.run([this, accountKey = std::move(accountKey)] {
        prepareNow();
        const QString unbound = QStringLiteral("unbound");
        QString target;
        // A key selects "account:" plus that key. Without one, a store that was never bound stays
        // "unbound", and any other goes to "signed-out"; no path here leads back to "unbound".
        if (accountKey)
            target = QStringLiteral("account:") + *accountKey;
        else if (m_currentScope == unbound)
            return;
        else
            target = QStringLiteral("signed-out");
        if (target == m_currentScope)
            return;
        m_connection.transaction([&] {
            // Only the first binding carries favorites over. Those collected while unbound are
            // copied into the account where it has no record or an older one, and are queued for
            // sending. The unbound rows stay in place, and favorites from "signed-out" are not
            // copied.
            if (m_currentScope == unbound && accountKey) {
                const QMap<QString, FavoriteRecord> source = readFavorites(unbound, std::nullopt);
                const QMap<QString, FavoriteRecord> existing = readFavorites(target, std::nullopt);
                for (const FavoriteRecord &record : source) {
                    const auto there = existing.constFind(record.key);
                    if (there == existing.constEnd() || record.version.isNewerThan(there->version))
                        write(record, target, true);
                }
                // Rows that conflict with ones the account already has are ignored, so the
                // account's own contributions stay.
                m_connection.run("INSERT OR IGNORE INTO contributions(scope,item,capture,value) "
                                 "SELECT ?,item,capture,value FROM contributions WHERE scope='unbound'",
                                 {target});
            }
            m_connection.setSetting(QStringLiteral("activeScope"), target);
        });
        // Changed only after the commit. If the transaction throws, the scope in memory still
        // matches the stored setting.
        m_currentScope = target;
        platform::NotificationCenter::defaultCenter().post(changed);
    });
}

QCoro::Task<QList<FavoriteRecord>> PersonalStateStore::pending(QString scope)
{
    return m_executor.run([this, scope = std::move(scope)] {
        prepareNow();
        QList<FavoriteRecord> records;
        // The join returns each queued favorite as it is now, not as it was when queued. An outbox
        // key without a favorite gives no row.
        m_connection.rows("SELECT f.key,f.value,f.explicit,f.counter,f.device FROM favorites f JOIN outbox o "
                          "ON o.scope=f.scope AND o.key=f.key WHERE f.scope=?",
                          {scope}, [&](sqlite3_stmt *row) {
                              records.append({column::text(row, 0), column::flag(row, 1),
                                              {column::flag(row, 2), column::integer(row, 3), column::text(row, 4)}});
                          });
        return records;
    });
}

// Takes sent records out of the outbox, but only those that haven't changed since they were sent.
QCoro::Task<void> PersonalStateStore::acknowledge(QList<FavoriteRecord> sent, QString scope)
{
    return m_executor.run([this, sent = std::move(sent), scope = std::move(scope)] {
        prepareNow();
        m_connection.transaction([&] {
            const QMap<QString, FavoriteRecord> stored = readFavorites(scope, keysOf(sent));
            for (const FavoriteRecord &record : sent) {
                const auto found = stored.constFind(record.key);
                // If the record was sent with counter 5 and edited to counter 6 meanwhile, the two
                // differ and the key stays queued, so the newer edit still goes out.
                if (found != stored.constEnd() && *found == record)
                    m_connection.run("DELETE FROM outbox WHERE scope=? AND key=?", {scope, record.key});
            }
        });
    });
}

QCoro::Task<void> PersonalStateStore::mergeRemote(QList<FavoriteRecord> remote, QString scope)
{
    return m_executor.run([this, remote = std::move(remote), scope = std::move(scope)] {
        prepareNow();
        // Results fetched for an account that is no longer active are dropped without an error,
        // unlike in setFavorites, where the caller is told.
        if (scope != m_currentScope)
            return;
        m_connection.transaction([&] { mergeRemoteNow(remote, scope); });
        platform::NotificationCenter::defaultCenter().post(changed);
    });
}

QCoro::Task<void> PersonalStateStore::mergeRemote(QList<FavoriteRecord> remote, QMap<QString, QByteArray> systemFields,
                                                  QString scope)
{
    return m_executor.run([this, remote = std::move(remote), systemFields = std::move(systemFields),
                           scope = std::move(scope)] {
        prepareNow();
        if (scope != m_currentScope)
            return;
        // The system fields and the records are saved together. If mergeRemoteNow rejects a
        // record, the new fields are rolled back with it.
        m_connection.transaction([&] {
            for (auto it = systemFields.cbegin(); it != systemFields.cend(); ++it)
                m_connection.run("INSERT INTO sync_records(scope,key,data) VALUES(?,?,?) "
                                 "ON CONFLICT(scope,key) DO UPDATE SET data=excluded.data",
                                 {scope, it.key(), it.value()});
            mergeRemoteNow(remote, scope);
        });
        platform::NotificationCenter::defaultCenter().post(changed);
    });
}

// Inside a transaction: merges fetched favorites into the stored ones.
void PersonalStateStore::mergeRemoteNow(const QList<FavoriteRecord> &remote, const QString &scope)
{
    // Loads only the stored records whose keys occur in the fetch; the map then follows each write
    // below.
    QMap<QString, FavoriteRecord> working = readFavorites(scope, keysOf(remote));
    std::int64_t clock = parseClock(m_connection.setting(QStringLiteral("clock")));
    for (const FavoriteRecord &r : remote) {
        // The limit of 1 to 128 applies to UTF-8 bytes, so a name with non-ASCII letters reaches
        // it with fewer characters.
        const qsizetype deviceBytes = r.version.device.toUtf8().size();
        // One invalid record throws and so undoes the whole batch through the caller's
        // transaction. Keys must already be in lower case.
        if (!r.isCapture() || r.key != r.key.toLower() || r.version.counter < 0
            || r.version.counter > largestRemoteCounter || deviceBytes < 1 || deviceBytes > 128)
            failPersonalState("iCloud returned invalid favorite data.");
        // Raises the local clock to the highest counter seen, so the next local edit is newer than
        // everything fetched: with clock 10 and a fetched counter 25, it gets 26.
        clock = std::max(clock, r.version.counter);

        FavoriteRecord w = r;
        const auto found = working.constFind(r.key);
        if (found != working.constEnd()) {
            const FavoriteRecord &l = *found;
            // Two explicit records with the same version must have the same value; when they
            // don't, neither can be called newer.
            if (l.version == r.version && l.value != r.value && l.version.isExplicit)
                failPersonalState("iCloud returned contradictory favorite revisions.");
            // An explicit record wins over a non-explicit one whatever the counters. Between two
            // explicit ones the newer version wins, and equal versions take the fetched record. If
            // neither is explicit, the values are joined with OR under the fetched version: local
            // true and remote false give true.
            if (l.version.isExplicit != r.version.isExplicit)
                w = l.version.isExplicit ? l : r;
            else if (l.version.isExplicit)
                w = r.version < l.version ? l : r;
            else
                w = {r.key, l.value || r.value, r.version};
        }
        // A result that differs from the fetched record is queued, so the remote side learns of
        // it. When they are equal, the remote side already has it and the queued entry is removed.
        write(w, scope, w != r);
        if (w == r)
            m_connection.run("DELETE FROM outbox WHERE scope=? AND key=?", {scope, r.key});
        // Lets a key that occurs twice in one fetch merge with the result of its first record
        // rather than with the old stored one.
        working.insert(w.key, w);
    }
    m_connection.setSetting(QStringLiteral("clock"), QString::number(clock));
}

QCoro::Task<bool> PersonalStateStore::hasPending(QString scope)
{
    return m_executor.run([this, scope = std::move(scope)] {
        prepareNow();
        bool found = false;
        // EXISTS gives exactly one row, 0 or 1, and can stop at the first entry found.
        m_connection.rows("SELECT EXISTS(SELECT 1 FROM outbox WHERE scope=?)", {scope},
                          [&](sqlite3_stmt *row) { found = column::integer(row, 0) != 0; });
        return found;
    });
}

QCoro::Task<std::optional<QByteArray>> PersonalStateStore::syncState(QString scope)
{
    return m_executor.run([this, scope = std::move(scope)] {
        prepareNow();
        std::optional<QByteArray> data;
        m_connection.rows("SELECT data FROM sync_state WHERE scope=?", {scope}, [&](sqlite3_stmt *row) {
            // A NULL or empty blob is reported as no state, the same as a missing row.
            QByteArray bytes = column::blob(row, 0);
            data = bytes.isEmpty() ? std::nullopt : std::optional<QByteArray>(std::move(bytes));
        });
        return data;
    });
}

QCoro::Task<void> PersonalStateStore::saveSyncState(std::optional<QByteArray> data, QString scope)
{
    return m_executor.run([this, data = std::move(data), scope = std::move(scope)] {
        prepareNow();
        // Without data the row is kept and set to NULL, which syncState returns as nullopt.
        m_connection.run("INSERT INTO sync_state(scope,data) VALUES(?,?) ON CONFLICT(scope) DO UPDATE SET data=excluded.data",
                         {scope, data ? SqlValue(*data) : SqlValue()});
    });
}

QCoro::Task<std::optional<QByteArray>> PersonalStateStore::cloudSystemFields(QString key, QString scope)
{
    return m_executor.run([this, key = std::move(key), scope = std::move(scope)] {
        prepareNow();
        std::optional<QByteArray> data;
        m_connection.rows("SELECT data FROM sync_records WHERE scope=? AND key=?", {scope, key}, [&](sqlite3_stmt *row) {
            QByteArray bytes = column::blob(row, 0);
            data = bytes.isEmpty() ? std::nullopt : std::optional<QByteArray>(std::move(bytes));
        });
        return data;
    });
}

QCoro::Task<void> PersonalStateStore::saveCloudSystemFields(QMap<QString, QByteArray> fields, QString scope)
{
    return m_executor.run([this, fields = std::move(fields), scope = std::move(scope)] {
        prepareNow();
        // One transaction for the whole map, so either all fields are saved or none.
        m_connection.transaction([&] {
            for (auto it = fields.cbegin(); it != fields.cend(); ++it)
                m_connection.run("INSERT INTO sync_records(scope,key,data) VALUES(?,?,?) "
                                 "ON CONFLICT(scope,key) DO UPDATE SET data=excluded.data",
                                 {scope, it.key(), it.value()});
        });
    });
}

QCoro::Task<void> PersonalStateStore::clearCloudSystemFields(QString scope)
{
    return m_executor.run([this, scope = std::move(scope)] {
        prepareNow();
        m_connection.run("DELETE FROM sync_records WHERE scope=?", {scope});
    });
}

QCoro::Task<QMap<QString, QByteArray>> PersonalStateStore::cloudSystemFields(QList<QString> keys, QString scope)
{
    return m_executor.run([this, keys = std::move(keys), scope = std::move(scope)] {
        prepareNow();
        QMap<QString, QByteArray> found;
        m_connection.rows("SELECT key,data FROM sync_records WHERE scope=? AND key IN (SELECT value FROM json_each(?))",
                          {scope, jsonArray(keys)}, [&](sqlite3_stmt *row) {
                              QByteArray bytes = column::blob(row, 1);
                              // Keys without a row or with empty data are left out of the result,
                              // so callers must expect fewer entries than keys.
                              if (!bytes.isEmpty())
                                  found.insert(column::text(row, 0), std::move(bytes));
                          });
        return found;
    });
}

QCoro::Task<void> PersonalStateStore::clearCloudSystemFields(QList<QString> keys, QString scope)
{
    return m_executor.run([this, keys = std::move(keys), scope = std::move(scope)] {
        prepareNow();
        // An empty key list becomes an empty JSON array and deletes nothing; it doesn't mean the
        // whole scope, which the overload without keys clears.
        m_connection.run("DELETE FROM sync_records WHERE scope=? AND key IN (SELECT value FROM json_each(?))",
                         {scope, jsonArray(keys)});
    });
}

QCoro::Task<void> PersonalStateStore::enqueueAllCaptures(QString scope)
{
    return m_executor.run([this, scope = std::move(scope)] {
        prepareNow();
        m_connection.transaction([&] {
            // Writes each capture back unchanged, version included, so the only effect is that its
            // key is in the outbox again.
            for (const FavoriteRecord &record : readFavorites(scope, std::nullopt))
                if (record.isCapture())
                    write(record, scope, true);
        });
    });
}

} // namespace storage
