/*
 * Checks the thumbnail folder on disk together with the accounts the cache keeps about it: sizes,
 * last use, allowance and removed names. The stored contents are arbitrary bytes, since the cache
 * handles them without decoding. Time comes from a clock the tests advance by hand, which makes
 * the order of last use, and so the order of trimming, predictable. Most tests store a few files,
 * provoke a trim, merge or look-up, and then compare the accounts with the files that really
 * exist.
 */
#include "ImageFixtures.h"

#include "app/images/ThumbnailDiskCache.h"

#include "tests/support/TemporaryDirectory.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace images;
using namespace imagetests;

namespace {

class ThumbnailDiskCacheTest : public testing::Test
{
protected:
    // The clock reads the fixture's member at every call, so changing now moves the time of caches
    // already made.
    ThumbnailDiskCache makeCache()
    {
        return ThumbnailDiskCache(directory.path(), [this] { return now; });
    }
    QString fileOf(const QString &key) const
    {
        return directory.path() + "/Thumbnails/" + ThumbnailDiskCache::fileName(key);
    }
    // File times count from the Unix epoch and model::Date from another reference date, so the
    // offset is subtracted to compare the two.
    double modification(const QString &key) const
    {
        return double(QFileInfo(fileOf(key)).lastModified().toMSecsSinceEpoch()) / 1000.0 - model::Date::unixOffset;
    }

    testsupport::TemporaryDirectory directory;
    model::Date now{800'000'000.0};
};

TEST_F(ThumbnailDiskCacheTest, StoresUnderTheDigestOfTheKey)
{
    ThumbnailDiskCache cache = makeCache();
    const QString key = "/frames/a.png#1.0:5:AQ==#320";
    cache.store("png bytes", key);
    // An independent digest by sha256sum. The key is passed as $0, so the shell does not interpret
    // its characters, and printf %s adds no newline that would change the digest.
    const auto expected = run("sh", {"-c", "printf %s \"$0\" | sha256sum | cut -c1-64", key});
    ASSERT_TRUE(expected);
    EXPECT_EQ(ThumbnailDiskCache::fileName(key), expected->trimmed() + ".png");
    EXPECT_EQ(readBytes(fileOf(key)), "png bytes");
    EXPECT_EQ(cache.lookup(key), fileOf(key));
    EXPECT_EQ(cache.bytes(), 9);

    // Stored again: replaced, counted once.
    cache.store("longer png bytes", key);
    // The 9 bytes of the first version are taken off before the 16 are added; a double count would
    // give 25.
    EXPECT_EQ(cache.bytes(), 16);
    EXPECT_EQ(cache.entries().size(), 1u);
    EXPECT_FALSE(cache.lookup("other"));
}

TEST_F(ThumbnailDiskCacheTest, AllowanceBoundsWritesAndTrimsOldestFirst)
{
    ThumbnailDiskCache cache = makeCache();
    cache.setAllowance(30);
    // One byte over the whole allowance is refused, since no trimming could make it fit.
    cache.store(QByteArray(31, 'x'), "too large");
    EXPECT_FALSE(QFileInfo::exists(fileOf("too large")));
    for (const char *key : {"a", "b", "c"}) {
        // Each file gets its own second, so the oldest one is unambiguous.
        now.secondsSinceReferenceDate += 1;
        cache.store(QByteArray(10, 'x'), key);
    }
    EXPECT_EQ(cache.bytes(), 30);
    now.secondsSinceReferenceDate += 1;
    // This brings the total to 40 of 30 allowed, so exactly one file has to go, and a was used
    // longest ago.
    cache.store(QByteArray(10, 'x'), "d");
    EXPECT_FALSE(QFileInfo::exists(fileOf("a")));
    EXPECT_TRUE(QFileInfo::exists(fileOf("b")));
    EXPECT_EQ(cache.bytes(), 30);
    EXPECT_TRUE(cache.removed().contains(ThumbnailDiskCache::fileName("a")));

    // Exactly the allowance is written; with index bytes the trim then takes it too.
    cache.mergeInventory({}, 0);
    now.secondsSinceReferenceDate += 1;
    // Alone it fills the allowance of 30, so b, c and d are all trimmed for it.
    cache.store(QByteArray(30, 'x'), "whole");
    EXPECT_EQ(cache.entries().size(), 1u);
    EXPECT_TRUE(QFileInfo::exists(fileOf("whole")));
    // Index bytes count against the same allowance: 30 + 1 exceeds it, and the only thumbnail has
    // to go.
    cache.mergeInventory({}, 1);
    EXPECT_EQ(cache.entries().size(), 0u);
    EXPECT_EQ(cache.bytes(), 0);
}

TEST_F(ThumbnailDiskCacheTest, AnIndexLargerThanTheAllowanceLeavesNoThumbnail)
{
    ThumbnailDiskCache cache = makeCache();
    cache.setAllowance(100);
    // The index alone is over the allowance, so even a 10-byte thumbnail cannot stay.
    cache.mergeInventory({}, 150);
    cache.store(QByteArray(10, 'x'), "a");
    EXPECT_FALSE(QFileInfo::exists(fileOf("a")));
    EXPECT_EQ(cache.bytes(), 0);
}

TEST_F(ThumbnailDiskCacheTest, LookupsRewriteTheDateAtMostEveryThirtySeconds)
{
    ThumbnailDiskCache cache = makeCache();
    cache.store("x", "k");
    const double written = modification("k");
    // Exactly 30 seconds is still too soon. The next second makes it 31, and the look-up then
    // updates both the file's date and the entry.
    now.secondsSinceReferenceDate += 30;
    ASSERT_TRUE(cache.lookup("k"));
    EXPECT_EQ(modification("k"), written);
    now.secondsSinceReferenceDate += 1;
    ASSERT_TRUE(cache.lookup("k"));
    EXPECT_NEAR(modification("k"), now.secondsSinceReferenceDate, 0.01);
    EXPECT_EQ(cache.entries().at(ThumbnailDiskCache::fileName("k")).lastUse, now);
}

TEST_F(ThumbnailDiskCacheTest, ALookedUpFileIsCountedOnceByALaterMerge)
{
    {
        ThumbnailDiskCache earlier = makeCache();
        earlier.store(QByteArray(7, 'x'), "k");
        earlier.store(QByteArray(5, 'x'), "other");
    }
    ThumbnailDiskCache cache = makeCache();
    // This instance did not write the file. The look-up finds it on disk and enters its 7 bytes in
    // the accounts.
    ASSERT_TRUE(cache.lookup("k"));
    EXPECT_EQ(cache.bytes(), 7);
    const auto inventory = ThumbnailDiskCache::inventory(directory.path());
    EXPECT_EQ(inventory.size(), 2u);
    // The inventory lists k again beside the other file. Counted once the total is 7 + 5 = 12;
    // counted twice it would be 19.
    cache.mergeInventory(inventory, 0);
    EXPECT_EQ(cache.bytes(), 12);
}

TEST_F(ThumbnailDiskCacheTest, AFileTrimmedDuringAnInventoryStaysGone)
{
    ThumbnailDiskCache cache = makeCache();
    cache.setAllowance(10);
    cache.store(QByteArray(10, 'x'), "old");
    // Taken while the old file still exists, as a slow inventory would be, and merged only after
    // the next store has trimmed that file.
    const auto inventory = ThumbnailDiskCache::inventory(directory.path());
    now.secondsSinceReferenceDate += 1;
    cache.store(QByteArray(10, 'x'), "new");
    ASSERT_FALSE(QFileInfo::exists(fileOf("old")));
    // Taking the outdated listing at its word would bring back an entry without a file and raise
    // the total to 20.
    cache.mergeInventory(inventory, 0);
    EXPECT_FALSE(cache.entries().contains(ThumbnailDiskCache::fileName("old")));
    EXPECT_EQ(cache.bytes(), 10);
}

// A thumbnail deleted by someone else counts as deleted; it does not make
// every later trim delete younger, live files instead.
TEST_F(ThumbnailDiskCacheTest, AFileDeletedOutsideIsDroppedNotKept)
{
    ThumbnailDiskCache cache = makeCache();
    cache.setAllowance(25);
    cache.store(QByteArray(10, 'x'), "gone");
    now.secondsSinceReferenceDate += 1;
    cache.store(QByteArray(10, 'x'), "live");
    ASSERT_TRUE(QFile::remove(fileOf("gone")));
    now.secondsSinceReferenceDate += 1;
    // The accounts now say 30 of 25 allowed, and the trim begins with the oldest, gone. Its file
    // is missing already, but dropping its 10 bytes is enough, so live is spared.
    cache.store(QByteArray(10, 'x'), "newest");
    EXPECT_TRUE(QFileInfo::exists(fileOf("live")));
    EXPECT_TRUE(QFileInfo::exists(fileOf("newest")));
    EXPECT_EQ(cache.bytes(), 20);
    EXPECT_TRUE(cache.removed().contains(ThumbnailDiskCache::fileName("gone")));

    // A look-up that finds its file missing drops the entry too.
    ASSERT_TRUE(QFile::remove(fileOf("live")));
    EXPECT_FALSE(cache.lookup("live"));
    EXPECT_EQ(cache.bytes(), 10);
    EXPECT_FALSE(cache.entries().contains(ThumbnailDiskCache::fileName("live")));
}

TEST_F(ThumbnailDiskCacheTest, AnUndeletableFileStaysCountedAndYoungerFilesGoInstead)
{
    ThumbnailDiskCache cache = makeCache();
    cache.setAllowance(100);
    // A non-empty folder under the oldest name: unlink fails with EISDIR.
    QDir().mkpath(fileOf("stuck") + "/inside");
    // Enters the folder as a 50-byte file dated far before the test clock, so each trim tries it
    // first.
    cache.mergeInventory({{ThumbnailDiskCache::fileName("stuck"), {50, model::Date{1.0}}}}, 0);
    cache.store(QByteArray(40, 'x'), "a");
    now.secondsSinceReferenceDate += 1;
    // 50 + 40 + 40 is 130 of 100 allowed. The oldest cannot be deleted and stays counted, so a
    // goes instead and 90 remain.
    cache.store(QByteArray(40, 'x'), "b");
    EXPECT_TRUE(cache.entries().contains(ThumbnailDiskCache::fileName("stuck")));
    EXPECT_FALSE(QFileInfo::exists(fileOf("a")));
    EXPECT_TRUE(QFileInfo::exists(fileOf("b")));
    EXPECT_EQ(cache.bytes(), 90);
}

TEST_F(ThumbnailDiskCacheTest, ClearEmptiesFolderAndAccountsButKeepsAllowance)
{
    ThumbnailDiskCache cache = makeCache();
    cache.setAllowance(1000);
    cache.mergeInventory({}, 3);
    cache.store("x", "k");
    ASSERT_FALSE(cache.clear());
    EXPECT_FALSE(QFileInfo::exists(directory.path() + "/Thumbnails"));
    // The total covers thumbnails only; the index size is kept apart and survives the clear with
    // its value of 3.
    EXPECT_EQ(cache.bytes(), 0);
    EXPECT_TRUE(cache.entries().empty());
    EXPECT_EQ(cache.allowance(), 1000);
    EXPECT_EQ(cache.indexBytes(), 3);
    // A missing folder gives an empty inventory.
    EXPECT_TRUE(ThumbnailDiskCache::inventory(directory.path()).empty());
}

} // namespace
