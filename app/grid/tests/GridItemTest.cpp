/*
 * Checks what a grid cell shows: the thumbnail size it asks for, its badge, texts and
 * accessibility strings, and how its image is loaded and swapped. The binding tests run against an
 * image source whose loads suspend until finishLoads() releases them, so a test can look at the
 * binding while a load is still running. Finished images land in a shared store, and `ready`
 * counts how often the binding announced one. Solid test images carry a size in their red channel,
 * which shows which request an image came from.
 */
#include "app/grid/GridItemContent.h"
#include "app/grid/GridThumbnailBinding.h"

#include <QCoreApplication>
#include <QHash>
#include <QTest>

#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using grid::GridItemContent;
using grid::GridThumbnailBinding;

namespace {

model::FrameItem frame(const char *id, double width = 1920, double height = 1080)
{
    model::FrameItem item;
    item.id = QString::fromUtf8(id);
    item.title = QStringLiteral("Alps tour");
    item.url = model::Url::fromLocalFile(QStringLiteral("/library/trips/%1.png").arg(item.id));
    item.pixelWidth = width;
    item.pixelHeight = height;
    item.imageRevision = QStringLiteral("r1");
    return item;
}

TEST(GridItemContentTest, pixelSizes)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        const char *name;
        double pixelWidth, pixelHeight, cellWidth, scale;
        // The longer side in the cell times the scale, raised to the next bucket. A 500 by 1000
        // frame in an 80 wide cell is 160 high, so 320 at scale 2; a 2000 wide cell gives 4000 and
        // goes up to 5760. Past the last bucket the size is used as it is, as with 9000, and at
        // the far end it is held to the 32-bit maximum.
        std::int64_t size;
    } cases[] = {
        {"landscapeOn2x", 1000, 500, 160, 2, 320},
        {"portraitUsesItsHeight", 500, 1000, 80, 2, 320},
        {"fourThousand", 1000, 1000, 2000, 2, 5760},
        {"aboveTheLastBucket", 1000, 1000, 4500, 2, 9000},
        {"zeroWidthCountsAsSquare", 0, 1000, 160, 2, 320},
        {"zeroHeightUsesOne", 1000, 0, 160, 1, 160},
        {"nanSizes", nan, nan, 160, 2, 320},
        {"hugeCellIsClamped", 1000, 1000, 1e300, 2, std::numeric_limits<std::int32_t>::max()},
        {"emptyCellAsksForTheSmallest", 1000, 1000, 0, 2, 160},
        {"noScaleMeansTwo", 1000, 1000, 100, nan, 320},
    };
    for (const auto &c : cases)
        EXPECT_EQ(grid::thumbnailPixelSize(frame("x", c.pixelWidth, c.pixelHeight), c.cellWidth, c.scale), c.size)
            << c.name;
}

TEST(GridItemContentTest, badgesTimecodesAndAccessibility)
{
    model::FrameItem item = frame("a1");
    item.isFavorite = true;
    item.timecode = QStringLiteral("0:42");
    // The second argument is selection, the third turns the timecode on. Selection wins the badge
    // over the favorite mark, and the warning set below wins over that mark too.
    GridItemContent content = GridItemContent::of(item, true, true);
    EXPECT_EQ(content.badge, GridItemContent::Badge::selected);
    EXPECT_EQ(GridItemContent::symbolName(content.badge), QStringLiteral("checkmark.circle.fill"));
    EXPECT_EQ(content.accessibilityValue, QStringLiteral("Selected"));
    EXPECT_EQ(content.accessibilityLabel, QStringLiteral("Alps tour, 0:42"));
    EXPECT_EQ(content.timecode, QStringLiteral("0:42"));

    content = GridItemContent::of(item, false, false);
    EXPECT_EQ(GridItemContent::symbolName(content.badge), QStringLiteral("heart.fill"));
    EXPECT_EQ(content.accessibilityValue, QStringLiteral("Favorite"));
    EXPECT_FALSE(content.timecode);

    item.metadataWarning = QStringLiteral("unreadable");
    EXPECT_EQ(GridItemContent::of(item, false, true).badge, GridItemContent::Badge::warning);

    // An approximate position from the provenance wins over the frame's own text.
    model::FrameProvenance provenance;
    provenance.videoTimeSeconds = 65;
    provenance.timestampAccuracy = QStringLiteral("approximate");
    item.provenance = provenance;
    EXPECT_EQ(GridItemContent::of(item, false, true).timecode, QStringLiteral("\u2248 1:05"));

    model::FrameItem plain = frame("b1");
    const GridItemContent bare = GridItemContent::of(plain, false, true);
    EXPECT_EQ(bare.badge, GridItemContent::Badge::none);
    EXPECT_EQ(bare.accessibilityLabel, QStringLiteral("Alps tour, b1.png"));
    EXPECT_EQ(bare.accessibilityValue, QString());
}

// Loads finish when the test says so.
class FakeSource : public QObject, public grid::GridImageSource
{
    Q_OBJECT

public:
    QHash<QString, QImage> memory; // by work key
    std::vector<images::ImageRequest> asked;

    // The size is part of the key, so an image held at 320 does not answer a request for 1440.
    std::optional<QImage> cachedImage(const images::ImageRequest &request) override
    {
        const auto found = memory.constFind(request.workKey() + QString::number(request.maxPixelSize));
        return found == memory.cend() ? std::nullopt : std::optional<QImage>(*found);
    }
    // The request is taken by value because the coroutine outlives the call and still needs it
    // after the await. The stop token is ignored: a cancelled load also delivers on release, which
    // makes the binding reject stale results itself.
    QCoro::Task<std::optional<QImage>> image(images::ImageRequest request, std::stop_token) override
    {
        asked.push_back(request);
        co_await qCoro(this, &FakeSource::released);
        co_return solid(int(request.maxPixelSize));
    }
    // Encodes the size as red modulo 256: 320 gives 64 and 720 gives 208, so images from those two
    // requests compare unequal.
    static QImage solid(int size)
    {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(QColor::fromRgb(size % 256, 0, 0));
        return image;
    }

Q_SIGNALS:
    void released();
};

class Store : public grid::GridThumbnailStore
{
public:
    QHash<QString, QImage> images;
    std::optional<QImage> thumbnail(const QString &id) const override
    {
        return images.contains(id) ? std::optional<QImage>(images.value(id)) : std::nullopt;
    }
    void storeThumbnail(const QString &id, const QImage &image) override { images.insert(id, image); }
};

class GridThumbnailBindingTest : public testing::Test
{
protected:
    // Declared before the binding, as the store is too: the binding is built from both and must be
    // destroyed first.
    FakeSource source;
    std::shared_ptr<Store> store = std::make_shared<Store>();
    GridThumbnailBinding binding{source, store};
    int ready = 0;

    void SetUp() override { binding.imageReady = [this] { ++ready; }; }
    // Releases every waiting load at once; the event loop then runs what the resumed coroutines
    // queued.
    void finishLoads()
    {
        Q_EMIT source.released();
        QCoreApplication::processEvents();
    }
};

TEST_F(GridThumbnailBindingTest, sameInputsKeepTheRunningLoad)
{
    binding.configure(frame("a"), 160, 2, true, std::nullopt);
    binding.configure(frame("a"), 160, 2, true, std::nullopt);
    EXPECT_EQ(binding.loadsStarted(), 1);
    finishLoads();
    EXPECT_EQ(ready, 1);
    EXPECT_FALSE(binding.image().isNull());
    EXPECT_TRUE(store->images.contains("a"));
}

TEST_F(GridThumbnailBindingTest, growingAsksAgainShrinkingDoesNot)
{
    binding.configure(frame("a"), 160, 2, true, std::nullopt);
    finishLoads();
    const QImage shown = binding.image();
    // 400 at scale 2 is 800, which needs the 1440 bucket. 100 at scale 2 would need just 320, so
    // the sharper request stays and the count ends at two.
    binding.configure(frame("a"), 400, 2, true, std::nullopt);
    EXPECT_EQ(binding.request()->maxPixelSize, 1440);
    EXPECT_EQ(binding.image(), shown) << "the old image stays until the sharper one arrives";
    finishLoads();
    binding.configure(frame("a"), 100, 2, true, std::nullopt);
    EXPECT_EQ(binding.request()->maxPixelSize, 1440);
    EXPECT_EQ(binding.loadsStarted(), 2);
}

TEST_F(GridThumbnailBindingTest, reusedCellNeverShowsTheOldFramesImage)
{
    binding.configure(frame("a"), 160, 2, true, std::nullopt);
    binding.prepareForReuse();
    binding.configure(frame("b"), 720, 1, true, std::nullopt);
    // Both loads finish here, a's at 320 and b's at 720. One announcement and the 720 image show
    // that a's result was dropped.
    finishLoads();
    EXPECT_EQ(binding.frameID(), QStringLiteral("b"));
    EXPECT_EQ(binding.image(), FakeSource::solid(720));
    EXPECT_EQ(ready, 1);
}

TEST_F(GridThumbnailBindingTest, imagesAtHandShowAtOnce)
{
    // The session's thumbnail shows while the pipeline's memory answers at once.
    store->images.insert("a", FakeSource::solid(1));
    // Has to match the request the binding will build, down to url, revision and 320 pixels (160
    // at scale 2), or the memory lookup misses.
    images::ImageRequest request;
    request.url = frame("a").url.toQUrl();
    request.revision = "r1";
    request.maxPixelSize = 320;
    source.memory.insert(request.workKey() + "320", FakeSource::solid(320));
    binding.configure(frame("a"), 160, 2, true, std::nullopt);
    EXPECT_EQ(binding.image(), FakeSource::solid(320));
    EXPECT_EQ(binding.loadsStarted(), 0);
    EXPECT_EQ(ready, 1);

    // A new revision keeps the old image until the new one is decoded.
    model::FrameItem changed = frame("a");
    changed.imageRevision = "r2";
    binding.configure(changed, 160, 2, true, std::nullopt);
    EXPECT_EQ(binding.image(), FakeSource::solid(320));
    EXPECT_EQ(binding.loadsStarted(), 1);

    // A placeholder wins for another frame.
    binding.configure(frame("c"), 160, 2, true, FakeSource::solid(7));
    EXPECT_EQ(binding.image(), FakeSource::solid(7));
    // Lets the loads still suspended run to their end before the fixture goes.
    finishLoads();
}

} // namespace

#include "GridItemTest.moc"
