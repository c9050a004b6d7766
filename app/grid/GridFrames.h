#pragma once

#include "app/model/LibraryRecords.h"
#include "app/model/LibrarySnapshot.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace grid {

// The frames a layout places, read once per snapshot: ids, aspect ratios and
// group bounds by position in display order. Layouts at every width and zoom
// share one of these and keep their rectangles in arrays indexed by position.
class GridFrames
{
public:
    struct Group
    {
        QString id;
        qsizetype begin = 0; // first position of the group's frames
        qsizetype end = 0;   // one past the last
    };

    // Positions looked up through the snapshot's own index.
    static std::shared_ptr<const GridFrames> fromSnapshot(const model::LibrarySnapshot &snapshot);
    // Positions looked up through an index built here (a later duplicate id wins).
    static std::shared_ptr<const GridFrames> fromGroups(const QList<model::SourceGroup> &groups);

    qsizetype size() const { return qsizetype(m_ids.size()); }
    const QString &id(qsizetype position) const { return m_ids[std::size_t(position)]; }
    // pixelWidth ÷ max(pixelHeight, 1); NaN when a size is NaN.
    double ratio(qsizetype position) const { return m_ratios[std::size_t(position)]; }
    const std::vector<double> &ratios() const { return m_ratios; }

    qsizetype groupCount() const { return qsizetype(m_groups.size()); }
    const Group &group(qsizetype index) const { return m_groups[std::size_t(index)]; }
    std::optional<qsizetype> groupIndex(const QString &groupID) const;
    // The group holding a position.
    qsizetype groupOf(qsizetype position) const;

    std::optional<qsizetype> position(const QString &id) const;

    static double aspectRatio(const model::FrameItem &frame);

private:
    void appendGroups(const QList<model::SourceGroup> &groups);

    std::vector<QString> m_ids;
    std::vector<double> m_ratios;
    std::vector<Group> m_groups;
    QHash<QString, qsizetype> m_groupIndex;
    // Exactly one of these answers position(): the snapshot or the own index.
    std::optional<model::LibrarySnapshot> m_snapshot;
    QHash<QString, qsizetype> m_positions;
};

} // namespace grid
