#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <optional>

namespace platform {

// The case of an enumeration whose stored text is exactly `text`; the text of
// a case is its toString(), found next to the enumeration.
template<typename Enum, std::size_t N>
std::optional<Enum> caseForRawValue(const std::array<Enum, N> &cases, const QString &text)
{
    for (const Enum value : cases)
        if (toString(value) == text)
            return value;
    return std::nullopt;
}

} // namespace platform
