// Stand-ins for the C library's file-system calls that count the main
// thread's calls under watched folders (see MainThreadFileCalls.h). Each one
// forwards to the next definition in the lookup order: the sanitizer's, or
// the C library's.
#define _GNU_SOURCE
#undef _FORTIFY_SOURCE

#include "tests/support/MainThreadFileCalls.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// Wraps file-system calls and counts those that touch watched folders, apart for the main thread
// and for the others. A wrapper finds the next definition, records the call by path through
// noteCall or by descriptor through noteDescriptorCall, then forwards it. The open wrappers mark
// the new descriptor, so that later reads, writes and syncs are recognised by number alone. The
// folders come from quillmote_fs_watch or, failing that, from the environment at the first
// recorded call. Recording changes the counters and the report under g_lock, while the descriptor
// marks are atomics outside it.
#define TRACKED_DESCRIPTORS 65536
#define REPORT_BYTES 8192
#define ROOT_BYTES 8192

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
// The watched folders as one string, separated by colons. Empty means that nothing is watched.
static char g_roots[ROOT_BYTES];
// Set once the folders are settled, by the environment or by quillmote_fs_watch, so the
// environment is read at most once.
static int g_rootsLoaded;
static unsigned g_delay;
static long g_mainCalls;
static long g_otherCalls;
static char g_report[REPORT_BYTES];
// The length without the terminator. It stays below REPORT_BYTES, so there is room for the
// terminator at that place.
static size_t g_reportLength;
// One mark for each descriptor number, nonzero when the file was opened under a watched folder.
// Keeping it outside the lock lets calls on other descriptors pass without waiting.
static unsigned char g_tracked[TRACKED_DESCRIPTORS];

static void *nextDefinition(const char *name)
{
    // RTLD_NEXT searches only behind this object in the lookup order. An ordinary lookup could
    // return the wrapper itself, which would then call itself without end.
    void *found = dlsym(RTLD_NEXT, name);
    if (!found) {
        static const char message[] = "MainThreadFileCalls: a C library call is missing\n";
        // Straight to the descriptor: our own write would need this lookup.
        (void)!syscall(SYS_write, 2, message, sizeof message - 1);
        abort();
    }
    return found;
}

// The next definition of a call, looked up once.
#define NEXT(name)                                                                                                     \
    static __typeof__(name) *next_##name;                                                                             \
    if (!__atomic_load_n(&next_##name, __ATOMIC_ACQUIRE))                                                              \
        __atomic_store_n(&next_##name, (__typeof__(name) *)nextDefinition(#name), __ATOMIC_RELEASE);

// The caller holds g_lock. An unset variable leaves its default: no folders, no delay.
static void loadEnvironmentLocked(void)
{
    if (g_rootsLoaded)
        return;
    g_rootsLoaded = 1;
    const char *roots = getenv("QUILLMOTE_FS_ROOTS");
    if (roots)
        snprintf(g_roots, sizeof g_roots, "%s", roots);
    const char *delay = getenv("QUILLMOTE_FS_DELAY_US");
    if (delay)
        g_delay = (unsigned)strtoul(delay, NULL, 10);
}

static int isMainThread(void)
{
    // On Linux the first thread's id equals the process id. This also holds for the one thread
    // that a forked child starts with.
    return gettid() == getpid();
}

// Whether the absolute path lies in (or is) one of the watched folders.
static int underRootsLocked(const char *path)
{
    // Takes the list apart in place, without changing it: each entry ends at the next colon or at
    // the end of the string.
    const char *root = g_roots;
    while (*root) {
        const char *end = strchr(root, ':');
        const size_t length = end ? (size_t)(end - root) : strlen(root);
        // The character after the match must end the name. With the root "/tmp/cap", both
        // "/tmp/cap" and "/tmp/cap/a" match but "/tmp/capture" does not. For this a root is
        // written without a trailing slash. The comparison is of text alone, so links and ".." are
        // not resolved. Empty entries are skipped, as they would match every absolute path.
        if (length > 0 && strncmp(path, root, length) == 0 && (path[length] == '/' || path[length] == 0))
            return 1;
        if (!end)
            break;
        root = end + 1;
    }
    return 0;
}

static int descriptorTracked(int fd)
{
    // Numbers outside the table count as unmarked, so negative descriptors and those from 65536 up
    // never index it.
    return fd >= 0 && fd < TRACKED_DESCRIPTORS && __atomic_load_n(&g_tracked[fd], __ATOMIC_RELAXED);
}

static void trackDescriptor(int fd, int tracked)
{
    if (fd >= 0 && fd < TRACKED_DESCRIPTORS)
        __atomic_store_n(&g_tracked[fd], (unsigned char)tracked, __ATOMIC_RELAXED);
}

// Makes the path absolute against the folder of dirfd (or the working folder).
static int absolutePath(int dirfd, const char *path, char *out, size_t size)
{
    if (!path)
        return 0;
    // snprintf returns the length it needed, so a result that reaches the size means the path was
    // cut. Such a path is reported as unknown rather than compared in part.
    if (path[0] == '/')
        return snprintf(out, size, "%s", path) < (int)size;
    char base[PATH_MAX];
    if (dirfd == AT_FDCWD) {
        if (!getcwd(base, sizeof base))
            return 0;
    } else {
        char link[64];
        // The link in /proc names the folder behind the descriptor. readlink is not among the
        // calls wrapped here, so this lookup does not come back into the counting.
        snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
        const ssize_t length = readlink(link, base, sizeof base - 1);
        if (length <= 0)
            return 0;
        // readlink writes no terminator, which is why one byte of the buffer was kept free above.
        base[length] = 0;
    }
    return snprintf(out, size, "%s/%s", base, path) < (int)size;
}

// Counts one call when it is watched and delays it on other threads; returns
// whether it was watched.
static int noteCall(const char *call, int watchedDescriptor, int dirfd, const char *path)
{
    char absolute[PATH_MAX + 64];
    int haveAbsolute = 0;
    // Resolving may need system calls of its own, so it is done before the lock is taken.
    if (!watchedDescriptor && path)
        haveAbsolute = absolutePath(dirfd, path, absolute, sizeof absolute);
    unsigned delay = 0;
    int watched = 0;
    const int main = isMainThread();
    pthread_mutex_lock(&g_lock);
    loadEnvironmentLocked();
    // Without folders nothing is counted, not even for a descriptor that was marked earlier.
    if (g_roots[0]) {
        watched = watchedDescriptor || (haveAbsolute && underRootsLocked(absolute));
        // A fallback for a relative path that could not be made absolute: it counts when its
        // folder's descriptor is itself marked.
        if (!watched && !haveAbsolute && path && dirfd != AT_FDCWD && descriptorTracked(dirfd))
            watched = 1;
    }
    if (watched && main) {
        ++g_mainCalls;
        const char *shown = haveAbsolute ? absolute : path;
        // The line is appended whole or not at all. With 8180 bytes used, a line of 20 would need
        // 8200 of the 8192, so the terminator is put back at 8180 and the cut text disappears. The
        // call has been counted by then, so the count may exceed the number of lines.
        const int written = snprintf(g_report + g_reportLength, REPORT_BYTES - g_reportLength, "%s %s\n", call, shown);
        if (written > 0 && g_reportLength + (size_t)written < REPORT_BYTES)
            g_reportLength += (size_t)written;
        else
            g_report[g_reportLength] = 0;
    } else if (watched) {
        ++g_otherCalls;
        // Only copied here. The sleep comes after the unlock, because a thread sleeping with the
        // lock would also hold up the main thread's next recorded call.
        delay = g_delay;
    }
    pthread_mutex_unlock(&g_lock);
    if (delay)
        usleep(delay);
    return watched;
}

static int noteDescriptorCall(const char *call, int fd)
{
    // Most of the descriptor wrappers depend on this early return: an unmarked descriptor costs
    // one atomic read and no lock.
    if (!descriptorTracked(fd))
        return 0;
    char shown[32];
    // The path is not kept with the mark, so the report shows the number, such as "read fd 7".
    snprintf(shown, sizeof shown, "fd %d", fd);
    return noteCall(call, 1, AT_FDCWD, shown);
}

// The control interface.

void quillmote_fs_watch(const char *roots)
{
    pthread_mutex_lock(&g_lock);
    // Marks the folders as settled, so the first recorded call does not replace them with those of
    // the environment.
    g_rootsLoaded = 1;
    snprintf(g_roots, sizeof g_roots, "%s", roots ? roots : "");
    pthread_mutex_unlock(&g_lock);
}

// The delay applies to watched calls of threads other than the main one; zero turns it off.
void quillmote_fs_delay_other_threads(unsigned microseconds)
{
    pthread_mutex_lock(&g_lock);
    g_delay = microseconds;
    pthread_mutex_unlock(&g_lock);
}

// Starts a new measurement. Folders, delay and descriptor marks stay, so files that are already
// open are still recognised.
void quillmote_fs_reset(void)
{
    pthread_mutex_lock(&g_lock);
    g_mainCalls = 0;
    g_otherCalls = 0;
    g_reportLength = 0;
    g_report[0] = 0;
    pthread_mutex_unlock(&g_lock);
}

long quillmote_fs_main_thread_calls(void)
{
    pthread_mutex_lock(&g_lock);
    const long count = g_mainCalls;
    pthread_mutex_unlock(&g_lock);
    return count;
}

long quillmote_fs_other_thread_calls(void)
{
    pthread_mutex_lock(&g_lock);
    const long count = g_otherCalls;
    pthread_mutex_unlock(&g_lock);
    return count;
}

// Returns the full length even when the buffer holds less, so a caller can detect a cut report. A
// size of 0 leaves the buffer alone and just asks for the length; the whole text needs one byte
// more than that.
size_t quillmote_fs_main_thread_report(char *buffer, size_t size)
{
    pthread_mutex_lock(&g_lock);
    const size_t length = g_reportLength;
    if (size > 0)
        snprintf(buffer, size, "%s", g_report);
    pthread_mutex_unlock(&g_lock);
    return length;
}

// Runs when the process exits normally, and prints only if the variable is exactly "1".
__attribute__((destructor)) static void reportAtExit(void)
{
    const char *report = getenv("QUILLMOTE_FS_REPORT");
    if (report && strcmp(report, "1") == 0)
        fprintf(stderr, "main-thread file calls of process %d: %ld\n%s", (int)getpid(), quillmote_fs_main_thread_calls(),
                g_report);
}

// Opening.

static int openedUnder(int fd, int watched)
{
    // The mark is written for unwatched files as well, so a reused number loses whatever an
    // earlier file left there. A failed open has no descriptor to mark.
    if (fd >= 0)
        trackDescriptor(fd, watched);
    return fd;
}

static mode_t modeArgument(int flags, va_list arguments)
{
    // The third argument exists only when the flags can create a file, and reading one that was
    // not passed is undefined. In the other cases 0 is passed on, which the call ignores.
    return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? (mode_t)va_arg(arguments, int) : 0;
}

int open(const char *path, int flags, ...)
{
    // Declares next_open and fills it on first use. Threads that arrive together may both look it
    // up, but they store the same address.
    NEXT(open);
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    // Recorded before the outcome is known, so failed attempts count too. The result is kept,
    // because the new descriptor can be marked only after the real call.
    const int watched = noteCall("open", 0, AT_FDCWD, path);
    return openedUnder(next_open(path, flags, mode), watched);
}

int open64(const char *path, int flags, ...)
{
    // A separate symbol that programs built for 64-bit file offsets call instead, hence the twin
    // wrappers. Both appear as "open" in the report.
    NEXT(open64);
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    const int watched = noteCall("open", 0, AT_FDCWD, path);
    return openedUnder(next_open64(path, flags, mode), watched);
}

int openat(int dirfd, const char *path, int flags, ...)
{
    NEXT(openat);
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    const int watched = noteCall("open", 0, dirfd, path);
    return openedUnder(next_openat(dirfd, path, flags, mode), watched);
}

int openat64(int dirfd, const char *path, int flags, ...)
{
    NEXT(openat64);
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    const int watched = noteCall("open", 0, dirfd, path);
    return openedUnder(next_openat64(dirfd, path, flags, mode), watched);
}

int creat(const char *path, mode_t mode)
{
    NEXT(creat);
    const int watched = noteCall("open", 0, AT_FDCWD, path);
    return openedUnder(next_creat(path, mode), watched);
}

int creat64(const char *path, mode_t mode)
{
    NEXT(creat64);
    const int watched = noteCall("open", 0, AT_FDCWD, path);
    return openedUnder(next_creat64(path, mode), watched);
}

FILE *fopen(const char *path, const char *mode)
{
    NEXT(fopen);
    const int watched = noteCall("open", 0, AT_FDCWD, path);
    FILE *file = next_fopen(path, mode);
    // A stream is read through its descriptor, so the mark goes on that number; a null stream has
    // none.
    if (file)
        trackDescriptor(fileno(file), watched);
    return file;
}

FILE *fopen64(const char *path, const char *mode)
{
    NEXT(fopen64);
    const int watched = noteCall("open", 0, AT_FDCWD, path);
    FILE *file = next_fopen64(path, mode);
    if (file)
        trackDescriptor(fileno(file), watched);
    return file;
}

int close(int fd)
{
    NEXT(close);
    // The mark goes before the real close. Afterwards another thread could already have been given
    // the same number, and its fresh mark would be wiped out.
    trackDescriptor(fd, 0);
    return next_close(fd);
}

// Status.

int stat(const char *path, struct stat *status)
{
    NEXT(stat);
    noteCall("stat", 0, AT_FDCWD, path);
    return next_stat(path, status);
}

int stat64(const char *path, struct stat64 *status)
{
    NEXT(stat64);
    noteCall("stat", 0, AT_FDCWD, path);
    return next_stat64(path, status);
}

int lstat(const char *path, struct stat *status)
{
    NEXT(lstat);
    noteCall("stat", 0, AT_FDCWD, path);
    return next_lstat(path, status);
}

int lstat64(const char *path, struct stat64 *status)
{
    NEXT(lstat64);
    noteCall("stat", 0, AT_FDCWD, path);
    return next_lstat64(path, status);
}

int fstat(int fd, struct stat *status)
{
    NEXT(fstat);
    noteDescriptorCall("stat", fd);
    return next_fstat(fd, status);
}

int fstat64(int fd, struct stat64 *status)
{
    NEXT(fstat64);
    noteDescriptorCall("stat", fd);
    return next_fstat64(fd, status);
}

static void noteAt(const char *call, int dirfd, const char *path)
{
    // An empty path asks about the descriptor itself, so it is looked up by number: with 7 marked,
    // the report shows "stat fd 7". Any other path is resolved against the folder. A null path
    // reaches noteCall, which then finds nothing to watch.
    if (path && path[0] == 0)
        noteDescriptorCall(call, dirfd);
    else
        noteCall(call, 0, dirfd, path);
}

int fstatat(int dirfd, const char *path, struct stat *status, int flags)
{
    NEXT(fstatat);
    noteAt("stat", dirfd, path);
    return next_fstatat(dirfd, path, status, flags);
}

int fstatat64(int dirfd, const char *path, struct stat64 *status, int flags)
{
    NEXT(fstatat64);
    noteAt("stat", dirfd, path);
    return next_fstatat64(dirfd, path, status, flags);
}

int statx(int dirfd, const char *path, int flags, unsigned int mask, struct statx *status)
{
    NEXT(statx);
    noteAt("stat", dirfd, path);
    return next_statx(dirfd, path, flags, mask, status);
}

int access(const char *path, int mode)
{
    NEXT(access);
    // Existence and permission checks are reported as "stat", together with the status calls.
    noteCall("stat", 0, AT_FDCWD, path);
    return next_access(path, mode);
}

int faccessat(int dirfd, const char *path, int mode, int flags)
{
    NEXT(faccessat);
    noteCall("stat", 0, dirfd, path);
    return next_faccessat(dirfd, path, mode, flags);
}

// Reading and writing.

ssize_t read(int fd, void *buffer, size_t count)
{
    NEXT(read);
    // Counts calls, not bytes: reading a file in ten pieces gives ten.
    noteDescriptorCall("read", fd);
    return next_read(fd, buffer, count);
}

ssize_t pread(int fd, void *buffer, size_t count, off_t offset)
{
    NEXT(pread);
    noteDescriptorCall("read", fd);
    return next_pread(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void *buffer, size_t count, off64_t offset)
{
    NEXT(pread64);
    noteDescriptorCall("read", fd);
    return next_pread64(fd, buffer, count, offset);
}

ssize_t write(int fd, const void *buffer, size_t count)
{
    NEXT(write);
    noteDescriptorCall("write", fd);
    return next_write(fd, buffer, count);
}

ssize_t pwrite(int fd, const void *buffer, size_t count, off_t offset)
{
    NEXT(pwrite);
    noteDescriptorCall("write", fd);
    return next_pwrite(fd, buffer, count, offset);
}

ssize_t pwrite64(int fd, const void *buffer, size_t count, off64_t offset)
{
    NEXT(pwrite64);
    noteDescriptorCall("write", fd);
    return next_pwrite64(fd, buffer, count, offset);
}

int fsync(int fd)
{
    NEXT(fsync);
    noteDescriptorCall("fsync", fd);
    return next_fsync(fd);
}

int fdatasync(int fd)
{
    NEXT(fdatasync);
    // Reported under the same name as fsync, since both wait for the disk.
    noteDescriptorCall("fsync", fd);
    return next_fdatasync(fd);
}

// Names.

int rename(const char *from, const char *to)
{
    NEXT(rename);
    // A rename counts once at most. The target is tried only when the source is not watched, so a
    // move within, out of or into a watched folder gives one call each, and the report shows the
    // source where both match.
    if (!noteCall("rename", 0, AT_FDCWD, from))
        noteCall("rename", 0, AT_FDCWD, to);
    return next_rename(from, to);
}

int renameat(int fromDir, const char *from, int toDir, const char *to)
{
    NEXT(renameat);
    if (!noteCall("rename", 0, fromDir, from))
        noteCall("rename", 0, toDir, to);
    return next_renameat(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned int flags)
{
    NEXT(renameat2);
    // Each path is resolved against its own directory descriptor, as the two may differ.
    if (!noteCall("rename", 0, fromDir, from))
        noteCall("rename", 0, toDir, to);
    return next_renameat2(fromDir, from, toDir, to, flags);
}

int unlink(const char *path)
{
    NEXT(unlink);
    noteCall("unlink", 0, AT_FDCWD, path);
    return next_unlink(path);
}

int unlinkat(int dirfd, const char *path, int flags)
{
    NEXT(unlinkat);
    noteCall("unlink", 0, dirfd, path);
    return next_unlinkat(dirfd, path, flags);
}

int mkdir(const char *path, mode_t mode)
{
    NEXT(mkdir);
    noteCall("mkdir", 0, AT_FDCWD, path);
    return next_mkdir(path, mode);
}

int mkdirat(int dirfd, const char *path, mode_t mode)
{
    NEXT(mkdirat);
    noteCall("mkdir", 0, dirfd, path);
    return next_mkdirat(dirfd, path, mode);
}

// Directories. (A helper takes the stream: the declarations promise it is
// never null, yet a caller may pass one.)

__attribute__((noinline)) static void noteDirectory(const char *call, DIR *directory, int forget)
{
    if (!directory)
        return;
    // Closing only removes the mark, so the name "close" never gets into the report.
    if (forget)
        trackDescriptor(dirfd(directory), 0);
    else
        noteDescriptorCall(call, dirfd(directory));
}

DIR *opendir(const char *path)
{
    NEXT(opendir);
    const int watched = noteCall("open", 0, AT_FDCWD, path);
    DIR *directory = next_opendir(path);
    if (directory)
        trackDescriptor(dirfd(directory), watched);
    return directory;
}

int closedir(DIR *directory)
{
    NEXT(closedir);
    // Must come before the real call, which frees the stream that dirfd reads from.
    noteDirectory("close", directory, 1);
    return next_closedir(directory);
}

struct dirent *readdir(DIR *directory)
{
    NEXT(readdir);
    // Counted for each entry asked for, not for each request to the kernel: a loop that gets five
    // entries and then the null at the end adds six.
    noteDirectory("getdents", directory, 0);
    return next_readdir(directory);
}

struct dirent64 *readdir64(DIR *directory)
{
    NEXT(readdir64);
    noteDirectory("getdents", directory, 0);
    return next_readdir64(directory);
}

ssize_t getdents64(int fd, void *buffer, size_t count)
{
    NEXT(getdents64);
    noteDescriptorCall("getdents", fd);
    return next_getdents64(fd, buffer, count);
}
