#pragma once

#include "app/model/BrowsingState.h"
#include "app/model/LibraryRecords.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <optional>
#include <stop_token>

namespace model {

// Thrown by index and snapshot builds when their stop token is triggered.
class BuildCancelled : public std::exception
{
public:
    const char *what() const noexcept override { return "The library view build was cancelled."; }
};

// All frames of the library with what every snapshot build needs precomputed:
// the search text of each frame and the per-folder, favorite and source totals.
struct LibraryIndex
{
    struct SourceChoice
    {
        QString id;
        QString title;
        friend bool operator==(const SourceChoice &, const SourceChoice &) = default;
    };

    QList<FrameItem> frames;
    // One per frame: title, file name, source URL and folder name joined by spaces.
    QStringList searchText;
    QHash<QString, std::int64_t> folderCounts;
    std::int64_t favoriteCount = 0;
    QList<SourceChoice> sources;

    LibraryIndex() = default;
    // Throws BuildCancelled when `stop` is triggered (checked every 256 frames).
    LibraryIndex(QList<FrameItem> frames, const QList<LibraryFolder> &folders, std::stop_token stop = {});

    // Case- and diacritic-folded form of the search texts, and each frame's
    // position in its video, computed once per index.
    QStringList foldedSearchText;
    std::vector<std::optional<double>> timelineSeconds;
};

// The immutable view the library window shows.
struct LibrarySnapshot
{
    std::optional<Destination> destination;
    QList<FrameItem> collection;
    QList<SourceGroup> groups;
    QHash<QString, FrameItem> byID;
    QHash<QString, std::int64_t> collectionPositions;
    QList<FrameItem> navigation;
    QHash<QString, std::int64_t> navigationPositions;
    QHash<QString, std::int64_t> folderCounts;
    std::int64_t favoriteCount = 0;
    std::int64_t totalCount = 0;
    QList<LibraryIndex::SourceChoice> sources;
    // Changes exactly when the grid's layout input (groups, frame order,
    // aspect ratios) changes.
    std::int64_t geometryRevision = 0;

    // The frames of the index that pass the destination, filters and search,
    // in display order and grouped by source. Throws BuildCancelled.
    static LibrarySnapshot build(const LibraryIndex &index, const std::optional<Destination> &destination,
                                 const LibraryFilters &filters, FrameSort sort, const QString &query,
                                 const LibrarySnapshot &previous, std::stop_token stop = {});

    friend bool operator==(const LibrarySnapshot &, const LibrarySnapshot &) = default;
};

// The text search matches against: case and diacritics folded away.
QString foldedForSearch(const QString &text);

} // namespace model
