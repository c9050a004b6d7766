#pragma once

#include "app/grid/GridGeometry.h"
#include "app/grid/GridHitIndex.h"

#include <QRectF>
#include <QSizeF>

#include <memory>
#include <optional>
#include <vector>

namespace grid {

// Attributes of one thumbnail: its frame clipped at its section's current
// bottom, and its full size for drawing the thumbnail uncut.
struct GridItemAttributes
{
    qsizetype position = 0; // in the frames of the published geometry
    qsizetype section = 0;
    qsizetype item = 0;
    QRectF frame;
    QSizeF contentSize;
    double alpha = 1;
    friend bool operator==(const GridItemAttributes &, const GridItemAttributes &) = default;
};

struct GridHeaderAttributes
{
    qsizetype section = 0;
    QRectF frame;
    int zIndex = 1;
    friend bool operator==(const GridHeaderAttributes &, const GridHeaderAttributes &) = default;
};

// Serves the published geometry to the grid view, and interpolates group
// collapse and expansion while `progress` runs from 0 to 1. Main thread only;
// no layout work of its own.
class NativeJustifiedLayout
{
public:
    // The published frames, their index paths (section = group, item = index
    // in the group) and the geometry stay together.
    void publish(const GridGeometry &geometry, const GridHitIndex &hitIndex, double width, bool identitiesChanged,
                 bool animateGroups);

    double progress() const { return m_progress; }
    void setProgress(double progress);
    double startHeight() const { return m_startHeight; }
    int identityBuildCount() const { return m_identityBuildCount; }
    const std::optional<GridGeometry> &geometry() const { return m_geometry; }
    const GridHitIndex &hitIndex() const { return m_hitIndex; }
    double width() const { return m_width; }

    QSizeF contentSize() const;
    qsizetype sectionCount() const { return qsizetype(m_sections.size()); }
    // A null rectangle and 0 for a section that does not exist.
    QRectF headerFrame(qsizetype section) const;
    double sectionHeight(qsizetype section) const;
    std::optional<QRectF> fullRect(const QString &id) const;
    std::optional<QRectF> fullRectAt(qsizetype position) const;
    // Positions of the items under a document rectangle.
    std::vector<qsizetype> hits(const QRectF &rect) const;
    std::optional<GridItemAttributes> attributes(qsizetype position) const;
    std::optional<GridItemAttributes> attributes(qsizetype section, qsizetype item) const;
    std::optional<GridHeaderAttributes> headerAttributes(qsizetype section) const;

    struct Elements
    {
        std::vector<GridItemAttributes> items;
        std::vector<GridHeaderAttributes> headers;
    };
    Elements elements(const QRectF &rect) const;

private:
    struct Section
    {
        QRectF startHeader;
        QRectF endHeader;
        double startHeight = 0;
        double endHeight = 0;
        double startOpacity = 1;
        double endOpacity = 1;
        // Item rectangles relative to the header top while a transition runs,
        // by index within the group (NaN: none).
        std::vector<QRectF> rects;
        GridHitIndex index;
    };

    const GridFrames *frames() const { return m_geometry ? m_geometry->frames().get() : nullptr; }

    std::optional<GridGeometry> m_geometry;
    double m_width = 0;
    std::vector<Section> m_sections;
    double m_startHeight = 0;
    double m_progress = 1;
    int m_identityBuildCount = 0;
    GridHitIndex m_hitIndex;
};

} // namespace grid
