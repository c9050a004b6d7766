// The child of the crash-safety test: opens the application's store and loops
// single-key favorite edits and 500-row occurrence batches, printing each key
// or batch after its call returned. With QUILLMOTE_STOP_AT_SYNC=N set it stops
// itself (SIGSTOP) right before the N-th file sync, for the parent to kill.
//   quillmote_storage_crash_child <prefix> <operations>
#include "app/storage/PersonalStateError.h"
#include "app/storage/PersonalStateStore.h"

#include "tests/support/WaitFor.h"

#include <QCoreApplication>

#include <sqlite3.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

long stopAtSync = 0;
long syncs = 0;
sqlite3_vfs countingVfs;
sqlite3_vfs *defaultVfs = nullptr;

// The file methods of the default layer with xSync counted; one copy for each
// method table the default layer hands out.
struct PatchedMethods
{
    const sqlite3_io_methods *original = nullptr;
    sqlite3_io_methods patched{};
};
PatchedMethods tables[8];

int countedSync(sqlite3_file *file, int flags)
{
    if (++syncs == stopAtSync)
        ::raise(SIGSTOP);
    for (const PatchedMethods &table : tables)
        if (file->pMethods == &table.patched)
            return table.original->xSync(file, flags);
    return SQLITE_IOERR_FSYNC;
}

int countingOpen(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    const int result = defaultVfs->xOpen(defaultVfs, name, file, flags, outFlags);
    if (result != SQLITE_OK || !file->pMethods)
        return result;
    for (PatchedMethods &table : tables) {
        if (!table.original) {
            table.original = file->pMethods;
            table.patched = *file->pMethods;
            table.patched.xSync = countedSync;
        }
        if (table.original == file->pMethods) {
            file->pMethods = &table.patched;
            return result;
        }
    }
    std::abort();
}

void installCountingVfs()
{
    defaultVfs = sqlite3_vfs_find(nullptr);
    countingVfs = *defaultVfs;
    countingVfs.zName = "counting";
    countingVfs.xOpen = countingOpen;
    sqlite3_vfs_register(&countingVfs, 1);
}

void printLine(const QByteArray &line)
{
    const QByteArray bytes = line + '\n';
    if (::write(STDOUT_FILENO, bytes.constData(), std::size_t(bytes.size())) != bytes.size())
        std::abort();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const QString prefix = QString::fromLocal8Bit(argv[1]);
    const int operations = std::atoi(argv[2]);
    if (const char *stop = std::getenv("QUILLMOTE_STOP_AT_SYNC")) {
        stopAtSync = std::atol(stop);
        installCountingVfs();
    }
    storage::PersonalStateStore &store = storage::PersonalStateStore::shared();
    try {
        for (int i = 0; i < operations; ++i) {
            if (i % 5 == 4) {
                const QString batch = prefix + QStringLiteral("-b%1").arg(i);
                QList<storage::FileOccurrence> rows;
                for (int j = 0; j < 500; ++j)
                    rows.append({batch + QStringLiteral("/%1").arg(j), QStringLiteral("crash"),
                                 batch + QStringLiteral("/%1.png").arg(j), std::nullopt, std::nullopt});
                testsupport::waitFor(store.saveOccurrences(rows));
                printLine("batch " + batch.toUtf8());
            } else {
                const QString key = QStringLiteral("local:") + prefix + QStringLiteral("-%1").arg(i);
                testsupport::waitFor(store.setFavorites({{key, true}}));
                printLine("key " + key.toUtf8());
            }
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
