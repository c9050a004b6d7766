#pragma once

#include "app/model/FrameProvenance.h"
#include "app/model/ModelTypes.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

namespace storage {

// What the indexer learned from one image file, tagged with the file's revision.
struct CachedImageInfo
{
    QString revision;
    double width = 0;
    double height = 0;
    std::optional<model::ProvenanceRead> portable;
    std::optional<QString> occurrenceID;
    std::optional<QString> fileIdentity;

    friend bool operator==(const CachedImageInfo &, const CachedImageInfo &) = default;
};

// One connected folder's index file: a record per image file, keyed by the
// file's path relative to the folder.
struct CachedFolderIndex
{
    static constexpr std::int64_t currentVersion = 2;

    std::int64_t version = currentVersion;
    std::int64_t frameCount = 0;
    model::Date lastSync;
    std::map<QString, CachedImageInfo> images;
};

// The two members of an index file that the cache usage reads.
struct CachedFolderIndexSummary
{
    std::int64_t frameCount = 0;
    model::Date lastSync;
};

// JSON forms. Decoding throws platform::json::DecodingError; encoding throws
// model::JsonEncodingError for a number that is not finite.
platform::json::Json toJson(const CachedImageInfo &info);
CachedImageInfo cachedImageInfoFromJson(const platform::json::Json &object);
platform::json::Json toJson(const CachedFolderIndex &index);
CachedFolderIndex cachedFolderIndexFromJson(const platform::json::Json &object);
CachedFolderIndexSummary cachedFolderIndexSummaryFromJson(const platform::json::Json &object);

// Compact JSON bytes of the file.
QByteArray encodeFolderIndex(const CachedFolderIndex &index);

// The records of an index file's bytes, decoded an entry at a time without a
// tree of the whole file: nothing when the bytes are not what
// cachedFolderIndexFromJson() accepts, or of another version.
std::optional<std::map<QString, CachedImageInfo>> decodeFolderIndexRecords(std::string_view bytes);

// The records of an index file as the indexer takes them: nothing when the
// file is missing, unreadable, undecodable or of another version.
std::optional<std::map<QString, CachedImageInfo>> readFolderIndexRecords(const QString &path);

// Writes the file atomically, creating its folder first.
std::error_code writeFolderIndex(const QString &path, const CachedFolderIndex &index);

} // namespace storage
