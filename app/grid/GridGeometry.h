#pragma once

#include "app/grid/GridFrames.h"
#include "app/grid/JustifiedLayout.h"

#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace grid {

// The justified layout of one snapshot at one width, zoom, spacing and
// subtitle setting, in document points (y grows downward). Immutable once
// built; may be built on any thread. Rectangles live in an array indexed by
// the frames' positions.
class GridGeometry
{
public:
    static constexpr double margin = 20;
    static constexpr double headerGap = 8;   // header bottom to first row
    static constexpr double groupGap = 24;   // group bottom to next header
    static constexpr double bottomSpace = 66;
    static constexpr double baseRowHeight = 160;

    struct ZoomAnchor
    {
        QString id;
        QPointF unitPoint;     // inside the thumbnail, fractions 0…1
        QPointF viewportPoint; // document x, document y minus the offset
    };

    // None when cancelled before the build finished (polled before every
    // group and every 256 frames of a group): a partial geometry is never produced.
    static std::optional<GridGeometry> build(std::shared_ptr<const GridFrames> frames, const QSet<QString> &collapsed,
                                             double width, double zoom, double gap, bool subtitles,
                                             const JustifiedLayout::Cancelled &cancelled = {});

    static double headerHeight(bool subtitles) { return subtitles ? 32 : 20; }

    const std::shared_ptr<const GridFrames> &frames() const { return m_frames; }
    double height() const { return m_height; }
    const std::vector<QRectF> &headers() const { return m_headers; }

    // The thumbnail rectangle at a position; none in a collapsed group.
    const QRectF *rectAt(qsizetype position) const;
    std::optional<QRectF> rect(const QString &id) const;
    // Every position that has a rectangle, in display order.
    template<typename Visit>
    void forEachRect(Visit visit) const
    {
        for (qsizetype g = 0; g < qsizetype(m_groupRows.size()); ++g) {
            if (!m_groupRows[std::size_t(g)].expanded)
                continue;
            const GridFrames::Group &group = m_frames->group(g);
            for (qsizetype p = group.begin; p < group.end; ++p)
                visit(p, m_rects[std::size_t(p)]);
        }
    }
    qsizetype rectCount() const { return m_rectCount; }

    const std::vector<qsizetype> &rowEndingPositions() const { return m_rowEnds; }
    QStringList rowEndingIDs() const;
    // Rows of an expanded group (positions absolute); none for a collapsed one.
    std::optional<std::span<const JustifiedLayout::RowSpan>> rows(qsizetype groupIndex) const;
    std::optional<std::span<const JustifiedLayout::RowSpan>> rows(const QString &groupID) const;
    // Header top to group bottom.
    double groupHeight(qsizetype groupIndex) const { return m_groupHeights[std::size_t(groupIndex)]; }
    std::optional<double> groupHeight(const QString &groupID) const;

    // The scroll offset that centres a thumbnail; 0 without a rectangle.
    double revealingOffset(const QString &id, double viewportHeight) const;
    // The thumbnail ahead in a direction ((−1, 0) left, (0, 1) down …); ties by display order.
    std::optional<QString> neighbor(const QString &id, QPointF direction) const;
    std::optional<ZoomAnchor> zoomAnchor(QPointF pointer, double offset, double viewportHeight,
                                         const std::optional<QString> &focusedID) const;
    std::optional<QPointF> point(const ZoomAnchor &anchor) const;
    std::optional<double> offset(const ZoomAnchor &anchor, double viewportHeight) const;
    // Called on the new geometry: the offset that keeps the old geometry's content in view.
    double anchoredOffset(const GridGeometry &previous, double offset, double viewportHeight,
                          const std::optional<QString> &focusedID, std::optional<QPointF> pointer) const;

    static bool validZoomRect(const QRectF &rect);

private:
    struct GroupRows
    {
        bool expanded = false;
        std::size_t begin = 0; // into m_rows
        std::size_t end = 0;
    };

    GridGeometry() = default;

    std::shared_ptr<const GridFrames> m_frames;
    std::vector<QRectF> m_rects;
    std::vector<qsizetype> m_rowEnds;
    double m_height = 0;
    std::vector<QRectF> m_headers;
    std::vector<JustifiedLayout::RowSpan> m_rows;
    std::vector<GroupRows> m_groupRows;
    std::vector<double> m_groupHeights;
    qsizetype m_rectCount = 0;
};

} // namespace grid
