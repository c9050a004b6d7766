// A stop reaches the folder walks, a scan's and a watcher's, while they are
// still reading a slow folder listing.
#include "app/storage/FolderCatalog.h"
#include "app/storage/FolderWatcher.h"
#include "app/storage/PersonalStateStore.h"
#include "app/storage/tests/FolderTestSupport.h"

#include "tests/support/MainThreadFileCalls.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <thread>

namespace {

constexpr int files = 3000;

// A folder of many entries.
class FolderWalkStop : public testing::Test
{
protected:
    testsupport::TemporaryDirectory temp;
    const QString root = QFileInfo(temp.filePath(QStringLiteral("Library"))).absoluteFilePath();

    void SetUp() override
    {
        for (int i = 0; i < files; ++i)
            foldertest::writeFile(root + QStringLiteral("/f%1.png").arg(i), QByteArray());
    }

    // Whether the walk on another thread has read some of the listing within a minute.
    static bool waitForListing(const testsupport::MainThreadFileCalls &calls)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (calls.otherThreads() < 50) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
};

TEST_F(FolderWalkStop, AStopMidListingEndsTheScanBeforeTheListingEnds)
{
    storage::PersonalStateStore store{std::nullopt, false, false};
    storage::FolderCatalog catalog(temp.filePath(QStringLiteral("cache")), store);

    // Every directory read of the scan's thread now takes 2 ms: 6 s for the listing.
    testsupport::MainThreadFileCalls calls(QFileInfo(root).canonicalFilePath().toStdString());
    calls.delayOtherThreads(2000);
    {
        storage::IndexBatchStream stream = catalog.index(root, QStringLiteral("F1"));
        EXPECT_TRUE(waitForListing(calls));
    }
    // The catalog's queue runs this only after the scan has ended.
    testsupport::waitFor(catalog.invalidateIndexForMaintenance(QStringLiteral("other")));
    EXPECT_LT(calls.otherThreads(), files / 2);
}

// stop() waits on the main thread for the walk that adds the watches.
TEST_F(FolderWalkStop, StoppingAWatcherMidListingDoesNotWaitForTheWholeListing)
{
    testsupport::MainThreadFileCalls calls(QFileInfo(root).canonicalFilePath().toStdString());
    calls.delayOtherThreads(2000);
    const auto watcher = storage::FolderWatcher::create(root, [] {});
    ASSERT_TRUE(watcher);
    EXPECT_TRUE(waitForListing(calls));
    watcher->stop();
    EXPECT_LT(calls.otherThreads(), files / 2);
}

} // namespace
