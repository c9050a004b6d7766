// Folder scans on real folders: batches and back-pressure, the index cache,
// frame ids across renames, moves, copies and restarts, and the start-up snapshot.
#include "app/storage/CatalogError.h"
#include "app/storage/FileOperations.h"
#include "app/storage/FolderCatalog.h"
#include "app/storage/LocalCache.h"
#include "app/storage/PersonalStateStore.h"
#include "app/storage/StartupFolderSnapshot.h"
#include "app/storage/tests/FolderTestSupport.h"
#include "app/storage/tests/StorageTestSupport.h"

#include "app/model/PNGChunks.h"

#include "platform/FileNames.h"
#include "platform/Json.h"
#include "platform/Uuid.h"

#include "tests/support/TemporaryDirectory.h"
#include "tests/support/WaitFor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

namespace {

using namespace foldertest;
using storage::CatalogError;
using storage::FolderCatalog;
using storage::IndexBatch;
using storage::PersonalStateStore;
using testsupport::TemporaryDirectory;

// The id ends up inside expected strings such as "imported-F1" and the "F1:file:" pattern, so
// changing it means changing those literals too.
const QString folderID = QStringLiteral("F1");
// Both ids do double duty: they go into the provenance written to a file and serve as the
// favorites key of that capture.
const QString capture1 = QStringLiteral("3f2b8c1e-9a4d-4e2f-8b6a-1c2d3e4f5a6b");
const QString capture2 = QStringLiteral("7d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6");

// A frozen monotonic clock: batches are then cut by size alone.
FolderCatalog::MonotonicNow frozenClock()
{
    // The instant is captured by value, so every look returns the same time and no time ever
    // passes between two frames.
    const auto start = std::chrono::steady_clock::now();
    return [start] { return start; };
}

// A clock that moves 0.2 s at every look: every frame is a batch of its own.
FolderCatalog::MonotonicNow racingClock()
{
    // The time point sits behind a shared pointer so that copies of the clock advance one common
    // time; captured by value it could not be moved from inside the lambda, and each copy would
    // run on its own.
    auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    return [now] { return *now += std::chrono::milliseconds(200); };
}

// Scans a real temporary folder through a catalog whose file reads are counted. The members depend
// on their order: the paths need temp, and makeCatalog() uses cacheRoot, store and countingReader,
// so catalog has to be declared after them. Destruction runs the other way round, which ends the
// catalog before the things it was given. Tests compare the read count before and after a scan to
// tell cached frames from opened files.
class FolderCatalogTest : public testing::Test
{
protected:
    TemporaryDirectory temp;
    QString root = temp.filePath(QStringLiteral("Library"));
    QString cacheRoot = temp.filePath(QStringLiteral("cache"));
    PersonalStateStore store{std::nullopt, false, false};
    // Atomic because the reader adds to it while a scan runs and the test thread may look at it in
    // the meantime, as the slow consumer test does.
    std::atomic<int> reads{0};
    // Counts the provenance reads, which open the file.
    storage::ReadPortable countingReader = [this](const QString &path) {
        // Counted before the read, so a file whose read fails counts as well.
        ++reads;
        return FolderCatalog::readPortableDefault(path);
    };
    std::unique_ptr<FolderCatalog> catalog = makeCatalog();

    // Each catalog made here shares the cache folder, the store and the read counter with the one
    // before it, but not its memory. Assigning the result to catalog therefore plays a restart:
    // what the next scan knows comes from the files on disk and the store. The count in reads goes
    // on and is not reset.
    std::unique_ptr<FolderCatalog> makeCatalog(storage::NonresidentCheck nonresident = {})
    {
        return std::make_unique<FolderCatalog>(cacheRoot, store, std::move(nonresident), countingReader);
    }

    // The catalog already exists at this point, since members are built before SetUp runs; only
    // the folder to scan has to be there before the first scan.
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(root)); }

    // Drains the stream to its end, so the scan has finished when this returns.
    std::vector<IndexBatch> scan() { return scanAll(*catalog, root, folderID); }

    // Frame id by file name.
    QMap<QString, QString> ids()
    {
        QMap<QString, QString> result;
        // Frame urls lie under the canonical root, which can differ from root when the temporary
        // folder is reached through a link. Cutting by the canonical length plus one for the slash
        // leaves keys such as "a.png" or "sub/b.png".
        for (const auto &frame : framesOf(scan()))
            result.insert(frame.url.toLocalFile().mid(QFileInfo(root).canonicalFilePath().size() + 1), frame.id);
        return result;
    }

    QString indexPath() const { return storage::LocalCache::indexURL(cacheRoot, folderID); }

    // Writes a real 8 x 6 PNG carrying provenance for captureID and returns its path. The folder
    // id is F1 even when the target lies outside root, which lets tests make capture files that a
    // scan does not see. Waiting for the result here keeps ops alive until the file is written.
    QString saveCapture(const QString &captureID, const QString &into)
    {
        storage::FileOperations ops(temp.filePath(QStringLiteral("ops")), store);
        return testsupport::waitFor(ops.capture(pngBytes(8, 6), provenance(captureID), into, folderID, std::nullopt,
                                                model::CaptureImageFormat::png, model::CaptureJPGQuality::high));
    }
};

TEST_F(FolderCatalogTest, EmptyFolderGivesOneFinishedBatchAndWritesBothCaches)
{
    const auto batches = scan();
    ASSERT_EQ(batches.size(), 1u);
    // Comparing the whole batch also shows that there are no frames, no warning and nothing
    // skipped. An empty folder still has to deliver this one batch, because finished is how a
    // consumer learns the scan came to its end.
    IndexBatch expected;
    expected.finished = true;
    EXPECT_EQ(batches[0], expected);
    const auto index = platform::json::parseObject(readAll(indexPath()).toStdString());
    EXPECT_EQ(index.at("version"), 2);
    EXPECT_EQ(index.at("frameCount"), 0);
    EXPECT_TRUE(QFileInfo::exists(storage::StartupFolderSnapshot::fileURL(folderID, cacheRoot)));
    EXPECT_TRUE(storage::StartupFolderSnapshot::read(folderID, cacheRoot).isEmpty());
}

TEST_F(FolderCatalogTest, ThreeHundredFilesGiveASmallFirstBatchThenTheRest)
{
    const QByteArray png = pngBytes(2, 2);
    for (int i = 0; i < 300; ++i)
        writeFile(root + QStringLiteral("/f%1.png").arg(i, 3, 10, QLatin1Char('0')), png);
    // Without this a slow disk could cut batches by time and the exact sizes below would vary.
    catalog->setMonotonicClock(frozenClock());
    const auto batches = scan();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].frames.size(), 128);
    EXPECT_FALSE(batches[0].finished);
    // The first batch is cut at 128, and the remaining 300 - 128 = 172 fit into the second, whose
    // limit is 2048.
    EXPECT_EQ(batches[1].frames.size(), 172);
    EXPECT_TRUE(batches[1].finished);
    // All the files hold the same bytes, so equal content must not lead to a shared id.
    QSet<QString> ids;
    for (const auto &frame : framesOf(batches))
        ids.insert(frame.id);
    EXPECT_EQ(ids.size(), 300);
}

TEST_F(FolderCatalogTest, SlowConsumerLosesNothingAndTheScanStaysOneBatchAhead)
{
    const QByteArray png = pngBytes(2, 2);
    // The names run over 20 subfolders, d0 to d19, with 250 files each, so the scan has to descend
    // as well as list.
    for (int i = 0; i < 5000; ++i)
        writeFile(root + QStringLiteral("/d%1/f%2.png").arg(i % 20).arg(i), png);
    catalog->setMonotonicClock(frozenClock());
    storage::IndexBatchStream stream = catalog->index(root, folderID);
    std::vector<IndexBatch> batches;
    int taken = 0;
    // The stream gives an empty optional once the last batch has been taken, which ends the loop.
    while (auto batch = testsupport::waitFor(stream.next())) {
        taken += int(batch->frames.size());
        // While the consumer dawdles the scan fills the one free slot, reads
        // on into the batch after it and waits: never further.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Each file is read once and gives one frame, so reads - taken is the number of frames the
        // scan is ahead. One batch may lie in the slot and one more be under construction, hence
        // twice the batch size.
        EXPECT_LE(reads - taken, 2 * FolderCatalog::batchSize);
        batches.push_back(std::move(*batch));
    }
    // Cut by size alone, 5000 files come to 128 + 2048 + 2048 + 776, four batches; the test asks
    // for at least three.
    ASSERT_GE(batches.size(), 3u);
    EXPECT_LE(batches[0].frames.size(), 128);
    for (std::size_t i = 1; i < batches.size(); ++i)
        EXPECT_LE(batches[i].frames.size(), 2048);
    EXPECT_TRUE(batches.back().finished);
    QSet<QString> paths;
    for (const auto &frame : framesOf(batches))
        paths.insert(frame.url.toLocalFile());
    EXPECT_EQ(paths.size(), 5000);
}

TEST_F(FolderCatalogTest, TerminatingTheStreamEndsAWaitingScanWithoutWritingCaches)
{
    const QByteArray png = pngBytes(2, 2);
    for (int i = 0; i < 50; ++i)
        writeFile(root + QStringLiteral("/f%1.png").arg(i), png);
    // With one frame per batch the 50 files give many batches, so the scan is stuck waiting after
    // the first few. With a frozen clock all 50 would fit into one batch and the scan could finish
    // before the stream is dropped.
    catalog->setMonotonicClock(racingClock());
    {
        // The inner block sets the stream's lifetime: leaving it destroys the stream while the
        // scan waits for its slot, and that is what ends the scan.
        storage::IndexBatchStream stream = catalog->index(root, folderID);
        ASSERT_TRUE(testsupport::waitFor(stream.next()));
        // The scan now fills the slot and waits for it to be taken.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // The catalog's queue runs this only after the scan has ended.
    testsupport::waitFor(catalog->invalidateIndexForMaintenance(QStringLiteral("other")));
    // The maintenance call above names another folder on purpose. Had it named F1, it would have
    // removed these files itself and their absence would prove nothing about the scan.
    EXPECT_FALSE(QFileInfo::exists(indexPath()));
    EXPECT_FALSE(QFileInfo::exists(storage::StartupFolderSnapshot::fileURL(folderID, cacheRoot)));
}

TEST_F(FolderCatalogTest, UnchangedRescanOpensNoImageAndLeavesTheIndexFileAlone)
{
    writePNG(root + QStringLiteral("/a.png"));
    writePNG(root + QStringLiteral("/sub/b.png"));
    writeFile(root + QStringLiteral("/c.jpg"), jpegBytes(5, 4));
    const auto first = framesOf(scan());
    ASSERT_EQ(first.size(), 3);
    EXPECT_EQ(reads, 3);
    // Taken once after the first scan and compared at the very end, so it covers both rescans: the
    // one by the same catalog and the one by its successor.
    const storagetest::FileState before = storagetest::fileState(indexPath());

    EXPECT_EQ(framesOf(scan()), first);
    EXPECT_EQ(reads, 3);
    // A new catalog (a new process) reads the index file instead.
    catalog = makeCatalog();
    EXPECT_EQ(framesOf(scan()), first);
    EXPECT_EQ(reads, 3);
    EXPECT_EQ(storagetest::fileState(indexPath()), before);
}

// A new catalog (a new process) reads only the changed and added files, and
// the start-up snapshot holds exactly what the rescan found.
TEST_F(FolderCatalogTest, RescanSeesChangedAddedAndRemovedFiles)
{
    writePNG(root + QStringLiteral("/a.png"));
    writePNG(root + QStringLiteral("/sub/b.png"));
    writeFile(root + QStringLiteral("/c.jpg"), jpegBytes(5, 4));
    ASSERT_EQ(framesOf(scan()).size(), 3);
    ASSERT_EQ(reads, 3);

    // The file was 4 x 3 by default; the new size makes the change visible in the frames as well
    // as in the read count.
    writePNG(root + QStringLiteral("/a.png"), 9, 7);
    writePNG(root + QStringLiteral("/sub/d.png"), 2, 2);
    ASSERT_TRUE(QFile::remove(root + QStringLiteral("/c.jpg")));
    catalog = makeCatalog();
    const auto frames = framesOf(scan());
    // Three reads from the first scan, plus the changed a.png and the new d.png. The untouched
    // b.png comes from the index file and the removed c.jpg costs nothing.
    EXPECT_EQ(reads, 5);
    QMap<QString, std::pair<double, double>> sizes;
    for (const auto &frame : frames)
        sizes.insert(QFileInfo(frame.url.toLocalFile()).fileName(), {frame.pixelWidth, frame.pixelHeight});
    const QMap<QString, std::pair<double, double>> expected{
        {QStringLiteral("a.png"), {9, 7}}, {QStringLiteral("b.png"), {4, 3}}, {QStringLiteral("d.png"), {2, 2}}};
    EXPECT_EQ(sizes, expected);
    // Read back from disk and compared as a list, so order and every compared frame field have to
    // survive the file.
    EXPECT_EQ(storage::StartupFolderSnapshot::read(folderID, cacheRoot), frames);
}

TEST_F(FolderCatalogTest, IndexFilesOfAnotherVersionAreReplacedByVersionTwo)
{
    writePNG(root + QStringLiteral("/a.png"));
    // One version below and one above the current 2: an index from a newer program is refused just
    // like an older one.
    for (const int version : {1, 3}) {
        // Each round needs two catalogs. The first leaves a valid index on disk, whose version is
        // then altered; the second has no index in memory and so has to judge the altered file.
        catalog = makeCatalog();
        scan();
        auto index = platform::json::parseObject(readAll(indexPath()).toStdString());
        index["version"] = version;
        writeFile(indexPath(), QByteArray::fromStdString(index.dump()));
        catalog = makeCatalog();
        const int before = reads;
        scan();
        // The folder holds one image, so one more read means that nothing was taken from the
        // refused index.
        EXPECT_EQ(reads, before + 1) << "version " << version;
        EXPECT_EQ(platform::json::parseObject(readAll(indexPath()).toStdString()).at("version"), 2);
    }
}

TEST_F(FolderCatalogTest, InvalidationForgetsTheIndexAndAnUndeletableFileFails)
{
    writePNG(root + QStringLiteral("/a.png"));
    scan();
    testsupport::waitFor(catalog->invalidateIndexForMaintenance(folderID));
    EXPECT_FALSE(QFileInfo::exists(indexPath()));
    EXPECT_FALSE(QFileInfo::exists(storage::StartupFolderSnapshot::fileURL(folderID, cacheRoot)));
    scan();
    // One read per scan: the invalidation dropped the entry in memory too, otherwise the same
    // catalog would have answered without opening the file.
    EXPECT_EQ(reads, 2);
    EXPECT_TRUE(QFileInfo::exists(indexPath()));

    // A folder in the index file's place cannot be unlinked.
    QFile::remove(indexPath());
    // The child folder x keeps the directory from being empty, so removing it as an empty
    // directory would fail as well.
    ASSERT_TRUE(QDir().mkpath(indexPath() + QStringLiteral("/x")));
    EXPECT_THROW(testsupport::waitFor(catalog->invalidateIndexForMaintenance(folderID)), std::system_error);
    // The failed invalidation must leave the catalog as it was: a.png is still known in memory, so
    // this scan opens nothing and the count stays at 2.
    scan();
    EXPECT_EQ(reads, 2) << "the index in memory stays";
}

TEST_F(FolderCatalogTest, FolderLocationsThatAreNotFoldersAreUnavailable)
{
    writePNG(root + QStringLiteral("/a.png"));
    // A link given as the folder itself is followed, unlike links found inside a folder, and its
    // frames are reported under the real path instead of the link's.
    ASSERT_TRUE(QFile::link(root, temp.filePath(QStringLiteral("link"))));
    const auto frames = framesOf(scanAll(*catalog, temp.filePath(QStringLiteral("link")), folderID));
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames[0].url.toLocalFile(), QFileInfo(root).canonicalFilePath() + QStringLiteral("/a.png"));

    // Two ways of not being a folder, a plain file and a path with nothing behind it, must end in
    // the same kind of error.
    for (const QString &path : {root + QStringLiteral("/a.png"), temp.filePath(QStringLiteral("missing"))}) {
        try {
            scanAll(*catalog, path, folderID);
            // Reached only if the scan did not throw; without it a scan that quietly succeeds
            // would pass the test.
            ADD_FAILURE() << "no error for " << path.toStdString();
        } catch (const CatalogError &error) {
            EXPECT_EQ(error.kind(), CatalogError::Kind::unavailable);
        }
    }
}

TEST_F(FolderCatalogTest, WhatIsListedAndWhatIsSkipped)
{
    writePNG(root + QStringLiteral("/a.png"), 640, 480);
    // Hidden folders, hidden files and names that are not images are passed over without being
    // counted. Only broken.png and photo.heic add to the skipped total.
    writePNG(root + QStringLiteral("/.hidden/b.png"));
    writePNG(root + QStringLiteral("/.c.png"));
    writeFile(root + QStringLiteral("/notes.txt"), "text");
    writeFile(root + QStringLiteral("/broken.png"), "not a png at all");
    writeFile(root + QStringLiteral("/photo.heic"), QByteArray(64, 'x'));
    // Links inside the folder are not followed. If they were, a.png would show up a second time
    // and the hidden b.png would come in through linked-folder.
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/a.png"), root + QStringLiteral("/link.png")));
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/.hidden"), root + QStringLiteral("/linked-folder")));
    const auto batches = scan();
    const auto frames = framesOf(batches);
    ASSERT_EQ(frames.size(), 1);
    EXPECT_TRUE(frames[0].url.toLocalFile().endsWith(QStringLiteral("/a.png")));
    EXPECT_EQ(frames[0].pixelWidth, 640);
    EXPECT_EQ(frames[0].pixelHeight, 480);
    // A damaged PNG header and a format without a reader are counted; the
    // scan stays complete.
    EXPECT_EQ(batches.back().skipped, 2);
    EXPECT_FALSE(batches.back().incomplete);
}

TEST_F(FolderCatalogTest, OrientationSwapsJPEGSidesButNeverPNG)
{
    writeFile(root + QStringLiteral("/turned.jpg"), jpegBytes(400, 300));
    // The "#" makes exiftool take 6 as the raw value, which stands for a quarter turn, so 400 x
    // 300 is shown as 300 x 400. Overwriting the original keeps a backup copy out of the scanned
    // folder.
    const auto exiftool = run(QStringLiteral("exiftool"),
                              {QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-Orientation#=6"),
                               root + QStringLiteral("/turned.jpg")});
    ASSERT_EQ(exiftool.exitCode, 0) << exiftool.errors.toStdString();
    writePNG(root + QStringLiteral("/wide.png"), 400, 300);
    QMap<QString, std::pair<double, double>> sizes;
    for (const auto &frame : framesOf(scan()))
        sizes.insert(QFileInfo(frame.url.toLocalFile()).fileName(), {frame.pixelWidth, frame.pixelHeight});
    EXPECT_EQ(sizes.value(QStringLiteral("turned.jpg")), std::pair(300.0, 400.0));
    EXPECT_EQ(sizes.value(QStringLiteral("wide.png")), std::pair(400.0, 300.0));
}

TEST_F(FolderCatalogTest, FramesWithoutProvenanceAreImportedImages)
{
    writePNG(root + QStringLiteral("/plain.png"));
    const auto frames = framesOf(scan());
    ASSERT_EQ(frames.size(), 1);
    const auto &frame = frames[0];
    EXPECT_EQ(frame.sourceID, QStringLiteral("imported-F1"));
    EXPECT_EQ(frame.title, QStringLiteral("Imported Images"));
    // A frame without provenance has no capture id, so its source is made up from the folder id
    // and its own id is all that identifies it.
    EXPECT_FALSE(frame.metadataID);
    EXPECT_FALSE(frame.provenance);
    EXPECT_FALSE(frame.timecode);
    EXPECT_EQ(frame.imageRevision, storage::LocalCache::imageRevision(frame.url.toLocalFile()));
    EXPECT_THAT(frame.id.toStdString(), testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"));
    // Its favorite lives under "local:" and its id.
    storagetest::complete(store.setFavorites({{QStringLiteral("local:") + frame.id, true}}));
    // The file is unchanged and its entry cached, yet the new favorite shows: favorites come from
    // the store at each scan and are not frozen in the index.
    EXPECT_TRUE(framesOf(scan())[0].isFavorite);
}

TEST_F(FolderCatalogTest, CapturedFramesCarryTheirProvenanceAndFavoriteByCaptureID)
{
    const QString path = saveCapture(capture1, root);
    // Captured frames are looked up by the bare capture id, without the "local:" prefix that
    // frames lacking provenance use.
    storagetest::complete(store.setFavorites({{capture1, true}}));
    const auto frames = framesOf(scan());
    ASSERT_EQ(frames.size(), 1);
    const auto &frame = frames[0];
    EXPECT_EQ(frame.url.toLocalFile(), QFileInfo(path).canonicalFilePath());
    EXPECT_EQ(frame.metadataID, capture1);
    // These values have to match what provenance() puts into the capture. The quarter in the date
    // is exact in a double, so plain equality also shows that the fraction was not rounded away.
    EXPECT_EQ(frame.sourceID, QStringLiteral("source-1"));
    EXPECT_EQ(frame.title, QStringLiteral("Morning walk"));
    EXPECT_EQ(frame.timecode, QStringLiteral("1:05"));
    EXPECT_EQ(frame.added, model::Date{757'000'000.25});
    EXPECT_TRUE(frame.isFavorite);
    EXPECT_FALSE(frame.metadataWarning);
}

TEST_F(FolderCatalogTest, LegacyManifestWarnsOnlyFramesWithoutProvenance)
{
    // An empty JSON object is enough: no entry for plain.png is needed for the warning to appear.
    writeFile(root + QStringLiteral("/.quillmote/library.json"), "{}");
    writePNG(root + QStringLiteral("/plain.png"));
    saveCapture(capture1, root);
    const auto batches = scan();
    int warned = 0;
    for (const auto &frame : framesOf(batches)) {
        if (frame.provenance) {
            EXPECT_FALSE(frame.metadataWarning);
        } else {
            EXPECT_EQ(frame.metadataWarning, QString::fromUtf8(storage::legacyMetadataWarning));
            ++warned;
        }
    }
    // Two frames are listed, but the captured one carries its own provenance and so does not need
    // the old manifest.
    EXPECT_EQ(warned, 1);
    // One warning: the singular sentence.
    EXPECT_EQ(batches.back().warning,
              QStringLiteral("1 image needs metadata migration or has incompatible provenance. The original has "
                             "been left unchanged."));
}

TEST_F(FolderCatalogTest, ForeignXMPIsReadWithoutAFrameWarning)
{
    writeFile(root + QStringLiteral("/foreign.jpg"), jpegBytes(6, 4));
    const auto exiftool = run(QStringLiteral("exiftool"),
                              {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                               QStringLiteral("-XMP-dc:Title=Holiday"), root + QStringLiteral("/foreign.jpg")});
    ASSERT_EQ(exiftool.exitCode, 0) << exiftool.errors.toStdString();
    const auto frames = framesOf(scan());
    ASSERT_EQ(frames.size(), 1);
    EXPECT_FALSE(frames[0].provenance);
    // The file's own XMP title, "Holiday", does not become the frame title; only provenance of the
    // library's own kind replaces the imported one.
    EXPECT_EQ(frames[0].title, QStringLiteral("Imported Images"));
}

TEST_F(FolderCatalogTest, AFailingStoreStillDeliversFramesWithItsErrorAndSavesNothing)
{
    // A folder where the database file should be: the store cannot open.
    const QString database = temp.filePath(QStringLiteral("state/library.sqlite"));
    ASSERT_TRUE(QDir().mkpath(database));
    PersonalStateStore broken(database, false, false);
    // Uses the same cache folder and counting reader as the fixture's catalog, but the store that
    // cannot open. The empty braces leave out the check for nonresident files.
    FolderCatalog failing(cacheRoot, broken, {}, countingReader);
    const QByteArray png = pngBytes(2, 2);
    // With the clock frozen, 200 files give batches of 128 and 72, enough to check that each batch
    // carries the warning and not just the first or last.
    for (int i = 0; i < 200; ++i)
        writeFile(root + QStringLiteral("/f%1.png").arg(i), png);
    failing.setMonotonicClock(frozenClock());
    const auto batches = scanAll(failing, root, folderID);
    ASSERT_EQ(batches.size(), 2u);
    for (const auto &batch : batches) {
        ASSERT_TRUE(batch.warning);
        EXPECT_TRUE(batch.warning->startsWith(QStringLiteral("Personal library state is unavailable.")));
    }
    EXPECT_EQ(framesOf(batches).size(), 200);
    EXPECT_TRUE(storagetest::complete(store.snapshot(folderID)).occurrences.isEmpty());
}

TEST_F(FolderCatalogTest, NonresidentFilesAreListedFromTheCacheOnly)
{
    writePNG(root + QStringLiteral("/kept.png"));
    writePNG(root + QStringLiteral("/new.png"));
    // Captured by reference, so the test can change which files count as away between scans
    // without making a new catalog. The set is local, so every scan has to end before the test
    // body does.
    QSet<QString> away;
    catalog = makeCatalog([&away](const QString &path, const platform::FileValues &) {
        return away.contains(QFileInfo(path).fileName());
    });
    away = {QStringLiteral("new.png")};
    auto batches = scan();
    // kept.png is resident now and gets its cache entry from this scan. new.png is away and has no
    // entry, so there is nothing to list it from, and the scan has to call itself incomplete.
    EXPECT_EQ(framesOf(batches).size(), 1);
    EXPECT_EQ(batches.back().skipped, 1);
    EXPECT_TRUE(batches.back().incomplete) << "a file the store never saw";

    // Changed and away: the cached size and provenance still list it, and no
    // occurrence is queued for it.
    away = {QStringLiteral("kept.png")};
    const auto occurrencesBefore = storagetest::complete(store.allOccurrences());
    // The file on disk now differs from its cache entry, but reading it is not allowed while it is
    // away.
    writePNG(root + QStringLiteral("/kept.png"), 9, 9);
    const int before = reads;
    batches = scan();
    ASSERT_EQ(framesOf(batches).size(), 2);
    EXPECT_EQ(reads, before + 1) << "only new.png is read";
    for (const auto &frame : framesOf(batches)) {
        if (frame.url.toLocalFile().endsWith(QStringLiteral("kept.png"))) {
            // 4 is the width of the first version. A value of 9 would mean the file had been
            // opened.
            EXPECT_EQ(frame.pixelWidth, 4);
        }
    }
    auto occurrences = storagetest::complete(store.allOccurrences());
    // The one added occurrence belongs to new.png, which is resident in this scan and listed for
    // the first time.
    EXPECT_EQ(occurrences.size(), occurrencesBefore.size() + 1);
}

// --- frame ids ---

TEST_F(FolderCatalogTest, FrameIDsFollowRenamesAndMovesButNotCopiesOrReplacements)
{
    writePNG(root + QStringLiteral("/a.png"), 4, 3, 1);
    writePNG(root + QStringLiteral("/b.png"), 4, 3, 2);
    writePNG(root + QStringLiteral("/c.png"), 4, 3, 3);
    const auto first = ids();
    ASSERT_EQ(first.size(), 3);

    // Three changes happen between two scans, a rename, a move into a subfolder and a copy, so the
    // catalog sees only the result and has to match the files itself.
    ASSERT_TRUE(QFile::rename(root + QStringLiteral("/a.png"), root + QStringLiteral("/renamed.png")));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/sub")));
    ASSERT_TRUE(QFile::rename(root + QStringLiteral("/b.png"), root + QStringLiteral("/sub/b.png")));
    ASSERT_TRUE(QFile::copy(root + QStringLiteral("/c.png"), root + QStringLiteral("/c copy.png")));
    const int readsBefore = reads;
    const auto second = ids();
    EXPECT_EQ(reads, readsBefore + 1) << "only the copy is opened: a renamed or moved file keeps its revision";
    EXPECT_EQ(second.value(QStringLiteral("renamed.png")), first.value(QStringLiteral("a.png")));
    EXPECT_EQ(second.value(QStringLiteral("sub/b.png")), first.value(QStringLiteral("b.png")));
    EXPECT_EQ(second.value(QStringLiteral("c.png")), first.value(QStringLiteral("c.png")));
    // The copy has the bytes of c.png but is a file of its own. The original keeps its id, and the
    // copy must not take it over.
    EXPECT_NE(second.value(QStringLiteral("c copy.png")), first.value(QStringLiteral("c.png")));
    // The store now knows the new places.
    const auto snapshot = storagetest::complete(store.snapshot(folderID));
    EXPECT_EQ(snapshot.occurrences.value(QStringLiteral("renamed.png")).id, first.value(QStringLiteral("a.png")));
    EXPECT_EQ(snapshot.occurrences.value(QStringLiteral("sub/b.png")).id, first.value(QStringLiteral("b.png")));

    // A different file at the same path is a different frame.
    QFile::remove(root + QStringLiteral("/c.png"));
    writePNG(root + QStringLiteral("/c.png"), 4, 3, 9);
    EXPECT_NE(ids().value(QStringLiteral("c.png")), second.value(QStringLiteral("c.png")));
}

TEST_F(FolderCatalogTest, AnotherCaptureAtTheSamePathGetsANewID)
{
    const QString path = saveCapture(capture1, root);
    const QString name = QFileInfo(path).fileName();
    const QString before = ids().value(name);
    // The same file, its metadata rewritten in place to another capture.
    ASSERT_TRUE(QDir().mkpath(temp.filePath(QStringLiteral("elsewhere"))));
    // Saved outside root, so the second capture does not appear in the scan as a frame of its own.
    const QString other = saveCapture(capture2, temp.filePath(QStringLiteral("elsewhere")));
    QFile target(path);
    // Truncating and writing keeps the file itself, only its content changes. Path and file
    // identity therefore still match the old frame, and the capture id read from the metadata is
    // what has to tell them apart.
    ASSERT_TRUE(target.open(QIODevice::WriteOnly | QIODevice::Truncate));
    target.write(readAll(other));
    // Closing flushes the buffered bytes, which must be on disk before the scan reads the file.
    target.close();
    EXPECT_NE(ids().value(name), before);
}

TEST_F(FolderCatalogTest, IDsSurviveARestartALostStoreAndInvalidation)
{
    writePNG(root + QStringLiteral("/a.png"));
    const auto first = ids();
    // The id is remembered in two places, the index and the store. This step keeps both on disk
    // and in store; the two after it take away one at a time and expect the other to suffice.
    catalog = makeCatalog();
    EXPECT_EQ(ids(), first) << "restart";

    // Empty store: the cached entry remembers the id.
    PersonalStateStore empty{std::nullopt, false, false};
    FolderCatalog fresh(cacheRoot, empty, {}, countingReader);
    // The folder holds one image, so the first frame and the only value in the map belong
    // together.
    EXPECT_EQ(framesOf(scanAll(fresh, root, folderID))[0].id, first.first());

    // No cache: the store's occurrence gives it.
    testsupport::waitFor(catalog->invalidateIndexForMaintenance(folderID));
    EXPECT_EQ(ids(), first) << "after invalidation";
}

TEST_F(FolderCatalogTest, ADuplicateIDGetsAFolderScopedOne)
{
    writePNG(root + QStringLiteral("/a.png"), 4, 3, 1);
    writePNG(root + QStringLiteral("/b.png"), 4, 3, 2);
    const auto first = ids();
    // The store says both paths hold the same frame id.
    const QString shared = first.value(QStringLiteral("a.png"));
    // Takes the identity of the file as it stands, so that the saved occurrences fit the real
    // files and only the shared id is out of order.
    const auto identity = [&](const QString &name) { return storage::FileOccurrence::identity(root + u'/' + name); };
    storagetest::complete(store.saveOccurrences(
        {{shared, folderID, QStringLiteral("a.png"), identity(QStringLiteral("a.png")), std::nullopt},
         {shared, folderID, QStringLiteral("b.png"), identity(QStringLiteral("b.png")), std::nullopt}}));
    const auto second = ids();
    EXPECT_EQ(second.value(QStringLiteral("a.png")), shared);
    const QString b = second.value(QStringLiteral("b.png"));
    // The replacement id starts with the folder id and has upper-case hex digits, unlike the plain
    // lower-case ids given at first sight.
    EXPECT_THAT(b.toStdString(), testing::MatchesRegex("F1:file:[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"));
    // The new id is written back to the store, replacing the shared one there.
    EXPECT_EQ(storagetest::complete(store.snapshot(folderID)).occurrences.value(QStringLiteral("b.png")).id, b);
}

TEST_F(FolderCatalogTest, AnUnchangedRescanQueuesNoOccurrences)
{
    writePNG(root + QStringLiteral("/a.png"));
    writePNG(root + QStringLiteral("/sub/b.png"));
    scan();
    const auto cached = storage::readFolderIndexRecords(indexPath());
    ASSERT_TRUE(cached);
    const auto snapshot = storagetest::complete(store.snapshot(folderID));
    // Drives the indexer directly, because the queued occurrences and the rebuilt index live in
    // the scan state, which a catalog's batches do not show. The context is filled with what the
    // first scan left in the index file and the store.
    storage::ImageScanContext context;
    context.root = QFileInfo(root).canonicalFilePath();
    context.folderID = folderID;
    context.occurrences = snapshot.occurrences;
    // The context points into cached, so cached has to outlive the indexer.
    context.cachedIndex = &*cached;
    context.readPortable = countingReader;
    storage::FolderScanState state;
    storage::ImageIndexer indexer(context);
    for (const QString &name : {QStringLiteral("a.png"), QStringLiteral("sub/b.png")})
        EXPECT_TRUE(indexer.index(context.root + u'/' + name, state));
    EXPECT_TRUE(state.pendingOccurrences.isEmpty());
    // The state starts empty and is filled entry by entry, so equality shows that both files were
    // carried over complete and unaltered.
    EXPECT_EQ(state.newIndex, *cached);
    EXPECT_EQ(reads, 2) << "the first scan's reads only";
}

QByteArray bigEndian(std::uint32_t value)
{
    // PNG stores numbers with the highest byte first: 100000 is 0x000186A0 and becomes 00 01 86
    // A0.
    const char bytes[] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    // The length is given because the bytes may contain zeros, at which a string constructor would
    // stop.
    return QByteArray(bytes, 4);
}

// A PNG chunk with its length and CRC.
QByteArray pngChunk(const char *type, const QByteArray &data)
{
    // The checksum covers type and data but not the length, and the length counts the data alone.
    // A 13-byte IHDR thus has length 13 and takes 4 + 4 + 13 + 4 = 25 bytes.
    const QByteArray covered = QByteArray(type) + data;
    return bigEndian(std::uint32_t(data.size())) + covered + bigEndian(model::PNGChunks::crc(covered));
}

// The catalog as the library makes it: size and provenance read through one open.
class DefaultReaderCatalogTest : public FolderCatalogTest
{
protected:
    // Made without the counting reader, so its scans leave reads untouched. It shares cache folder
    // and store with the fixture's catalog, both of which exist by now because base members are
    // built first.
    std::unique_ptr<FolderCatalog> plainCatalog = std::make_unique<FolderCatalog>(cacheRoot, store);

    std::vector<IndexBatch> plainScan() { return scanAll(*plainCatalog, root, folderID); }

    QStringList names(const QList<model::FrameItem> &frames) const
    {
        QStringList result;
        for (const auto &frame : frames)
            result << frame.url.toLocalFile().mid(QFileInfo(root).canonicalFilePath().size() + 1);
        // Sorted so that tests compare which files are listed, not the order in which the scan
        // came across them.
        result.sort();
        return result;
    }
};

TEST_F(DefaultReaderCatalogTest, FilesThatAreNotImagesAreNamedApartFromMetadataWarnings)
{
    writePNG(root + QStringLiteral("/good.png"));
    ASSERT_TRUE(QDir().mkpath(temp.filePath(QStringLiteral("elsewhere"))));
    const QByteArray frame = readAll(saveCapture(capture1, temp.filePath(QStringLiteral("elsewhere"))));
    QByteArray warned = frame;
    // Offset 3 is the first letter of "xmpmeta", after "<x:". Replacing one byte spoils the
    // metadata while the file keeps its length and its picture data, so the image is listed with a
    // warning. The tag has to be present: with -1 from indexOf the write would land at index 2,
    // inside the PNG signature.
    warned[warned.indexOf("<x:xmpmeta") + 3] = 'X';
    writeFile(root + QStringLiteral("/warned.png"), warned);
    // Half a PNG and three quarters of a JPEG both keep their headers, so finding the size alone
    // is not enough to count as readable.
    writeFile(root + QStringLiteral("/truncated.png"), frame.left(frame.size() / 2));
    const QByteArray jpeg = jpegBytes(40, 30);
    writeFile(root + QStringLiteral("/truncated.jpg"), jpeg.left(jpeg.size() * 3 / 4));
    writeFile(root + QStringLiteral("/empty.png"), {});
    writeFile(root + QStringLiteral("/random.png"), QByteArray(300, '\x5a'));

    const auto batches = plainScan();
    EXPECT_EQ(names(framesOf(batches)), (QStringList{QStringLiteral("good.png"), QStringLiteral("warned.png")}));
    const IndexBatch &last = batches.back();
    EXPECT_EQ(last.unreadableImages, (QStringList{QStringLiteral("empty.png"), QStringLiteral("random.png"),
                                                  QStringLiteral("truncated.jpg"), QStringLiteral("truncated.png")}));
    EXPECT_EQ(last.skipped, 4);
    EXPECT_FALSE(last.incomplete);
    // The warning comes first, then the damaged files by name. All 4 skipped files are named
    // there, so no line about unreadable items follows.
    EXPECT_EQ(storage::scanSummary(last),
              QStringLiteral("1 image needs metadata migration or has incompatible provenance. The original has "
                             "been left unchanged.\n"
                             "4 files could not be read as images (damaged, empty or not images):\n"
                             "empty.png\nrandom.png\ntruncated.jpg\ntruncated.png"));
}

TEST_F(DefaultReaderCatalogTest, HostileEntriesCostOnlyThemselves)
{
    writePNG(root + QStringLiteral("/a.png"));
    writePNG(root + QStringLiteral("/z.png"));
    writePNG(root + QStringLiteral("/new\nline.png"));
    // A header that claims 100000 x 100000 pixels over a few bytes of data.
    QByteArray header;
    for (const std::uint32_t side : {100000u, 100000u})
        header += bigEndian(side);
    // Completes the 13 header bytes: 8 bits per channel, true colour, then compression, filter and
    // interlace at 0. The explicit length keeps the zeros.
    header += QByteArray("\x08\x02\x00\x00\x00", 5);
    // qCompress puts a four-byte length before the zlib stream, which mid(4) cuts off. The chunks
    // and checksums are well formed, only the data is far too short for the claimed size; the scan
    // still lists the file because it does not need the pixels.
    writeFile(root + QStringLiteral("/bomb.png"), model::PNGChunks::signature() + pngChunk("IHDR", header)
                                                      + pngChunk("IDAT", qCompress(QByteArray(64, 0)).mid(4))
                                                      + pngChunk("IEND", {}));
    QFile sparse(root + QStringLiteral("/sparse.png"));
    // The cast matters: 2 << 30 is 2 GiB, which does not fit a 32-bit int. The file is extended
    // without writing, so it need not take that space on disk.
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly) && sparse.resize(qint64(2) << 30));
    sparse.close();
    // Opening a pipe for reading blocks until somebody writes to it, so a scan that opened it
    // would hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + QStringLiteral("/pipe.png")).constData(), 0600), 0);
    // A link to itself, one to a folder outside the root and, below, one back to the parent:
    // following them would fail, leave the library or go round in circles.
    ASSERT_TRUE(QFile::link(QStringLiteral("loop.png"), root + QStringLiteral("/loop.png")));
    ASSERT_TRUE(QFile::link(QStringLiteral("/etc"), root + QStringLiteral("/etc")));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/sub")));
    ASSERT_TRUE(QFile::link(QStringLiteral(".."), root + QStringLiteral("/sub/up")));
    const QByteArray latin1 = QFile::encodeName(root) + "/\xe9t\xe9.png";
    ASSERT_TRUE(QFile::copy(root + QStringLiteral("/a.png"), root + QStringLiteral("/copy.png")));
    // The copy is renamed with the system call because the new name is raw Latin-1 bytes, which
    // are not valid UTF-8.
    ASSERT_EQ(::rename(QFile::encodeName(root + QStringLiteral("/copy.png")).constData(), latin1.constData()), 0);

    const auto batches = plainScan();
    QStringList expected{QStringLiteral("a.png"), QStringLiteral("bomb.png"), QStringLiteral("new\nline.png"),
                         QStringLiteral("z.png"), platform::decodeFileName("\xe9t\xe9.png")};
    expected.sort();
    EXPECT_EQ(names(framesOf(batches)), expected);
    const IndexBatch &last = batches.back();
    EXPECT_EQ(last.unreadableImages, QStringList{QStringLiteral("sparse.png")});
    // Only the oversized file counts as skipped. The pipe and the links are passed over silently,
    // like other entries that are not regular files.
    EXPECT_EQ(last.skipped, 1);
    EXPECT_FALSE(last.incomplete);
    // The snapshot is read back from disk, so the names with a line break and with foreign bytes
    // must survive being saved.
    EXPECT_EQ(names(storage::StartupFolderSnapshot::read(folderID, cacheRoot)), names(framesOf(batches)));
}

TEST(ScanSummaryTest, EveryCauseHasItsOwnLineAndCountsAgree)
{
    const auto last = [](std::optional<QString> warning, QStringList images, int skipped) {
        IndexBatch batch;
        batch.finished = true;
        batch.warning = std::move(warning);
        batch.unreadableImages = std::move(images);
        batch.skipped = skipped;
        return batch;
    };
    QStringList twelve;
    for (int i = 0; i < 12; ++i)
        twelve << QStringLiteral("f%1.png").arg(i, 2, 10, QLatin1Char('0'));
    // The summary lists at most ten names; the other 12 - 10 = 2 appear as "and 2 more."
    const QString listed = QStringList(twelve.mid(0, 10)).join(u'\n');
    // The skipped count includes the named images, so the line about items shows the difference: 2
    // skipped with 1 named leaves "1 unreadable item", and 12 with 12 leaves no such line. A line
    // break in a name becomes U+FFFD so that each name keeps to one line. With nothing to report
    // the result is an empty optional, not an empty string.
    const struct
    {
        const char *name;
        IndexBatch batch;
        std::optional<QString> expected;
    } cases[] = {
        {"nothing", last(std::nullopt, {}, 0), std::nullopt},
        {"one item", last(std::nullopt, {}, 1), QStringLiteral("1 unreadable item was skipped.")},
        {"a warning and items",
         last(QStringLiteral("The store failed."), {}, 3),
         QStringLiteral("The store failed.\n3 unreadable items were skipped.")},
        {"one image",
         last(std::nullopt, {QStringLiteral("sub/a.png")}, 1),
         QStringLiteral("1 file could not be read as an image (damaged, empty or not an image):\nsub/a.png")},
        {"names shown plain",
         last(std::nullopt, {QStringLiteral("new\nline.png")}, 2),
         QStringLiteral("1 file could not be read as an image (damaged, empty or not an image):\nnew\uFFFDline.png\n"
                        "1 unreadable item was skipped.")},
        {"twelve images",
         last(std::nullopt, twelve, 12),
         QStringLiteral("12 files could not be read as images (damaged, empty or not images):\n") + listed
             + QStringLiteral("\nand 2 more.")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(storage::scanSummary(c.batch), c.expected) << c.name;
}

// A file that stays unreadable keeps its frame id preserved scan after scan;
// the snapshot still follows the folder.
TEST_F(DefaultReaderCatalogTest, AFileSkippedForGoodDoesNotFreezeTheSnapshot)
{
    writePNG(root + QStringLiteral("/a.png"));
    const QString b = saveCapture(capture1, root);
    ASSERT_EQ(framesOf(plainScan()).size(), 2);
    const QByteArray bytes = readAll(b);
    // The capture was listed by the first scan and is now cut in half, so its id is known while
    // the file can no longer be read.
    writeFile(b, bytes.left(bytes.size() / 2));
    writePNG(root + QStringLiteral("/c.png"));
    const auto batches = plainScan();
    ASSERT_EQ(batches.back().preservedIDs.size(), 1);
    const auto snapshot = storage::StartupFolderSnapshot::read(folderID, cacheRoot);
    // The snapshot has to do two things at once: keep the frame of the unreadable file and take in
    // the new c.png. Holding back the whole snapshot while an id is preserved would leave c.png
    // out.
    QStringList expected{QStringLiteral("a.png"), QFileInfo(b).fileName(), QStringLiteral("c.png")};
    expected.sort();
    EXPECT_EQ(names(snapshot), expected);
}

// Names are bytes: one that is not UTF-8 is listed under its own bytes,
// stays in the snapshot and is not read again by a new process.
TEST_F(FolderCatalogTest, ANameThatIsNotUTF8IsListedAndKeptLikeAnyOther)
{
    writePNG(root + QStringLiteral("/a.png"));
    const QByteArray latin1 = QFile::encodeName(QFileInfo(root).canonicalFilePath()) + "/caf\xe9-latin1.png";
    const QByteArray png = pngBytes(5, 4);
    // Created through the system call so that the name reaches the disk as these exact bytes.
    // O_EXCL makes the open fail if the file is already there.
    const int fd = ::open(latin1.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, png.constData(), std::size_t(png.size())), png.size());
    ::close(fd);

    const auto batches = scan();
    const auto frames = framesOf(batches);
    ASSERT_EQ(frames.size(), 2);
    EXPECT_EQ(batches.back().skipped, 0);
    EXPECT_FALSE(batches.back().incomplete);
    // Found by exclusion, as the frame that is not a.png, which avoids assuming how the foreign
    // byte is represented in a QString.
    const auto named = std::find_if(frames.begin(), frames.end(), [](const model::FrameItem &frame) {
        return !frame.url.toLocalFile().endsWith(QStringLiteral("/a.png"));
    });
    ASSERT_NE(named, frames.end());
    // Encoding the listed path must give back the very bytes used to create the file, otherwise
    // the frame would point to a file that does not exist.
    EXPECT_EQ(platform::encodeFileName(named->url.toLocalFile()), latin1);
    EXPECT_EQ(std::pair(named->pixelWidth, named->pixelHeight), std::pair(5.0, 4.0));
    EXPECT_EQ(storage::StartupFolderSnapshot::read(folderID, cacheRoot), frames);

    // The successor knows the file only through the index file. The name has to come back from
    // there unchanged, or the entry would not match and the image would be read again.
    catalog = makeCatalog();
    const int before = reads;
    EXPECT_EQ(framesOf(scan()), frames);
    EXPECT_EQ(reads, before);
}

} // namespace
