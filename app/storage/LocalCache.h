#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace platform {
struct FileValues;
}

namespace storage {

// The caches folder: thumbnails, folder index files, start-up snapshots and
// site icons, every one of them rebuilt from the user's files when missing.
namespace LocalCache {

inline constexpr const char *thumbnailsFolder = "Thumbnails";
inline constexpr const char *indexesFolder = "Indexes";
inline constexpr const char *startupFolder = "Startup";
inline constexpr const char *faviconsFolder = "Favicons";

// The notification that asks for every folder index to be rebuilt.
inline constexpr const char *rebuildQuillmoteIndex = "Quillmote.rebuildIndex";

// <caches directory>/Quillmote.
QString cacheRoot();

// Lowercase hexadecimal SHA-256 of the text's UTF-8 bytes; names every cache file.
QString digest(const QString &text);

// The three values of a file that its revision is made of.
struct FileResourceValues
{
    // Content modification time, seconds since 2001-01-01 00:00:00 UTC.
    std::optional<double> contentModificationDate;
    std::optional<std::int64_t> fileSize;
    // Which file this is: inode, then birth time when the file system keeps one.
    std::optional<QByteArray> fileResourceIdentifier;

    friend bool operator==(const FileResourceValues &, const FileResourceValues &) = default;
};

// Reads the values with statx (following symbolic links); nothing when the file
// cannot be examined.
std::optional<FileResourceValues> resourceValues(const QString &path);
// The same values from an entry already examined.
FileResourceValues resourceValues(const platform::FileValues &values);

// "<date>:<size>:<Base64 identifier>": equal texts mean the same file, unchanged.
QString imageRevision(const FileResourceValues &values);

// The revision of the file at the path now; nothing when it cannot be read.
std::optional<QString> imageRevision(const QString &path);

// Seconds since 2001 in the shortest text that reads back as the same double,
// always in plain decimal notation with at least one fractional digit.
QString revisionDateText(double seconds);

// <root>/Indexes/<digest of the folder id>.json
QString indexURL(const QString &root, const QString &folderID);

} // namespace LocalCache
} // namespace storage
