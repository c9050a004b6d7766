/*
 * Turns measured cache sizes into the text and bar fractions of a storage page, and keeps the
 * latest measurement for it. standardMeasurement counts the cache on a pool thread, then asks the
 * image pipeline for its allowance, and the pair becomes a CacheStorageSummary. refresh runs such
 * a measurement and publishes it only while its generation number is still current.
 * setActive(true) has to come before refresh, which otherwise returns at once.
 */
#include "app/images/CacheStorageSummary.h"

#include "app/images/ImagePipeline.h"

#include "app/storage/LocalCache.h"

#include "platform/PoolJob.h"

#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <cmath>

namespace images {

QString byteCountText(std::int64_t bytes)
{
    if (bytes == 0)
        return QStringLiteral("Zero KB");
    const QString sign = bytes < 0 ? QStringLiteral("-") : QString();
    // The magnitude, safe for the smallest 64-bit value.
    const std::uint64_t magnitude = bytes < 0 ? std::uint64_t(0) - std::uint64_t(bytes) : std::uint64_t(bytes);
    if (magnitude < 1000)
        return sign + QString::number(magnitude) + (magnitude == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));

    static const char *const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    static const int digits[] = {0, 1, 2, 2, 2, 2};
    int unit = 0;
    long double divisor = 1000.0L;
    // Stops at the largest unit that leaves at least 1 before rounding: 1,234,567 bytes divide by
    // 1,000,000 and read 1.2 MB.
    while (unit + 1 < 6 && magnitude >= divisor * 1000.0L) {
        divisor *= 1000.0L;
        ++unit;
    }
    while (true) {
        const long double scale = std::pow(10.0L, digits[unit]);
        const long double rounded = std::round(static_cast<long double>(magnitude) / divisor * scale) / scale;
        // Rounding can reach the next unit: 999,999 bytes are 999.999 KB, which rounds to 1000, so
        // the loop divides by 1,000,000 instead and gives 1 MB.
        if (rounded >= 1000.0L && unit + 1 < 6) {
            divisor *= 1000.0L;
            ++unit;
            continue;
        }
        QString number = QString::number(double(rounded), 'f', digits[unit]);
        // Only a number with a decimal point loses zeros; without this test 100 KB would shrink to
        // 1 KB.
        if (number.contains(u'.')) {
            while (number.endsWith(u'0'))
                number.chop(1);
            if (number.endsWith(u'.'))
                number.chop(1);
        }
        return sign + number + u' ' + QLatin1String(units[unit]);
    }
}

std::array<StorageUsageSegment, 3> CacheStorageSummary::segments() const
{
    const std::int64_t usedBytes = used();
    // Over the allowance the used bytes become the whole, so the fractions still sum to 1. With an
    // allowance of 100, thumbnails 90 and index 30, the shares are 90/120, 30/120 and 0.
    std::int64_t denominator = std::max(allowance, usedBytes);
    // Nothing used and no allowance would otherwise divide zero by zero.
    if (denominator < 2)
        denominator = 1;
    const std::int64_t remaining = std::max<std::int64_t>(allowance - usedBytes, 0);
    const auto fraction = [&](std::int64_t bytes) { return double(bytes) / double(denominator); };
    return {StorageUsageSegment{StorageUsageSegment::Kind::thumbnails, usage.thumbnails, fraction(usage.thumbnails)},
            StorageUsageSegment{StorageUsageSegment::Kind::index, usage.index, fraction(usage.index)},
            StorageUsageSegment{StorageUsageSegment::Kind::remaining, remaining, fraction(remaining)}};
}

QString CacheStorageSummary::headline() const
{
    return byteCountText(used()) + QStringLiteral(" of ") + byteCountText(allowance) + QStringLiteral(" used");
}

QString CacheStorageSummary::accessibilitySummary() const
{
    static const char *const labels[] = {"Thumbnails", "Local index", "Remaining allowance"};
    QStringList parts;
    // The labels match segments() by position, so both orders must change together.
    const auto all = segments();
    for (std::size_t i = 0; i < all.size(); ++i)
        parts << QLatin1String(labels[i]) + QStringLiteral(": ") + byteCountText(all[i].bytes);
    QString text = headline() + QStringLiteral(". ") + parts.join(QStringLiteral(". "));
    const std::int64_t excess = used() - allowance;
    if (excess > 0)
        text += QStringLiteral(". Over allowance by ") + byteCountText(excess) + u'.';
    else
        text += u'.';
    return text;
}

CacheUsageState::CacheUsageState(Measure measure, QObject *parent)
    : QObject(parent), m_measure(measure ? std::move(measure) : Measure([] { return standardMeasurement(); }))
{
}

void CacheUsageState::setActive(bool active)
{
    m_active = active;
    // Makes a refresh that is already waiting fail its comparison, even if the page hides and
    // shows again before the result comes.
    ++m_generation;
}

QCoro::Task<void> CacheUsageState::refresh(std::stop_token token)
{
    if (!m_active)
        co_return;
    // Each refresh takes its own number: if one holds 5 and the next takes 6, the first finds 6 on
    // return and drops its result.
    const std::int64_t generation = ++m_generation;
    const CacheStorageSummary result = co_await m_measure();
    if (!m_active || generation != m_generation || token.stop_requested())
        co_return;
    if (m_summary != result) {
        m_summary = result;
        Q_EMIT summaryChanged();
    }
}

QCoro::Task<CacheStorageSummary> CacheUsageState::standardMeasurement(std::optional<QStringList> indexedFolders)
{
    const QString root = storage::LocalCache::cacheRoot();
    // Measured on the shared pool through startOnPool, which marks the
    // hand-over for ThreadSanitizer. A named future: GCC 12 destroys a
    // temporary awaitable's captures twice.
    auto measured = std::make_shared<QPromise<storage::CacheUsage>>();
    measured->start();
    QFuture<storage::CacheUsage> measuring = measured->future();
    platform::startOnPool(*QThreadPool::globalInstance(), [measured, root, indexedFolders] {
        // The result goes in before finish(), which wakes the waiting coroutine.
        measured->addResult(storage::LocalCache::usage(root, indexedFolders));
        measured->finish();
    });
    const storage::CacheUsage usage = co_await measuring;
    const std::int64_t allowance = co_await ImagePipeline::shared().diskAllowance();
    co_return CacheStorageSummary{usage, allowance};
}

} // namespace images
