// Backup export and import of the personal-state store.
#include "app/storage/PersonalStateError.h"
#include "app/storage/PersonalStateStore.h"

#include "platform/FileDescriptor.h"
#include "platform/Uuid.h"

#include <QFile>
#include <QHash>

#include <sqlite3.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace storage {
namespace {

QString locationKey(const FileOccurrence &occurrence)
{
    // The NUL between the parts keeps pairs apart: without it, folder "a" with path "bc" and
    // folder "ab" with path "c" would both give "abc".
    return occurrence.folderID + QChar(0) + occurrence.relativePath;
}

// The file that an export created: removed again unless the export succeeds,
// and only while the name still refers to the file that was created.
class CreatedBackupFile
{
public:
    CreatedBackupFile(QByteArray path, int fd) : m_path(std::move(path)), m_fd(fd) {}
    ~CreatedBackupFile()
    {
        if (m_kept)
            return;
        struct stat created{};
        struct stat named{};
        // lstat looks at the name itself, so a symbolic link put in its place counts as a
        // different file. The descriptor is still open here, so the inode number can't have been
        // reused for another file.
        if (::fstat(m_fd.get(), &created) == 0 && ::lstat(m_path.constData(), &named) == 0
            && created.st_dev == named.st_dev && created.st_ino == named.st_ino)
            ::unlink(m_path.constData());
    }
    int descriptor() const { return m_fd.get(); }
    void keep() { m_kept = true; }

private:
    QByteArray m_path;
    platform::FileDescriptor m_fd;
    bool m_kept = false;
};

struct SqliteCloser
{
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};

} // namespace

QCoro::Task<void> PersonalStateStore::exportSnapshot(QString destination)
{
    return m_executor.run([this, destination = std::move(destination)] { exportNow(destination); });
}

void PersonalStateStore::exportNow(const QString &destination)
{
    prepareNow();
    const QByteArray path = QFile::encodeName(destination);
    struct stat existing{};
    // stat follows links, so a dangling link gets past this test; O_EXCL in the open below refuses
    // it, as it does a file that appears in between.
    if (path.isEmpty() || ::stat(path.constData(), &existing) == 0)
        failPersonalState("Choose a new backup filename.");
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        failPersonalState("Cannot create the private-state backup.");
    // Declared outside the block below, so the SQLite copy is closed before the file is synced or,
    // on failure, unlinked.
    CreatedBackupFile file(path, fd);
    {
        sqlite3 *raw = nullptr;
        const int opened = sqlite3_open_v2(path.constData(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
        // Takes the handle before the result is tested, because a failed sqlite3_open_v2 can still
        // return one that has to be closed.
        std::unique_ptr<sqlite3, SqliteCloser> copy(raw);
        if (opened != SQLITE_OK || !copy)
            failPersonalState("Cannot open the private-state backup.");
        sqlite3_backup *backup = sqlite3_backup_init(copy.get(), "main", m_connection.handle(), "main");
        if (!backup)
            failPersonalState("Cannot snapshot the database.");
        // A page count of -1 copies everything in one step, so success is SQLITE_DONE rather than
        // SQLITE_OK. The finish call must follow even a failed step, since it releases the backup
        // object; both codes are therefore tested afterwards.
        const int stepped = sqlite3_backup_step(backup, -1);
        const int finished = sqlite3_backup_finish(backup);
        if (stepped != SQLITE_DONE || finished != SQLITE_OK)
            failPersonalState("The database snapshot did not complete.");
        // The journal mode is part of the copied pages, so a source in WAL mode would give a copy
        // that also wants a -wal file. DELETE mode leaves a single file that can be moved alone.
        if (sqlite3_exec(copy.get(), "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL", nullptr, nullptr, nullptr)
            != SQLITE_OK)
            failPersonalState("The snapshot could not be made self-contained.");
    }
    // Synced through the descriptor of the exclusive create, never by reopening
    // the name, which could meanwhile point elsewhere.
    if (::fsync(file.descriptor()) != 0)
        throw std::system_error(errno, std::generic_category(), destination.toStdString());
    // Reached only after the sync succeeded; any earlier throw lets the destructor remove the
    // file.
    file.keep();
}

QCoro::Task<FavoriteMutation> PersonalStateStore::importSnapshot(QString source)
{
    // Each task is named before it is awaited: no temporary lives across a
    // suspension.
    auto noting = m_executor.run([this] {
        prepareNow();
        return m_currentScope;
    });
    // The account can be switched while the backup is being read, so its scope is recorded first
    // and mergeBackup compares it again.
    const QString notedScope = co_await std::move(noting);

    auto backup = std::make_shared<PersonalStateStore>(source, false, true);
    using Contents = std::pair<QMap<QString, FavoriteRecord>, QList<FileOccurrence>>;
    auto reading = backup->m_executor.run([store = backup.get()] {
        store->prepareNow();
        // Takes the favorites of the backup's own active scope only, but the occurrences of all
        // folders. Both are returned as values, so the backup store can be dropped before the
        // merge.
        return Contents(store->readFavorites(store->m_currentScope, std::nullopt), store->readAllOccurrences());
    });
    const Contents contents = co_await std::move(reading);
    backup.reset();

    // The references point to locals of this coroutine, which stay alive because it is suspended
    // until the merge ends.
    auto merging = m_executor.run([this, &notedScope, &contents] {
        return mergeBackup(notedScope, contents.first, contents.second);
    });
    co_return co_await std::move(merging);
}

FavoriteMutation PersonalStateStore::mergeBackup(const QString &notedScope,
                                                 const QMap<QString, FavoriteRecord> &backupFavorites,
                                                 const QList<FileOccurrence> &backupOccurrences)
{
    prepareNow();
    if (m_currentScope != notedScope)
        failPersonalState("The account changed during import. No private state was imported.");
    for (const FileOccurrence &occurrence : backupOccurrences)
        if (!occurrence.isValid())
            failPersonalState("Invalid file-occurrence mapping.");

    // Only the values are kept. mutateFavorites gives them a fresh version, so a backup record
    // with counter 4 still replaces a live one with counter 9.
    QMap<QString, bool> values;
    for (const FavoriteRecord &record : backupFavorites)
        values.insert(record.key, record.value);

    const QList<FileOccurrence> live = readAllOccurrences();
    // Points into live, which must therefore stay unchanged while this index is used.
    QHash<QString, const FileOccurrence *> liveByLocation;
    QSet<QString> liveIDs;
    liveByLocation.reserve(live.size());
    for (const FileOccurrence &occurrence : live) {
        liveByLocation.insert(locationKey(occurrence), &occurrence);
        liveIDs.insert(occurrence.id);
    }

    QList<FileOccurrence> toWrite;
    for (const FileOccurrence &b : backupOccurrences) {
        if (const FileOccurrence *l = liveByLocation.value(locationKey(b))) {
            if (l->id == b.id)
                continue;
            // The same location has another ID here. The backup's favorite moves to the live ID
            // only when both file identities are known and equal; otherwise a different file may
            // be there now, and the favorite is dropped.
            const auto entry = values.constFind(QStringLiteral("local:") + b.id);
            if (entry == values.constEnd())
                continue;
            // Copied out first, because erasing the entry invalidates the iterator.
            const bool value = *entry;
            values.erase(entry);
            if (l->fileIdentity && b.fileIdentity && *l->fileIdentity == *b.fileIdentity)
                values.insert(QStringLiteral("local:") + l->id, value);
        } else if (!liveIDs.contains(b.id)) {
            // Both the location and the ID are new here. An ID that is live at another location
            // keeps that location, and its favorite is still imported under the same ID.
            toWrite.append(b);
        }
    }

    // One transaction, so a failure on a favorite also takes back the occurrences.
    FavoriteMutation mutation = m_connection.transaction([&] {
        writeOccurrences(toWrite);
        return mutateFavorites(values, std::nullopt);
    });
    notify(std::any_of(mutation.records.cbegin(), mutation.records.cend(),
                       [](const FavoriteRecord &record) { return platform::parseUuid(record.key).has_value(); }));
    return mutation;
}

} // namespace storage
