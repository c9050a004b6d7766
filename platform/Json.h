#pragma once

// Strict JSON decoding helpers over nlohmann::json.
//
// - A key that is missing or null counts as absent.
// - A present key of the wrong JSON type is an error, never a silent default.
// - Integers and doubles are told apart: an integer field accepts only integer
//   tokens ("3", not "3.0"); a double field accepts any number.
// - Unknown keys are ignored.
// - Arrays and objects nest at most maximumNestingDepth deep; deeper text is
//   refused while parsing, before any value is built.
// Failures throw DecodingError, whose message names the key.

#include <nlohmann/json.hpp>

#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

class DecodingError : public std::runtime_error
{
public:
    enum class Kind { syntax, missingKey, typeMismatch, invalidValue };

    DecodingError(Kind kind, std::string key, const std::string &message)
        : std::runtime_error(message), m_kind(kind), m_key(std::move(key))
    {
    }

    Kind kind() const { return m_kind; }
    const std::string &key() const { return m_key; }

private:
    Kind m_kind;
    std::string m_key;
};

// The deepest nesting of arrays and objects that parse() accepts; the
// outermost array or object is depth 1. Every message of the bridge protocol
// stays far below it.
inline constexpr int maximumNestingDepth = 64;

// Parses one JSON text (RFC 8259: no comments, nothing after the value, valid
// UTF-8, nesting within maximumNestingDepth).
Json parse(std::string_view text);
// As parse(), and the value must be an object.
Json parseObject(std::string_view text);
OrderedJson parseOrdered(std::string_view text);

// Compact text with no spaces; keys in the order of the value.
std::string encode(const OrderedJson &value);
std::string encode(const Json &value);

[[noreturn]] void throwTypeMismatch(std::string_view key, const char *expected);
[[noreturn]] void throwMissing(std::string_view key);
[[noreturn]] void throwInvalid(std::string_view key, std::string_view why);

namespace detail {

template<typename T>
struct Reader;

template<>
struct Reader<std::string>
{
    static constexpr const char *name = "a string";
    template<typename J>
    static std::optional<std::string> read(const J &v)
    {
        if (!v.is_string())
            return std::nullopt;
        return v.template get<std::string>();
    }
};

template<>
struct Reader<QString>
{
    static constexpr const char *name = "a string";
    template<typename J>
    static std::optional<QString> read(const J &v)
    {
        if (!v.is_string())
            return std::nullopt;
        return QString::fromStdString(v.template get_ref<const std::string &>());
    }
};

template<>
struct Reader<bool>
{
    static constexpr const char *name = "a Boolean";
    template<typename J>
    static std::optional<bool> read(const J &v)
    {
        if (!v.is_boolean())
            return std::nullopt;
        return v.template get<bool>();
    }
};

template<>
struct Reader<std::int64_t>
{
    static constexpr const char *name = "an integer";
    template<typename J>
    static std::optional<std::int64_t> read(const J &v)
    {
        if (v.is_number_unsigned()) {
            const auto value = v.template get<std::uint64_t>();
            if (value > static_cast<std::uint64_t>(INT64_MAX))
                return std::nullopt;
            return static_cast<std::int64_t>(value);
        }
        if (v.is_number_integer())
            return v.template get<std::int64_t>();
        return std::nullopt;
    }
};

template<>
struct Reader<double>
{
    static constexpr const char *name = "a number";
    template<typename J>
    static std::optional<double> read(const J &v)
    {
        if (!v.is_number())
            return std::nullopt;
        return v.template get<double>();
    }
};

template<>
struct Reader<Json>
{
    static constexpr const char *name = "a value";
    static std::optional<Json> read(const Json &v) { return v; }
};

template<>
struct Reader<OrderedJson>
{
    static constexpr const char *name = "a value";
    static std::optional<OrderedJson> read(const OrderedJson &v) { return v; }
};

// The non-null value under the key; throws when `object` is no object.
template<typename J>
const J *present(const J &object, std::string_view key)
{
    if (!object.is_object())
        throwTypeMismatch({}, "an object");
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return nullptr;
    return &*found;
}

} // namespace detail

// Whether the key is present with a non-null value.
template<typename J>
bool has(const J &object, std::string_view key)
{
    if (!object.is_object())
        return false;
    const auto found = object.find(key);
    return found != object.end() && !found->is_null();
}

// The value of the key, or nothing when it is missing or null.
// Throws DecodingError when the value has another type.
template<typename T, typename J>
std::optional<T> optional(const J &object, std::string_view key)
{
    if (!object.is_object())
        throwTypeMismatch({}, "an object");
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::nullopt;
    auto value = detail::Reader<T>::read(*found);
    if (!value)
        throwTypeMismatch(key, detail::Reader<T>::name);
    return value;
}

// The value of the key. Throws DecodingError when it is missing, null or of another type.
template<typename T, typename J>
T required(const J &object, std::string_view key)
{
    auto value = optional<T>(object, key);
    if (!value)
        throwMissing(key);
    return std::move(*value);
}

// The object or array under the key, type-checked, in place (never copied);
// nullptr when absent. The pointer lives as long as `object`.
template<typename J>
const J *optionalObject(const J &object, std::string_view key)
{
    const J *value = detail::present(object, key);
    if (value && !value->is_object())
        throwTypeMismatch(key, "an object");
    return value;
}

template<typename J>
const J *optionalArray(const J &object, std::string_view key)
{
    const J *value = detail::present(object, key);
    if (value && !value->is_array())
        throwTypeMismatch(key, "an array");
    return value;
}

} // namespace platform::json
