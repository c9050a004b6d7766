/*
 * Lets capture code work on the library by passing its calls to the running session and to the
 * storage operations. Most methods forward directly and keep no state of their own, so the
 * session's rules on busy state, ordering and refreshing apply unchanged. The exception is the
 * choice of destinations, where an Unsorted folder on disk is added if the session offers none. A
 * written capture goes through the file operations, while indexing, thumbnails and folder settings
 * go through the session.
 */
#include "app/capture/LibrarySessionCaptureLibrary.h"

#include "app/library/LibrarySession.h"
#include "app/storage/FileOperations.h"

#include <QDir>
#include <QStandardPaths>

#include <algorithm>

namespace capture {

// Keeps references to the session and the file operations without owning them, so both must
// outlive this object. The path is not touched on disk until a destination is needed.
LibrarySessionCaptureLibrary::LibrarySessionCaptureLibrary(library::LibrarySession &session,
                                                           storage::FileOperations &operations, QString unsortedPath)
    : m_session(session)
    , m_operations(operations)
    , m_unsortedPath(std::move(unsortedPath))
{
}

QString LibrarySessionCaptureLibrary::defaultUnsortedPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/Quillmote/Library/Unsorted");
}

// Returns the session's candidates in their own order, with the Unsorted fallback, if needed, at
// the end. Existing choices therefore keep their priority.
QList<model::LibraryFolder> LibrarySessionCaptureLibrary::captureDestinationCandidates(bool preferSelection,
                                                                                       const QString &defaultFolderID)
{
    QList<model::LibraryFolder> candidates = m_session.captureDestinationCandidates(preferSelection, defaultFolderID);
    // A library showing only the samples has no Unsorted folder connected yet:
    // a capture still lands in the inbox.
    const QString wanted = defaultFolderID.isEmpty() ? model::unsortedFolderID : defaultFolderID;
    // An empty default ID stands for Unsorted here, so with no default set the search is for the
    // Unsorted folder.
    const bool hasWanted = std::any_of(candidates.cbegin(), candidates.cend(),
                                       [&wanted](const model::LibraryFolder &folder) { return folder.id == wanted; });
    // mkpath comes last so that the directory is created only when the fallback is really used. It
    // also succeeds if the directory already exists. If it fails, the list is returned without the
    // fallback. A missing folder other than Unsorted is not replaced by it either.
    if (!hasWanted && wanted == model::unsortedFolderID && QDir().mkpath(m_unsortedPath))
        candidates.append(model::LibraryFolder{model::unsortedFolderID, QStringLiteral("Unsorted"),
                                               model::Url::fromLocalFile(m_unsortedPath), false,
                                               model::FolderStatus::ready()});
    return candidates;
}

bool LibrarySessionCaptureLibrary::fileOperationBusy() const
{
    return m_session.fileOperationBusy();
}

bool LibrarySessionCaptureLibrary::restoringConnections() const
{
    return m_session.restoringConnections();
}

bool LibrarySessionCaptureLibrary::beginFileChanges()
{
    // The session's answer is passed back as it is, so the caller has to look at it before going
    // on with its changes.
    return m_session.beginFileChanges();
}

QCoro::Task<void> LibrarySessionCaptureLibrary::fileBarrier()
{
    co_await m_session.awaitFileBarrier();
}

void LibrarySessionCaptureLibrary::endFileChanges()
{
    m_session.endFileChanges();
}

void LibrarySessionCaptureLibrary::endFileChanges(const QSet<QString> &refreshing)
{
    m_session.endFileChanges(refreshing);
}

// Takes its arguments by value because a coroutine may outlive the caller's statement. References
// to temporaries would dangle once it suspends.
QCoro::Task<QString> LibrarySessionCaptureLibrary::writeCapture(QByteArray png, model::FrameProvenance provenance,
                                                                QString root, QString folderID, QString occurrenceID,
                                                                model::CaptureImageFormat format,
                                                                model::CaptureJPGQuality quality,
                                                                std::shared_ptr<model::CaptureImageEncoder::RowSink> rows)
{
    // The image, texts and row sink are moved on so that large data is not held twice. The
    // returned string is whatever the storage operation yields, and an exception from it reaches
    // the awaiting caller.
    co_return co_await m_operations.capture(std::move(png), std::move(provenance), std::move(root),
                                            std::move(folderID), std::move(occurrenceID), format, quality,
                                            std::move(rows));
}

void LibrarySessionCaptureLibrary::mergeIndexedFrames(const QList<model::FrameItem> &frames)
{
    m_session.mergeIndexedFrames(frames);
}

void LibrarySessionCaptureLibrary::storeThumbnail(const QString &frameID, const QImage &image)
{
    m_session.thumbnails().insert(frameID, image);
}

void LibrarySessionCaptureLibrary::saveBrowsingState()
{
    m_session.saveBrowsingState();
}

QList<model::LibraryFolder> LibrarySessionCaptureLibrary::folders() const
{
    return m_session.folders();
}

void LibrarySessionCaptureLibrary::setDefaultCaptureFolderID(const QString &id)
{
    m_session.setDefaultCaptureFolderID(id);
}

void LibrarySessionCaptureLibrary::beginFolderConnection()
{
    // A connection begun from capture is always reported to the session as an added folder.
    m_session.beginFolderConnection(library::UsageFolderAction::add);
}

QCoro::Task<std::optional<QString>> LibrarySessionCaptureLibrary::openFolder(QString path, bool navigate)
{
    // Hands back the session's own task instead of awaiting it, so this method is not itself a
    // coroutine and adds no extra frame.
    return m_session.openFolder(std::move(path), navigate);
}

bool LibrarySessionCaptureLibrary::folderPickerInFlight() const
{
    return m_session.folderPickerInFlight();
}

void LibrarySessionCaptureLibrary::finishFolderUsage(const QString &outcome, const QString &reason)
{
    m_session.finishFolderUsage(outcome, reason);
}

qsizetype LibrarySessionCaptureLibrary::frameCount() const
{
    // Counted afresh from the session on each call, so the number may differ after any wait.
    return m_session.frames().size();
}

qsizetype LibrarySessionCaptureLibrary::indexingFolderCount() const
{
    return m_session.indexingFolders().size();
}

} // namespace capture
