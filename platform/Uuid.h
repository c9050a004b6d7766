#pragma once

#include <QString>
#include <QUuid>

#include <optional>
#include <string_view>

namespace platform {

// Strict UUID text: exactly 36 characters in the 8-4-4-4-12 form, hexadecimal
// digits of either case, no braces, no surrounding space.
std::optional<QUuid> parseUuid(std::string_view text);
std::optional<QUuid> parseUuid(const QString &text);

// Canonical texts without braces.
QString uppercaseUuidString(const QUuid &uuid);
QString lowercaseUuidString(const QUuid &uuid);

} // namespace platform
