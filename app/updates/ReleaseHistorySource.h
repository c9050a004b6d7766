#pragma once

// Where the update controller gets the release history: the history store,
// or a test's script.

#include "app/updates/ReleaseHistory.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <stop_token>

namespace updates {

class ReleaseHistorySource
{
public:
    virtual ~ReleaseHistorySource() = default;
    // The cached copy when it verifies for this configuration; absent otherwise.
    virtual std::optional<ReleaseHistory> cachedHistory() const = 0;
    // Throws a std::exception whose what() is the sentence shown to the user.
    virtual QCoro::Task<ReleaseHistory> refresh(std::stop_token stop = {}) const = 0;
};

} // namespace updates
