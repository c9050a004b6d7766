#include "app/capture/LibrarySessionCaptureLibrary.h"

#include "app/library/LibrarySession.h"
#include "app/storage/FileOperations.h"

#include <QDir>
#include <QStandardPaths>

namespace capture {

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

QList<model::LibraryFolder> LibrarySessionCaptureLibrary::captureDestinationCandidates(bool preferSelection,
                                                                                       const QString &defaultFolderID)
{
    QList<model::LibraryFolder> candidates;
    if (preferSelection)
        if (const auto current = m_session.currentFolder())
            candidates.append(*current);
    const QString wanted = defaultFolderID.isEmpty() ? model::unsortedFolderID : defaultFolderID;
    for (const auto &folder : m_session.folders()) {
        if (folder.id == wanted && (candidates.isEmpty() || candidates.first().id != folder.id)) {
            candidates.append(folder);
            return candidates;
        }
    }
    if (wanted == model::unsortedFolderID && QDir().mkpath(m_unsortedPath))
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
    if (m_session.fileOperationBusy() || m_session.restoringConnections())
        return false;
    m_session.setFileOperationBusy(true);
    return true;
}

QCoro::Task<void> LibrarySessionCaptureLibrary::fileBarrier()
{
    co_await m_session.waitForFavoriteWrites();
}

void LibrarySessionCaptureLibrary::endFileChanges()
{
    m_session.setFileOperationBusy(false);
}

void LibrarySessionCaptureLibrary::endFileChanges(const QSet<QString> &)
{
    m_session.setFileOperationBusy(false);
}

QCoro::Task<QString> LibrarySessionCaptureLibrary::writeCapture(QByteArray png, model::FrameProvenance provenance,
                                                                QString root, QString folderID, QString occurrenceID,
                                                                model::CaptureImageFormat format,
                                                                model::CaptureJPGQuality quality)
{
    co_return co_await m_operations.capture(std::move(png), std::move(provenance), std::move(root),
                                            std::move(folderID), std::move(occurrenceID), format, quality);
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
    m_session.beginFolderConnection(library::UsageFolderAction::add);
}

std::optional<QString> LibrarySessionCaptureLibrary::openFolder(const QString &, bool)
{
    // Connecting a folder belongs to the session's folder operations.
    return std::nullopt;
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
    return m_session.frames().size();
}

qsizetype LibrarySessionCaptureLibrary::indexingFolderCount() const
{
    return m_session.indexingFolders().size();
}

} // namespace capture
