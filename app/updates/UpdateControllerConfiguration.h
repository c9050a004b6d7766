#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace updates {

// The update configuration as the controller reads it: only whether there is
// one. The full configuration, read from the bundle, lives with the release
// history; this declaration stands in for it until then.
struct UpdateConfiguration
{
    QUrl feedURL;
    QByteArray publicKey;
    QUrl releaseHistoryURL;
};

} // namespace updates

#include <QCoro/QCoroTask>

#include <optional>

namespace updates {

// The verified release history as the controller keeps it; it never looks
// inside. Stands in for the history type until it lands.
struct ReleaseHistory
{
    QByteArray data;
    bool operator==(const ReleaseHistory &) const = default;
};

// Downloads and caches the release history. refresh() throws a
// std::exception whose what() is the description shown to the user.
class ReleaseHistoryStore
{
public:
    virtual ~ReleaseHistoryStore() = default;
    // The cached copy when it verifies for this configuration; absent otherwise.
    virtual std::optional<ReleaseHistory> cachedHistory() = 0;
    virtual QCoro::Task<ReleaseHistory> refresh() = 0;
};

} // namespace updates
