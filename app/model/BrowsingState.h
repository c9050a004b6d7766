#pragma once

// How the user looks at the library: filters, sort order, the view state of
// each destination and the browsing state kept across launches.

#include "app/model/LibraryRecords.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

#include <array>
#include <optional>

namespace model {

enum class AspectFilter { all, landscape, portrait, square, widescreen };
enum class DateFilter { any, today, week, month };
enum class FrameSort { source, newest, oldest };

inline constexpr std::array allAspectFilters{AspectFilter::all, AspectFilter::landscape, AspectFilter::portrait,
                                             AspectFilter::square, AspectFilter::widescreen};
inline constexpr std::array allDateFilters{DateFilter::any, DateFilter::today, DateFilter::week, DateFilter::month};
inline constexpr std::array allFrameSorts{FrameSort::source, FrameSort::newest, FrameSort::oldest};

// Raw values: the menu texts ("Any aspect ratio", "Past 7 days", "Newest first", …).
QString toString(AspectFilter filter);
QString toString(DateFilter filter);
QString toString(FrameSort sort);
// The case whose raw value is exactly the text.
std::optional<AspectFilter> aspectFilterFromString(const QString &text);
std::optional<DateFilter> dateFilterFromString(const QString &text);
std::optional<FrameSort> frameSortFromString(const QString &text);

// The earliest `added` a frame may have to pass the filter; nothing for `any`.
// `now` carries the user's time zone; days are calendar days.
std::optional<QDateTime> cutoff(DateFilter filter, const QDateTime &now);
std::optional<QDateTime> cutoff(DateFilter filter);

struct LibraryFilters
{
    bool favoritesOnly = false;
    QString sourceID;
    QString folderID;
    AspectFilter aspect = AspectFilter::all;
    DateFilter date = DateFilter::any;

    // Any field differs from its default.
    bool isActive() const;

    friend bool operator==(const LibraryFilters &, const LibraryFilters &) = default;
};

struct CollectionViewState
{
    std::optional<QString> focusedID;
    QSet<QString> selected;
    std::optional<QString> anchorID;
    QSet<QString> collapsed;
    double scrollOffset = 0;
    LibraryFilters filters;
    FrameSort sort = FrameSort::source;

    friend bool operator==(const CollectionViewState &, const CollectionViewState &) = default;
};

struct BrowsingRestoration
{
    std::optional<Destination> destination;
    QHash<Destination, CollectionViewState> states;

    friend bool operator==(const BrowsingRestoration &, const BrowsingRestoration &) = default;
};

platform::json::Json toJson(const LibraryFilters &filters);
LibraryFilters libraryFiltersFromJson(const platform::json::Json &object);
// Throws JsonEncodingError for a scroll offset that is not finite.
platform::json::Json toJson(const CollectionViewState &state);
CollectionViewState collectionViewStateFromJson(const platform::json::Json &object);
platform::json::Json toJson(const BrowsingRestoration &restoration);
BrowsingRestoration browsingRestorationFromJson(const platform::json::Json &object);

// The stored form of the "browsingSession" user default: compact JSON text.
QByteArray encodeBrowsingRestoration(const BrowsingRestoration &restoration);
// Throws platform::json::DecodingError.
BrowsingRestoration decodeBrowsingRestoration(const QByteArray &data);

} // namespace model
