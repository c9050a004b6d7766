#pragma once

// The one message record of the capture bridge: the same JSON object on the
// application's socket, on the native-messaging host's stdin and stdout, and in
// the application's messages to the Safari extension.

#include "bridge/ChromeFrame.h"

#include <nlohmann/json.hpp>

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {

// Build a message by naming only the fields you set:
//   BridgeMessage{.type = "hello", .profileID = id}
struct BridgeMessage
{
    std::int64_t version = 2;
    std::string type{};
    std::optional<std::string> id{};
    std::optional<std::string> profileID{};
    std::optional<std::string> profileName{};
    std::optional<std::string> state{};
    std::optional<std::string> detail{};
    std::optional<std::string> error{};
    std::optional<std::int64_t> count{};
    std::optional<std::int64_t> index{};
    std::optional<std::string> text{};
    std::optional<ChromeFrame> frame{};
    std::optional<std::string> fallbackHandle{};
    std::optional<std::string> captureShortcut{};
    std::optional<std::string> safariFallbackMode{};
    std::optional<std::string> chromeFallbackMode{};
    std::optional<std::string> browser{};
    std::optional<std::string> sessionID{};
    std::optional<std::string> nativeProfileID{};
    std::optional<std::vector<std::string>> capabilities{};
    std::optional<std::int64_t> windowID{};
    std::optional<std::int64_t> tabID{};
    std::optional<bool> focused{};
    std::optional<std::int64_t> focusRevision{};
    std::optional<std::string> extensionVersion{};
    std::optional<std::string> extensionBuild{};
    std::optional<std::int64_t> browserMajor{};
    std::optional<std::string> stage{};
    // Raw bytes after the JSON of a "frame" on the socket; never coded.
    std::optional<QByteArray> payload{};
    // Set by the framing writer from `payload`.
    std::optional<std::int64_t> payloadBytes{};

    // The JSON object: "version" and "type" always, every other coded field
    // only when present, "payload" never.
    nlohmann::ordered_json toJson() const;
    // Compact JSON text of toJson(). Throws nlohmann::json::type_error for text
    // that is not valid UTF-8.
    std::string encode() const;

    // Reads a JSON object: "version" (integer) and "type" (string) are
    // required; every other key is read when present and not null; a present
    // key of the wrong type fails; unknown keys are ignored. Throws
    // platform::json::DecodingError.
    static BridgeMessage fromJson(const nlohmann::json &object);
    // Parses and reads one JSON text.
    static BridgeMessage decode(std::string_view text);
};

} // namespace bridge
