#include "InspectorFixture.h"

#include "app/viewer/FrameFileDrag.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using namespace inspectortest;
namespace Drag = viewer::FrameFileDrag;

model::FrameItem onDisk(const testsupport::TemporaryDirectory &dir, const QString &id, const QString &name)
{
    model::FrameItem item = frame(id);
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\x89PNG\r\n\x1a\n");
    item.url = model::Url::fromLocalFile(path);
    return item;
}

TEST(FrameFileDrag, refusesTheWholeDragNamingOnlyTheUnavailableFiles)
{
    testsupport::TemporaryDirectory dir;
    const auto a = onDisk(dir, "a", "a.png");
    const auto b = onDisk(dir, "b", "b b.png");
    const auto c = onDisk(dir, "c", "c.png");
    QString failure;
    const auto payload = Drag::prepare({a, b, c}, failure);
    ASSERT_TRUE(payload);
    EXPECT_TRUE(failure.isEmpty());
    EXPECT_EQ(payload->frameIDs(), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(payload->urls().size(), 3);

    QFile::remove(b.url.toLocalFile());
    EXPECT_FALSE(Drag::prepare({a, b, c}, failure));
    EXPECT_EQ(failure, "Could not drag these images because their files are unavailable or unreadable: b b.png");

    QFile::remove(c.url.toLocalFile());
    QDir(dir.path()).mkdir("c.png");
    EXPECT_FALSE(Drag::prepare({a, b, c}, failure));
    EXPECT_EQ(failure, "Could not drag these images because their files are unavailable or unreadable: b b.png, c.png");

    failure.clear();
    const auto none = Drag::prepare({}, failure);
    ASSERT_TRUE(none);
    EXPECT_TRUE(failure.isEmpty());
}

TEST(FrameFileDrag, foldersAcceptOnlyThisProcesssKnownFrames)
{
    testsupport::TemporaryDirectory dir;
    InspectorFixture f({frame("a"), frame("b")});
    model::FrameItem gone = frame("gone");
    const library::FrameMimeData own({frame("a"), gone, frame("b")}, library::FrameMimeData::Purpose::drag);
    EXPECT_EQ(Drag::droppedFrames(&own, *f.session), (IdSet{"a", "b"}));

    QMimeData foreign;
    foreign.setData(library::FrameMimeData::frameReferenceType, R"([{"id":"a"}])");
    EXPECT_FALSE(Drag::droppedFrames(&foreign, *f.session));
    const library::FrameMimeData copy({frame("a")}, library::FrameMimeData::Purpose::copy);
    EXPECT_FALSE(Drag::droppedFrames(&copy, *f.session));
}

} // namespace
