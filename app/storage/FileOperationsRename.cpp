/*
 * Renames a folder in place and returns its new path together with a bookmark to it. renameFolder
 * does everything in one executor job: it validates the name, has folderKind inspect the path,
 * makes a bookmark, renames, then makes a fresh bookmark. Nothing on disk is renamed until both
 * checks have passed.
 */
#include "app/storage/FileOperations.h"

#include "app/storage/ExclusiveFiles.h"

#include "platform/FileNames.h"
#include "platform/FolderBookmark.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>

namespace storage {
namespace {

[[noreturn]] void failWithErrno()
{
    throw std::system_error(errno, std::generic_category());
}

// Covers invisible characters too, such as the right-to-left override U+202E, which is a format
// character.
bool isControlOrFormat(char32_t scalar)
{
    const QChar::Category category = QChar::category(scalar);
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

struct FolderKind
{
    bool isDirectory = false;
    bool isSymbolicLink = false;
    bool isVolume = false;
};

// A symbolic link is described itself, not its target, so it reports isDirectory false. isVolume
// is only worked out for directories.
FolderKind folderKind(const QString &path)
{
    const QByteArray native = platform::encodeFileName(path);
    struct statx status {};
    if (statx(AT_FDCWD, native.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
              STATX_TYPE | STATX_INO, &status) != 0)
        failWithErrno();
    FolderKind kind;
    kind.isDirectory = S_ISDIR(status.stx_mode);
    kind.isSymbolicLink = S_ISLNK(status.stx_mode);
    if (!kind.isDirectory)
        return kind;
    // The mask tells whether the attribute is supported at all; without it, a clear bit would
    // prove nothing.
    if (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) {
        kind.isVolume = status.stx_attributes & STATX_ATTR_MOUNT_ROOT;
    } else {
        // Older kernels: a mount root sits on another device than its parent,
        // or is its own parent.
        struct statx parent {};
        // For / this gives //.., which is / again, hence the equal inode test below.
        const QByteArray parentPath = native + "/..";
        if (statx(AT_FDCWD, parentPath.constData(), AT_NO_AUTOMOUNT, STATX_INO, &parent) != 0)
            failWithErrno();
        kind.isVolume = parent.stx_dev_major != status.stx_dev_major || parent.stx_dev_minor != status.stx_dev_minor
            || parent.stx_ino == status.stx_ino;
    }
    return kind;
}

} // namespace

QString FileOperations::validatedFolderName(const QString &name)
{
    const QString trimmed = name.trimmed();
    bool valid = !trimmed.isEmpty() && trimmed != QLatin1String(".") && trimmed != QLatin1String("..")
        && !trimmed.contains(u'/') && !trimmed.contains(u':');
    // Runs after trimming, so a line break at the end is dropped but one inside the name is
    // refused.
    for (const char32_t scalar : trimmed.toUcs4())
        valid = valid && !isControlOrFormat(scalar);
    if (!valid)
        throw FileOperationError(QString::fromUtf8(folderNameMessage));
    return trimmed;
}

QCoro::Task<RenamedFolder> FileOperations::renameFolder(QString url, QString id, QString name)
{
    // The strings move into the lambda because this function is no coroutine: its parameters are
    // gone once it returns the task.
    return m_executor.run([this, url = std::move(url), id = std::move(id), name = std::move(name)] {
        const QString newName = validatedFolderName(name);
        QString source = url;
        // With a trailing slash the last component would be empty, and statx would follow a
        // symbolic link.
        while (source.size() > 1 && source.endsWith(u'/'))
            source.chop(1);
        const FolderKind kind = folderKind(source);
        if (!kind.isDirectory || kind.isSymbolicLink || kind.isVolume)
            throw FileOperationError(QString::fromUtf8(regularFolderMessage));
        QByteArray bookmark = platform::FolderBookmark::create(source);

        const qsizetype slash = source.lastIndexOf(u'/');
        // For /pics/old and the name new, slash is 5 and the result is /pics/new.
        const QString destination = source.left(slash) + u'/' + newName;
        if (source.mid(slash + 1) != newName) {
            coordinated(source, [&](const QString &path) { ExclusiveFiles::renameDirectory(path, destination); });
        }
        try {
            // The rename is already done, so throwing here would report a failure for a folder
            // that has moved.
            bookmark = platform::FolderBookmark::create(destination);
        } catch (const std::system_error &) {
            // The bookmark made before the move still finds the folder.
        }
        return RenamedFolder{destination, FolderConnection{id, newName, bookmark}};
    });
}

} // namespace storage
