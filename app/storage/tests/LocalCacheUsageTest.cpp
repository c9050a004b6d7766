/*
 * Builds small cache trees in a temporary folder and checks how LocalCache adds them up: bytes per
 * kind of folder, and the frame count and last sync read from the index files. The helper writes
 * files of known length, so each expected total can be worked out by hand. The folder listing is
 * checked on its own for names, sizes and dates.
 */
#include "app/storage/LocalCache.h"
#include "app/storage/LocalCacheUsage.h"

#include "tests/support/TemporaryDirectory.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace storage;

namespace {

// Creates the parent folders first: section 0 to -2 drops the last path part, so
// ".../Thumbnails/a.png" gives ".../Thumbnails".
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

TEST(LocalCacheUsage, EmptyRootCountsNothing)
{
    testsupport::TemporaryDirectory directory;
    // The Quillmote folder is never created here; a missing root counts as zero and is no error.
    EXPECT_EQ(LocalCache::usage(directory.filePath("Quillmote")), CacheUsage{});
    EXPECT_EQ(LocalCache::indexBytes(directory.filePath("Quillmote")), 0);
}

TEST(LocalCacheUsage, MeasuresEachFolderAndReadsTheIndexFiles)
{
    testsupport::TemporaryDirectory directory;
    const QString root = directory.filePath("Quillmote");
    writeFile(root + "/Thumbnails/a.png", QByteArray(1000, 'a'));
    writeFile(root + "/Thumbnails/b.png", QByteArray(24, 'b'));
    // Large enough to be noticed if it were counted. Neither this hidden file nor the subfolder
    // made next may add to the 1000 + 24 bytes.
    writeFile(root + "/Thumbnails/.hidden", QByteArray(5000, 'h'));
    QDir().mkpath(root + "/Thumbnails/sub");
    const QByteArray ten = R"({"version":2,"frameCount":10,"lastSync":700.5,"images":{}})";
    // Version 1 still counts here; only the two members are read.
    const QByteArray five = R"({"version":1,"frameCount":5,"lastSync":900.25})";
    // Bytes that do not parse still take up space: they count toward the index size but add no
    // frames and no sync date.
    const QByteArray broken = "not json";
    writeFile(root + "/Indexes/" + LocalCache::digest("f1") + ".json", ten);
    writeFile(root + "/Indexes/" + LocalCache::digest("f2") + ".json", five);
    writeFile(root + "/Indexes/other", broken);
    writeFile(root + "/Startup/s.json", QByteArray(300, 's'));
    writeFile(root + "/Favicons/i.png", QByteArray(77, 'i'));

    const CacheUsage usage = LocalCache::usage(root);
    EXPECT_EQ(usage.thumbnails, 1024);
    // The 300 bytes from Startup belong to the index total, while the Favicons file is the one
    // reported as temporary.
    EXPECT_EQ(usage.index, ten.size() + five.size() + broken.size() + 300);
    EXPECT_EQ(usage.temporary, 77);
    EXPECT_EQ(usage.frameCount, 15);
    ASSERT_TRUE(usage.lastSync);
    // The later of the two dates, 700.5 and 900.25, wins, whichever file is read first.
    EXPECT_EQ(usage.lastSync->secondsSinceReferenceDate, 900.25);
    EXPECT_EQ(LocalCache::indexBytes(root), usage.index);
}

TEST(LocalCacheUsage, ListingSkipsHiddenNamesAndGivesDates)
{
    testsupport::TemporaryDirectory directory;
    writeFile(directory.filePath("x.png"), "12345");
    writeFile(directory.filePath(".tmp"), "1");
    const auto files = LocalCache::listFolder(directory.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, "x.png");
    EXPECT_EQ(files[0].bytes, 5);
    ASSERT_TRUE(files[0].modification);
    // Compared with the clock, with a minute to spare for a slow run. A date counted from 2001 by
    // mistake would be off by decades.
    EXPECT_NEAR(files[0].modification->unixSeconds(), double(QDateTime::currentSecsSinceEpoch()), 60);
}

} // namespace
