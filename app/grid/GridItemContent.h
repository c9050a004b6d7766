#pragma once

#include "app/model/LibraryRecords.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace grid {

// What a thumbnail cell shows besides its image, derived from its frame.
struct GridItemContent
{
    enum class Badge { none, selected, warning, favorite };

    Badge badge = Badge::none;
    std::optional<QString> timecode;
    QString accessibilityLabel;
    QString accessibilityValue;

    static GridItemContent of(const model::FrameItem &frame, bool selected, bool showTimecodes);
    // The symbol names of the badges ("checkmark.circle.fill" …); empty for none.
    static QString symbolName(Badge badge);

    friend bool operator==(const GridItemContent &, const GridItemContent &) = default;
};

// The bucketed pixel size to ask the image pipeline for: the longer displayed
// side of the cell times the display scale. A width or height of 0 or a ratio
// that is not finite counts as square, and the size stays within 1…INT32_MAX.
std::int64_t thumbnailPixelSize(const model::FrameItem &frame, double cellWidth, double scale);

} // namespace grid
