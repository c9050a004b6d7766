#pragma once

// What the storage usage overview shows, worked out without widgets: the
// header's arrangement, the legend entries and their flowing arrangement, the
// over-allowance and site-icon lines.

#include "app/images/CacheStorageSummary.h"

#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace settings {

using StorageSegmentKind = images::StorageUsageSegment::Kind;

// How a segment kind is named and coloured wherever it is shown.
QString storageSegmentName(StorageSegmentKind kind);
enum class StorageSegmentColour { blue, mint, separator };
StorageSegmentColour storageSegmentColour(StorageSegmentKind kind);

// One legend entry and one bar segment: "Thumbnails 812 MB", and
// "Thumbnails: 812 MB" for tooltips and assistive technologies.
struct StorageLegendEntry
{
    StorageSegmentKind kind = StorageSegmentKind::thumbnails;
    QString name;
    QString bytes;
    double fraction = 0;

    QString text() const { return name + u' ' + bytes; }
    QString label() const { return name + QStringLiteral(": ") + bytes; }

    friend bool operator==(const StorageLegendEntry &, const StorageLegendEntry &) = default;
};

struct CacheStorageOverviewContent
{
    static inline const QString title = QStringLiteral("Cache storage");
    static inline const QString placeholder = QStringLiteral("Calculating cache usage…");

    // Absent until the first measurement: the placeholder shows instead of the rest.
    std::optional<QString> headline;
    std::vector<StorageLegendEntry> entries;
    QString accessibilitySummary;
    std::optional<QString> overAllowance;
    std::optional<QString> siteIcons;

    bool measured() const { return headline.has_value(); }
    static CacheStorageOverviewContent from(const std::optional<images::CacheStorageSummary> &summary);
};

// The header on one line (title, at least 12 pt, headline, each at its ideal
// width) when that fits the width; otherwise title over headline.
bool storageHeaderOnOneLine(double available, double titleWidth, std::optional<double> headlineWidth);

// The flowing legend. An entry reports its size for a proposed width
// (absent: unbounded); the arrangement places the entries left to right and
// starts a new line when the next one would pass the width.
struct StorageLegendArrangement
{
    QSizeF size;
    std::vector<QRectF> frames;
};
using StorageLegendEntrySize = std::function<QSizeF(std::optional<double> proposedWidth)>;

StorageLegendArrangement arrangeStorageLegend(std::optional<double> width,
                                              const std::vector<StorageLegendEntrySize> &entries,
                                              double horizontalSpacing = 16, double verticalSpacing = 8);

} // namespace settings
