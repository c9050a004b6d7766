#pragma once

// Appends JSON tokens to a text without building a tree, byte for byte as
// encode() writes the same values: UTF-8 kept as it is, the escapes nlohmann
// writes, numbers in its shortest round-trip form.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::json {

// A string token. The text must be valid UTF-8 (QString::toUtf8() always is).
void appendString(std::string &out, std::string_view utf8);
// A finite number of a double value ("1920.0", "0.1", "1e+21").
void appendNumber(std::string &out, double value);
void appendInteger(std::string &out, std::int64_t value);
void appendBoolean(std::string &out, bool value);

} // namespace platform::json
