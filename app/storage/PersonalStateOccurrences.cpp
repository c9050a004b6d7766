// The file-occurrence operations of the personal-state store.
#include "app/storage/PersonalStateError.h"
#include "app/storage/PersonalStateStore.h"

#include <sqlite3.h>

#include <algorithm>

namespace storage {

QCoro::Task<PersonalSnapshot> PersonalStateStore::snapshot(std::optional<QString> folderID)
{
    return m_executor.run([this, folderID = std::move(folderID)] {
        prepareNow();
        PersonalSnapshot snapshot;
        // Without a folder the occurrences stay empty and only the favorites of the current scope
        // are loaded.
        if (folderID)
            m_connection.rows("SELECT id,path,identity,capture FROM occurrences WHERE folder=?", {*folderID},
                              [&](sqlite3_stmt *row) {
                                  FileOccurrence occurrence{column::text(row, 0), *folderID, column::text(row, 1),
                                                            column::optionalText(row, 2), column::optionalText(row, 3)};
                                  snapshot.occurrences.insert(occurrence.relativePath, std::move(occurrence));
                              });
        snapshot.favorites = readFavorites(m_currentScope, std::nullopt);
        return snapshot;
    });
}

QCoro::Task<QList<FileOccurrence>> PersonalStateStore::allOccurrences()
{
    return m_executor.run([this] {
        prepareNow();
        return readAllOccurrences();
    });
}

// Doesn't prepare the store itself; callers run prepareNow first, on the same executor.
QList<FileOccurrence> PersonalStateStore::readAllOccurrences()
{
    QList<FileOccurrence> occurrences;
    m_connection.rows("SELECT id,folder,path,identity,capture FROM occurrences", {}, [&](sqlite3_stmt *row) {
        occurrences.append({column::text(row, 0), column::text(row, 1), column::text(row, 2),
                            column::optionalText(row, 3), column::optionalText(row, 4)});
    });
    return occurrences;
}

QCoro::Task<void> PersonalStateStore::saveOccurrences(QList<FileOccurrence> occurrences)
{
    // An empty list returns a finished task without using the executor or opening the database.
    // The lambda captures nothing, so its coroutine doesn't depend on the temporary closure.
    if (occurrences.isEmpty())
        return []() -> QCoro::Task<void> { co_return; }();
    return m_executor.run([this, occurrences = std::move(occurrences)] {
        prepareNow();
        // Everything is tested before the transaction starts, so one invalid entry rejects the
        // whole list.
        if (!std::all_of(occurrences.cbegin(), occurrences.cend(), [](const FileOccurrence &o) { return o.isValid(); }))
            throw PersonalStateError(QStringLiteral("Invalid file-occurrence mapping."));
        m_connection.transaction([&] { writeOccurrences(occurrences); });
    });
}

// Replaces mappings one by one, so a later entry wins over an earlier one with the same ID or
// location. Both callers wrap it in a transaction, without which a failed insert would lose the
// rows just deleted.
void PersonalStateStore::writeOccurrences(const QList<FileOccurrence> &occurrences)
{
    const auto optionalValue = [](const std::optional<QString> &text) { return text ? SqlValue(*text) : SqlValue(); };
    for (const FileOccurrence &occurrence : occurrences) {
        // Clears both possible conflicts: the ID at its old location and another ID at the new
        // one. With A at x and B at y, writing A at y deletes both rows and leaves only A at y.
        m_connection.run("DELETE FROM occurrences WHERE id=? OR (folder=? AND path=?)",
                         {occurrence.id, occurrence.folderID, occurrence.relativePath});
        m_connection.run("INSERT INTO occurrences(id,folder,path,identity,capture) VALUES(?,?,?,?,?)",
                         {occurrence.id, occurrence.folderID, occurrence.relativePath,
                          optionalValue(occurrence.fileIdentity), optionalValue(occurrence.captureID)});
    }
}

} // namespace storage
