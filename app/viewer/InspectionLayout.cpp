/*
 * Works out, from plain values passed in, where an image sits in the view and how large it should
 * be decoded. The area gives the viewport, the viewport and the frame's pixel size give the fitted
 * rectangle and the decode size, and that size goes into an image request. Nothing is kept between
 * calls: the caller hands back what it asked for earlier.
 */
#include "app/viewer/InspectionLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace viewer::inspection {

namespace {

// A header's side usable as a divisor.
double side(double value)
{
    // Infinity would pass through max and turn a scale into 0, so the finite test comes first.
    return std::isfinite(value) ? std::max(value, 1.0) : 1.0;
}

constexpr double intMax = std::numeric_limits<std::int32_t>::max();

} // namespace

QRectF viewport(QSizeF area, bool filmstripVisible, double dockHeight)
{
    const double bottom = filmstripVisible ? filmstripReserve : plainReserve;
    // A NaN height fails the comparison and reserves nothing more; a dock of 50 takes 14 extra.
    const double dock = dockHeight - baseDockHeight >= 0 ? dockHeight - baseDockHeight : 0.0;
    return {20, 12, std::max(area.width() - 40, 1.0), std::max(area.height() - bottom - dock, 1.0)};
}

QRectF fittedRect(const QRectF &viewport, std::optional<QSizeF> pixelSize)
{
    if (!pixelSize)
        return viewport;
    const double width = side(pixelSize->width());
    const double height = side(pixelSize->height());
    const double s = std::min(viewport.height() / height, viewport.width() / width);
    const QSizeF size(width * s, height * s);
    return {viewport.center().x() - size.width() / 2, viewport.center().y() - size.height() / 2, size.width(),
            size.height()};
}

std::int64_t clampedPixels(double value)
{
    // clamp returns NaN unchanged, and converting NaN to an integer is undefined.
    if (std::isnan(value))
        return 1;
    return std::int64_t(std::clamp(value, 1.0, intMax));
}

std::int64_t requestedPixelSize(QSizeF pixelSize, double imageZoom, const QRectF &viewport, double displayScale,
                                std::int64_t heldRequested)
{
    const double width = side(pixelSize.width());
    const double height = side(pixelSize.height());
    double scale = imageZoom;
    // At fit, a 4000 × 2000 file in a 1000 × 600 viewport at display scale 2 gets min(0.25, 0.3) ×
    // 2 = 0.5 and so needs 2000 pixels.
    if (scale == 0 || !std::isfinite(scale))
        scale = std::min(viewport.width() / width, viewport.height() / height) * displayScale;
    if (!std::isfinite(scale) || scale < 0)
        scale = 0;
    const double largest = std::max(width, height);
    const std::int64_t need = clampedPixels(std::ceil(largest * std::min(scale, 1.0)));
    // A bucket can round past the file's longest side, so it is cut back to that side.
    const std::int64_t bucket = std::min(images::ImageRequest::pixelBucket(need), clampedPixels(std::trunc(largest)));
    return std::max({heldRequested, bucket, std::int64_t(1)});
}

QString imageKey(const model::FrameItem &frame)
{
    return frame.url.toLocalFile() + u'#' + frame.imageRevision;
}

images::ImageRequest imageRequest(const model::FrameItem &frame, std::int64_t maxPixelSize, bool allowsOriginal)
{
    images::ImageRequest request;
    request.url = frame.url.toQUrl();
    request.revision = frame.imageRevision;
    request.maxPixelSize = maxPixelSize;
    request.priority = images::ImageRequest::Priority::preview;
    request.allowsOriginal = allowsOriginal;
    return request;
}

std::optional<images::ImageRequest> imageRequest(bool previewing, const model::FrameItem *active, double imageZoom,
                                                 const QRectF &viewport, double displayScale, const HeldRequest &held,
                                                 bool allowsOriginal)
{
    if (!previewing || !active)
        return std::nullopt;
    // A new revision changes the key, so the held size drops to 0 and the decode size may shrink
    // again.
    const std::int64_t heldSize =
        held.frameID == active->id && held.imageKey == imageKey(*active) ? held.requestedPixelSize : 0;
    const std::int64_t size = requestedPixelSize(QSizeF(active->pixelWidth, active->pixelHeight), imageZoom, viewport,
                                                 displayScale, heldSize);
    return imageRequest(*active, size, allowsOriginal);
}

std::vector<NeighbourRequest> neighbourRequests(const std::optional<model::FrameItem> &previous,
                                                const std::optional<model::FrameItem> &next,
                                                const std::function<bool(const QString &)> &cached)
{
    std::vector<NeighbourRequest> requests;
    for (const auto *neighbour : {&previous, &next}) {
        // With no cached function given, no neighbour counts as cached.
        if (!*neighbour || (cached && cached((*neighbour)->id)))
            continue;
        images::ImageRequest request = imageRequest(**neighbour, neighbourPixelSize, false);
        // imageRequest has set the preview priority, which must be replaced here.
        request.priority = images::ImageRequest::Priority::cachedNeighbor;
        requests.push_back({(*neighbour)->id, std::move(request)});
    }
    return requests;
}

double fittedImageScale(const QRectF &fitted, double pixelWidth, double displayScale)
{
    return fitted.width() / side(pixelWidth) * displayScale;
}

} // namespace viewer::inspection
