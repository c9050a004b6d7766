/*
 * Flattens groups of frames into parallel arrays indexed by display position, with each group kept
 * as a half-open range of positions. Both factories fill the arrays through appendGroups() and
 * hand out a const object. They differ in how position() finds an id: through the stored snapshot,
 * or through the hash that fromGroups() fills.
 */
#include "app/grid/GridFrames.h"

#include <algorithm>
#include <cmath>

namespace grid {

double GridFrames::aspectRatio(const model::FrameItem &frame)
{
    // A NaN height is replaced first because std::max(NaN, 1.0) would return NaN. A width of 400
    // with a height of 0 or NaN gives 400; a NaN width still gives NaN.
    const double height = std::isnan(frame.pixelHeight) ? 1.0 : std::max(frame.pixelHeight, 1.0);
    return frame.pixelWidth / height;
}

void GridFrames::appendGroups(const QList<model::SourceGroup> &groups)
{
    qsizetype total = 0;
    for (const model::SourceGroup &group : groups)
        total += group.frames.size();
    m_ids.reserve(std::size_t(total));
    m_ratios.reserve(std::size_t(total));
    m_groups.reserve(std::size_t(groups.size()));
    for (const model::SourceGroup &group : groups) {
        // Groups of 3 and 2 frames become [0, 3) and [3, 5); an empty group keeps begin equal to
        // end.
        Group bounds{group.id, size(), size()};
        for (const model::FrameItem &frame : group.frames) {
            m_ids.push_back(frame.id);
            m_ratios.push_back(aspectRatio(frame));
        }
        bounds.end = size();
        m_groupIndex.insert(group.id, qsizetype(m_groups.size()));
        m_groups.push_back(std::move(bounds));
    }
}

std::shared_ptr<const GridFrames> GridFrames::fromSnapshot(const model::LibrarySnapshot &snapshot)
{
    auto frames = std::make_shared<GridFrames>();
    frames->appendGroups(snapshot.groups());
    frames->m_snapshot = snapshot;
    return frames;
}

std::shared_ptr<const GridFrames> GridFrames::fromGroups(const QList<model::SourceGroup> &groups)
{
    auto frames = std::make_shared<GridFrames>();
    frames->appendGroups(groups);
    frames->m_positions.reserve(frames->size());
    for (qsizetype position = 0; position < frames->size(); ++position)
        frames->m_positions.insert(frames->id(position), position);
    return frames;
}

std::optional<qsizetype> GridFrames::groupIndex(const QString &groupID) const
{
    const auto found = m_groupIndex.constFind(groupID);
    if (found == m_groupIndex.cend())
        return std::nullopt;
    return *found;
}

qsizetype GridFrames::groupOf(qsizetype position) const
{
    // Finds the first group whose end lies beyond the position, which skips empty groups. With
    // ends 3, 3, 5, position 3 gives index 2. A position past the last frame gives the group
    // count.
    const auto found = std::upper_bound(m_groups.begin(), m_groups.end(), position,
                                        [](qsizetype value, const Group &group) { return value < group.end; });
    return qsizetype(found - m_groups.begin());
}

std::optional<qsizetype> GridFrames::position(const QString &id) const
{
    if (m_snapshot)
        return m_snapshot->collectionPosition(id);
    const auto found = m_positions.constFind(id);
    if (found == m_positions.cend())
        return std::nullopt;
    return *found;
}

} // namespace grid
