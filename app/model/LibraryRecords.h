#pragma once

// The value records the library works with: frames, source groups, folders
// and destinations.

#include "app/model/FrameProvenance.h"
#include "app/model/ModelTypes.h"

#include <QList>
#include <QString>

#include <optional>

namespace model {

struct FrameItem
{
    QString id;
    QString folderID;
    QString sourceID;
    QString title;
    Url url;
    double pixelWidth = 0;
    double pixelHeight = 0;
    std::optional<QString> timecode;
    std::optional<Url> sourceURL;
    Date added;
    bool isFavorite = false;
    bool isSample = false;
    std::optional<QString> metadataID;
    QString imageRevision;
    std::optional<Url> faviconURL;
    std::optional<FrameProvenance> provenance;
    std::optional<QString> metadataWarning;

    // The position in the video, from the provenance, else from the timecode.
    std::optional<double> timelineSeconds() const;
    // A link that opens the source video at the frame's position, where the
    // site supports one; the source URL itself otherwise.
    std::optional<Url> sourcePlaybackURL() const;

    friend bool operator==(const FrameItem &, const FrameItem &) = default;
};

size_t qHash(const FrameItem &item, size_t seed = 0) noexcept;

struct SourceGroup
{
    QString id;
    QString title;
    QList<FrameItem> frames;

    friend bool operator==(const SourceGroup &, const SourceGroup &) = default;
};

struct FolderStatus
{
    enum class Kind { ready, restoring, indexing, unavailable, warning, failed };

    Kind kind = Kind::ready;
    // The sentence of warning and failed; empty for the other cases.
    QString text;

    static FolderStatus ready() { return {Kind::ready, {}}; }
    static FolderStatus restoring() { return {Kind::restoring, {}}; }
    static FolderStatus indexing() { return {Kind::indexing, {}}; }
    static FolderStatus unavailable() { return {Kind::unavailable, {}}; }
    static FolderStatus warning(QString text) { return {Kind::warning, std::move(text)}; }
    static FolderStatus failed(QString text) { return {Kind::failed, std::move(text)}; }

    friend bool operator==(const FolderStatus &, const FolderStatus &) = default;
};

size_t qHash(const FolderStatus &status, size_t seed = 0) noexcept;

// The id of the Unsorted inbox folder.
inline const QString unsortedFolderID = QStringLiteral("unsorted");

struct LibraryFolder
{
    QString id;
    QString name;
    std::optional<Url> url;
    bool isSample = false;
    FolderStatus status;

    friend bool operator==(const LibraryFolder &, const LibraryFolder &) = default;
};

size_t qHash(const LibraryFolder &folder, size_t seed = 0) noexcept;

// What the library window shows.
struct Destination
{
    enum class Kind { recents, favorite, unsorted, allFolders, folder };

    Kind kind = Kind::recents;
    // The folder of Kind::folder; empty for the other cases.
    QString folderID;

    static Destination recents() { return {Kind::recents, {}}; }
    static Destination favorite() { return {Kind::favorite, {}}; }
    static Destination unsorted() { return {Kind::unsorted, {}}; }
    static Destination allFolders() { return {Kind::allFolders, {}}; }
    static Destination folder(QString id) { return {Kind::folder, std::move(id)}; }

    friend bool operator==(const Destination &, const Destination &) = default;
};

size_t qHash(const Destination &destination, size_t seed = 0) noexcept;

platform::json::Json toJson(const FrameItem &item);
FrameItem frameItemFromJson(const platform::json::Json &object);
// {"folder":{"_0":"id"}}, {"recents":{}}, …
platform::json::Json toJson(const Destination &destination);
Destination destinationFromJson(const platform::json::Json &object);

// Configuration of the sites whose players accept a start position.
namespace playback {
inline constexpr const char *youTubeShortDomain = "youtu.be";
inline constexpr const char *youTubeDomain = "youtube.com";
inline constexpr const char *vimeoDomain = "vimeo.com";
} // namespace playback

} // namespace model

template<>
struct std::hash<model::Destination>
{
    size_t operator()(const model::Destination &destination) const noexcept { return model::qHash(destination); }
};
