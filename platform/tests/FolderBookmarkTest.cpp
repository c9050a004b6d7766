// Folder bookmarks on real folders: found where they are, followed through a
// move while an access handle is open, refused when they are no bookmark.
#include "platform/FolderBookmark.h"

#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <system_error>

namespace {

using platform::FolderBookmark;
using testsupport::TemporaryDirectory;

// Turns the outcome into a plain number: the error code if resolving throws a system_error, 0 if
// it succeeds. Another kind of exception passes through and fails the test.
int resolveError(const QByteArray &bookmark)
{
    try {
        FolderBookmark::resolve(bookmark);
    } catch (const std::system_error &error) {
        return error.code().value();
    }
    return 0;
}

TEST(FolderBookmark, ResolvesInPlaceAndFollowsAMoveOnlyWhileAccessed)
{
    TemporaryDirectory temp;
    const QString folder = temp.filePath(QStringLiteral("Frames"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray bookmark = FolderBookmark::create(folder);
    const auto inPlace = FolderBookmark::resolve(bookmark);
    // The expected path is canonical, so the check also holds when the temporary directory is
    // reached through a symbolic link.
    EXPECT_EQ(inPlace.path, QFileInfo(folder).canonicalFilePath());
    EXPECT_FALSE(inPlace.isStale);

    // The handle has to live until the second resolve, since it is what lets the bookmark follow
    // the rename.
    const auto handle = FolderBookmark::startAccessing(folder);
    ASSERT_TRUE(handle);
    const QString moved = temp.filePath(QStringLiteral("Renamed"));
    ASSERT_TRUE(QDir().rename(folder, moved));
    const auto followed = FolderBookmark::resolve(bookmark);
    EXPECT_EQ(followed.path, QFileInfo(moved).canonicalFilePath());
    EXPECT_TRUE(followed.isStale);
}

TEST(FolderBookmark, AMissingFolderOrAnotherFolderInItsPlace)
{
    TemporaryDirectory temp;
    const QString folder = temp.filePath(QStringLiteral("Frames"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray bookmark = FolderBookmark::create(folder);
    ASSERT_TRUE(QDir().rename(folder, temp.filePath(QStringLiteral("Elsewhere"))));
    EXPECT_EQ(resolveError(bookmark), ENOENT) << "no handle, nothing at the path";

    // The first folder still exists as Elsewhere, so the new one at the old path is a different
    // directory. The bookmark resolves to it by path but is marked stale.
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto replaced = FolderBookmark::resolve(bookmark);
    EXPECT_EQ(replaced.path, QFileInfo(folder).canonicalFilePath());
    EXPECT_TRUE(replaced.isStale);
}

TEST(FolderBookmark, RefusesWhatIsNoFolderAndBytesThatAreNoBookmark)
{
    TemporaryDirectory temp;
    QFile file(temp.filePath(QStringLiteral("file")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    try {
        FolderBookmark::create(file.fileName());
        ADD_FAILURE();
    } catch (const std::system_error &error) {
        EXPECT_EQ(error.code().value(), ENOTDIR);
    }
    // The undamaged bookmark must decode first. Otherwise the refusals below could have another
    // cause than the damage done to each copy.
    const QByteArray good = FolderBookmark::encode({QStringLiteral("/tmp"), 1, 2});
    ASSERT_TRUE(FolderBookmark::decode(good));
    QByteArray wrongVersion = good;
    // Writing to the copy detaches it from the shared data, so good keeps its bytes.
    wrongVersion[4] = 2;
    // Encoding accepts a relative path; the refusal comes when the bookmark is resolved.
    QByteArray relative = FolderBookmark::encode({QStringLiteral("tmp"), 1, 2});
    // One byte too few and one too many are both refused, so the length has to match exactly.
    for (const QByteArray &bytes : {QByteArray(), QByteArray("QMFB"), good.left(good.size() - 1), good + 'x',
                                    wrongVersion, relative})
        EXPECT_EQ(resolveError(bytes), EINVAL) << bytes.toHex().toStdString();
}

} // namespace
