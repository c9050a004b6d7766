/*
 * Writes and reads the manifest's JSON and compares two manifests by what they register. Writing
 * is done by hand for a fixed layout, while reading goes through the JSON library and accepts any
 * layout, so a differently formatted file can still compare as the same host.
 */
#include "registration-service/HostManifest.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace registration {
namespace {

// A JSON string whose slashes stay as they are; other characters are
// escaped as JSON requires, and non-ASCII text is written as UTF-8.
std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                out += escape;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

} // namespace

std::string HostManifest::encode() const
{
    std::string origins;
    if (allowed_origins.empty()) {
        origins = "[\n\n  ]";
    } else {
        origins = "[\n";
        // Only origins before the last get a comma, as JSON allows no trailing one.
        for (std::size_t i = 0; i < allowed_origins.size(); ++i)
            origins += "    " + jsonString(allowed_origins[i]) + (i + 1 < allowed_origins.size() ? ",\n" : "\n");
        origins += "  ]";
    }
    // The sorted key order comes from this literal alone, so a new key has to be inserted at its
    // alphabetical place.
    return "{\n"
           "  \"allowed_origins\" : " + origins + ",\n"
           "  \"description\" : " + jsonString(description) + ",\n"
           "  \"name\" : " + jsonString(name) + ",\n"
           "  \"path\" : " + jsonString(path) + ",\n"
           "  \"type\" : " + jsonString(type) + "\n"
           "}";
}

std::optional<HostManifest> HostManifest::decode(std::string_view bytes)
{
    // With exceptions turned off, invalid JSON gives a discarded value, which becomes an empty
    // result.
    const auto json = nlohmann::json::parse(bytes, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    HostManifest manifest;
    const std::pair<const char *, std::string *> texts[] = {
        {"name", &manifest.name},
        {"description", &manifest.description},
        {"path", &manifest.path},
        {"type", &manifest.type},
    };
    for (const auto &[key, field] : texts) {
        const auto found = json.find(key);
        if (found == json.end() || !found->is_string())
            return std::nullopt;
        *field = found->get<std::string>();
    }
    const auto origins = json.find("allowed_origins");
    if (origins == json.end() || !origins->is_array())
        return std::nullopt;
    for (const auto &origin : *origins) {
        if (!origin.is_string())
            return std::nullopt;
        manifest.allowed_origins.push_back(origin.get<std::string>());
    }
    return manifest;
}

bool HostManifest::registersSameHost(const HostManifest &other) const
{
    // The origins are compared in order and count, so the same origins in another order are a
    // difference.
    return name == other.name && path == other.path && type == other.type && allowed_origins == other.allowed_origins;
}

} // namespace registration
