#pragma once

#include "app/storage/FavoriteRecords.h"
#include "app/storage/FileOccurrence.h"
#include "app/storage/PersonalConnection.h"

#include "platform/SerialExecutor.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace storage {

// The user's personal library state in one SQLite database: favorites with
// their versions per account scope, the sync outbox and records, the file
// occurrences and a few settings. Operations run one at a time on the store's
// own executor; callers await them. Nothing here ever deletes, replaces or
// downgrades the database file.
class PersonalStateStore
{
public:
    // Without a path the store works on a private in-memory database.
    PersonalStateStore(std::optional<QString> path, bool requiresLock, bool readOnly);
    ~PersonalStateStore();
    PersonalStateStore(const PersonalStateStore &) = delete;
    PersonalStateStore &operator=(const PersonalStateStore &) = delete;

    // "Quillmote/PersonalState" in the application support folder.
    static QString directory();
    // The process-wide store on "library.sqlite" in directory(), locked.
    static PersonalStateStore &shared();

    static inline const QString changed = QStringLiteral("QuillmotePersonalStateChanged");
    static inline const QString localFavoritesChanged = QStringLiteral("QuillmoteLocalFavoritesChanged");

    const QUuid &notificationID() const { return m_notificationID; }
    const std::optional<QString> &path() const { return m_path; }

    // Opening and scope.
    QCoro::Task<void> prepare();
    QCoro::Task<QString> activeScope();
    QCoro::Task<QString> deviceID();
    // The stored favorites of one scope, all of them or only the given keys.
    QCoro::Task<QMap<QString, FavoriteRecord>> favorites(QString scope, std::optional<QSet<QString>> keys);

    // Favorites, scopes and sync records.
    QCoro::Task<FavoriteMutation> setFavorites(QMap<QString, bool> values,
                                               std::optional<QMap<QString, FavoriteVersion>> expected = std::nullopt,
                                               std::optional<QString> scope = std::nullopt);
    QCoro::Task<void> bindAccount(std::optional<QString> accountKey);
    QCoro::Task<QList<FavoriteRecord>> pending(QString scope);
    QCoro::Task<void> acknowledge(QList<FavoriteRecord> sent, QString scope);
    QCoro::Task<void> mergeRemote(QList<FavoriteRecord> remote, QString scope);
    // As mergeRemote, and the records' system fields are stored in the same
    // transaction: a failed merge leaves no tag of a version never merged.
    // Nothing is stored when the scope is not the current one.
    QCoro::Task<void> mergeRemote(QList<FavoriteRecord> remote, QMap<QString, QByteArray> systemFields, QString scope);
    // Whether the scope's outbox holds anything.
    QCoro::Task<bool> hasPending(QString scope);
    QCoro::Task<std::optional<QByteArray>> syncState(QString scope);
    QCoro::Task<void> saveSyncState(std::optional<QByteArray> data, QString scope);
    QCoro::Task<std::optional<QByteArray>> cloudSystemFields(QString key, QString scope);
    QCoro::Task<void> saveCloudSystemFields(QMap<QString, QByteArray> fields, QString scope);
    QCoro::Task<void> clearCloudSystemFields(QString scope);
    // The stored archives of the given keys, in one query; keys without one are left out.
    QCoro::Task<QMap<QString, QByteArray>> cloudSystemFields(QList<QString> keys, QString scope);
    QCoro::Task<void> clearCloudSystemFields(QList<QString> keys, QString scope);
    QCoro::Task<void> enqueueAllCaptures(QString scope);

    // File occurrences.
    QCoro::Task<PersonalSnapshot> snapshot(std::optional<QString> folderID);
    QCoro::Task<QList<FileOccurrence>> allOccurrences();
    QCoro::Task<void> saveOccurrences(QList<FileOccurrence> occurrences);

    // Backup export and import.
    QCoro::Task<void> exportSnapshot(QString destination);
    QCoro::Task<FavoriteMutation> importSnapshot(QString source);

private:
    // Everything below runs on the executor.
    void prepareNow();
    void openFileChecks();
    void openReadOnly();
    void openReadWrite();
    QMap<QString, FavoriteRecord> readFavorites(const QString &scope, const std::optional<QSet<QString>> &keys);
    FavoriteMutation mutateFavorites(const QMap<QString, bool> &values,
                                     const std::optional<QMap<QString, FavoriteVersion>> &expected);
    void write(const FavoriteRecord &record, const QString &scope, bool outgoing);
    FavoriteVersion nextVersion();
    void notify(bool localCaptureEdits);
    void mergeRemoteNow(const QList<FavoriteRecord> &remote, const QString &scope);
    QList<FileOccurrence> readAllOccurrences();
    void writeOccurrences(const QList<FileOccurrence> &occurrences);
    void exportNow(const QString &destination);
    FavoriteMutation mergeBackup(const QString &notedScope, const QMap<QString, FavoriteRecord> &backupFavorites,
                                 const QList<FileOccurrence> &backupOccurrences);

    const QUuid m_notificationID;
    const std::optional<QString> m_path;
    const bool m_requiresLock;
    const bool m_readOnly;
    PersonalConnection m_connection;
    std::optional<QString> m_openingError;
    QString m_currentScope;
    QString m_deviceID;
    // Last member: destroyed first, so queued jobs finish while the rest lives.
    platform::SerialExecutor m_executor;
};

} // namespace storage
