/*
 * Converts the tagged scalar to and from JSON. There are two ways out, a tree node from toJson()
 * and text appended by appendEncoded(), and both must encode a value alike. fromJson() is the way
 * back in and refuses fractions, arrays, objects and integers that do not fit.
 */
#include "app/analytics/UsageValue.h"

#include <algorithm>
#include <stdexcept>

namespace analytics {

nlohmann::ordered_json UsageValue::toJson() const
{
    return std::visit(
        [](const auto &value) -> nlohmann::ordered_json {
            if constexpr (std::is_same_v<std::decay_t<decltype(value)>, Null>)
                return nullptr;
            else
                return value;
        },
        m_value);
}

void UsageValue::appendEncoded(std::string &out) const
{
    std::visit(
        [&](const auto &value) {
            using T = std::decay_t<decltype(value)>;
            // A Boolean has its own branch because std::to_string would write it as 1 or 0.
            if constexpr (std::is_same_v<T, Null>)
                out += "null";
            else if constexpr (std::is_same_v<T, bool>)
                out += value ? "true" : "false";
            else if constexpr (std::is_same_v<T, std::int64_t>)
                out += std::to_string(value);
            else
                appendJsonString(out, value);
        },
        m_value);
}

void appendJsonString(std::string &out, std::string_view text)
{
    // Printable ASCII other than the quote and the backslash is written as it
    // is; anything else goes through the JSON library's own escaping.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        // Bytes of multi-byte UTF-8 fail this whether char is signed (below 0x20) or unsigned
        // (above 0x7e), so they reach the strict check.
        return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
    });
    if (plain) {
        out += '"';
        out += text;
        out += '"';
    } else {
        out += nlohmann::ordered_json(std::string(text))
                   .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    }
}

UsageValue UsageValue::fromJson(const nlohmann::ordered_json &json)
{
    if (json.is_null())
        return null();
    if (json.is_boolean())
        return json.get<bool>();
    // The library counts unsigned numbers as integers too; they are kept out here so that the next
    // branch can check their range.
    if (json.is_number_integer() && !json.is_number_unsigned())
        return json.get<std::int64_t>();
    if (json.is_number_unsigned()) {
        const auto value = json.get<std::uint64_t>();
        // A larger value, such as 9'223'372'036'854'775'808, falls through to the throw instead of
        // wrapping to a negative number.
        if (value <= std::uint64_t(INT64_MAX))
            return std::int64_t(value);
    }
    if (json.is_string())
        return json.get<std::string>();
    throw std::invalid_argument("a usage value must be a string, an integer, a Boolean or null");
}

} // namespace analytics
