#pragma once

#include <QString>
#include <QUrl>

#include <cstdint>

namespace images {

// The key of one decoded rendition: file path, revision and size. Its hash is
// computed once, so the grid's per-cell memory look-ups stay cheap.
struct RenditionKey
{
    QString path;
    QString revision;
    std::int64_t maxPixelSize = 0;
    size_t hash = 0;

    RenditionKey() = default;
    RenditionKey(QString path, QString revision, std::int64_t maxPixelSize);

    // "<path>#<revision>#<size>": what the disk file's name is made from.
    QString text() const;

    friend bool operator==(const RenditionKey &a, const RenditionKey &b)
    {
        return a.hash == b.hash && a.maxPixelSize == b.maxPixelSize && a.path == b.path && a.revision == b.revision;
    }
};

struct RenditionKeyHash
{
    size_t operator()(const RenditionKey &key) const noexcept { return key.hash; }
};

// What a caller wants decoded.
struct ImageRequest
{
    // Ascending urgency; compared by raw value.
    enum class Priority : int { cachedNeighbor = 0, thumbnail = 1, preview = 2 };

    QUrl url;
    QString revision;
    std::int64_t maxPixelSize = 0;
    Priority priority = Priority::thumbnail;
    bool allowsOriginal = true;

    // The file-system path of the URL.
    QString path() const { return url.toLocalFile(); }
    // Requests with equal work keys share one job.
    QString workKey() const;
    RenditionKey renditionKey() const;

    // The first rung of 160, 320, 720, 1440, 2160, 2880, 3840, 5760, 7680 that
    // is at least the size; larger sizes come back unchanged.
    static std::int64_t pixelBucket(std::int64_t size);

    friend bool operator==(const ImageRequest &, const ImageRequest &) = default;
};

size_t qHash(const ImageRequest &request, size_t seed = 0) noexcept;

} // namespace images
