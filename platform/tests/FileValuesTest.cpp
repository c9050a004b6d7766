#include "platform/FileValues.h"

#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <QFile>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using platform::FileValues;

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

TEST(FileValues, DescribesEntriesWithoutFollowingLinks)
{
    testsupport::TemporaryDirectory dir;
    const QString file = dir.filePath(QStringLiteral("frame.png"));
    writeFile(file, "12345");
    const QString link = dir.filePath(QStringLiteral("link.png"));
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

    EXPECT_FALSE(platform::fileValues(dir.filePath(QStringLiteral("missing"))));
    EXPECT_FALSE(platform::fileValues(QString()));
}

TEST(FileValues, ResourceIdentifierIsInodeAndBirthTimeOnly)
{
    FileValues values;
    values.deviceMajor = 8;
    values.deviceMinor = 1;
    values.inode = 0x0102030405060708ull;
    values.birthSeconds = 0x1122334455667788ll;
    values.birthNanoseconds = 999999999u;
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
    writeFile(file, "x");
    const auto values = platform::fileValues(file);
    ASSERT_TRUE(values);
    const platform::FileResourceValues resource = platform::fileResourceValues(file);
    ASSERT_TRUE(resource.fileResourceIdentifier);
    EXPECT_EQ(*resource.fileResourceIdentifier, values->resourceIdentifier());
    EXPECT_EQ(resource.volumeUUID, platform::volumeUUID(values->deviceMajor, values->deviceMinor));

    EXPECT_EQ(platform::fileResourceValues(dir.filePath(QStringLiteral("gone"))), platform::FileResourceValues{});
    EXPECT_FALSE(platform::volumeUUID(0, 0)) << "an anonymous device has no volume UUID";
}

} // namespace
