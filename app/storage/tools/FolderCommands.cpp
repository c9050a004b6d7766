// quillmote-storage folder subcommands:
//   index <dir> --folder-id ID   scans the folder into the application's caches
//                                and store; a line per batch, then
//                                "finished frames=N skipped=N incomplete=0|1"
//   watch <dir>                  "watching <dir>" once every folder is watched,
//                                then "changed" per coalesced change, until a
//                                termination signal
#include "app/storage/tools/FolderCommands.h"

#include "app/storage/tools/DriverOutput.h"

#include "app/storage/CatalogError.h"
#include "app/storage/FolderCatalog.h"
#include "app/storage/FolderWatcher.h"
#include "app/storage/LocalCache.h"
#include "app/storage/PersonalStateStore.h"
#include "app/storage/imagereader/ImageReaderSize.h"

#include "platform/BlockingWait.h"
#include "platform/UnixSignals.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

namespace {

// Pulls batches from the catalog's stream one at a time, blocking for each, until the stream
// returns none. Warnings go to stderr so that stdout keeps only the progress lines.
int index(const QString &folder, const QString &folderID)
{
    storage::FolderCatalog catalog(storage::LocalCache::cacheRoot(), storage::PersonalStateStore::shared(),
                                   &storage::ImageIndexer::isNonresident, {}, &storage::imageReaderSize);
    storage::IndexBatchStream stream = catalog.index(QFileInfo(folder).absoluteFilePath(), folderID);
    qsizetype frames = 0;
    while (const auto batch = platform::blockingWait(stream.next())) {
        // Counted before the finished check, so frames in the closing batch are part of the total:
        // batches of 100, 40 and a closing 0 end in frames=140.
        frames += batch->frames.size();
        if (batch->warning)
            std::fprintf(stderr, "warning: %s\n", batch->warning->toUtf8().constData());
        if (!batch->finished) {
            printLine(QStringLiteral("batch frames=%1 skipped=%2").arg(batch->frames.size()).arg(batch->skipped));
            continue;
        }
        // Here frames is the running total, while skipped and incomplete are taken from the
        // closing batch alone.
        printLine(QStringLiteral("finished frames=%1 skipped=%2 incomplete=%3")
                      .arg(frames)
                      .arg(batch->skipped)
                      .arg(batch->incomplete ? 1 : 0));
    }
    return 0;
}

int watch(const QString &folder)
{
    const QString root = QFileInfo(folder).absoluteFilePath();
    // The callback captures nothing, so it depends on no local of this function. A null watcher
    // means the folder cannot be watched.
    const auto watcher = storage::FolderWatcher::create(root, [] { printLine(QStringLiteral("changed")); });
    if (!watcher) {
        std::fprintf(stderr, "%s cannot be watched.\n", root.toUtf8().constData());
        return 1;
    }
    // Must come before the "watching" line: a harness takes that line as the sign that changes
    // made from now on are noticed.
    watcher->waitForWatches();
    printLine(QStringLiteral("watching ") + root);
    platform::quitOnTerminationSignals();
    // Blocks until a termination signal ends the event loop; the watcher is then stopped before it
    // is destroyed.
    QCoreApplication::exec();
    watcher->stop();
    return 0;
}

} // namespace

// Unlike the file-operation commands, a malformed index or watch also returns nullopt; runCommand
// then finds no match and ends in its own usage text with status 2.
std::optional<int> runFolderCommand(const QStringList &arguments)
{
    const QString command = arguments.value(0);
    // The size is tested before arguments[2] is read, so short lists are never indexed past their
    // end.
    if (command == QLatin1String("index") && arguments.size() == 4 && arguments[2] == QLatin1String("--folder-id")) {
        try {
            return index(arguments[1], arguments[3]);
        } catch (const storage::CatalogError &error) {
            // Only catalog errors are handled here; others pass on to runDriver, which also exits
            // with 1.
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
    }
    if (command == QLatin1String("watch") && arguments.size() == 2)
        return watch(arguments[1]);
    return std::nullopt;
}
