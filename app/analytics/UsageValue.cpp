#include "app/analytics/UsageValue.h"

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

UsageValue UsageValue::fromJson(const nlohmann::ordered_json &json)
{
    if (json.is_null())
        return null();
    if (json.is_boolean())
        return json.get<bool>();
    if (json.is_number_integer() && !json.is_number_unsigned())
        return json.get<std::int64_t>();
    if (json.is_number_unsigned()) {
        const auto value = json.get<std::uint64_t>();
        if (value <= std::uint64_t(INT64_MAX))
            return std::int64_t(value);
    }
    if (json.is_string())
        return json.get<std::string>();
    throw std::invalid_argument("a usage value must be a string, an integer, a Boolean or null");
}

} // namespace analytics
