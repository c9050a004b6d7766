/*
 * Measures the cache folders by listing each one flat and adding up the sizes of its regular
 * files. usage() goes further for the index folder: it also parses the index files to total their
 * frames and find the latest scan. A file that cannot be read or decoded still counts towards the
 * size but adds nothing to those two figures. indexBytes() gives the index part alone, without
 * opening any index file.
 */
#include "app/storage/LocalCacheUsage.h"

#include "app/storage/FolderIndexRecords.h"
#include "app/storage/LocalCache.h"

#include "platform/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace storage::LocalCache {
namespace {

// 512 shifted left by 20 is 536870912 bytes, the limit passed when one index file is read into
// memory.
constexpr qint64 largestIndexFile = qint64(512) << 20;

QString subfolder(const QString &root, const char *name)
{
    return root + u'/' + QLatin1String(name);
}

} // namespace

std::vector<ListedFile> listFolder(const QString &path)
{
    std::vector<ListedFile> files;
    DIR *directory = opendir(QFile::encodeName(path).constData());
    if (!directory)
        return files;
    // The descriptor belongs to the directory stream and is closed by closedir(), so it must not
    // be closed separately.
    const int fd = dirfd(directory);
    while (const dirent *entry = readdir(directory)) {
        // The leading dot also covers the "." and ".." entries.
        if (entry->d_name[0] == '.')
            continue;
        ListedFile file;
        file.name = QFile::decodeName(entry->d_name);
        struct statx status {};
        // The name is resolved against the open directory. A symbolic link is examined itself, not
        // its target, so it is listed with 0 bytes.
        if (statx(fd, entry->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_SIZE | STATX_MTIME,
                  &status) == 0) {
            // The mask tells which values the file system really supplied. An entry whose statx
            // call fails is still listed, with 0 bytes and no date.
            if ((status.stx_mask & STATX_SIZE) && S_ISREG(status.stx_mode))
                file.bytes = std::int64_t(status.stx_size);
            if (status.stx_mask & STATX_MTIME)
                file.modification = model::Date::fromUnixSeconds(double(status.stx_mtime.tv_sec)
                                                                 + double(status.stx_mtime.tv_nsec) / 1e9);
        }
        files.push_back(std::move(file));
    }
    closedir(directory);
    return files;
}

std::int64_t folderBytes(const QString &path)
{
    std::int64_t sum = 0;
    for (const auto &file : listFolder(path))
        sum += file.bytes;
    return sum;
}

CacheUsage usage(const QString &root, const std::optional<QStringList> &indexedFolders)
{
    CacheUsage usage;
    usage.thumbnails = folderBytes(subfolder(root, thumbnailsFolder));
    std::int64_t indexSum = 0;
    const QString indexes = subfolder(root, indexesFolder);
    // No set means every index file counts; an empty set, from an empty list of folders, means
    // none does.
    std::optional<QSet<QString>> counted;
    if (indexedFolders) {
        counted.emplace();
        for (const QString &id : *indexedFolders)
            counted->insert(QFileInfo(indexURL(root, id)).fileName());
    }
    for (const auto &file : listFolder(indexes)) {
        // Added before the checks below, so files that they skip stay in the size.
        indexSum += file.bytes;
        if (counted && !counted->contains(file.name))
            continue;
        QByteArray bytes;
        if (platform::readWholeFile(indexes + u'/' + file.name, bytes, largestIndexFile))
            continue;
        try {
            // Decoding finishes before either total is touched, so a malformed file cannot leave
            // half of its figures behind. Only DecodingError is caught; other exceptions leave
            // usage().
            const auto summary =
                cachedFolderIndexSummaryFromJson(platform::json::parseObject(std::string_view(bytes.constData(), bytes.size())));
            usage.frameCount += summary.frameCount;
            if (!usage.lastSync || summary.lastSync >= *usage.lastSync)
                usage.lastSync = summary.lastSync;
        } catch (const platform::json::DecodingError &) {
        }
    }
    usage.index = indexSum + folderBytes(subfolder(root, startupFolder));
    usage.temporary = folderBytes(subfolder(root, faviconsFolder));
    return usage;
}

std::int64_t indexBytes(const QString &root)
{
    return folderBytes(subfolder(root, indexesFolder)) + folderBytes(subfolder(root, startupFolder));
}

} // namespace storage::LocalCache
