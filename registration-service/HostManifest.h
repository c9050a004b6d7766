#pragma once

// The native-messaging host manifest that tells a browser which program to
// start for the host name, and for which extensions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace registration {

struct HostManifest
{
    std::string name;
    std::string description;
    std::string path;
    std::string type;
    std::vector<std::string> allowed_origins;

    bool operator==(const HostManifest &) const = default;

    // The manifest's bytes: keys sorted, each member on its own line indented
    // by two spaces, " : " between key and value, slashes not escaped, no
    // final line break.
    std::string encode() const;
    // All five keys are required with their types; other keys are ignored.
    static std::optional<HostManifest> decode(std::string_view bytes);
    // Whether a browser would start the same program for the same extensions:
    // everything but the description is equal.
    bool registersSameHost(const HostManifest &other) const;
};

} // namespace registration
