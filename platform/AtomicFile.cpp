/*
 * Replaces and reads whole files through POSIX calls, returning failures as error codes. A write
 * goes to a temporary file beside the target, which is renamed into place only after its data is
 * synced, so a failure before that leaves the target as it was. Reading checks the size limit both
 * before and during the read, and hands over the contents only when complete.
 */
#include "platform/AtomicFile.h"

#include "platform/FileDescriptor.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Call this straight after the failing call, since any later one may overwrite errno.
std::error_code lastError()
{
    return {errno, std::generic_category()};
}

using Descriptor = platform::FileDescriptor;

// A rename changes the folder, so the folder needs its own sync to survive a crash. Failures are
// ignored: the new file is already in place by then.
void syncDirectory(const QByteArray &directory)
{
    Descriptor fd(::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
        ::fsync(fd.get());
}

} // namespace

mode_t newFileMode()
{
    // umask() can only be read by setting it, which would race with every
    // thread creating files; the kernel shows it in /proc instead.
    mode_t mask = 022;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (!line.startsWith("Umask:"))
                continue;
            bool ok = false;
            // For "Umask:", a tab and "0022", mid(6) drops the label, trimmed() the tab, and base
            // 8 gives 022.
            const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
            if (ok)
                mask = mode_t(value & 0777);
            break;
        }
    }
    // A umask of 027 gives 0640; the fallback of 022, kept when the line is missing or unreadable,
    // gives 0644.
    return 0666 & ~mask;
}

std::error_code writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return lastError();
        }
        // After a short write of 4 bytes out of 10, the next round starts 4 bytes on with 6 left.
        data += written;
        size -= std::size_t(written);
    }
    return {};
}

std::error_code writeFileAtomically(const QString &path, const QByteArray &contents, mode_t mode)
{
    const QFileInfo info(path);
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    const QByteArray directory = QFile::encodeName(info.absolutePath());

    QByteArray temporary;
    int raw = -1;
    for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
        // Staying in the target's folder keeps the rename within one file system, where it is
        // atomic. A name already taken fails with EEXIST and the next number is tried; any other
        // error ends the attempts.
        temporary = target + ".tmp-" + QByteArray::number(::getpid()) + '-' + QByteArray::number(attempt);
        raw = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (raw < 0 && errno != EEXIST)
            return lastError();
    }
    if (raw < 0)
        return std::make_error_code(std::errc::file_exists);
    Descriptor fd(raw);

    std::error_code error = writeAll(fd.get(), contents.constData(), std::size_t(contents.size()));
    // open() reduces the mode by the umask, so 0666 under 022 would become 0644; this sets exactly
    // what was asked.
    if (!error && ::fchmod(fd.get(), mode) != 0)
        error = lastError();
    // Must come before the rename, or a crash could leave the target's name on incomplete data.
    if (!error && ::fsync(fd.get()) != 0)
        error = lastError();
    // Closed by hand because close() can still report a write error; release() keeps the
    // destructor from closing the descriptor again.
    if (!error && ::close(fd.release()) != 0)
        error = lastError();
    if (!error && ::rename(temporary.constData(), target.constData()) != 0)
        error = lastError();
    if (error) {
        ::unlink(temporary.constData());
        return error;
    }
    syncDirectory(directory);
    return {};
}

std::error_code readWholeFile(const QString &path, QByteArray &contents, qint64 maxBytes)
{
    Descriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return lastError();
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        return lastError();
    if (!S_ISREG(status.st_mode))
        return std::make_error_code(std::errc::invalid_argument);
    if (status.st_size > maxBytes)
        return std::make_error_code(std::errc::file_too_large);

    QByteArray buffer;
    buffer.reserve(qsizetype(status.st_size));
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(fd.get(), chunk, sizeof chunk);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return lastError();
        }
        if (count == 0)
            break;
        // The file may have grown since fstat(), so the limit is checked again. Exactly maxBytes
        // is still accepted.
        if (buffer.size() + count > maxBytes)
            return std::make_error_code(std::errc::file_too_large);
        buffer.append(chunk, count);
    }
    // Assigned only here, so the caller's contents are untouched on every error.
    contents = std::move(buffer);
    return {};
}

} // namespace platform
