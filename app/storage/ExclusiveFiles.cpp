/*
 * Creates, copies, renames, syncs and removes files through direct system calls and turns errno
 * into std::system_error. New content runs through createExclusive(), writeAll() or copyContent(),
 * an optional syncDescriptor() and closeDescriptor(), and a failure after creation unlinks the new
 * file. Renames first ask the kernel to refuse an existing target and use other calls where that
 * flag is not supported. Outside failure cleanup, faultPoint() comes before the mutating calls and
 * numbers them, so a test can kill the process at a chosen one.
 */
#include "app/storage/ExclusiveFiles.h"

#include "platform/FileNames.h"
#include "platform/FileDescriptor.h"

#include <QFile>
#include <QtGlobal>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace storage::ExclusiveFiles {
namespace {

using platform::FileDescriptor;

// Call it directly after the failed call, before anything else can change errno.
[[noreturn]] void throwErrno()
{
    throw std::system_error(errno, std::generic_category());
}

// The pointer from constData() dies with the byte array, so callers keep the result in a variable
// or use it within a single expression.
QByteArray native(const QString &path)
{
    return platform::encodeFileName(path);
}

std::atomic<int> calls{0};

int killAtCall()
{
    // Read once per process. Unset or non-numeric text gives 0, which matches no call because
    // counting starts at 1.
    static const int value = [] {
        const char *text = std::getenv("QUILLMOTE_FILEOPS_KILL_AT_CALL");
        return text ? std::atoi(text) : 0;
    }();
    return value;
}

FileDescriptor createExclusive(const QByteArray &path)
{
    faultPoint();
    FileDescriptor fd(::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.isValid())
        throwErrno();
    return fd;
}

void writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        // Inside the loop, so each partial or interrupted write takes a number of its own.
        faultPoint();
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throwErrno();
        }
        // write() may take fewer bytes than offered: if 4 of 10 are written, the next round offers
        // the remaining 6.
        data += written;
        size -= std::size_t(written);
    }
}

void syncDescriptor(int fd)
{
    faultPoint();
    if (::fsync(fd) != 0)
        throwErrno();
}

void closeDescriptor(FileDescriptor &fd)
{
    // Closed explicitly because some file systems report write errors only here. EINTR is
    // accepted: on Linux the descriptor is already gone by then, and a retry could close a number
    // that another thread has since received.
    if (::close(fd.release()) != 0 && errno != EINTR)
        throwErrno();
}

// Copies through the kernel where it can, else through a buffer.
void copyContent(int from, int to)
{
    bool kernelCopy = true;
    QByteArray buffer;
    for (;;) {
        faultPoint();
        if (kernelCopy) {
            // Null offsets make the call advance the descriptors' own positions, so a later switch
            // to the buffer continues exactly where the kernel copy stopped. One call asks for at
            // most 16 MiB.
            const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, std::size_t(1) << 24, 0);
            if (copied > 0)
                continue;
            if (copied == 0)
                return;
            if (errno == EINTR)
                continue;
            // These four errors mean that the kernel cannot copy between this pair of files; any
            // other one is a real failure. The switch lasts for the rest of the copy.
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                throwErrno();
            kernelCopy = false;
            buffer.resize(1 << 20);
        }
        const ssize_t got = ::read(from, buffer.data(), std::size_t(buffer.size()));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throwErrno();
        }
        if (got == 0)
            return;
        writeAll(to, buffer.constData(), std::size_t(got));
    }
}

// -1: as QUILLMOTE_FILEOPS_REFUSE_NOREPLACE says.
std::atomic<int> refusalOverride{-1};

bool noReplaceRefused()
{
    // The override wins when set: 1 forces the refusal, 0 rules it out, and -1 leaves the decision
    // to the variable, which is read only once.
    if (const int refused = refusalOverride.load(); refused >= 0)
        return refused == 1;
    static const bool refused = qEnvironmentVariableIntValue("QUILLMOTE_FILEOPS_REFUSE_NOREPLACE") == 1;
    return refused;
}

// renameat2 with RENAME_NOREPLACE, failing with EINVAL as a file system that
// does not know the flag does when the test seam says so.
int renameNoReplace(const QByteArray &source, const QByteArray &target)
{
    if (noReplaceRefused()) {
        errno = EINVAL;
        return -1;
    }
    return ::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE);
}

// Some FUSE and network file systems answer the flag with EINVAL or ENOSYS.
bool refusesNoReplace(int error)
{
    return error == EINVAL || error == ENOSYS;
}

std::function<void(const QString &)> &beforeRename()
{
    // A plain object, unlike the atomics above, so the hook must be set while no other thread
    // renames.
    static std::function<void(const QString &)> hook;
    return hook;
}

} // namespace

void setBeforeRename(std::function<void(const QString &to)> hook)
{
    beforeRename() = std::move(hook);
}

void setNoReplaceRefused(std::optional<bool> refused)
{
    refusalOverride = refused ? int(*refused) : -1;
}

void faultPoint()
{
    // Counts first and kills before the caller's system call: with N = 3, two counted calls were
    // made and the third was not. SIGKILL cannot be caught, so no cleanup runs either.
    const int count = ++calls;
    if (killAtCall() == count)
        ::raise(SIGKILL);
}

int mutatingCallCount()
{
    return calls.load();
}

void writeNewFile(const QString &path, const QByteArray &contents, Durability durability)
{
    const QByteArray name = native(path);
    // Stays outside the try block: when creation fails because something already has this name,
    // the cleanup must not unlink it.
    FileDescriptor fd = createExclusive(name);
    try {
        writeAll(fd.get(), contents.constData(), std::size_t(contents.size()));
        if (durability == Durability::synced)
            syncDescriptor(fd.get());
        closeDescriptor(fd);
    } catch (...) {
        ::unlink(name.constData());
        throw;
    }
}

void copyFile(const QString &source, const QString &destination)
{
    FileDescriptor from(::open(native(source).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!from.isValid())
        throwErrno();
    struct stat info {};
    if (::fstat(from.get(), &info) != 0)
        throwErrno();
    // Checks the opened descriptor, so the file tested is the one that gets read. A directory can
    // be opened read-only but ends here with EINVAL.
    if (!S_ISREG(info.st_mode))
        throw std::system_error(EINVAL, std::generic_category());
    const QByteArray name = native(destination);
    FileDescriptor to = createExclusive(name);
    try {
        copyContent(from.get(), to.get());
        syncDescriptor(to.get());
        closeDescriptor(to);
    } catch (...) {
        ::unlink(name.constData());
        throw;
    }
}

bool renameExclusive(const QString &from, const QString &to)
{
    const QByteArray source = native(from);
    const QByteArray target = native(to);
    // Runs before the first attempt, so a test can create the target here and provoke the false
    // result.
    if (const auto &hook = beforeRename())
        hook(to);
    faultPoint();
    if (renameNoReplace(source, target) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    if (!refusesNoReplace(errno))
        throwErrno();
    // The file system cannot refuse to replace on rename: a hard link can.
    faultPoint();
    if (::link(source.constData(), target.constData()) != 0) {
        if (errno == EEXIST)
            return false;
        throwErrno();
    }
    faultPoint();
    // Until this succeeds both names lead to the same file, so an interruption leaves two names
    // rather than none. A failure here throws with the target already in place.
    if (::unlink(source.constData()) != 0)
        throwErrno();
    return true;
}

void renameDirectory(const QString &from, const QString &to)
{
    const QByteArray source = native(from);
    const QByteArray target = native(to);
    faultPoint();
    if (renameNoReplace(source, target) == 0)
        return;
    // Unlike in renameExclusive(), EEXIST is thrown here too instead of becoming a return value.
    if (!refusesNoReplace(errno))
        throwErrno();
    // A directory cannot be hard-linked: the rename is checked instead. The
    // caller holds the folder's file barrier, so only another program could
    // create the target in between, and rename(2) then replaces at most an
    // empty directory; a file or a directory with contents makes it fail.
    struct stat status {};
    // lstat() also finds a dangling link, which stat() would report as absent.
    if (::lstat(target.constData(), &status) == 0)
        throw std::system_error(EEXIST, std::generic_category());
    // Only ENOENT shows that the name is free; after any other error that is unknown, so the
    // rename is not tried.
    if (errno != ENOENT)
        throwErrno();
    faultPoint();
    if (::rename(source.constData(), target.constData()) != 0)
        throwErrno();
}

void syncFile(const QString &path)
{
    FileDescriptor fd(::open(native(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.isValid())
        throwErrno();
    syncDescriptor(fd.get());
}

// A file's own fsync does not cover its directory entry: after a create or rename, the directory
// must be synced for the name to survive a crash.
void syncDirectory(const QString &path)
{
    FileDescriptor fd(::open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.isValid())
        throwErrno();
    syncDescriptor(fd.get());
}

bool makeDirectory(const QString &path)
{
    faultPoint();
    if (::mkdir(native(path).constData(), 0700) == 0)
        return true;
    // An existing file or link gives EEXIST as well, so false does not prove that a directory is
    // there.
    if (errno == EEXIST)
        return false;
    throwErrno();
}

void removeFile(const QString &path)
{
    faultPoint();
    if (::unlink(native(path).constData()) != 0)
        throwErrno();
}

void removeQuietly(const QString &path)
{
    faultPoint();
    ::unlink(native(path).constData());
}

} // namespace storage::ExclusiveFiles
