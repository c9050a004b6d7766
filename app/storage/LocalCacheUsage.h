#pragma once

#include "app/model/ModelTypes.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace storage {

// How much of the caches folder is in use.
struct CacheUsage
{
    std::int64_t thumbnails = 0;     // "Thumbnails"
    std::int64_t index = 0;          // "Indexes" and "Startup"
    std::int64_t temporary = 0;      // "Favicons", outside the allowance
    std::int64_t frameCount = 0;     // summed over the readable index files
    std::optional<model::Date> lastSync; // the latest of the readable index files

    friend bool operator==(const CacheUsage &, const CacheUsage &) = default;
};

namespace LocalCache {

// One item of a folder listing.
struct ListedFile
{
    QString name;
    std::int64_t bytes = 0;                    // 0 when unreadable or not a file
    std::optional<model::Date> modification;   // content modification date
};

// The folder's items without descending, hidden names skipped; empty when the
// folder is missing or unreadable.
std::vector<ListedFile> listFolder(const QString &path);

// Sum of the file sizes of one folder listing.
std::int64_t folderBytes(const QString &path);

// Sizes of the three parts, the frame count and last scan of the index files;
// with `indexedFolders`, the count and last scan only of those folders' index
// files (the sizes still of all). Reads the disk on the calling thread.
CacheUsage usage(const QString &root, const std::optional<QStringList> &indexedFolders = std::nullopt);

// "Indexes" plus "Startup": the part of the allowance that thumbnails cannot use.
std::int64_t indexBytes(const QString &root);

} // namespace LocalCache
} // namespace storage
