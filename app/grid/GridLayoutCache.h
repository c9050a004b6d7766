#pragma once

#include "app/grid/GridFrames.h"
#include "app/grid/GridGeometry.h"

#include <QObject>
#include <QSet>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace grid {

// Builds geometries for one grid, keeps the three built last, and remembers
// the one the grid shows. Main thread only; builds may run on a pool thread.
class GridLayoutCache : public QObject
{
    Q_OBJECT

public:
    struct Key
    {
        std::int64_t revision = 0; // the snapshot's geometry revision
        QSet<QString> collapsed;
        double width = 0;
        double zoom = 1;
        double gap = 8;
        bool subtitles = true;

        // Memberwise; a NaN number never matches.
        friend bool operator==(const Key &a, const Key &b)
        {
            return a.revision == b.revision && a.collapsed == b.collapsed && a.width == b.width
                && a.zoom == b.zoom && a.gap == b.gap && a.subtitles == b.subtitles;
        }
    };

    static constexpr std::size_t capacity = 3;

    using QObject::QObject;

    // A remembered geometry, else one built on a pool thread. None when
    // `cancel` was requested first; a cancelled build is dropped, never kept.
    QCoro::Task<std::optional<GridGeometry>> prepare(std::shared_ptr<const GridFrames> frames, Key key,
                                                     std::stop_token cancel);
    // A remembered geometry, else one built here and now.
    GridGeometry layout(const std::shared_ptr<const GridFrames> &frames, const Key &key);
    void publish(GridGeometry geometry, Key key);

    const std::optional<GridGeometry> &current() const { return m_current; }
    const std::optional<Key> &currentKey() const { return m_currentKey; }
    int buildCount() const { return m_buildCount; }
    const std::vector<std::pair<Key, GridGeometry>> &entries() const { return m_entries; }

    static GridGeometry build(const std::shared_ptr<const GridFrames> &frames, const Key &key);

private:
    const GridGeometry *find(const Key &key) const;
    void remember(const GridGeometry &geometry, const Key &key);

    std::vector<std::pair<Key, GridGeometry>> m_entries;
    int m_buildCount = 0;
    std::optional<GridGeometry> m_current;
    std::optional<Key> m_currentKey;
};

} // namespace grid
