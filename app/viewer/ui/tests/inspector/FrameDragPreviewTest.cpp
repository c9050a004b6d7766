// The drag preview: card size from the first frame's proportions, at most
// three cards with the first on top, and the drag source that refuses a drag
// of unavailable files and otherwise hands over the payload and preview.
#include "InspectorFixture.h"

#include "app/library/FrameMimeData.h"
#include "app/viewer/ui/FrameDragPreview.h"
#include "app/viewer/ui/FrameFileDragSource.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using namespace inspectortest;
using viewer::ui::FrameDragPreview;

// Checks the size and drawing of the drag preview, then the drag source that passes a payload and
// preview to its perform callback. The preview tests build a FrameDragPreview from frames and a
// thumbnail lookup and read its layers, sizes and rendered pixels. Most drag source tests replace
// perform, so no real drag starts and the callback takes over the QMimeData. begin returns a
// refusal when the drag cannot go ahead and nothing otherwise; prepare may check the files
// beforehand on a worker, and filesChecked tells when that result is there.
model::FrameItem sized(const QString &id, qint64 width, qint64 height)
{
    model::FrameItem item = frame(id);
    item.pixelWidth = width;
    item.pixelHeight = height;
    return item;
}

// The card is the expected size in points without the 48 points that the whole preview adds to
// each axis.
struct SizeCase
{
    const char *name;
    qint64 width;
    qint64 height;
    QSizeF card;
};

class DragPreviewSize : public ::testing::TestWithParam<SizeCase>
{
};

TEST_P(DragPreviewSize, TheCardKeepsTheFirstFramesProportionsInside220By160)
{
    const SizeCase &c = GetParam();
    // The second frame is ten times as high as wide, so a size that took it into account would
    // miss the expected card.
    const FrameDragPreview preview({sized("a", c.width, c.height), sized("b", 100, 1000)}, {});
    EXPECT_DOUBLE_EQ(preview.cardSize().width(), c.card.width());
    EXPECT_DOUBLE_EQ(preview.cardSize().height(), c.card.height());
    EXPECT_EQ(preview.size(), c.card + QSizeF(48, 48));
    const QImage image = preview.render(2);
    // The image takes whole pixels, rounded up, and is then measured in points again. For the wide
    // card 123.75 + 48 = 171.75 points are 343.5 pixels at scale 2, so 344 pixels or 172 points.
    EXPECT_EQ(image.deviceIndependentSize(), QSizeF(std::ceil((c.card.width() + 48) * 2) / 2,
                                                    std::ceil((c.card.height() + 48) * 2) / 2));
}

// The card is scaled by the smaller of 220 / width and 160 / height. For 1920 by 1080 the width
// decides and gives 220 by 123.75; for 1080 by 1920 the height decides and gives 90 by 160. The
// case names become part of the test names, so they must stay free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Frames, DragPreviewSize,
    ::testing::Values(SizeCase{"square", 1000, 1000, {160, 160}}, SizeCase{"wide", 1920, 1080, {220, 123.75}},
                      SizeCase{"tall", 1080, 1920, {90, 160}},
                      // A height of 0 counts as 1: the width caps the card.
                      SizeCase{"zeroHeight", 640, 0, {220, 220.0 / 640.0}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FrameDragPreview, WithoutFramesTheImageIs208PointsSquareAndEmpty)
{
    const FrameDragPreview preview({}, {});
    EXPECT_TRUE(preview.layers().isEmpty());
    // Without a first frame the size is that of a square card: 160 + 48 = 208 on both axes.
    EXPECT_EQ(preview.size(), QSizeF(208, 208));
    const QImage image = preview.render();
    EXPECT_EQ(image.size(), QSize(208, 208));
    EXPECT_EQ(qAlpha(image.pixel(104, 104)), 0);
}

TEST(FrameDragPreview, KeepsThreeCardsAsksOnceForEachAndDrawsTheFirstOnTop)
{
    // The frame IDs are indices into this list, so a pixel's colour tells which frame drew it.
    const QList<QColor> colours{Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::magenta};
    FrameList frames;
    for (int i = 0; i < 5; ++i)
        frames.append(sized(QString::number(i), 1000, 1000));
    QStringList asked;
    const FrameDragPreview preview(frames, [&](const QString &id) -> std::optional<QImage> {
        asked.append(id);
        QImage image(50, 50, QImage::Format_RGB32);
        image.fill(colours.at(id.toInt()));
        return image;
    });
    // Compared before render is called, so the lookups have to happen during construction, in
    // frame order, and frames 3 and 4 must not be asked for.
    EXPECT_EQ(asked, (QStringList{"0", "1", "2"}));
    ASSERT_EQ(preview.layers().size(), 3);
    EXPECT_EQ(FrameDragPreview::rotation(0), 0);
    EXPECT_EQ(FrameDragPreview::rotation(1), -3);
    EXPECT_EQ(FrameDragPreview::rotation(2), 3);

    const QImage image = preview.render();
    // The top card covers 16…176; the third, shifted by 14 and tilted,
    // shows below it (under the second card's shadow).
    EXPECT_EQ(QColor(image.pixel(96, 96)), QColor(Qt::red));
    // The row at 186 lies 10 below the top card's edge at 176, while the third card reaches to
    // about 176 + 14 = 190. The shadow darkens its blue, so the channels are checked against
    // limits instead of one exact colour.
    const QColor third = image.pixel(150, 186);
    EXPECT_GT(third.blue(), 150);
    EXPECT_LT(third.red(), 60);
    EXPECT_LT(third.green(), 60);
    EXPECT_EQ(qAlpha(image.pixel(2, 2)), 0);
}

TEST(FrameDragPreview, AFrameWithoutAThumbnailIsAPlaceholderCard)
{
    // A lookup that finds nothing still leaves the frame its layer; just the layer's image is
    // missing.
    const FrameDragPreview preview({sized("a", 1000, 1000)}, [](const QString &) { return std::nullopt; });
    ASSERT_EQ(preview.layers().size(), 1);
    EXPECT_FALSE(preview.layers().first().image);
    const QImage image = preview.render();
    // The card's material is opaque where the image would be.
    EXPECT_GT(qAlpha(image.pixel(30, 30)), 200);
}

// Makes a real folder on disk and registers it with the session as ready, so the drag source can
// find the files.
struct DragFixture : InspectorFixture
{
    QString folderPath;

    DragFixture()
    {
        folderPath = directory.path() + QStringLiteral("/drag folder");
        QDir().mkpath(folderPath);
        session->setFolders({{interior, "Frames", model::Url::fromLocalFile(folderPath), false,
                              model::FolderStatus::ready()}});
    }

    // With write set to false the frame points at a path where no file was made, which is how the
    // tests get a gone file.
    model::FrameItem saved(const QString &id, bool write = true)
    {
        model::FrameItem item = frame(id);
        const QString path = folderPath + QLatin1Char('/') + id + QStringLiteral(".png");
        if (write) {
            QImage image(32, 18, QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            EXPECT_TRUE(image.save(path, "PNG"));
        }
        item.url = model::Url::fromLocalFile(path);
        return item;
    }
};

TEST(FrameFileDragSource, RefusesADragWithAGoneFileNamingOnlyThatFile)
{
    DragFixture f;
    viewer::ui::FrameFileDragSource source;
    int performed = 0;
    source.perform = [&](QMimeData *data, const QImage &, QPoint) {
        delete data;
        ++performed;
    };
    // The gone file lies between two present ones, so the check must neither stop at the first
    // good file nor blame its neighbours.
    const auto refusal = source.begin({f.saved("first"), f.saved("missing", false), f.saved("third")}, {}, {});
    ASSERT_TRUE(refusal);
    EXPECT_TRUE(refusal->description.contains(QStringLiteral("missing.png")));
    EXPECT_FALSE(refusal->description.contains(QStringLiteral("first.png")));
    EXPECT_FALSE(refusal->description.contains(QStringLiteral("third.png")));
    EXPECT_EQ(performed, 0);
}

TEST(FrameFileDragSource, HandsOverTheFramesPayloadUnderTheirStackedPreview)
{
    DragFixture f;
    viewer::ui::FrameFileDragSource source;
    std::unique_ptr<QMimeData> handed;
    QImage shown;
    source.perform = [&](QMimeData *data, const QImage &preview, QPoint) {
        // Kept past the callback, so the URLs and formats can still be read after begin has
        // returned.
        handed.reset(data);
        shown = preview;
    };
    QImage thumbnail(16, 9, QImage::Format_RGB32);
    thumbnail.fill(Qt::red);
    const FrameList frames{f.saved("one"), f.saved("two")};
    // The map has a thumbnail for "one" but none for "two", and the missing one does not refuse
    // the drag.
    EXPECT_FALSE(source.begin(frames, {{"one", thumbnail}}, {}));
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->urls().size(), 2);
    EXPECT_TRUE(handed->hasFormat(library::FrameMimeData::frameReferenceType));
    // Whole pixels: the 171.75-point height takes 172.
    const QSizeF expected = FrameDragPreview(frames, {}).size();
    // The expected size is in points, so it is multiplied by the image's own pixel ratio before
    // rounding up.
    EXPECT_EQ(shown.width(), std::ceil(expected.width() * shown.devicePixelRatio()));
    EXPECT_EQ(shown.height(), std::ceil(expected.height() * shown.devicePixelRatio()));
}

// The files checked on a worker while the button is held stand for the drag
// of the same files; any other drag checks its own.
TEST(FrameFileDragSource, UsesTheFilesCheckedWhileTheButtonWasHeldOnlyForTheSameFiles)
{
    DragFixture f;
    struct Case
    {
        const char *name;
        FrameList prepared;
        FrameList dragged;
        // Deletes the last dragged file between the check and the drag. A drag that still goes
        // ahead then shows that begin relied on the earlier check.
        bool removeAfterCheck;
        bool refused;
    };
    const model::FrameItem gone = f.saved("gone", false);
    const Case cases[] = {
        {"a gone file found by the check", {f.saved("a"), gone}, {f.saved("a"), gone}, false, true},
        {"other frames are checked again", {f.saved("b")}, {f.saved("b"), gone}, false, true},
        {"the check stands for the same files", {f.saved("c"), f.saved("d")}, {f.saved("c"), f.saved("d")}, true,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        viewer::ui::FrameFileDragSource source;
        int performed = 0;
        source.perform = [&](QMimeData *data, const QImage &, QPoint) {
            delete data;
            ++performed;
        };
        source.prepare({c.prepared.first(), c.prepared});
        QElapsedTimer waited;
        waited.start();
        // The check runs on a worker, so sleeping here does not hold it up, and filesChecked turns
        // true without this thread handling events. The wait ends after 10 s at the latest.
        while (!source.filesChecked() && waited.elapsed() < 10'000)
            QThread::msleep(1);
        ASSERT_TRUE(source.filesChecked());
        if (c.removeAfterCheck) {
            ASSERT_TRUE(QFile::remove(c.dragged.last().url.toLocalFile()));
        }
        const auto refusal = source.begin(c.dragged, {}, {});
        EXPECT_EQ(bool(refusal), c.refused);
        if (refusal) {
            EXPECT_TRUE(refusal->description.contains(QStringLiteral("gone.png")));
        }
        EXPECT_EQ(performed, c.refused ? 0 : 1);
        // begin uses up the result in all three cases, also when it refuses or when the dragged
        // files are not the prepared ones.
        EXPECT_FALSE(source.filesChecked()) << "a check serves one drag";
    }
}

TEST(FrameFileDragSource, WithoutASourceWidgetNothingIsDragged)
{
    DragFixture f;
    viewer::ui::FrameFileDragSource source;
    // The file exists and perform is left as it is, so this refusal does not come from the file
    // check.
    EXPECT_TRUE(source.begin({f.saved("one")}, {}, {}));
}

} // namespace
