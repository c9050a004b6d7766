#pragma once

// How the browser-facing executables of one build find and trust each other:
// read from the bundle resource "BridgeConfiguration.json", never written.

#include <nlohmann/json.hpp>

#include <QString>
#include <QUrl>

#include <optional>
#include <string>
#include <string_view>

namespace platform {
class Bundle;
}

namespace bridge {

// The host name of Chrome's extension store, the only host extensionStoreURL() accepts.
inline constexpr const char *chromeWebStoreHost = "chromewebstore.google.com";

struct BridgeConfiguration
{
    std::string hostName{};    // native-messaging host name; ends in ".dev" in development mode
    std::string extensionID{}; // the Chrome extension's identifier
    std::string appGroup{};    // application group; its first 10 characters are the developer team
    // Present in development mode: the folder that holds the socket.
    std::optional<std::string> developmentDirectory{};
    std::optional<std::string> storeURL{};
    std::optional<std::string> supportURL{};
    std::optional<std::string> privacyURL{};
    std::optional<std::string> downloadURL{};

    bool operator==(const BridgeConfiguration &) const = default;

    bool isDevelopment() const { return developmentDirectory.has_value(); }

    // The three required keys must be strings; the others are read when
    // present and not null; unknown keys are ignored. Throws
    // platform::json::DecodingError.
    static BridgeConfiguration fromJson(const nlohmann::json &object);
    static BridgeConfiguration decode(std::string_view text);
    nlohmann::ordered_json toJson() const;

    // The bundle's resource. A bundle without it: CaptureError `disconnected`;
    // an unreadable file: std::system_error; malformed JSON: DecodingError.
    static BridgeConfiguration load(const platform::Bundle &bundle);
    // The running executable's bundle; no bundle reads as no resource.
    static BridgeConfiguration load();

    // The folder that holds the socket: the development folder in development
    // mode (CaptureError `invalid` unless hostName ends in ".dev"), else the
    // application group's container $XDG_RUNTIME_DIR/<appGroup>
    // (`disconnected` when appGroup is empty or there is no runtime folder).
    QString directory() const;
    // directory() + "/capture.sock".
    QString socketPath() const;

    // A link that may be shown to the user: nothing in development mode, for
    // an absent or unparsable text, a scheme other than "https", no host, a
    // host ending in ".example", or a text containing "replace" in any case.
    std::optional<QUrl> publicURL(const std::optional<std::string> &text) const;
    // storeURL when it is an https link on Chrome's extension store and the
    // configuration is not in development mode.
    std::optional<QUrl> extensionStoreURL() const;
};

} // namespace bridge
