/*
 * Builds the keys by which requests are cached, coalesced and hashed, and rounds wanted sizes up
 * to a fixed ladder so that nearby sizes can share one rendition.
 */
#include "app/images/ImageRequest.h"

#include <QHashFunctions>

#include <array>

namespace images {

RenditionKey::RenditionKey(QString path_, QString revision_, std::int64_t maxPixelSize_)
    : path(std::move(path_)), revision(std::move(revision_)), maxPixelSize(maxPixelSize_)
{
    // Computed once from the members, as the parameters have been moved from; changing a field
    // later would leave the hash stale.
    hash = qHashMulti(0, path, revision, maxPixelSize);
}

QString RenditionKey::text() const
{
    return path + u'#' + revision + u'#' + QString::number(maxPixelSize);
}

QString ImageRequest::workKey() const
{
    // Of the priority only preview or not enters the key, so other priorities share a job.
    return path() + u'#' + revision + u'#' + QString::number(maxPixelSize) + u'#'
        + (allowsOriginal ? QStringLiteral("true") : QStringLiteral("false")) + u'#'
        + (priority == Priority::preview ? QStringLiteral("true") : QStringLiteral("false"));
}

RenditionKey ImageRequest::renditionKey() const
{
    return RenditionKey(path(), revision, maxPixelSize);
}

std::int64_t ImageRequest::pixelBucket(std::int64_t size)
{
    static constexpr std::array<std::int64_t, 9> ladder{160, 320, 720, 1440, 2160, 2880, 3840, 5760, 7680};
    // For example 500 gives 720, 720 stays 720, and 9000, above the last rung, is returned
    // unchanged.
    for (const auto rung : ladder)
        if (rung >= size)
            return rung;
    return size;
}

size_t qHash(const ImageRequest &request, size_t seed) noexcept
{
    return qHashMulti(seed, request.url, request.revision, request.maxPixelSize, int(request.priority),
                      request.allowsOriginal);
}

} // namespace images
