/*
 * Sorts a duration in seconds into buckets that include their lower bound: 2.9 gives oneTo3s and
 * 3.0 gives threeTo10s.
 */
#include "app/analytics/UsageValues.h"

#include <cmath>

namespace analytics {

UsageDuration usageDuration(double seconds)
{
    // Must come first: NaN fails every comparison below and would end as sixtyPlus.
    if (!std::isfinite(seconds) || seconds < 0)
        return UsageDuration::unknown;
    if (seconds < 1)
        return UsageDuration::under1s;
    if (seconds < 3)
        return UsageDuration::oneTo3s;
    if (seconds < 10)
        return UsageDuration::threeTo10s;
    if (seconds < 30)
        return UsageDuration::tenTo30s;
    if (seconds < 60)
        return UsageDuration::thirtyTo60s;
    return UsageDuration::sixtyPlus;
}

} // namespace analytics
