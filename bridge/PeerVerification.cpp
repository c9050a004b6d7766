// The peer check of BridgeWire, over platform::CodeIdentity.
#include "bridge/BridgeConfiguration.h"
#include "bridge/BridgeWire.h"
#include "platform/Bundle.h"
#include "platform/CodeIdentity.h"

#include <unistd.h>

namespace bridge::BridgeWire {

std::optional<std::string> teamIdentifier(const BridgeConfiguration &configuration)
{
    // The first ten characters of the group name are taken as the team: "ABCDE12345.group" gives
    // "ABCDE12345". A shorter name gives a shorter string, and isTeam() decides on either.
    std::string team = configuration.appGroup.substr(0, 10);
    if (!platform::CodeRequirement::isTeam(team))
        return std::nullopt;
    return team;
}

platform::RequirementCache &requirements()
{
    return platform::RequirementCache::shared();
}

bool verifyPeer(int fd, const BridgeConfiguration &configuration, const std::string &identifier,
                const platform::Bundle &bundle, uid_t expectedUid)
{
    // A development configuration goes on only with a host name ending in ".dev".
    if (configuration.isDevelopment() && !configuration.hostName.ends_with(".dev"))
        return false;
    const auto team = teamIdentifier(configuration);
    if (!team)
        return false;
    // The requirement names both the identifier and the team.
    const std::string text = platform::CodeRequirement{identifier, *team}.text();
    return platform::CodeIdentity::verifyPeer(fd, text, bundle, expectedUid, requirements());
}

bool verifyPeer(int fd, const BridgeConfiguration &configuration, const std::string &identifier)
{
    // Supplies this process's own bundle and real user id; without a main bundle the peer is
    // refused.
    const auto &bundle = platform::Bundle::main();
    if (!bundle)
        return false;
    return verifyPeer(fd, configuration, identifier, *bundle, ::getuid());
}

} // namespace bridge::BridgeWire
