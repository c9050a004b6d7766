#pragma once

#include "app/grid/GridThumbnailBinding.h"
#include "app/model/LibrarySnapshot.h"

#include <QHash>
#include <QRectF>
#include <QString>

#include <memory>
#include <stop_token>

namespace grid {

class NativeJustifiedLayout;

// Asks the image pipeline ahead of time for the thumbnails of the tiles just
// above and below the visible area: at most eight, nearest first, at the
// lowest priority. Main thread only.
class NeighbourPrefetch
{
public:
    static constexpr int maximumRequests = 8;

    explicit NeighbourPrefetch(GridImageSource &source) : m_source(source) {}
    ~NeighbourPrefetch() { cancelAll(); }
    NeighbourPrefetch(const NeighbourPrefetch &) = delete;
    NeighbourPrefetch &operator=(const NeighbourPrefetch &) = delete;

    // `visible` is the visible part of the document; `scale` the window's
    // device pixel ratio (2 without a window).
    void update(const NativeJustifiedLayout &layout, const model::LibrarySnapshot &snapshot, const QRectF &visible,
                double scale);
    // The viewer opened, a group animation runs, the inputs or the view are gone.
    void cancelAll();

    QList<QString> requested() const { return m_tasks.keys(); }

private:
    GridImageSource &m_source;
    QHash<QString, std::shared_ptr<std::stop_source>> m_tasks;
};

} // namespace grid
