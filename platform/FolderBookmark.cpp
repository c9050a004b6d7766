/*
 * Stores a folder reference as bytes and finds the folder again from them. create() resolves the
 * path and records the device and inode found there. resolve() first compares that identity at the
 * stored path, then asks the open access handles, and last accepts another folder at the path as
 * stale. Handles join a process-wide list in their constructor and leave it in their destructor,
 * with one mutex guarding the list.
 */
#include "platform/FolderBookmark.h"

#include "platform/LittleEndian.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

constexpr char magic[4] = {'Q', 'M', 'F', 'B'};
// Magic, version, device, inode and path length make 25 bytes: the device starts at 5, the inode
// at 13, the length at 21 and the path at 25. decode() uses these offsets as plain numbers, so
// both must change together.
constexpr qsizetype headerSize = 4 + 1 + 8 + 8 + 4;
constexpr std::uint32_t longestPath = 4096;

[[noreturn]] void fail(int error)
{
    throw std::system_error(error, std::generic_category());
}

struct DirectoryIdentity
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// A directory's identity, following links but never mounting anything.
std::optional<DirectoryIdentity> directoryIdentity(const QString &path, int &error)
{
    struct statx status {};
    const QByteArray native = QFile::encodeName(path);
    if (statx(AT_FDCWD, native.constData(), AT_NO_AUTOMOUNT, STATX_TYPE | STATX_INO, &status) != 0) {
        // Saved at once, because a later call could overwrite errno. `error` is written only on
        // failure.
        error = errno;
        return std::nullopt;
    }
    if (!S_ISDIR(status.stx_mode)) {
        error = ENOTDIR;
        return std::nullopt;
    }
    return DirectoryIdentity{makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino};
}

// The open access handles of this process.
std::mutex handlesMutex;
// The pointers own nothing, and handlesMutex must be held while the list is used. As a
// function-local static it is built at first use.
std::vector<const FolderBookmark::AccessHandle *> &openHandles()
{
    static std::vector<const FolderBookmark::AccessHandle *> handles;
    return handles;
}

} // namespace

QByteArray FolderBookmark::encode(const Contents &contents)
{
    const QByteArray path = QFile::encodeName(contents.path);
    QByteArray bytes(magic, 4);
    bytes.append(char(currentVersion));
    appendLittleEndian(bytes, contents.device, 8);
    appendLittleEndian(bytes, contents.inode, 8);
    // The length counts encoded bytes, not characters: "/ä" is 3 in UTF-8.
    appendLittleEndian(bytes, std::uint64_t(path.size()), 4);
    bytes.append(path);
    return bytes;
}

std::optional<FolderBookmark::Contents> FolderBookmark::decode(const QByteArray &bookmark)
{
    // The size test comes first so that bookmark[4] exists. The magic has no terminating zero,
    // hence the explicit length 4.
    if (bookmark.size() < headerSize || !bookmark.startsWith(QByteArray::fromRawData(magic, 4))
        || std::uint8_t(bookmark[4]) != currentVersion)
        return std::nullopt;
    const std::uint64_t length = readLittleEndian(bookmark, 21, 4);
    // The length must match exactly: a path length of 10 needs 35 bytes in total, and trailing
    // bytes are refused.
    if (length == 0 || length > longestPath || std::uint64_t(bookmark.size() - headerSize) != length)
        return std::nullopt;
    const QByteArray path = bookmark.mid(headerSize);
    // A relative path would depend on the current directory, and a zero byte would cut the path
    // short in system calls.
    if (path[0] != '/' || path.contains('\0'))
        return std::nullopt;
    return Contents{QFile::decodeName(path), readLittleEndian(bookmark, 5, 8), readLittleEndian(bookmark, 13, 8)};
}

QByteArray FolderBookmark::create(const QString &path)
{
    // The canonical path is empty when nothing exists there, which includes a dangling link.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (resolved.isEmpty())
        fail(ENOENT);
    int error = 0;
    const auto identity = directoryIdentity(resolved, error);
    if (!identity)
        fail(error);
    return encode({resolved, identity->device, identity->inode});
}

FolderBookmark::Resolution FolderBookmark::resolve(const QByteArray &bookmark)
{
    const auto contents = decode(bookmark);
    if (!contents)
        fail(EINVAL);
    int error = 0;
    const auto atPath = directoryIdentity(contents->path, error);
    // Both numbers must match, because an inode number is unique only within one file system.
    if (atPath && atPath->device == contents->device && atPath->inode == contents->inode)
        return {contents->path, false};
    {
        // A handle's destructor needs this lock before its members go away, so the listed handles
        // stay usable throughout the loop.
        std::lock_guard lock(handlesMutex);
        for (const AccessHandle *handle : openHandles()) {
            if (handle->m_device != contents->device || handle->m_inode != contents->inode)
                continue;
            // Several handles may hold the same folder; when one yields no path, the next is
            // tried.
            if (const auto moved = handle->currentPath())
                return {*moved, true};
        }
    }
    if (atPath)
        return {contents->path, true};
    // ENOENT stands for whatever kept the stored path from being examined, including ENOTDIR or a
    // permission error.
    fail(ENOENT);
}

FolderBookmark::AccessHandle::AccessHandle(FileDescriptor descriptor, std::uint64_t device, std::uint64_t inode)
    : m_descriptor(std::move(descriptor)), m_device(device), m_inode(inode)
{
    // Registered after the members are set, so resolve() on another thread cannot meet a
    // half-built handle.
    std::lock_guard lock(handlesMutex);
    openHandles().push_back(this);
}

FolderBookmark::AccessHandle::~AccessHandle()
{
    // This body runs before m_descriptor closes, so the handle leaves the list while its
    // descriptor is still open.
    std::lock_guard lock(handlesMutex);
    auto &handles = openHandles();
    handles.erase(std::remove(handles.begin(), handles.end(), this), handles.end());
}

std::optional<QString> FolderBookmark::AccessHandle::currentPath() const
{
    char target[longestPath + 1];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(m_descriptor.get());
    // readlink adds no terminating zero, so the returned length marks the end of the path.
    const ssize_t length = ::readlink(link.constData(), target, sizeof target - 1);
    if (length <= 0 || target[0] != '/')
        return std::nullopt;
    const QString path = QFile::decodeName(QByteArray(target, length));
    // A removed folder reads as "<path> (deleted)"; only a path that still
    // names this very folder counts.
    int error = 0;
    const auto identity = directoryIdentity(path, error);
    if (!identity || identity->device != m_device || identity->inode != m_inode)
        return std::nullopt;
    return path;
}

std::shared_ptr<FolderBookmark::AccessHandle> FolderBookmark::startAccessing(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // O_PATH needs no read permission on the folder itself, O_DIRECTORY refuses other files, and
    // O_CLOEXEC keeps the descriptor out of programs started later.
    FileDescriptor descriptor(::open(native.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!descriptor.isValid())
        return nullptr;
    struct statx status {};
    // The identity is read from the descriptor, so it belongs to the opened folder even if the
    // path changes in between. AT_EMPTY_PATH makes the empty name mean the descriptor itself.
    if (statx(descriptor.get(), "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO, &status) != 0)
        return nullptr;
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<AccessHandle>(new AccessHandle(std::move(descriptor),
                                                          makedev(status.stx_dev_major, status.stx_dev_minor),
                                                          status.stx_ino));
}

} // namespace platform
