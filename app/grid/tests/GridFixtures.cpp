#include "GridFixtures.h"

namespace gridtest {

model::SourceGroup group(const QString &id, const std::vector<FrameSize> &frames)
{
    QList<model::FrameItem> items;
    auto order = std::make_shared<std::vector<qsizetype>>();
    for (const FrameSize &size : frames) {
        model::FrameItem item;
        item.id = QString::fromUtf8(size.id);
        item.sourceID = id;
        item.pixelWidth = size.width;
        item.pixelHeight = size.height;
        order->push_back(items.size());
        items.append(item);
    }
    const qsizetype count = items.size();
    return model::SourceGroup{id, id, model::FrameSequence(std::move(items), std::move(order), 0, count)};
}

QList<model::SourceGroup> exampleGroups()
{
    return {group("A", {{"a1", 1920, 1080}, {"a2", 1600, 1200}, {"a3", 1000, 1000}, {"a4", 1080, 1920}, {"a5", 2520, 1080}}),
            group("B", {{"b1", 1280, 720}, {"b2", 640, 480}})};
}

std::shared_ptr<const grid::GridFrames> exampleFrames()
{
    return grid::GridFrames::fromGroups(exampleGroups());
}

grid::GridGeometry exampleGeometry(double width, double zoom, const QSet<QString> &collapsed)
{
    return *grid::GridGeometry::build(exampleFrames(), collapsed, width, zoom, 8, true);
}

} // namespace gridtest
