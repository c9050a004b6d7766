/*
 * Parses UUID text strictly and formats it back in either letter case. Both overloads funnel into
 * the string_view one, whose character check comes before QUuid::fromString(), which by itself
 * also accepts braces.
 */
#include "platform/Uuid.h"

namespace platform {

std::optional<QUuid> parseUuid(std::string_view text)
{
    if (text.size() != 36)
        return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Groups of 8, 4, 4, 4 and 12 put the dashes at 8, 13, 18 and 23.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (dash ? c != '-' : !hex)
            return std::nullopt;
    }
    return QUuid::fromString(QLatin1StringView(text.data(), qsizetype(text.size())));
}

std::optional<QUuid> parseUuid(const QString &text)
{
    if (text.size() != 36)
        return std::nullopt;
    const QByteArray latin = text.toLatin1();
    // toLatin1() cannot carry characters above U+00FF; the round trip exposes their replacement.
    if (QString::fromLatin1(latin) != text)
        return std::nullopt;
    return parseUuid(std::string_view(latin.constData(), std::size_t(latin.size())));
}

QString uppercaseUuidString(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

QString lowercaseUuidString(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces);
}

} // namespace platform
