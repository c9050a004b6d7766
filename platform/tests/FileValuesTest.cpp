/*
 * Checks file metadata and the handling of raw file names against real entries in temporary
 * directories. The metadata tests create a file, a link or a folder and compare what the library
 * reports with lstat, with a second lookup through a folder descriptor, or with fixed bytes. The
 * name tests take names that need not be UTF-8 through decoding and back, and then use such a
 * decoded name to find a file on disk. Errors are expected as empty or default results, not as
 * exceptions.
 */
#include "platform/FileValues.h"
#include "platform/FileNames.h"

#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using platform::FileValues;

// A failed ASSERT here returns from this helper alone, so the calling test is marked as failed but
// keeps running. The file is closed when the QFile goes out of scope, so its full size is visible
// to the caller.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

TEST(FileValues, DescribesEntriesWithoutFollowingLinks)
{
    testsupport::TemporaryDirectory dir;
    const QString file = dir.filePath(QStringLiteral("frame.png"));
    writeBytes(file, "12345");
    const QString link = dir.filePath(QStringLiteral("link.png"));
    // The link points at an existing regular file, so a lookup that followed it would report a
    // regular file with the target's inode, and both link checks below would fail.
    ASSERT_EQ(::symlink(QFile::encodeName(file).constData(), QFile::encodeName(link).constData()), 0);

    struct stat status{};
    ASSERT_EQ(::lstat(QFile::encodeName(file).constData(), &status), 0);
    const auto values = platform::fileValues(file);
    ASSERT_TRUE(values);
    EXPECT_TRUE(values->isRegularFile());
    EXPECT_EQ(values->inode, status.st_ino);
    EXPECT_EQ(values->device(), status.st_dev);
    EXPECT_EQ(values->size, 5u);
    EXPECT_EQ(values->modificationSeconds, status.st_mtim.tv_sec);
    // Not every file system records a birth time. Without one the fields must stay zero, because
    // they go into the resource identifier and stray values would make it unstable.
    if (!values->hasBirthTime) {
        EXPECT_EQ(values->birthSeconds, 0);
        EXPECT_EQ(values->birthNanoseconds, 0u);
    }

    const auto linkValues = platform::fileValues(link);
    ASSERT_TRUE(linkValues);
    EXPECT_TRUE(linkValues->isSymbolicLink());
    EXPECT_NE(linkValues->inode, values->inode);

    const auto folder = platform::fileValues(dir.path());
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->isDirectory());

    // A path that does not exist and a null path both give an empty result.
    EXPECT_FALSE(platform::fileValues(dir.filePath(QStringLiteral("missing"))));
    EXPECT_FALSE(platform::fileValues(QString()));

    // The same entries through a descriptor of their folder.
    const int folderFD = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFD, 0);
    // These compare whole values, so the lookup by descriptor must agree in each compared field.
    // The link entry again must not be followed.
    EXPECT_EQ(platform::fileValuesAt(folderFD, "frame.png"), values);
    EXPECT_EQ(platform::fileValuesAt(folderFD, "link.png"), linkValues);
    EXPECT_FALSE(platform::fileValuesAt(folderFD, "missing"));
    ::close(folderFD);
}

TEST(FileValues, ResourceIdentifierIsInodeAndBirthTimeOnly)
{
    FileValues values;
    values.deviceMajor = 8;
    values.deviceMinor = 1;
    values.inode = 0x0102030405060708ull;
    values.birthSeconds = 0x1122334455667788ll;
    values.birthNanoseconds = 999999999u;
    // The identifier is 20 bytes, with each number in little-endian order: 8 for the inode, 8 for
    // the birth seconds and 4 for the nanoseconds. For example, 999999999 is 0x3b9ac9ff and is
    // stored as ff c9 9a 3b.
    const QByteArray expected = QByteArray::fromHex("0807060504030201" "8877665544332211" "ffc99a3b");
    EXPECT_EQ(values.resourceIdentifier(), expected);

    FileValues otherDevice = values;
    otherDevice.deviceMajor = 253;
    otherDevice.deviceMinor = 7;
    EXPECT_EQ(otherDevice.resourceIdentifier(), expected) << "a remount must not change the identifier";

    FileValues reborn = values;
    reborn.birthNanoseconds = 1;
    EXPECT_NE(reborn.resourceIdentifier(), expected) << "a reused inode with another birth time differs";
}

TEST(FileValues, ResourceValuesOfAFile)
{
    testsupport::TemporaryDirectory dir;
    const QString file = dir.filePath(QStringLiteral("a.jpg"));
    writeBytes(file, "x");
    const auto values = platform::fileValues(file);
    ASSERT_TRUE(values);
    const platform::FileResourceValues resource = platform::fileResourceValues(file);
    ASSERT_TRUE(resource.fileResourceIdentifier);
    EXPECT_EQ(*resource.fileResourceIdentifier, values->resourceIdentifier());
    // Comparing the two lookups, instead of asking for a UUID, lets the test pass on a volume that
    // has none.
    EXPECT_EQ(resource.volumeUUID, platform::volumeUUID(values->deviceMajor, values->deviceMinor));

    // A missing file gives a default-constructed value, so callers have to check the identifier
    // before using it.
    EXPECT_EQ(platform::fileResourceValues(dir.filePath(QStringLiteral("gone"))), platform::FileResourceValues{});
    EXPECT_FALSE(platform::volumeUUID(0, 0)) << "an anonymous device has no volume UUID";
}

TEST(FileNames, EveryByteSequenceRoundTripsAndShowsReplacementCharacters)
{
    const struct
    {
        const char *name;
        QByteArray bytes;
        // One U+FFFD stands for each byte that cannot be decoded, so the two bytes of the overlong
        // slash show as two. The newline is valid UTF-8 but is replaced for display too.
        const char16_t *shown;
    } cases[] = {
        {"UTF-8", "caf\xc3\xa9 \xf0\x9f\x8e\xac.png", u"café 🎬.png"},
        {"Latin-1", "caf\xe9-latin1.png", u"caf\uFFFD-latin1.png"},
        {"a pair whose low half looks like an escape", "\xf0\x90\x82\x80.png", u"\U00010080.png"},
        {"overlong slash", "a\xc0\xaf" "b", u"a\uFFFD\uFFFDb"},
        {"encoded surrogate", "\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"cut sequence at the end", "x\xe2\x82", u"x\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"a newline", "new\nline.png", u"new\uFFFDline.png"},
    };
    for (const auto &c : cases) {
        const QString decoded = platform::decodeFileName(c.bytes);
        // Encoding has to restore the exact bytes, even where the display text has lost them.
        // U+10080 is the UTF-16 pair D800 DC80, so the pair must be encoded as one character
        // although DC80 alone would look like an escaped byte.
        EXPECT_EQ(platform::encodeFileName(decoded), c.bytes) << c.name;
        EXPECT_EQ(platform::displayFileName(decoded), QString::fromUtf16(c.shown)) << c.name;
    }
}

TEST(FileNames, AFileNamedInLatin1IsFoundThroughItsDecodedName)
{
    testsupport::TemporaryDirectory dir;
    // The path is put together as bytes and opened with the system call, so the file exists under
    // its Latin-1 name without any help from the decoder being tested.
    const QByteArray path = QFile::encodeName(dir.path()) + "/caf\xe9-latin1.png";
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "12345", 5), 5);
    ::close(fd);
    // The whole path is decoded, not just its last part, and fileValues must turn it back into the
    // same bytes to find the file.
    const auto values = platform::fileValues(platform::decodeFileName(path));
    ASSERT_TRUE(values);
    EXPECT_EQ(values->size, 5u);
}

} // namespace
