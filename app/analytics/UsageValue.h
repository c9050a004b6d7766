#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace analytics {

// The tagged scalar of usage properties: a string, an integer, a Boolean or
// null, written as a bare JSON scalar.
class UsageValue
{
public:
    struct Null
    {
        bool operator==(const Null &) const = default;
    };

    UsageValue() = default;
    UsageValue(std::string text) : m_value(std::move(text)) {}
    UsageValue(const char *text) : m_value(std::string(text)) {}
    UsageValue(std::int64_t number) : m_value(number) {}
    UsageValue(bool flag) : m_value(flag) {}
    static UsageValue null() { return {}; }

    bool isString() const { return std::holds_alternative<std::string>(m_value); }
    bool isInteger() const { return std::holds_alternative<std::int64_t>(m_value); }
    bool isBool() const { return std::holds_alternative<bool>(m_value); }
    bool isNull() const { return std::holds_alternative<Null>(m_value); }
    const std::string &string() const { return std::get<std::string>(m_value); }
    std::int64_t integer() const { return std::get<std::int64_t>(m_value); }
    bool boolean() const { return std::get<bool>(m_value); }

    bool operator==(const UsageValue &) const = default;

    nlohmann::ordered_json toJson() const;
    // Appends the compact JSON text (as toJson() encodes it); throws when a
    // text is not valid UTF-8.
    void appendEncoded(std::string &out) const;
    // null, then a Boolean, then an integer, then a string; anything else throws.
    static UsageValue fromJson(const nlohmann::ordered_json &json);

private:
    std::variant<std::string, std::int64_t, bool, Null> m_value{Null{}};
};

// Appends a string as compact JSON encodes it: quoted, escaped, UTF-8 kept.
// Throws when the text is not valid UTF-8.
void appendJsonString(std::string &out, std::string_view text);

// An event's properties: snake-case keys to values.
using UsageProperties = std::map<std::string, UsageValue>;

// The largest count an event carries: 2^53 − 1.
inline constexpr std::int64_t maxUsageCount = 9'007'199'254'740'991;

} // namespace analytics
