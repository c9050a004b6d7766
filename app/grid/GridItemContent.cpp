/*
 * Derives what a thumbnail cell shows around its image from one frame record, and works out how
 * large an image to request for it. Both calculations depend only on their arguments, so they can
 * be repeated whenever the frame, the selection or the cell size changes.
 */
#include "app/grid/GridItemContent.h"

#include "app/images/ImageRequest.h"


#include <algorithm>
#include <cmath>
#include <limits>

namespace grid {

GridItemContent GridItemContent::of(const model::FrameItem &frame, bool selected, bool showTimecodes)
{
    GridItemContent content;
    // Only one badge fits, so selection outranks a metadata warning and a warning outranks a
    // favorite.
    if (selected)
        content.badge = Badge::selected;
    else if (frame.metadataWarning)
        content.badge = Badge::warning;
    else if (frame.isFavorite)
        content.badge = Badge::favorite;

    if (showTimecodes) {
        // A timecode from the provenance wins over the frame's own, and only that one can get the
        // approximate sign. With neither, the field stays empty.
        if (frame.provenance && frame.provenance->timecode()) {
            const bool approximate = frame.provenance->timestampAccuracy == QStringLiteral("approximate");
            content.timecode = (approximate ? QStringLiteral("\u2248 ") : QString()) + *frame.provenance->timecode();
        } else {
            content.timecode = frame.timecode;
        }
    }

    const QString detail = frame.timecode ? *frame.timecode : frame.url.toQUrl().fileName();
    content.accessibilityLabel = frame.title + QStringLiteral(", ") + detail;
    content.accessibilityValue = selected ? QStringLiteral("Selected")
        : frame.isFavorite               ? QStringLiteral("Favorite")
                                         : QString();
    return content;
}

QString GridItemContent::symbolName(Badge badge)
{
    switch (badge) {
    case Badge::none:
        return {};
    case Badge::selected:
        return QStringLiteral("checkmark.circle.fill");
    case Badge::warning:
        return QStringLiteral("exclamationmark.triangle.fill");
    case Badge::favorite:
        return QStringLiteral("heart.fill");
    }
    return {};
}

std::int64_t thumbnailPixelSize(const model::FrameItem &frame, double cellWidth, double scale)
{
    // The divisor is at least 1, so a zero height cannot divide by zero. A zero width gives ratio
    // 0, which the next check turns into a square.
    double ratio = frame.pixelWidth / std::max(frame.pixelHeight, 1.0);
    if (!std::isfinite(ratio) || !(ratio > 0))
        ratio = 1;
    const double width = std::isfinite(cellWidth) && cellWidth > 0 ? cellWidth : 0;
    // For a portrait frame the height is the longer side: width 200 at ratio 0.5 gives 400, and
    // scale 2 makes that 800 pixels before bucketing.
    const double side = std::max(width, width / ratio);
    const double wanted = side * (std::isfinite(scale) && scale > 0 ? scale : 2);
    constexpr double largest = double(std::numeric_limits<std::int32_t>::max());
    // The clamp comes before the cast because converting an out-of-range double to an integer is
    // undefined. The last min bounds the bucket too, should it round up.
    const std::int64_t n = std::int64_t(std::clamp(std::isfinite(wanted) ? wanted : largest, 1.0, largest));
    return std::min<std::int64_t>(images::ImageRequest::pixelBucket(n), std::numeric_limits<std::int32_t>::max());
}

} // namespace grid
