/*
 * Appends single JSON tokens to a caller's string; commas, colons and brackets are left to the
 * caller. Strings are escaped in one pass, numbers are formatted in a stack buffer first, and no
 * state is kept between calls.
 */
#include "platform/JsonText.h"

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>

namespace platform::json {

void appendString(std::string &out, std::string_view utf8)
{
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t plain = 0;
    // Copies the pending run of plain bytes and steps over the byte at `end`, which the switch
    // replaces. For a"b the quote at index 1 flushes a and sets `plain` to 2, so the final append
    // writes b.
    const auto flush = [&](std::size_t end) {
        out.append(utf8.data() + plain, end - plain);
        plain = end + 1;
    };
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        // Bytes from 0x80 up pass as well, so multi-byte UTF-8 stays whole; as a signed char they
        // would compare below 0x20.
        if (byte >= 0x20 && byte != '"' && byte != '\\')
            continue;
        flush(i);
        switch (byte) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\t':
            out.append("\\t");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\r':
            out.append("\\r");
            break;
        default:
            out.append("\\u00");
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0xf]);
        }
    }
    out.append(utf8.data() + plain, utf8.size() - plain);
    out.push_back('"');
}

void appendNumber(std::string &out, double value)
{
    std::array<char, 64> buffer{};
    // The conversion nlohmann's own serializer writes doubles with.
    char *end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), std::size_t(end - buffer.data()));
}

void appendInteger(std::string &out, std::int64_t value)
{
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room.
    std::array<char, 24> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), std::size_t(result.ptr - buffer.data()));
}

void appendBoolean(std::string &out, bool value)
{
    out.append(value ? "true" : "false");
}

} // namespace platform::json
