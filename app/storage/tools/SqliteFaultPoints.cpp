/*
 * Puts a thin layer over SQLite's default VFS that calls the fault point before each write,
 * truncation, sync and deletion, then forwards to the real method. Opening goes through the
 * default layer first; the opened file's method table is then swapped for a patched copy. Later
 * calls on that file find their way back through the table it points to.
 */
#include "app/storage/tools/SqliteFaultPoints.h"

#include "app/storage/ExclusiveFiles.h"

#include <sqlite3.h>

#include <cstdlib>

namespace {

sqlite3_vfs faultVfs;
sqlite3_vfs *defaultVfs = nullptr;

// The file methods of the default layer with the mutating ones wrapped; one
// copy for each method table the default layer hands out.
struct PatchedMethods
{
    const sqlite3_io_methods *original = nullptr;
    sqlite3_io_methods patched{};
};
// Fixed storage, because open files keep pointers into it; a default layer with more than eight
// method tables aborts in faultOpen.
PatchedMethods tables[8];

const sqlite3_io_methods &original(sqlite3_file *file)
{
    // The address of the patched table identifies the original, so no per-file data is needed.
    for (const PatchedMethods &table : tables)
        if (file->pMethods == &table.patched)
            return *table.original;
    std::abort();
}

int faultWrite(sqlite3_file *file, const void *data, int amount, sqlite3_int64 offset)
{
    // Comes first, so a kill here leaves this write undone and the earlier ones in place.
    storage::ExclusiveFiles::faultPoint();
    return original(file).xWrite(file, data, amount, offset);
}

int faultTruncate(sqlite3_file *file, sqlite3_int64 size)
{
    storage::ExclusiveFiles::faultPoint();
    return original(file).xTruncate(file, size);
}

int faultSync(sqlite3_file *file, int flags)
{
    storage::ExclusiveFiles::faultPoint();
    return original(file).xSync(file, flags);
}

int faultOpen(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    const int result = defaultVfs->xOpen(defaultVfs, name, file, flags, outFlags);
    // A failed open, or a file without methods, has nothing to wrap.
    if (result != SQLITE_OK || !file->pMethods)
        return result;
    for (PatchedMethods &table : tables) {
        if (!table.original) {
            table.original = file->pMethods;
            // Copies the whole table, so reads, locks and the version number stay those of the
            // default layer.
            table.patched = *file->pMethods;
            table.patched.xWrite = faultWrite;
            table.patched.xTruncate = faultTruncate;
            table.patched.xSync = faultSync;
        }
        if (table.original == file->pMethods) {
            file->pMethods = &table.patched;
            return result;
        }
    }
    std::abort();
}

int faultDelete(sqlite3_vfs *, const char *name, int syncDirectory)
{
    storage::ExclusiveFiles::faultPoint();
    return defaultVfs->xDelete(defaultVfs, name, syncDirectory);
}

} // namespace

// Call once, before a database is opened: files already open keep their unwrapped methods, and a
// second call would find this layer as the default and make it forward to itself.
void installSqliteFaultPoints()
{
    defaultVfs = sqlite3_vfs_find(nullptr);
    faultVfs = *defaultVfs;
    faultVfs.zName = "faultpoints";
    faultVfs.xOpen = faultOpen;
    faultVfs.xDelete = faultDelete;
    // The 1 makes this the default VFS, so connections that name none use it.
    sqlite3_vfs_register(&faultVfs, 1);
}
