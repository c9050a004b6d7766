#pragma once

// Writing optional fields of the bridge's records: a field that is absent is
// left out of the object, never written as null.

#include <nlohmann/json.hpp>

#include <optional>

namespace bridge::detail {

template<typename T>
void putIfPresent(nlohmann::ordered_json &object, const char *key, const std::optional<T> &value)
{
    if (value)
        object[key] = *value;
}

} // namespace bridge::detail
