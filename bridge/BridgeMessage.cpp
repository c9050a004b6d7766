#include "bridge/BridgeMessage.h"

#include "platform/Json.h"

namespace bridge {
namespace {

template<typename T>
void put(nlohmann::ordered_json &object, const char *key, const std::optional<T> &value)
{
    if (value)
        object[key] = *value;
}

std::optional<std::vector<std::string>> readStrings(const nlohmann::json &object, std::string_view key)
{
    const auto array = platform::json::optionalArray(object, key);
    if (!array)
        return std::nullopt;
    std::vector<std::string> strings;
    strings.reserve(array->size());
    for (const auto &element : *array) {
        if (!element.is_string())
            platform::json::throwTypeMismatch(key, "an array of strings");
        strings.push_back(element.get<std::string>());
    }
    return strings;
}

} // namespace

nlohmann::ordered_json BridgeMessage::toJson() const
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["version"] = version;
    object["type"] = type;
    put(object, "id", id);
    put(object, "profileID", profileID);
    put(object, "profileName", profileName);
    put(object, "state", state);
    put(object, "detail", detail);
    put(object, "error", error);
    put(object, "count", count);
    put(object, "index", index);
    put(object, "text", text);
    if (frame)
        object["frame"] = frame->toJson();
    put(object, "safariFallbackMode", safariFallbackMode);
    put(object, "chromeFallbackMode", chromeFallbackMode);
    put(object, "fallbackHandle", fallbackHandle);
    put(object, "captureShortcut", captureShortcut);
    put(object, "browser", browser);
    put(object, "sessionID", sessionID);
    put(object, "nativeProfileID", nativeProfileID);
    put(object, "capabilities", capabilities);
    put(object, "windowID", windowID);
    put(object, "tabID", tabID);
    put(object, "focused", focused);
    put(object, "focusRevision", focusRevision);
    put(object, "extensionVersion", extensionVersion);
    put(object, "extensionBuild", extensionBuild);
    put(object, "browserMajor", browserMajor);
    put(object, "stage", stage);
    put(object, "payloadBytes", payloadBytes);
    return object;
}

std::string BridgeMessage::encode() const
{
    return platform::json::encode(toJson());
}

BridgeMessage BridgeMessage::fromJson(const nlohmann::json &object)
{
    namespace json = platform::json;
    BridgeMessage m;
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
    m.payloadBytes = json::optional<std::int64_t>(object, "payloadBytes");
    return m;
}

BridgeMessage BridgeMessage::decode(std::string_view text)
{
    return fromJson(platform::json::parseObject(text));
}

} // namespace bridge
