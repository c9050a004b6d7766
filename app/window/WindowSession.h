#pragma once

#include "app/library/LibraryUsage.h"
#include "app/model/LibraryRecords.h"
#include "app/model/BrowsingState.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace platform {
class UndoManager;
}

namespace window {

using IdSet = QSet<QString>;
using FrameList = QList<model::FrameItem>;
using FolderList = QList<model::LibraryFolder>;

// What a library window reads and calls of the library. The app serves it
// from the library session (LibraryWindowSession); tests use a fake.
class WindowSession
{
public:
    virtual ~WindowSession() = default;

    // Presentation requests.
    virtual bool showDeleteConfirmation() const = 0;
    virtual bool showFolderPicker() const = 0;
    virtual std::optional<QString> comparisonCaptureID() const = 0;
    virtual std::optional<QString> notice() const = 0;
    virtual void setNotice(const std::optional<QString> &notice) = 0;

    // View state.
    virtual std::optional<QString> previewID() const = 0;
    virtual std::optional<QString> focusedID() const = 0;
    virtual std::optional<model::LibraryFolder> currentFolder() const = 0;
    virtual model::LibraryFilters filters() const = 0;
    // The frame the current snapshot shows under the id; none when it does not.
    virtual std::optional<model::FrameItem> shownFrame(const QString &id) const = 0;
    virtual IdSet actionIDs() const = 0;
    virtual FrameList actionFrames() = 0;
    virtual FolderList folders() const = 0;

    // What the frame rules read of the action frames (actionFrames()).
    struct ActionFramesSummary
    {
        bool any = false;
        bool anySample = false;
        // A frame with a metadata warning, which can not be made a favorite.
        bool anyWarned = false;
        // Every frame's original readable (canReadOriginal).
        bool allReadable = false;
        // One of sourceFrames(actionIDs()) has a link the browser may open.
        bool anyOpenableSource = false;
    };
    // Gathered in one pass over the action frames; a session may keep the
    // answer while nothing it depends on changes.
    virtual ActionFramesSummary actionFramesSummary();

    // Rules.
    virtual bool canFavoriteSelection() = 0;
    virtual bool restoringConnections() const = 0;
    virtual bool hasActiveWrites() const = 0;
    virtual FrameList sourceFrames(const IdSet &ids) const = 0;
    virtual FrameList relatedCopies(const QString &captureID) = 0;
    virtual bool canReadOriginal(const model::FrameItem &frame) const = 0;
    virtual bool canMove(const IdSet &ids, const QString &folderID) const = 0;
    // The frame action policy: the frames can go to the Trash now, or could
    // move into a folder connected now.
    virtual bool canTrash(const IdSet &ids) = 0;
    virtual bool canAddFolder(const IdSet &ids) = 0;

    // Viewer zoom: 0 means fitted.
    virtual double imageZoom() const = 0;
    virtual void setImageZoom(double zoom) = 0;
    virtual double fittedImageScale() const = 0;
    // Asks the viewer to animate back to fit.
    virtual void requestFit() = 0;

    // Operations.
    virtual void favorite(const IdSet &ids, platform::UndoManager *undoManager) = 0;
    virtual void openSource(const model::FrameItem &frame) = 0;
    virtual void compareCopies(const model::FrameItem &frame) = 0;
    virtual void requestDelete() = 0;
    virtual void addFolder() = 0;
    virtual void refreshFolder(const QString &id) = 0;
    virtual void reconnectFolder(const QString &id) = 0;
    virtual void removeFolder(const QString &id) = 0;
    virtual void changeFavoritesFilter(bool on) = 0;
    virtual void clearFilters() = 0;
    virtual void copyFrames() = 0;
    virtual void selectAllFrames() = 0;
    // Selection, focus and anchor cleared, then a save scheduled.
    virtual void clearSelection() = 0;

    // Usage: whether the session records usage, and a new operation.
    virtual bool hasUsageRecorder() const = 0;
    virtual std::optional<library::UsageOperation> beginUsageOperation() = 0;
};

} // namespace window
