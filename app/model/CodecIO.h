#pragma once

#include "platform/FileDescriptor.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

// Small file and digest helpers shared by the PNG and JPEG codecs.
namespace model::codecio {

// Throws ProvenanceError with the damaged-metadata sentence.
[[noreturn]] void throwDamaged();

// Throws std::system_error for the current errno.
[[noreturn]] void throwErrno(const char *what);

// Opens for reading; throws std::system_error on failure.
platform::FileDescriptor openForReading(const QString &path);

// The whole regular file, read into memory (never mapped). A file larger than
// `maximumBytes` is damage (ProvenanceError); otherwise throws
// std::system_error: EINVAL for anything but a regular file, or the errno.
QByteArray readWholeFile(const QString &path, qint64 maximumBytes);
// The same from an open descriptor, read from its current position.
QByteArray readWholeFile(int fd, qint64 maximumBytes);

// Reads up to `count` bytes, looping over short reads; returns fewer only at
// end of file. Throws std::system_error on a read failure.
std::int64_t readFully(int fd, char *buffer, std::int64_t count);

// Like readFully, at an absolute offset (pread), leaving the position alone.
std::int64_t readFullyAt(int fd, char *buffer, std::int64_t count, std::uint64_t offset);

// Seeks to an absolute offset; throws std::system_error.
void seekTo(int fd, std::uint64_t offset);

// Creates `path` exclusively without following links, mode 0600, hands the
// descriptor to `write` and syncs the file. Throws std::system_error carrying
// errno (EIO when errno is not set); once created, the file is removed again
// on any failure.
void writeNewFile(const QString &path, const std::function<void(int fd)> &write);

// Writes bytes to a descriptor; throws std::system_error.
void writeBytes(int fd, QByteArrayView bytes);

// Incremental SHA-256.
class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;
    void add(QByteArrayView bytes);
    // 64 lowercase hexadecimal digits.
    QString finishHex();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

QString sha256Hex(QByteArrayView bytes);

// MD5 as 32 uppercase hexadecimal digits.
QString md5UpperHex(QByteArrayView bytes);

} // namespace model::codecio
