/*
 * Builds the test data: small hand-made groups for geometry tests and whole library snapshots for
 * coordinator tests. exampleGroups() feeds exampleFrames(), which feeds exampleGeometry(), while
 * snapshotOf() goes through a library index and the snapshot builder.
 */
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
        // The size before the append is the new item's index, so the order is 0, 1, 2 and so on.
        order->push_back(items.size());
        items.append(item);
    }
    // Read before the list is moved into the sequence.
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
    // The result of build() is dereferenced unchecked, so the arguments must yield a layout.
    return *grid::GridGeometry::build(exampleFrames(), collapsed, width, zoom, 8, true);
}

static model::FrameItem frame(const QString &id, const QString &source, double width, double height, int order)
{
    model::FrameItem item;
    item.id = id;
    item.folderID = QStringLiteral("trips");
    item.sourceID = source;
    item.title = source;
    item.url = model::Url::fromLocalFile(QStringLiteral("/library/trips/") + id + QStringLiteral(".png"));
    item.pixelWidth = width;
    item.pixelHeight = height;
    // A higher order gives an earlier date: frame 0 is the newest.
    item.added = model::Date{1e6 - order};
    item.sourceURL = model::Url::fromString(QStringLiteral("https://video.example/") + source);
    return item;
}

model::LibrarySnapshot snapshotOf(int count, const model::LibrarySnapshot &previous, int perSource)
{
    QList<model::FrameItem> frames;
    // Integer division forms the sources: with 40 per source, f39 falls in s0 and f40 in s1.
    for (int i = 0; i < count; ++i)
        frames.append(frame(QStringLiteral("f%1").arg(i), QStringLiteral("s%1").arg(i / perSource), 1920, 1080, i));
    const model::LibraryIndex index(
        frames, {model::LibraryFolder{QStringLiteral("trips"), QStringLiteral("Trips"), std::nullopt, false,
                                      model::FolderStatus::ready()}});
    return model::LibrarySnapshot::build(index, model::Destination::allFolders(), {}, model::FrameSort::source, {},
                                         previous);
}

} // namespace gridtest
