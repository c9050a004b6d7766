// A stop reaches a scan while it is still reading a slow folder listing.
#include "app/storage/FolderCatalog.h"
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

TEST(FolderWalkStop, AStopMidListingEndsTheScanBeforeTheListingEnds)
{
    testsupport::TemporaryDirectory temp;
    const QString root = QFileInfo(temp.filePath(QStringLiteral("Library"))).absoluteFilePath();
    constexpr int files = 3000;
    for (int i = 0; i < files; ++i)
        foldertest::writeFile(root + QStringLiteral("/f%1.png").arg(i), QByteArray());
    storage::PersonalStateStore store{std::nullopt, false, false};
    storage::FolderCatalog catalog(temp.filePath(QStringLiteral("cache")), store);

    // Every directory read of the scan's thread now takes 2 ms: 6 s for the listing.
    testsupport::MainThreadFileCalls calls(QFileInfo(root).canonicalFilePath().toStdString());
    calls.delayOtherThreads(2000);
    {
        storage::IndexBatchStream stream = catalog.index(root, QStringLiteral("F1"));
        while (calls.otherThreads() < 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The catalog's queue runs this only after the scan has ended.
    testsupport::waitFor(catalog.invalidateIndexForMaintenance(QStringLiteral("other")));
    EXPECT_LT(calls.otherThreads(), files / 2);
}

} // namespace
