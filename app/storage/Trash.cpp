/*
 * Moves a file into a trash directory on its own volume by renaming it, after recording where it
 * came from. moveToTrash() has locationFor() pick and prepare the directory, then tries numbered
 * names until one is free. The record is written before the move because its exclusive creation
 * reserves the name; it is removed again when the move does not happen. Failures leave as
 * std::system_error.
 */
#include "app/storage/Trash.h"

#include "platform/FileNames.h"
#include "app/storage/ExclusiveFiles.h"
#include "app/storage/FileOperations.h"

#include "platform/FileDescriptor.h"
#include "platform/FileValues.h"
#include "platform/Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace storage::Trash {
namespace {

[[noreturn]] void fail(int error)
{
    throw std::system_error(error, std::generic_category());
}

struct Location
{
    QString directory;   // holds "files" and "info"
    QString pathBase;    // Path= is relative to it; empty for absolute paths
};

// A directory of ours: created 0700 when missing; a link or another owner's is refused.
bool ownDirectory(const QString &path)
{
    // EEXIST is no failure yet: the lstat() below judges what is there, and as it does not follow
    // links, a link to a directory fails S_ISDIR.
    if (::mkdir(platform::encodeFileName(path).constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    return ::lstat(platform::encodeFileName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
}

// The parent comes first because mkdir() makes one level only.
bool prepared(const QString &directory)
{
    return ownDirectory(directory) && ownDirectory(directory + QStringLiteral("/files"))
        && ownDirectory(directory + QStringLiteral("/info"));
}

// The mount point that holds the path: the highest ancestor on its device.
QString topDirectory(const QString &path, std::uint64_t device)
{
    // With a volume mounted at /mnt/usb, /mnt/usb/a/b.png starts at /mnt/usb/a, climbs to /mnt/usb
    // and stops there, since /mnt is on another device.
    QString top = QFileInfo(path).absolutePath();
    while (top != QLatin1String("/")) {
        const QString parent = QFileInfo(top).absolutePath();
        const auto values = platform::fileValues(parent);
        if (!values || values->device() != device)
            break;
        top = parent;
    }
    return top;
}

Location locationFor(const QString &path, std::uint64_t device)
{
    const QString dataHome = platform::Paths::applicationSupportDirectory();
    // The directory must exist before its device can be read and compared.
    QDir().mkpath(dataHome);
    const auto home = platform::fileValues(dataHome);
    if (home && home->device() == device) {
        const QString directory = dataHome + QStringLiteral("/Trash");
        // A home Trash that cannot be prepared ends the attempt; the per-volume places are only
        // for files on other devices.
        if (!prepared(directory))
            fail(EACCES);
        return {directory, {}};
    }
    const QString top = topDirectory(path, device);
    const QString uid = QString::number(::getuid());
    const QString shared = top + QStringLiteral("/.Trash");
    struct stat info {};
    // The shared directory counts only if it is a real directory with the sticky bit. Otherwise,
    // or if the user's part of it cannot be prepared, the user's own directory at the top of the
    // volume is tried.
    if (::lstat(platform::encodeFileName(shared).constData(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX)
        && prepared(shared + QLatin1Char('/') + uid))
        return {shared + QLatin1Char('/') + uid, top};
    const QString own = top + QStringLiteral("/.Trash-") + uid;
    if (prepared(own))
        return {own, top};
    fail(EXDEV);
}

QByteArray escaped(const QString &path)
{
    // The slash is exempt so that separators stay readable: "a b/c" becomes "a%20b/c".
    return platform::encodeFileName(path).toPercentEncoding("/");
}

} // namespace

std::optional<QString> moveToTrash(const QString &path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const auto values = platform::fileValues(absolute);
    if (!values)
        fail(errno);
    const Location location = locationFor(absolute, values->device());
    QString original = absolute;
    // With the base /mnt/usb, /mnt/usb/a/b.png is recorded as "a/b.png".
    if (!location.pathBase.isEmpty() && absolute.startsWith(location.pathBase + QLatin1Char('/')))
        original = absolute.mid(location.pathBase.size() + 1);
    const QByteArray info = "[Trash Info]\nPath=" + escaped(original) + "\nDeletionDate="
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() + '\n';

    const QFileInfo name(absolute);
    const QString stem = name.completeBaseName();
    const QString suffix = name.suffix().isEmpty() ? QString() : QLatin1Char('.') + name.suffix();
    // The number goes before the last suffix: "scan.tar.gz" is followed by "scan.tar.2.gz".
    for (int n = 1; n <= FileOperations::maximumNameAttempts; ++n) {
        const QString candidate = n == 1 ? name.fileName() : stem + QStringLiteral(".%1").arg(n) + suffix;
        const QString infoPath = location.directory + QStringLiteral("/info/") + candidate + QStringLiteral(".trashinfo");
        const QString target = location.directory + QStringLiteral("/files/") + candidate;
        if (platform::fileValues(target))
            continue;
        try {
            ExclusiveFiles::writeNewFile(infoPath, info);
        } catch (const std::system_error &error) {
            // Another record holds this name, so the next number is tried.
            if (error.code() == std::errc::file_exists)
                continue;
            throw;
        }
        try {
            // False means the target name was taken after the check above; the record is withdrawn
            // and the next number tried.
            if (!ExclusiveFiles::renameExclusive(absolute, target)) {
                ExclusiveFiles::removeQuietly(infoPath);
                continue;
            }
        } catch (...) {
            ExclusiveFiles::removeQuietly(infoPath);
            throw;
        }
        return target;
    }
    fail(EEXIST);
}

} // namespace storage::Trash
