#pragma once

#include "app/storage/CatalogError.h"
#include "app/storage/FolderConnections.h"
#include "app/storage/PortableFileIntent.h"

#include "app/model/CaptureImageEncoder.h"
#include "app/model/CaptureSettings.h"
#include "app/model/FrameProvenance.h"
#include "app/model/LibraryRecords.h"

#include "platform/SerialExecutor.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace storage {

class PersonalStateStore;

// The stage boundaries reported to the checkpoint callback, in order.
enum class FileOperationCheckpoint { journal, metadata, published, sourceRemoved };

// The record of one finished move, from which it can be undone.
struct MoveReceipt
{
    model::FrameItem frame;
    QString originalRoot;
    QString originalRelativePath;
    QString destinationFolderID;
    QString destinationRoot;
    QString destinationName;
    QString digest;

    friend bool operator==(const MoveReceipt &, const MoveReceipt &) = default;
};

// A connected folder after a rename: its new location and the connection to
// store for it (same id, the new name, a bookmark of the new location).
struct RenamedFolder
{
    QString url;
    FolderConnection connection;

    friend bool operator==(const RenamedFolder &, const RenamedFolder &) = default;
};

// The library's journaled file-operation service. A new file is written
// completely into the staging directory of its destination folder, a synced
// journal names it with its digest and identity, and only then is it moved to
// a free name by a rename that never replaces anything. Any interruption is
// finished later from the journal by recoverPortable. Operations run one at a
// time on the object's executor; they leave it only to wait for the store.
class FileOperations
{
public:
    // May throw: the running operation then stops where an interruption would.
    using Checkpoint = std::function<void(FileOperationCheckpoint)>;

    FileOperations(QString operationsRoot, PersonalStateStore &stateStore, Checkpoint checkpoint = {});
    ~FileOperations();
    FileOperations(const FileOperations &) = delete;
    FileOperations &operator=(const FileOperations &) = delete;

    // "Quillmote/FileOperations-v2" in the application support folder.
    static QString defaultOperationsRoot();
    static inline const QString stagingName = QStringLiteral(".quillmote-staging");
    // Attempts of the free-name search and of the publish loop.
    static constexpr int maximumNameAttempts = 10'000;
    // Test seam: the free-name search gives up after this many names (0:
    // after maximumNameAttempts), so that a test need not fill a folder.
    static void setNameAttempts(int attempts);

    const QString &operationsRoot() const { return m_operationsRoot; }
    PersonalStateStore &stateStore() const { return m_stateStore; }

    // `rows`, when given, sees the frame's rows from the one decode that
    // checks the PNG and encodes it. A failure of the file system leaves as a
    // std::filesystem::filesystem_error whose path is the folder it happened
    // in: `root`, or the operations folder for the journal.
    QCoro::Task<QString> capture(QByteArray png, model::FrameProvenance provenance, QString root,
                                 std::optional<QString> folderID, std::optional<QString> occurrenceID,
                                 model::CaptureImageFormat format, model::CaptureJPGQuality quality,
                                 std::shared_ptr<model::CaptureImageEncoder::RowSink> rows = {});
    QCoro::Task<MoveReceipt> movePortable(model::FrameItem frame, QString from, QString to, QString destinationFolderID,
                                          std::optional<QString> preferredName, std::optional<QString> expectedDigest);
    // The file's path in the Trash.
    QCoro::Task<std::optional<QString>> trashPortable(model::FrameItem frame, QString root);
    // One text per journal that could not be finished; never throws.
    QCoro::Task<QStringList> recoverPortable(QStringList roots, QMap<QString, QString> connections);
    // The name to give a folder, trimmed; throws FileOperationError for an
    // empty name, "." or "..", or one with "/", ":" or a control character.
    static QString validatedFolderName(const QString &name);
    static inline const char *const folderNameMessage =
        "Enter a folder name without slashes, colons, or control characters.";
    static inline const char *const regularFolderMessage = "Only regular connected folders can be renamed.";
    // Renames a connected folder in place, never over an existing item. Not
    // journaled: one rename within the parent either happens or does not.
    QCoro::Task<RenamedFolder> renameFolder(QString url, QString id, QString name);

    QCoro::Task<QString> finishPortable(PortableFileIntent intent, QString root, QStringList roots,
                                        QMap<QString, QString> connections);

    // A write that removes the file at a path: the body gets the path to act
    // on. Linux has no file-coordination service, so by default the body runs
    // at once on the path; a replacement (tests) may act around it.
    using Coordinator = std::function<void(const QString &path, const std::function<void(const QString &)> &body)>;
    void setCoordinator(Coordinator coordinator) { m_coordinator = std::move(coordinator); }
    void coordinated(const QString &path, const std::function<void(const QString &)> &body) const;

    // The building blocks; they run on the calling thread.
    QString journalURL(const PortableFileIntent &intent) const;
    void persist(const PortableFileIntent &intent) const;
    static QString staging(const QString &root);
    static QString checked(const QString &relativePath, const QString &root);
    static QByteArray identity(const QString &path);
    static QString digest(const QString &path);
    static bool owns(const QString &path, const PortableFileIntent &intent);
    static QString availableName(const QString &name, const QString &root, int suffix, bool capture);
    // The path with every symbolic link of its existing part resolved.
    static QString resolvedPath(const QString &path);

    static inline const char *const changedFilesMessage =
        "A pending operation found changed files. All available versions were kept. Staged file: ";
    // Followed by the path of the set-aside journal and, when a staged frame
    // was recovered, recoveredFrameMessage and its path.
    static inline const char *const damagedJournalMessage =
        "A pending file operation could not be read, so its record was set aside as ";
    static inline const char *const recoveredFrameMessage = ", and the frame it had staged was saved as ";

private:
    PortableFileIntent stageCapture(const QByteArray &png, const model::FrameProvenance &provenance,
                                    const QString &root, const std::optional<QString> &folderID,
                                    const std::optional<QString> &occurrenceID, model::CaptureImageFormat format,
                                    model::CaptureJPGQuality quality, model::CaptureImageEncoder::RowSink *rows);
    PortableFileIntent stageMove(const model::FrameItem &frame, const QString &fromR, const QString &toR,
                                 const QString &sourceRelative, const QString &destinationFolderID,
                                 const std::optional<QString> &preferredName,
                                 const std::optional<QString> &expectedDigest, QString &sourceDigest);
    std::optional<QString> trashNow(const model::FrameItem &frame, const QString &root);
    // Steps up to the removal of a move's source; the destination path.
    QString publish(PortableFileIntent &intent, const QString &root, const QStringList &roots,
                    const QMap<QString, QString> &connections);
    // A journal to finish under its root, or the text of one that cannot be.
    struct RecoveryEntry
    {
        std::optional<QString> text;
        PortableFileIntent intent;
        QString root;
        // Where a journal that could not be decoded was set aside.
        std::optional<QString> setAside;
    };
    QList<RecoveryEntry> readJournals(const QStringList &roots, const QMap<QString, QString> &connections) const;
    // Ends a move journal persisted before its copy was complete: removes
    // the partial copy and the journal.
    void rollBack(const PortableFileIntent &intent, const QString &root);
    // What becomes of a ".stage" that no journal names.
    enum class UnnamedStages { keep, remove, recover };
    // Removes every ".input" and treats every ".stage" no journal names as
    // asked, in the staging directories it can lock exclusively. A recovered
    // stage that holds a complete image is published in its folder as
    // "Recovered frame"; the paths so published.
    QStringList sweepStaging(const QStringList &roots, UnnamedStages unnamed);
    void report(FileOperationCheckpoint checkpoint) const;
    // finishPortable; a capture passes occurrenceMayWait, so that a store it
    // cannot reach leaves the journal for the replay instead of failing.
    QCoro::Task<QString> finish(PortableFileIntent intent, QString root, QStringList roots,
                                QMap<QString, QString> connections, bool occurrenceMayWait);

    QString m_operationsRoot;
    PersonalStateStore &m_stateStore;
    Checkpoint m_checkpoint;
    Coordinator m_coordinator;
    platform::SerialExecutor m_executor;
};

// The user-facing text of an exception from the file operations.
QString describeFailure(const std::exception_ptr &error);

} // namespace storage
