/*
 * Wraps POSIX file calls and OpenSSL digests so that failures surface as exceptions instead of
 * return codes. Reads loop until the requested count or end of file and retry when a signal
 * interrupts them; whole-file reads build on that loop and add a size limit. New files are written
 * through a callback and removed again if anything fails. Both the incremental and the one-shot
 * digests run through one context wrapper that starts, feeds and finishes a single computation.
 */
#include "app/model/CodecIO.h"

#include "app/model/FrameProvenance.h"
#include "platform/AtomicFile.h"
#include "platform/FileNames.h"

#include <QFile>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace model::codecio {

void throwDamaged()
{
    throw ProvenanceError::damaged();
}

void throwErrno(const char *what)
{
    // EIO stands in when errno is 0, because an error code of 0 would read as success.
    const int error = errno != 0 ? errno : EIO;
    throw std::system_error(error, std::generic_category(), what);
}

platform::FileDescriptor openForReading(const QString &path)
{
    const QByteArray name = platform::encodeFileName(path);
    int fd;
    do {
        // Non-blocking, so that a FIFO among the user's files cannot hang the
        // caller in open(); it has no effect on regular files.
        fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throwErrno("open");
    return platform::FileDescriptor(fd);
}

QByteArray readWholeFile(const QString &path, qint64 maximumBytes)
{
    const platform::FileDescriptor file = openForReading(path);
    return readWholeFile(file.get(), maximumBytes);
}

QByteArray readWholeFile(int fd, qint64 maximumBytes)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        throwErrno("fstat");
    // Opening without blocking lets a FIFO get this far, so it is turned away here, along with
    // directories and devices, before any read.
    if (!S_ISREG(status.st_mode))
        throw std::system_error(EINVAL, std::generic_category(), "read");
    if (status.st_size > maximumBytes)
        throwDamaged();
    // One byte more than allowed tells a file that grew since fstat.
    QByteArray data(qsizetype(status.st_size) + 1, Qt::Uninitialized);
    std::int64_t size = readFully(fd, data.data(), data.size());
    // A completely filled buffer means more data may follow. With a limit of 100 and a size of 10
    // from fstat, the buffer holds 11; if the file has meanwhile grown to 30 bytes, it goes to 22,
    // then 44, and the read stops at 30. The buffer is capped at limit + 1, so filling that last
    // byte proves the file too large and the loop always ends.
    while (size == data.size()) {
        if (size > maximumBytes)
            throwDamaged();
        data.resize(std::min<qint64>(data.size() * 2, maximumBytes + 1));
        size += readFully(fd, data.data() + size, data.size() - size);
    }
    data.truncate(qsizetype(size));
    return data;
}

std::int64_t readFully(int fd, char *buffer, std::int64_t count)
{
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(fd, buffer + done, std::size_t(count - done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throwErrno("read");
        }
        // Zero bytes means end of file, so the caller gets a short count rather than an exception
        // and must compare it with what it asked for.
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

std::int64_t readFullyAt(int fd, char *buffer, std::int64_t count, std::uint64_t offset)
{
    std::int64_t done = 0;
    while (done < count) {
        const std::uint64_t position = offset + std::uint64_t(done);
        // off_t is signed, so a larger offset could turn negative in the cast below. No system
        // call has failed at this point, hence errno is set by hand for throwErrno().
        if (position > std::uint64_t(std::numeric_limits<off_t>::max())) {
            errno = EINVAL;
            throwErrno("pread");
        }
        const ssize_t got = ::pread(fd, buffer + done, std::size_t(count - done), off_t(position));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throwErrno("pread");
        }
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

void seekTo(int fd, std::uint64_t offset)
{
    if (offset > std::uint64_t(std::numeric_limits<off_t>::max()) || ::lseek(fd, off_t(offset), SEEK_SET) < 0)
        throwErrno("lseek");
}

void writeBytes(int fd, QByteArrayView bytes)
{
    if (const std::error_code error = platform::writeAll(fd, bytes.data(), std::size_t(bytes.size())))
        throw std::system_error(error, "write");
}

void writeNewFile(const QString &path, const std::function<void(int fd)> &write)
{
    const QByteArray name = platform::encodeFileName(path);
    // Cleared so that a stale value from earlier work is not taken for the cause of a later
    // failure.
    errno = 0;
    int fd;
    do {
        fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    // Thrown before the try block on purpose: when the path already exists, O_EXCL makes open()
    // fail and the existing file must not be unlinked.
    if (fd < 0)
        throwErrno("open");
    platform::FileDescriptor file(fd);
    try {
        write(file.get());
        if (::fsync(file.get()) != 0)
            throwErrno("fsync");
    } catch (...) {
        ::close(file.release());
        ::unlink(name.constData());
        throw;
    }
}

namespace {

QString hex(const unsigned char *bytes, unsigned int size, bool upper)
{
    static const char lowerDigits[] = "0123456789abcdef";
    static const char upperDigits[] = "0123456789ABCDEF";
    const char *digits = upper ? upperDigits : lowerDigits;
    QString text(int(size) * 2, Qt::Uninitialized);
    for (unsigned int i = 0; i < size; ++i) {
        // High nibble first: the byte 0x3f becomes "3" and then "f", so a 32-byte digest gives 64
        // digits.
        text[int(i) * 2] = QLatin1Char(digits[bytes[i] >> 4]);
        text[int(i) * 2 + 1] = QLatin1Char(digits[bytes[i] & 0x0f]);
    }
    return text;
}

struct DigestContext
{
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    explicit DigestContext(const EVP_MD *type)
    {
        if (!context || EVP_DigestInit_ex(context, type, nullptr) != 1)
            throw std::runtime_error("The digest could not be started.");
    }
    ~DigestContext() { EVP_MD_CTX_free(context); }
    void add(QByteArrayView bytes)
    {
        if (EVP_DigestUpdate(context, bytes.data(), std::size_t(bytes.size())) != 1)
            throw std::runtime_error("The digest could not be computed.");
    }
    // Finalizing ends the computation: OpenSSL accepts no further data in this context without a
    // new init, so each instance yields one digest.
    QString finish(bool upper)
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (EVP_DigestFinal_ex(context, digest, &size) != 1)
            throw std::runtime_error("The digest could not be computed.");
        return hex(digest, size, upper);
    }
};

} // namespace

// Defined here so that the header needs no OpenSSL types.
struct Sha256::State : DigestContext
{
    State() : DigestContext(EVP_sha256()) {}
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {}
// Defaulted here and not in the header, because unique_ptr can delete State only where the type is
// complete.
Sha256::~Sha256() = default;

void Sha256::add(QByteArrayView bytes)
{
    m_state->add(bytes);
}

QString Sha256::finishHex()
{
    return m_state->finish(false);
}

QString sha256Hex(QByteArrayView bytes)
{
    DigestContext context(EVP_sha256());
    context.add(bytes);
    return context.finish(false);
}

QString md5UpperHex(QByteArrayView bytes)
{
    DigestContext context(EVP_md5());
    context.add(bytes);
    return context.finish(true);
}

} // namespace model::codecio
