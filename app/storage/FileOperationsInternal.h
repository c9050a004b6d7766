#pragma once

#include "app/storage/CatalogError.h"

#include "platform/FileDescriptor.h"

#include <QString>
#include <QStringList>

#include <filesystem>
#include <system_error>

// Helpers shared by the sources of FileOperations.
namespace storage::fileops {

// Holds flock on a staging directory: shared by an operation from its first
// staged file until its journal is persisted, exclusive by the sweep.
class StagingLock
{
public:
    // Blocks for the shared lock; throws std::system_error.
    static StagingLock shared(const QString &staging);
    // Nothing locked (isHeld() false) when another holder has it.
    static StagingLock tryExclusive(const QString &staging);
    bool isHeld() const { return m_fd.isValid(); }

private:
    explicit StagingLock(platform::FileDescriptor fd) : m_fd(std::move(fd)) {}
    platform::FileDescriptor m_fd;
};

// The entry names of a directory; throws std::system_error.
QStringList directoryNames(const QString &directory);

// NFC and lower case: the key under which two names in one folder collide.
QString collisionKey(const QString &name);

[[noreturn]] void throwErrno();

// Runs `body`; a file-system failure in it that names no folder yet leaves as
// a std::filesystem::filesystem_error naming `folder`, so that its reader can
// say where space or permission ran out.
template<typename F>
auto inFolder(const QString &folder, F &&body) -> decltype(body());
[[noreturn]] void throwInFolder(const std::system_error &failure, const QString &folder);

// A save or a move that found no free name for `name` in the folder at
// `root`; `outcome` is the sentence on what became of the file.
FileOperationError noFreeName(const QString &name, const QString &root, const QString &outcome);

// Whether a path lies in (or is) one of the folders; all of them resolved.
bool withinAny(const QString &resolvedPath, const QStringList &resolvedFolders);

template<typename F>
auto inFolder(const QString &folder, F &&body) -> decltype(body())
{
    try {
        return body();
    } catch (const std::filesystem::filesystem_error &) {
        throw;
    } catch (const std::system_error &failure) {
        throwInFolder(failure, folder);
    }
}

} // namespace storage::fileops
