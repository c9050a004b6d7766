#pragma once

#include "platform/Bundle.h"

#include <QStringList>
#include <QUrl>

#include <map>
#include <optional>
#include <string>

namespace analytics {

// Where and under which terms usage events may be sent, from the bundle
// resource "InsightsConfiguration.json".
struct UsageConfiguration
{
    QUrl endpoint;
    std::string environment;
    std::string noticeVersion;
    std::string releaseChannel;
    bool collectionPermitted = false;

    bool operator==(const UsageConfiguration &) const = default;

    // Whether this build lets load() accept an endpoint on the local host
    // (test builds only; release builds refuse it).
    static const bool allowsLocalEndpoints;

    // The configuration of the bundle, or nothing when the resource is
    // missing, malformed, breaks a rule or names the "test" environment.
    // The environment variables have no effect.
    static std::optional<UsageConfiguration> load(const std::optional<platform::Bundle> &bundle,
                                                  const std::map<std::string, std::string> &environment = {});
    // As load(), with the local-host rule given.
    static std::optional<UsageConfiguration> load(const std::optional<platform::Bundle> &bundle, bool allowLocal);

    // The endpoint rule: https (or http to a local host when allowed), a host,
    // no user, password, query or fragment, and the path "/v1/events".
    static bool valid(const QUrl &endpoint, bool allowLocal);
    // The token rule: 1 to max characters of [A-Za-z0-9._+-].
    static bool validToken(std::string_view text, std::size_t max);

    // Whether the process was launched as a fixture or test process.
    static bool isFixtureProcess();
    static bool isFixtureProcess(const QStringList &arguments);
};

} // namespace analytics
