#pragma once

#include "app/model/BrowsingState.h"
#include "app/model/LibraryRecords.h"
#include "app/model/LibrarySnapshot.h"

#include <QSet>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace grid {

// What the grid reads of the library session, and the two things it writes.
class GridSession
{
public:
    virtual ~GridSession() = default;

    virtual const model::LibrarySnapshot &snapshot() const = 0;
    virtual QSet<QString> collapsed() const = 0;
    virtual QString query() const = 0;
    virtual model::LibraryFilters filters() const = 0;
    virtual model::FrameSort sort() const = 0;
    virtual std::int64_t deletionRevision() const = 0;
    virtual QSet<QString> deletedFrameIDs() const = 0;
    virtual bool isSelected(const QString &frameID) const = 0;
    virtual std::optional<QString> focusedID() const = 0;
    virtual std::optional<QString> previewID() const = 0;
    virtual std::optional<QString> previewHandoffID() const = 0;
    virtual QUuid scrollRestoreToken() const = 0;
    virtual double scrollRestoreOffset() const = 0;
    // Seconds of the monotonic clock the grid is given.
    virtual double scrollRestoreIssuedAt() const = 0;
    // Status of the folder shown; none when the destination is not one folder.
    virtual std::optional<model::FolderStatus> currentFolderStatus() const = 0;
    // A newer snapshot is being built: the one shown is about to be replaced.
    virtual bool snapshotPending() const { return false; }
    // Folders are still being connected or indexed: more frames are on their way.
    virtual bool framesLoading() const { return false; }

    // Observers hear of it only when the value changes.
    virtual void setScrollOffset(double offset) = 0;
    virtual void scheduleSave() = 0;
};

} // namespace grid
