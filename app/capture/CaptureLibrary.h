#pragma once

// What the capture coordinator needs of the library: its capture
// destinations, the file-operation barrier, the journaled write of a new frame
// and the merge of the saved frame. LibrarySessionCaptureLibrary serves it from
// the real session; tests use their own.

#include "app/model/CaptureImageEncoder.h"
#include "app/model/CaptureSettings.h"
#include "app/model/FrameProvenance.h"
#include "app/model/LibraryRecords.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace capture {

class CaptureLibrary
{
public:
    virtual ~CaptureLibrary() = default;

    // At most two folders: the folder shown when `preferSelection`, then the
    // folder with the given id; folders that do not exist are left out.
    virtual QList<model::LibraryFolder> captureDestinationCandidates(bool preferSelection,
                                                                     const QString &defaultFolderID) = 0;
    virtual bool fileOperationBusy() const = 0;
    virtual bool restoringConnections() const = 0;

    // Takes the barrier; false while another operation holds it or folders are restored.
    virtual bool beginFileChanges() = 0;
    // Completes once the writes the barrier waits for (favorites) have finished.
    virtual QCoro::Task<void> fileBarrier() = 0;
    // Releases the barrier and re-indexes every folder outside the samples.
    virtual void endFileChanges() = 0;
    // Releases the barrier and re-indexes these folders (and any left waiting).
    virtual void endFileChanges(const QSet<QString> &refreshing) = 0;

    // The journaled write of a captured frame; the final file's path. Any
    // exception means the outcome is not confirmed. `rows` sees the frame's
    // rows as the write decodes them.
    virtual QCoro::Task<QString> writeCapture(QByteArray png, model::FrameProvenance provenance, QString root,
                                              QString folderID, QString occurrenceID,
                                              model::CaptureImageFormat format, model::CaptureJPGQuality quality,
                                              std::shared_ptr<model::CaptureImageEncoder::RowSink> rows) = 0;
    virtual void mergeIndexedFrames(const QList<model::FrameItem> &frames) = 0;
    // Keeps a decoded image of a new frame in the thumbnail memory cache.
    virtual void storeThumbnail(const QString &frameID, const QImage &image) = 0;
    virtual void saveBrowsingState() = 0;

    // Folder choice.
    virtual QList<model::LibraryFolder> folders() const = 0;
    virtual void setDefaultCaptureFolderID(const QString &id) = 0;
    // Opens the usage record of adding a folder and marks a picker in flight.
    virtual void beginFolderConnection() = 0;
    // Connects the chosen folder (or finds the connected one); its id, or
    // nothing when the library refused it with its own notice.
    virtual QCoro::Task<std::optional<QString>> openFolder(QString path, bool navigate) = 0;
    virtual bool folderPickerInFlight() const = 0;
    virtual void finishFolderUsage(const QString &outcome, const QString &reason) = 0;

    // Counts for the diagnostics.
    virtual qsizetype frameCount() const = 0;
    virtual qsizetype indexingFolderCount() const = 0;
};

} // namespace capture
