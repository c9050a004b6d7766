#pragma once

#include "app/grid/GridCoordinator.h"
#include "app/grid/ui/NativeGridTile.h"
#include "app/grid/ui/NativeGridView.h"
#include "app/library/LibrarySession.h"

namespace gridtest {

// The layout of the session's current snapshot is published and every tile
// in the viewport shows its thumbnail.
inline bool thumbnailsShown(const grid::ui::NativeGridView &view, const library::LibrarySession &session)
{
    const grid::GridCoordinator &coordinator = view.coordinator();
    if (session.snapshotPending() || !coordinator.publishedKey()
        || coordinator.publishedKey()->revision != session.snapshot().geometryRevision())
        return false;
    for (const qsizetype position : coordinator.layout().hits(view.unobscuredViewport())) {
        const grid::ui::NativeGridTile *tile = view.tileAt(position);
        if (!tile || tile->image.isNull())
            return false;
    }
    return true;
}

} // namespace gridtest
