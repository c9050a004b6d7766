// The fresh process of one folder scan for quillmote_folders_bench:
//   quillmote_folders_bench_scan FOLDER CACHEROOT DATABASE
// scans FOLDER with the given caches and store and prints the frame count. It
// links storage alone, as the catalog measures every file of the benchmark
// (PNG and JPEG) itself.
#include "app/storage/FolderCatalog.h"
#include "app/storage/PersonalStateStore.h"

#include "platform/BlockingWait.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: quillmote_folders_bench_scan FOLDER CACHEROOT DATABASE\n");
        return 2;
    }
    storage::PersonalStateStore store(arguments[3], false, false);
    storage::FolderCatalog catalog(arguments[2], store);
    storage::IndexBatchStream stream = catalog.index(arguments[1], QStringLiteral("BENCH"));
    qsizetype frames = 0;
    while (const auto batch = platform::blockingWait(stream.next()))
        frames += batch->frames.size();
    std::printf("%lld\n", static_cast<long long>(frames));
    return 0;
}
