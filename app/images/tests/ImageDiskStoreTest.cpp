/*
 * Checks the thumbnail disk store from its allowance rules to the files it leaves behind. The
 * queue tests share one pattern: a hook that runs before an encoding parks the writer on a Gate,
 * the test enqueues work while the writer is stuck, then opens the gate, flushes and looks at the
 * folder. File checks come after the flush or shutdown, since writing happens in the background.
 * The last test starts a separate writer process and kills it to see which files survive.
 */
#include "Gate.h"
#include "ImageFixtures.h"

#include "app/images/ImageDecoding.h"
#include "app/images/ImageDiskStore.h"

#include "tests/support/TemporaryDirectory.h"
#include "tests/support/WaitFor.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

#include <csignal>

using namespace images;
using namespace imagetests;

namespace {

struct AllowanceCase
{
    const char *name;
    const char *preference;
    // Free bytes on the disk; nullopt means unknown, in which case the automatic preference yields
    // 3'000'000'000.
    std::optional<std::int64_t> available;
    std::int64_t expected;
};

// googletest finds this by argument-dependent lookup and prints the case name in failures instead
// of the struct's raw bytes.
void PrintTo(const AllowanceCase &c, std::ostream *os)
{
    *os << c.name;
}

class DiskAllowanceTest : public testing::TestWithParam<AllowanceCase>
{
};

TEST_P(DiskAllowanceTest, FollowsThePreference)
{
    EXPECT_EQ(ImageDiskStore::allowance(GetParam().preference, GetParam().available), GetParam().expected);
}

// Automatic takes a twentieth of the free space, held between 256'000'000 and 3'000'000'000:
// 20'000'000'000 gives 1'000'000'000, 4'000'000'000 would give 200'000'000 and is raised,
// 100'000'000'000 would give 5'000'000'000 and is cut. A GB is 10^9 bytes, so 9223372036 is the
// largest count that fits in 64 signed bits. Text that is empty, non-positive, wrongly cased or
// too large falls back to 3'000'000'000. Case names become test names, so they must be unique and
// free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Preferences, DiskAllowanceTest,
    testing::Values(AllowanceCase{"automaticUnknownSpace", "Automatic", std::nullopt, 3'000'000'000},
                    AllowanceCase{"automaticSmallDisk", "Automatic", 4'000'000'000, 256'000'000},
                    AllowanceCase{"automaticJustEnough", "Automatic", 5'120'000'000, 256'000'000},
                    AllowanceCase{"automaticTwentieth", "Automatic", 20'000'000'000, 1'000'000'000},
                    AllowanceCase{"automaticCapped", "Automatic", 100'000'000'000, 3'000'000'000},
                    AllowanceCase{"oneGB", "1 GB", std::nullopt, 1'000'000'000},
                    AllowanceCase{"tenGB", "10 GB", std::nullopt, 10'000'000'000},
                    AllowanceCase{"signedAndSpaced", "  +5   GB", std::nullopt, 5'000'000'000},
                    AllowanceCase{"noSpace", "3GB", std::nullopt, 3'000'000'000},
                    AllowanceCase{"empty", "", std::nullopt, 3'000'000'000},
                    AllowanceCase{"lowercaseAutomatic", "automatic", std::nullopt, 3'000'000'000},
                    AllowanceCase{"negative", "-1 GB", std::nullopt, 3'000'000'000},
                    AllowanceCase{"zero", "0 GB", std::nullopt, 3'000'000'000},
                    AllowanceCase{"largestThatFits", "9223372036 GB", std::nullopt, 9'223'372'036'000'000'000},
                    AllowanceCase{"overflowing", "9223372037 GB", std::nullopt, 3'000'000'000},
                    AllowanceCase{"hugeNumber", "99999999999999999999999 GB", std::nullopt, 3'000'000'000}),
    [](const testing::TestParamInfo<AllowanceCase> &info) { return info.param.name; });

TEST(ImageDiskStoreCapacity, ReadsTheNearestExistingAncestor)
{
    testsupport::TemporaryDirectory directory;
    const auto here = ImageDiskStore::availableCapacity(directory.path());
    const auto below = ImageDiskStore::availableCapacity(directory.filePath("not/yet/made"));
    ASSERT_TRUE(here);
    ASSERT_TRUE(below);
    EXPECT_GT(*below, 0);
    // Other processes can change the free space between the two calls, hence a tolerance of 64 MiB
    // rather than equality.
    EXPECT_NEAR(double(*below), double(*here), 64.0 * 1024 * 1024);
}

// One flat colour, so reading a single pixel back tells which of two enqueued images reached the
// disk.
QImage filled(QColor color)
{
    QImage image(24, 16, QImage::Format_RGBX8888);
    image.fill(color);
    return image;
}

class ImageDiskStoreTest : public testing::Test
{
protected:
    // Everything but the name is fixed, so two keys are equal exactly when their names are.
    RenditionKey key(const QString &name) const { return RenditionKey("/frames/" + name, "1.0:1:", 320); }
    QString fileOf(const QString &name) const
    {
        return directory.path() + "/Thumbnails/" + ThumbnailDiskCache::fileName(key(name).text());
    }
    // Holds the writer on its first encoding.
    void holdWriter(Gate &gate, std::atomic<int> &encoded)
    {
        // The increment yields 1 for the first encoding alone; later ones are counted and run on
        // without stopping. Gate and counter are captured by reference, so encoding must be over
        // before the test's locals go away.
        store.setBeforeEncode([&](const QString &) {
            if (++encoded == 1)
                gate.pass();
        });
    }

    // Declared before the store, which needs its path at construction; members are destroyed in
    // reverse, so the folder also outlives the store.
    testsupport::TemporaryDirectory directory;
    ImageDiskStore store{directory.path()};
};

TEST_F(ImageDiskStoreTest, ANinthPendingWriteDropsTheOldest)
{
    Gate gate;
    std::atomic<int> encoded = 0;
    holdWriter(gate, encoded);
    store.enqueue(filled(Qt::red), key("first"), 0);
    // Once the writer is held, "first" is being encoded and no longer takes up a place among the
    // pending writes.
    ASSERT_TRUE(gate.reached(1));
    // Ten keys meet room for eight: 9 pushes out 1, and 10 pushes out 2.
    for (int i = 1; i <= 10; ++i)
        store.enqueue(filled(Qt::red), key(QString::number(i)), 0);
    gate.open();
    store.flush();
    EXPECT_TRUE(QFileInfo::exists(fileOf("first")));
    EXPECT_FALSE(QFileInfo::exists(fileOf("1")));
    EXPECT_FALSE(QFileInfo::exists(fileOf("2")));
    for (int i = 3; i <= 10; ++i)
        EXPECT_TRUE(QFileInfo::exists(fileOf(QString::number(i)))) << i;
    // The held write plus the eight that stayed pending.
    EXPECT_EQ(encoded, 9);
}

TEST_F(ImageDiskStoreTest, AKeyEnqueuedTwiceIsWrittenOnceWithTheLaterImage)
{
    Gate gate;
    std::atomic<int> encoded = 0;
    holdWriter(gate, encoded);
    store.enqueue(filled(Qt::red), key("first"), 0);
    ASSERT_TRUE(gate.reached(1));
    store.enqueue(filled(Qt::red), key("twice"), 0);
    store.enqueue(filled(Qt::blue), key("twice"), 0);
    gate.open();
    store.flush();
    // One encoding for "first" and one for "twice"; the red image was replaced while pending and
    // never encoded.
    EXPECT_EQ(encoded, 2);
    const auto stored = ImageDecoding::storedRendition(fileOf("twice"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->pixelColor(0, 0), QColor(Qt::blue));
    // An independent tool confirms the file is well formed. It must be on PATH, as run returns
    // nothing when the program can't start.
    EXPECT_TRUE(run("pngcheck", {"-q", fileOf("twice")}));
}

TEST_F(ImageDiskStoreTest, WorkFromBeforeAClearNeverLands)
{
    // The lookup serves only to read the current generation, which tags the work enqueued below.
    const std::int64_t before = store.cachedURL(key("x")).generation;
    Gate gate;
    std::atomic<int> encoded = 0;
    holdWriter(gate, encoded);
    store.enqueue(filled(Qt::red), key("encoding"), before);
    ASSERT_TRUE(gate.reached(1));
    // The gate is still closed, so the clear happens while "encoding" is in the middle of its
    // write.
    ASSERT_FALSE(testsupport::waitFor(store.clear()));
    const std::int64_t after = store.cachedURL(key("x")).generation;
    EXPECT_EQ(after, before + 1);
    // Enqueued after the clear but tagged from before it, like work by a caller that looked up
    // earlier; the tag decides, not the time of arrival.
    store.enqueue(filled(Qt::red), key("stale"), before);
    store.enqueue(filled(Qt::red), key("fresh"), after);
    gate.open();
    store.flush();
    // This write had already begun when the clear came, so checking the generation only on enqueue
    // would not keep it out.
    EXPECT_FALSE(QFileInfo::exists(fileOf("encoding")));
    EXPECT_FALSE(QFileInfo::exists(fileOf("stale")));
    EXPECT_TRUE(QFileInfo::exists(fileOf("fresh")));
}

TEST_F(ImageDiskStoreTest, RepairRewritesOnlyAnUnreadableFile)
{
    store.enqueue(filled(Qt::red), key("sound"), 0);
    store.enqueue(filled(Qt::red), key("damaged"), 0);
    store.flush();
    const QByteArray sound = readBytes(fileOf("sound"));
    // A PNG's signature and header chunk take 33 bytes, so 30 cuts into the header's checksum.
    writeBytes(fileOf("damaged"), readBytes(fileOf("damaged")).left(30));
    ASSERT_FALSE(ImageDecoding::storedRendition(fileOf("damaged")));

    std::atomic<int> encoded = 0;
    // Installed after the flush, so the two initial writes are not counted.
    store.setBeforeEncode([&](const QString &) { ++encoded; });
    // Both repairs offer blue where red was stored, so a needless rewrite of the sound file would
    // change its bytes.
    store.repairIfNeeded(filled(Qt::blue), fileOf("sound"), key("sound"), 0);
    store.repairIfNeeded(filled(Qt::blue), fileOf("damaged"), key("damaged"), 0);
    store.flush();
    EXPECT_EQ(encoded, 1);
    EXPECT_EQ(readBytes(fileOf("sound")), sound);
    const auto repaired = ImageDecoding::storedRendition(fileOf("damaged"));
    ASSERT_TRUE(repaired);
    EXPECT_EQ(repaired->pixelColor(0, 0), QColor(Qt::blue));
}

TEST_F(ImageDiskStoreTest, TheFirstLookupInventoriesTheFolderAndTheIndex)
{
    QDir().mkpath(directory.path() + "/Thumbnails");
    QDir().mkpath(directory.path() + "/Indexes");
    // The three files differ in size, so the totals show which were counted: 100 + 50 for
    // thumbnails, with the leftover temporary file included, and 20 for the index.
    writeBytes(directory.path() + "/Thumbnails/left-by-a-crash.png.tmp-1-0", QByteArray(100, 'x'));
    writeBytes(directory.path() + "/Thumbnails/" + ThumbnailDiskCache::fileName("old"), QByteArray(50, 'x'));
    writeBytes(directory.path() + "/Indexes/i.json", QByteArray(20, 'x'));
    EXPECT_FALSE(store.cachedURL(key("x")).url);
    // The lookup only sets the inventory going; the flush waits until its figures are in.
    store.flush();
    const auto status = store.status();
    EXPECT_TRUE(status.inventoried);
    EXPECT_EQ(status.entries, 2u);
    EXPECT_EQ(status.bytes, 150);
    EXPECT_EQ(status.indexBytes, 20);

    testsupport::waitFor(store.configure("2 GB"));
    EXPECT_EQ(testsupport::waitFor(store.diskAllowance()), 2'000'000'000);
}

TEST_F(ImageDiskStoreTest, ShutDownWaitsForTheWriteInProgressAndThenDoesNothing)
{
    Gate gate;
    std::atomic<int> encoded = 0;
    std::atomic<bool> encoding = false;
    store.setBeforeEncode([&](const QString &) {
        encoding = true;
        if (++encoded == 1)
            gate.pass();
        encoding = false;
    });
    store.enqueue(filled(Qt::red), key("held"), 0);
    ASSERT_TRUE(gate.reached(1));
    store.enqueue(filled(Qt::red), key("queued"), 0);

    // Starts as true, so the check below passes only if the closing thread has stored false.
    std::atomic<bool> encodingAtReturn = true;
    // Shutting down blocks until the held write ends, and this thread must open the gate for that,
    // so calling it here would deadlock.
    std::thread closing([&] {
        store.shutDown();
        encodingAtReturn = encoding.load();
    });
    // Gives the shutdown time to reach its wait; it must not return before the write ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate.open();
    closing.join();
    EXPECT_FALSE(encodingAtReturn);
    // Only "held" reached the encoder; "queued" was dropped by the shutdown.
    EXPECT_EQ(encoded, 1);

    // Later work writes, trims and inventories nothing.
    writeBytes(directory.path() + "/Thumbnails/" + ThumbnailDiskCache::fileName("old"), QByteArray(50, 'x'));
    store.enqueue(filled(Qt::red), key("later"), 0);
    // The future still completes after shutdown, though the allowance stays at its default, as
    // checked below.
    testsupport::waitFor(store.configure("1 GB"));
    EXPECT_FALSE(store.cachedURL(key("x")).url);
    store.flush();
    EXPECT_EQ(encoded, 1);
    // Even the write that shutdown waited for leaves no file.
    EXPECT_FALSE(QFileInfo::exists(fileOf("held")));
    EXPECT_FALSE(QFileInfo::exists(fileOf("queued")));
    EXPECT_FALSE(QFileInfo::exists(fileOf("later")));
    EXPECT_FALSE(store.status().inventoried);
    EXPECT_EQ(store.status().allowance, ThumbnailDiskCache::defaultAllowance);
}

// A writer killed at any moment leaves only complete files under final names.
TEST(ThumbnailWrites, AKilledWriterLeavesNoPartialFile)
{
    testsupport::TemporaryDirectory directory;
    // Noise compresses badly, which keeps the PNG large and the writing long enough to interrupt.
    QImage noise(600, 400, QImage::Format_RGBX8888);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, qRgb((x * 7919 + y * 104729) % 256, (x * y) % 256, (x ^ y) % 256));
    // Serves as both the helper's input and the expected content, so the helper's encoding must
    // match this one byte for byte.
    const QByteArray png = ImageDecoding::encodePNG(noise);
    ASSERT_FALSE(png.isEmpty());
    const QString source = directory.filePath("source.png");
    writeBytes(source, png);
    const QString root = directory.filePath("root");
    for (int round = 0; round < 5; ++round) {
        QProcess writer;
        ASSERT_TRUE(startProcess(writer, QStringLiteral(THUMBNAIL_WRITER_HELPER), {root, source}));
        // Kill it at some moment of its writing, once it has begun.
        for (int wait = 0; wait < 3000 && QDir(root + "/Thumbnails").entryList({"*.png"}, QDir::Files).isEmpty(); ++wait)
            QThread::msleep(10);
        // Delays of 0, 7, 14, 21 and 28 ms spread the kills over different moments.
        QThread::msleep(7 * round);
        // SIGKILL can't be caught, so the writer gets no chance to tidy up.
        kill(pid_t(writer.processId()), SIGKILL);
        writer.waitForFinished();
    }
    const auto files = QDir(root + "/Thumbnails").entryList(QDir::Files);
    int finals = 0;
    for (const QString &name : files) {
        // Temporary files may remain after a kill; only names ending in .png promise complete
        // content.
        if (!name.endsWith(".png"))
            continue;
        ++finals;
        EXPECT_EQ(readBytes(root + "/Thumbnails/" + name), png) << name.toStdString();
    }
    // Without this, an empty folder would pass the loop above unnoticed.
    EXPECT_GT(finals, 0);
}

} // namespace
