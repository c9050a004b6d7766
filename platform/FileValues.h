#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace platform {

// What the file system reports about one directory entry (statx).
struct FileValues
{
    enum class Type { regular, directory, symbolicLink, other };

    Type type = Type::other;
    std::uint32_t deviceMajor = 0;
    std::uint32_t deviceMinor = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::uint32_t mode = 0;
    std::int64_t modificationSeconds = 0;
    std::uint32_t modificationNanoseconds = 0;
    // The birth time counts only where the file system reports it; else 0:0.
    bool hasBirthTime = false;
    std::int64_t birthSeconds = 0;
    std::uint32_t birthNanoseconds = 0;

    bool isRegularFile() const { return type == Type::regular; }
    bool isDirectory() const { return type == Type::directory; }
    bool isSymbolicLink() const { return type == Type::symbolicLink; }

    // The device number as the stat family reports it (st_dev).
    std::uint64_t device() const;
    // The file resource identifier: the inode and the birth time, 20 bytes
    // little-endian (inode 8, birth seconds 8, birth nanoseconds 4). The device
    // is not part of it, so it stays the same across a remount.
    QByteArray resourceIdentifier() const;

    friend bool operator==(const FileValues &, const FileValues &) = default;
};

enum class SymbolicLinks { notFollowed, followed };

// The values of the entry at the path, or with `followed` of the file a
// symbolic link there leads to; nothing when statx fails (errno is kept).
std::optional<FileValues> fileValues(const QString &path, SymbolicLinks links = SymbolicLinks::notFollowed);
// The same for the entry `name` of an open directory, links not followed.
std::optional<FileValues> fileValuesAt(int directoryFD, const char *name);

// The UUID text of the file system that holds a device, found through
// /proc/self/mountinfo and /dev/disk/by-uuid; nothing when it has none.
std::optional<QString> volumeUUID(std::uint32_t deviceMajor, std::uint32_t deviceMinor);

// The volume and file resource values of one entry, as the identity of a file
// asks for them.
struct FileResourceValues
{
    std::optional<QString> volumeUUID;
    std::optional<QByteArray> fileResourceIdentifier;

    friend bool operator==(const FileResourceValues &, const FileResourceValues &) = default;
};

// Both values of the entry at the path (not following a link); each is absent
// when it cannot be found.
FileResourceValues fileResourceValues(const QString &path);

} // namespace platform
