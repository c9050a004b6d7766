/*
 * Works out the texts and the geometry of a storage usage display without drawing anything. A
 * measurement is turned into finished strings and one legend entry per segment, and a missing one
 * leaves the content at its defaults. The legend is laid out in a single pass that asks each entry
 * for its size and wraps at the offered width.
 */
#include "app/settings/StorageUsageOverview.h"

#include <algorithm>
#include <limits>

namespace settings {

QString storageSegmentName(StorageSegmentKind kind)
{
    switch (kind) {
    case StorageSegmentKind::thumbnails: return QStringLiteral("Thumbnails");
    case StorageSegmentKind::index: return QStringLiteral("Local index");
    case StorageSegmentKind::remaining: return QStringLiteral("Remaining allowance");
    }
    return {};
}

StorageSegmentColour storageSegmentColour(StorageSegmentKind kind)
{
    switch (kind) {
    case StorageSegmentKind::thumbnails: return StorageSegmentColour::blue;
    case StorageSegmentKind::index: return StorageSegmentColour::mint;
    case StorageSegmentKind::remaining: return StorageSegmentColour::separator;
    }
    return StorageSegmentColour::separator;
}

CacheStorageOverviewContent CacheStorageOverviewContent::from(const std::optional<images::CacheStorageSummary> &summary)
{
    CacheStorageOverviewContent content;
    if (!summary)
        return content;
    content.headline = summary->headline();
    content.accessibilitySummary = summary->accessibilitySummary();
    for (const images::StorageUsageSegment &segment : summary->segments())
        content.entries.push_back({segment.kind, storageSegmentName(segment.kind), images::byteCountText(segment.bytes),
                                   segment.fraction});
    // Exactly at the allowance the excess is 0 and no line is made; the line starts at one byte
    // over.
    const std::int64_t excess = summary->used() - summary->allowance;
    if (excess >= 1)
        content.overAllowance = QStringLiteral("Over allowance by ") + images::byteCountText(excess);
    content.siteIcons = QStringLiteral("Site icons: ") + images::byteCountText(summary->usage.temporary)
        + QStringLiteral(" · Not counted toward the allowance.");
    return content;
}

bool storageHeaderOnOneLine(double available, double titleWidth, std::optional<double> headlineWidth)
{
    // The gap of 12 counts even without a headline, so a title 100 wide needs 112.
    return titleWidth + 12 + headlineWidth.value_or(0) <= available;
}

StorageLegendArrangement arrangeStorageLegend(std::optional<double> width,
                                              const std::vector<StorageLegendEntrySize> &entries,
                                              double horizontalSpacing, double verticalSpacing)
{
    const std::optional<double> offered = width ? std::optional(std::max(*width, 0.0)) : std::nullopt;
    // Unbounded: nothing ever starts a new line.
    const double limit = offered.value_or(std::numeric_limits<double>::infinity());
    StorageLegendArrangement result;
    double x = 0;
    double y = 0;
    double lineHeight = 0;
    double widest = 0;
    for (const StorageLegendEntrySize &entry : entries) {
        const QSizeF size = entry(offered);
        // At width 100 with spacing 16, an entry 60 wide moves x to 76, and one 30 wide would end
        // at 106, so it wraps. The test of x keeps an entry wider than the limit from leaving an
        // empty line above itself.
        if (x > 0 && x + size.width() > limit) {
            y += lineHeight + verticalSpacing;
            x = 0;
            lineHeight = 0;
        }
        result.frames.emplace_back(QPointF(x, y), size);
        widest = std::max(widest, x + size.width());
        x += size.width() + horizontalSpacing;
        lineHeight = std::max(lineHeight, size.height());
    }
    // An offered width is reported in full even if the lines are shorter. The last line's height
    // is added here because y grows only on a wrap.
    result.size = QSizeF(offered.value_or(widest), y + lineHeight);
    return result;
}

} // namespace settings
