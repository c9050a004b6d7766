/*
 * Translates a bridge message between its record and its JSON. Sending starts from toJson(), which
 * nests the frame's own object and serves both encode() and the framing writer; receiving runs
 * from decode() through fromJson(), which hands a nested frame on to ChromeFrame. The two key
 * lists are kept by hand, so a new field needs a line in both, with the same spelling and type.
 * Image bytes in payload never pass through here.
 */
#include "bridge/BridgeMessage.h"

#include "bridge/JsonFields.h"
#include "platform/Json.h"

namespace bridge {
namespace {

using detail::putIfPresent;

// Reads a list of strings as a whole: ["a", 3] fails the message instead of giving a shortened
// list. An empty array gives a present, empty vector, which stays distinct from an absent key.
std::optional<std::vector<std::string>> readStrings(const nlohmann::json &object, std::string_view key)
{
    const auto array = platform::json::optionalArray(object, key);
    if (!array)
        return std::nullopt;
    std::vector<std::string> strings;
    strings.reserve(array->size());
    for (const auto &element : *array) {
        // Checked before get(), which would otherwise throw the JSON library's own type error
        // instead of the decoding error that fromJson() promises.
        if (!element.is_string())
            platform::json::throwTypeMismatch(key, "an array of strings");
        strings.push_back(element.get<std::string>());
    }
    return strings;
}

} // namespace

nlohmann::ordered_json BridgeMessage::toJson() const
{
    // The ordered object keeps keys in insertion order, so the order of these statements, not that
    // of the struct's fields, is the order in the text.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["version"] = version;
    object["type"] = type;
    putIfPresent(object, "id", id);
    putIfPresent(object, "profileID", profileID);
    putIfPresent(object, "profileName", profileName);
    putIfPresent(object, "state", state);
    putIfPresent(object, "detail", detail);
    putIfPresent(object, "error", error);
    putIfPresent(object, "count", count);
    putIfPresent(object, "index", index);
    putIfPresent(object, "text", text);
    // A present frame with no fields set still writes an empty object, so it reads back as
    // present.
    if (frame)
        object["frame"] = frame->toJson();
    putIfPresent(object, "safariFallbackMode", safariFallbackMode);
    putIfPresent(object, "chromeFallbackMode", chromeFallbackMode);
    putIfPresent(object, "fallbackHandle", fallbackHandle);
    putIfPresent(object, "captureShortcut", captureShortcut);
    putIfPresent(object, "browser", browser);
    putIfPresent(object, "sessionID", sessionID);
    putIfPresent(object, "nativeProfileID", nativeProfileID);
    putIfPresent(object, "capabilities", capabilities);
    putIfPresent(object, "windowID", windowID);
    putIfPresent(object, "tabID", tabID);
    putIfPresent(object, "focused", focused);
    putIfPresent(object, "focusRevision", focusRevision);
    putIfPresent(object, "extensionVersion", extensionVersion);
    putIfPresent(object, "extensionBuild", extensionBuild);
    putIfPresent(object, "browserMajor", browserMajor);
    putIfPresent(object, "stage", stage);
    // Written as the field stands. The framing writer then replaces or erases the key according to
    // payload, so a stale count does not reach the socket.
    putIfPresent(object, "payloadBytes", payloadBytes);
    return object;
}

std::string BridgeMessage::encode() const
{
    // The text alone, without length prefix or payload; BridgeWire builds complete frames.
    return platform::json::encode(toJson());
}

BridgeMessage BridgeMessage::fromJson(const nlohmann::json &object)
{
    namespace json = platform::json;
    BridgeMessage m;
    // Replaces the default of 2, so a message without a version fails instead of passing as
    // version 2. The number itself is not compared here: 7 is read as 7.
    m.version = json::required<std::int64_t>(object, "version");
    m.type = json::required<std::string>(object, "type");
    m.id = json::optional<std::string>(object, "id");
    m.profileID = json::optional<std::string>(object, "profileID");
    m.profileName = json::optional<std::string>(object, "profileName");
    m.state = json::optional<std::string>(object, "state");
    m.detail = json::optional<std::string>(object, "detail");
    m.error = json::optional<std::string>(object, "error");
    m.count = json::optional<std::int64_t>(object, "count");
    m.index = json::optional<std::int64_t>(object, "index");
    m.text = json::optional<std::string>(object, "text");
    // A decoding error inside the frame leaves through here and fails the whole message.
    if (const auto frame = json::optionalObject(object, "frame"))
        m.frame = ChromeFrame::fromJson(*frame);
    m.safariFallbackMode = json::optional<std::string>(object, "safariFallbackMode");
    m.chromeFallbackMode = json::optional<std::string>(object, "chromeFallbackMode");
    m.fallbackHandle = json::optional<std::string>(object, "fallbackHandle");
    m.captureShortcut = json::optional<std::string>(object, "captureShortcut");
    m.browser = json::optional<std::string>(object, "browser");
    m.sessionID = json::optional<std::string>(object, "sessionID");
    m.nativeProfileID = json::optional<std::string>(object, "nativeProfileID");
    m.capabilities = readStrings(object, "capabilities");
    m.windowID = json::optional<std::int64_t>(object, "windowID");
    m.tabID = json::optional<std::int64_t>(object, "tabID");
    m.focused = json::optional<bool>(object, "focused");
    m.focusRevision = json::optional<std::int64_t>(object, "focusRevision");
    m.extensionVersion = json::optional<std::string>(object, "extensionVersion");
    m.extensionBuild = json::optional<std::string>(object, "extensionBuild");
    m.browserMajor = json::optional<std::int64_t>(object, "browserMajor");
    m.stage = json::optional<std::string>(object, "stage");
    // Taken as the sender states it. payload stays unset, since its bytes follow the JSON and are
    // not part of it.
    m.payloadBytes = json::optional<std::int64_t>(object, "payloadBytes");
    return m;
}

BridgeMessage BridgeMessage::decode(std::string_view text)
{
    return fromJson(platform::json::parseObject(text));
}

} // namespace bridge
