/*
 * Reads file metadata through statx and finds the UUID of the file system that holds a file.
 * Lookups by path and by open directory share one helper that turns the statx result into
 * FileValues. The UUID search compares device numbers with the links in /dev/disk/by-uuid, using
 * the file's own device first and then the mount's source. fileResourceValues() joins both: the
 * metadata supplies the device for the UUID search and the fields of the identifier.
 */
#include "platform/FileValues.h"

#include "platform/FileNames.h"
#include "platform/LittleEndian.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstring>

namespace platform {
namespace {

// Undoes the octal escapes (\040 for a space …) of a mountinfo field.
QByteArray unescapeMountField(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // The last of the three digits sits at i + 3, so that index must exist; a backslash nearer
        // the end is copied as it is.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = false;
            const int value = digits.toInt(&ok, 8);
            if (ok && digits.size() == 3 && value < 256) {
                out.append(char(value));
                // Skips the digits; the loop's own increment passes the backslash.
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return out;
}

// The block device (st_rdev) behind the mount whose device is major:minor, as
// the mount table names its source.
std::optional<dev_t> mountSourceDevice(std::uint32_t major, std::uint32_t minor)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Built like the third mountinfo field, in decimal: major 0 and minor 45 give "0:45".
    const QByteArray wanted = QByteArray::number(major) + ':' + QByteArray::number(minor);
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 3 || fields[2] != wanted)
            continue;
        // After the optional fields comes "-", the file system type and the source.
        const qsizetype separator = fields.indexOf(QByteArray("-"), 6);
        // The search starts at index 6, past the six fixed fields, so a "-" in one of them is not
        // taken for the separator.
        if (separator < 0 || separator + 2 >= fields.size())
            continue;
        const QByteArray source = unescapeMountField(fields[separator + 2]);
        // A source such as "tmpfs" is no path, and stat would look for it in the current
        // directory.
        if (!source.startsWith('/'))
            continue;
        struct stat status{};
        if (::stat(source.constData(), &status) == 0 && S_ISBLK(status.st_mode))
            return status.st_rdev;
    }
    return std::nullopt;
}

std::optional<FileValues> statxValues(int directoryFD, const char *name, int flags)
{
    struct statx status{};
    // Asking for the birth time does not guarantee it; the returned mask tells whether it was
    // filled in.
    if (::statx(directoryFD, name, flags, STATX_BASIC_STATS | STATX_BTIME, &status) != 0)
        return std::nullopt;
    FileValues values;
    // Sockets, pipes and device nodes match none of these and keep the default type `other`.
    if (S_ISREG(status.stx_mode))
        values.type = FileValues::Type::regular;
    else if (S_ISDIR(status.stx_mode))
        values.type = FileValues::Type::directory;
    else if (S_ISLNK(status.stx_mode))
        values.type = FileValues::Type::symbolicLink;
    values.deviceMajor = status.stx_dev_major;
    values.deviceMinor = status.stx_dev_minor;
    values.inode = status.stx_ino;
    values.size = status.stx_size;
    // The whole mode is kept, file type bits as well as permissions.
    values.mode = status.stx_mode;
    values.modificationSeconds = status.stx_mtime.tv_sec;
    values.modificationNanoseconds = status.stx_mtime.tv_nsec;
    if (status.stx_mask & STATX_BTIME) {
        values.hasBirthTime = true;
        values.birthSeconds = status.stx_btime.tv_sec;
        values.birthNanoseconds = status.stx_btime.tv_nsec;
    }
    return values;
}

} // namespace

std::uint64_t FileValues::device() const
{
    return makedev(deviceMajor, deviceMinor);
}

QByteArray FileValues::resourceIdentifier() const
{
    QByteArray bytes;
    bytes.reserve(20);
    // The order and widths are part of the identity, since identifiers are compared as bytes.
    // Without a birth time the last 12 bytes are zero, and only the inode tells files apart.
    appendLittleEndian(bytes, inode, 8);
    appendLittleEndian(bytes, std::uint64_t(birthSeconds), 8);
    appendLittleEndian(bytes, birthNanoseconds, 4);
    return bytes;
}

std::optional<FileValues> fileValues(const QString &path, SymbolicLinks links)
{
    // Escaped bytes in the path turn back into the original ones, so names that are not valid
    // UTF-8 can be found too.
    const QByteArray encoded = platform::encodeFileName(path);
    if (encoded.isEmpty())
        return std::nullopt;
    const int flags = AT_NO_AUTOMOUNT | (links == SymbolicLinks::followed ? 0 : AT_SYMLINK_NOFOLLOW);
    return statxValues(AT_FDCWD, encoded.constData(), flags);
}

std::optional<FileValues> fileValuesAt(int directoryFD, const char *name)
{
    // A relative name is looked up in directoryFD; an absolute one would ignore it.
    return statxValues(directoryFD, name, AT_NO_AUTOMOUNT | AT_SYMLINK_NOFOLLOW);
}

std::optional<QString> volumeUUID(std::uint32_t deviceMajor, std::uint32_t deviceMinor)
{
    QDir byUuid(QStringLiteral("/dev/disk/by-uuid"));
    // The links lead to device nodes, which are neither regular files nor directories;
    // QDir::System is what includes them.
    const QStringList names = byUuid.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    if (names.isEmpty())
        return std::nullopt;
    // The device itself, else the block device that the mount table names (a
    // file system such as btrfs reports an anonymous device of its own).
    const dev_t direct = makedev(deviceMajor, deviceMinor);
    const std::optional<dev_t> source = mountSourceDevice(deviceMajor, deviceMinor);
    // The order matters: the mount table's source counts only when no link matches the device
    // itself.
    for (const std::optional<dev_t> &wanted : {std::optional<dev_t>(direct), source}) {
        if (!wanted)
            continue;
        for (const QString &name : names) {
            // stat follows the link to the device node. Its st_rdev is the disk's number, while
            // st_dev would be that of the file system holding /dev.
            struct stat status{};
            const QByteArray link = QFile::encodeName(byUuid.filePath(name));
            if (::stat(link.constData(), &status) == 0 && S_ISBLK(status.st_mode) && status.st_rdev == *wanted)
                return name;
        }
    }
    return std::nullopt;
}

FileResourceValues fileResourceValues(const QString &path)
{
    FileResourceValues resource;
    const std::optional<FileValues> values = fileValues(path);
    if (!values)
        return resource;
    // The two values are independent: without a UUID the identifier is still set.
    resource.volumeUUID = volumeUUID(values->deviceMajor, values->deviceMinor);
    resource.fileResourceIdentifier = values->resourceIdentifier();
    return resource;
}

} // namespace platform
