/*
 * Turns a folder index into JSON and back. There are two ways out, a Json tree and a directly
 * written byte form, and both sort their keys so that the members come in the same order. The
 * functions for whole files sit on top: reading loads the bytes and hands them to the
 * entry-by-entry decoder, while writing encodes first and then replaces the file atomically.
 */
#include "app/storage/FolderIndexRecords.h"

#include "app/storage/RecordJsonWriter.h"

#include "platform/AtomicFile.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <string>
#include <vector>

namespace storage {

using platform::json::Json;
namespace json = platform::json;
namespace jsonform = model::jsonform;

namespace {

// Index files of very large folders stay far below this.
constexpr qint64 largestIndexFile = qint64(512) << 20;

} // namespace

Json toJson(const CachedImageInfo &info)
{
    Json object = Json::object();
    object["revision"] = jsonform::text(info.revision);
    object["width"] = jsonform::number(info.width, "width");
    object["height"] = jsonform::number(info.height, "height");
    // An empty optional leaves its member out altogether instead of writing null, and the decoder
    // fetches these three members as optional to match.
    if (info.portable)
        object["portable"] = model::toJson(*info.portable);
    if (info.occurrenceID)
        object["occurrenceID"] = jsonform::text(*info.occurrenceID);
    if (info.fileIdentity)
        object["fileIdentity"] = jsonform::text(*info.fileIdentity);
    return object;
}

CachedImageInfo cachedImageInfoFromJson(const Json &object)
{
    if (!object.is_object())
        json::throwTypeMismatch({}, "an object");
    CachedImageInfo info;
    info.revision = json::required<QString>(object, "revision");
    info.width = json::required<double>(object, "width");
    info.height = json::required<double>(object, "height");
    if (const auto portable = json::optionalObject(object, "portable"))
        info.portable = model::provenanceReadFromJson(*portable);
    info.occurrenceID = json::optional<QString>(object, "occurrenceID");
    info.fileIdentity = json::optional<QString>(object, "fileIdentity");
    return info;
}

Json toJson(const CachedFolderIndex &index)
{
    Json images = Json::object();
    for (const auto &[path, info] : index.images)
        images[jsonform::text(path)] = toJson(info);
    Json object = Json::object();
    object["version"] = index.version;
    object["frameCount"] = index.frameCount;
    object["lastSync"] = jsonform::date(index.lastSync, "lastSync");
    object["images"] = std::move(images);
    return object;
}

CachedFolderIndex cachedFolderIndexFromJson(const Json &object)
{
    CachedFolderIndex index;
    // The version is carried over as found and not compared with currentVersion, so a caller of
    // this function has to check it.
    index.version = json::required<std::int64_t>(object, "version");
    index.frameCount = json::required<std::int64_t>(object, "frameCount");
    index.lastSync = jsonform::requiredDate(object, "lastSync");
    // A missing images member is an error, while an empty object is a valid index with no records.
    const auto images = json::optionalObject(object, "images");
    if (!images)
        json::throwMissing("images");
    // One bad record throws out of the loop, so a partly filled index is never returned.
    for (const auto &[path, value] : images->items())
        index.images.emplace(QString::fromStdString(path), cachedImageInfoFromJson(value));
    return index;
}

CachedFolderIndexSummary cachedFolderIndexSummaryFromJson(const Json &object)
{
    // Neither the records nor the version are looked at, so a summary can come from an index whose
    // images would not decode.
    return {json::required<std::int64_t>(object, "frameCount"), jsonform::requiredDate(object, "lastSync")};
}

QByteArray encodeFolderIndex(const CachedFolderIndex &index)
{
    // The paths in the byte order of their UTF-8 text, as the tree form sorts its keys.
    std::vector<std::pair<QByteArray, const CachedImageInfo *>> images;
    // The pairs point into index.images, which stays unchanged while they are in use.
    images.reserve(index.images.size());
    for (const auto &[path, info] : index.images)
        images.emplace_back(path.toUtf8(), &info);
    // The map's own order is by UTF-16 unit, which differs: U+1F600 (D83D DE00) sorts before
    // U+FF5E there, but after it in UTF-8 (F0 against EF).
    std::sort(images.begin(), images.end(), [](const auto &a, const auto &b) { return a.first < b.first; });

    std::string text;
    text.reserve(images.size() * 640 + 96);
    RecordJsonWriter writer(text);
    writer.open();
    // The members follow in alphabetical order: frameCount, images, lastSync, version. Moving one
    // of these calls changes the bytes.
    writer.integer("frameCount", index.frameCount);
    writer.key("images");
    writer.open();
    for (const auto &[path, info] : images) {
        writer.key(std::string_view(path.constData(), std::size_t(path.size())));
        writer.imageInfo(*info);
    }
    writer.close();
    writer.number("lastSync", index.lastSync.secondsSinceReferenceDate);
    writer.integer("version", index.version);
    writer.close();
    return QByteArray(text.data(), qsizetype(text.size()));
}

std::optional<std::map<QString, CachedImageInfo>> readFolderIndexRecords(const QString &path)
{
    QByteArray bytes;
    if (platform::readWholeFile(path, bytes, largestIndexFile))
        return std::nullopt;
    return decodeFolderIndexRecords(std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

std::error_code writeFolderIndex(const QString &path, const CachedFolderIndex &index)
{
    // mkpath() also succeeds when the folder already exists.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return std::make_error_code(std::errc::io_error);
    // Encoding finishes before the write starts, so an exception from it leaves an existing file
    // as it was.
    return platform::writeFileAtomically(path, encodeFolderIndex(index));
}

} // namespace storage
