#pragma once

#include "platform/FileDescriptor.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace platform {

// A stored reference to a folder that can find it again: its path plus the
// device and inode it had. While an access handle of the folder is open in
// this process (an O_PATH descriptor), a moved or renamed folder is found at
// its new place through the descriptor. Resolution never mounts anything
// (statx with AT_NO_AUTOMOUNT). Starting and stopping a security scope has no
// meaning here; the access handle is the one thing to keep.
class FolderBookmark
{
public:
    static constexpr std::uint8_t currentVersion = 1;

    // The bookmark bytes of an existing directory (symbolic links in the path
    // resolved). Throws std::system_error when it cannot be examined, or with
    // ENOTDIR when it is not a directory.
    static QByteArray create(const QString &path);

    struct Resolution
    {
        QString path;
        // The folder was found but not where the bookmark says, or is another
        // folder at the same place now: make a new bookmark from `path`.
        bool isStale = false;
    };

    // Finds the folder. Throws std::system_error: EINVAL for bytes that are
    // no bookmark, ENOENT when the folder cannot be found.
    static Resolution resolve(const QByteArray &bookmark);

    // An open handle of a folder; while it lives, resolve() follows the folder
    // through moves and renames within its file system.
    class AccessHandle
    {
    public:
        ~AccessHandle();
        AccessHandle(const AccessHandle &) = delete;
        AccessHandle &operator=(const AccessHandle &) = delete;

        // The folder's present path, read through the descriptor.
        std::optional<QString> currentPath() const;

    private:
        friend class FolderBookmark;
        AccessHandle(FileDescriptor descriptor, std::uint64_t device, std::uint64_t inode);

        FileDescriptor m_descriptor;
        std::uint64_t m_device;
        std::uint64_t m_inode;
    };

    // Opens an access handle of the directory at the path; nothing when it
    // cannot be opened (errno is kept).
    static std::shared_ptr<AccessHandle> startAccessing(const QString &path);

    // The fields of the bytes; nothing for bytes that are no bookmark.
    struct Contents
    {
        QString path;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
    };
    static std::optional<Contents> decode(const QByteArray &bookmark);
    static QByteArray encode(const Contents &contents);
};

} // namespace platform
