#pragma once

#include "app/storage/LocalCacheUsage.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>

namespace images {

// A byte count in decimal units (1 KB = 1,000 bytes): "Zero KB", "1 byte",
// "999 bytes", "2 KB", "1.5 MB", "1.23 GB". Kilobytes are whole, megabytes
// keep one fractional digit and larger units two, trailing zeros dropped; a
// count that rounds up to 1,000 of a unit is shown in the next one.
QString byteCountText(std::int64_t bytes);

struct StorageUsageSegment
{
    enum class Kind { thumbnails, index, remaining };

    Kind kind = Kind::thumbnails;
    std::int64_t bytes = 0;
    double fraction = 0;

    friend bool operator==(const StorageUsageSegment &, const StorageUsageSegment &) = default;
};

// The cache usage against the thumbnail allowance, as the storage page shows it.
struct CacheStorageSummary
{
    storage::CacheUsage usage;
    std::int64_t allowance = 0;

    // Thumbnails and local index; site icons stay outside.
    std::int64_t used() const { return usage.thumbnails + usage.index; }
    std::array<StorageUsageSegment, 3> segments() const;
    QString headline() const;
    QString accessibilitySummary() const;

    friend bool operator==(const CacheStorageSummary &, const CacheStorageSummary &) = default;
};

// The latest summary for the storage page, refreshed while the page shows.
// Main thread only.
class CacheUsageState : public QObject
{
    Q_OBJECT

public:
    using Measure = std::function<QCoro::Task<CacheStorageSummary>()>;

    // With no function, measures the user's cache root and the shared pipeline's allowance.
    explicit CacheUsageState(Measure measure = {}, QObject *parent = nullptr);

    const std::optional<CacheStorageSummary> &summary() const { return m_summary; }
    std::int64_t generation() const { return m_generation; }
    bool active() const { return m_active; }

    // The page came into view or went away; either way earlier measurements are dropped.
    void setActive(bool active);

    // Measures and publishes, unless the page went away, a newer refresh
    // started, or the token asked to stop meanwhile.
    QCoro::Task<void> refresh(std::stop_token token = {});

    // With `indexedFolders`, the frame count and last scan are those folders'
    // (LocalCache::usage).
    static QCoro::Task<CacheStorageSummary>
    standardMeasurement(std::optional<QStringList> indexedFolders = std::nullopt);

Q_SIGNALS:
    void summaryChanged();

private:
    std::optional<CacheStorageSummary> m_summary;
    std::int64_t m_generation = 0;
    bool m_active = false;
    Measure m_measure;
};

} // namespace images
