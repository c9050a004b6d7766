/*
 * Declares the adapter through which capture code reaches the application's library, implementing
 * the abstract CaptureLibrary over a session and a storage service. It holds both by reference
 * plus one path, so it is cheap to create but depends on their lifetimes.
 */
#pragma once

#include "app/capture/CaptureLibrary.h"

namespace library {
// A forward declaration is enough because only references to the type appear here. Code that calls
// into the session must include its full header.
class LibrarySession;
}
namespace storage {
class FileOperations;
}

namespace capture {

// The capture library over the application's session and file operations.
// While the session shows only the samples and has no Unsorted folder
// connected, Unsorted is the folder at `unsortedPath` (created on first use).
class LibrarySessionCaptureLibrary final : public CaptureLibrary
{
public:
    // Both references have to stay valid for as long as this object, and for as long as tasks
    // obtained from it are still running.
    LibrarySessionCaptureLibrary(library::LibrarySession &session, storage::FileOperations &operations,
                                 QString unsortedPath);

    // $XDG_DATA_HOME/Quillmote/Library/Unsorted
    static QString defaultUnsortedPath();

    // Not const, and not a pure query: asking for candidates can create the Unsorted directory on
    // disk.
    QList<model::LibraryFolder> captureDestinationCandidates(bool preferSelection,
                                                             const QString &defaultFolderID) override;
    bool fileOperationBusy() const override;
    bool restoringConnections() const override;
    bool beginFileChanges() override;
    QCoro::Task<void> fileBarrier() override;
    void endFileChanges() override;
    void endFileChanges(const QSet<QString> &refreshing) override;
    QCoro::Task<QString> writeCapture(QByteArray png, model::FrameProvenance provenance, QString root,
                                      QString folderID, QString occurrenceID, model::CaptureImageFormat format,
                                      model::CaptureJPGQuality quality,
                                      std::shared_ptr<model::CaptureImageEncoder::RowSink> rows) override;
    void mergeIndexedFrames(const QList<model::FrameItem> &frames) override;
    void storeThumbnail(const QString &frameID, const QImage &image) override;
    void saveBrowsingState() override;
    QList<model::LibraryFolder> folders() const override;
    void setDefaultCaptureFolderID(const QString &id) override;
    void beginFolderConnection() override;
    QCoro::Task<std::optional<QString>> openFolder(QString path, bool navigate) override;
    bool folderPickerInFlight() const override;
    void finishFolderUsage(const QString &outcome, const QString &reason) override;
    qsizetype frameCount() const override;
    qsizetype indexingFolderCount() const override;

private:
    library::LibrarySession &m_session;
    storage::FileOperations &m_operations;
    // Used only for the fallback destination. A folder offered by the session keeps the location
    // the session gives it.
    QString m_unsortedPath;
};

} // namespace capture
