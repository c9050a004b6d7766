/*
 * Turns doubles into text and back without regard to the user's locale, so the decimal separator
 * is a point in both directions, and words a count with its noun.
 */
#include "app/model/NumberText.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace model {

QString shortestDecimalText(double value)
{
    char buffer[400];
    const double magnitude = std::fabs(value);
    const bool exponent = std::isfinite(value) && magnitude != 0
        && (magnitude < 0.0001 || magnitude >= 9007199254740992.0);
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      exponent ? std::chars_format::scientific : std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    // Whole numbers come out bare, so 42 becomes "42.0"; infinities and NaN get no suffix.
    if (!exponent && std::isfinite(value) && !text.contains(QLatin1Char('.')))
        text += QLatin1String(".0");
    return text;
}

std::optional<double> parseCDouble(const QString &text)
{
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty() || bytes.contains('\0'))
        return std::nullopt;
    // strtod_l skips leading white space by itself, so " 1.5" has to be refused before the call.
    switch (bytes.front()) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
        return std::nullopt;
    default:
        break;
    }
    char *end = nullptr;
    const double value = strtod_l(bytes.constData(), &end, cLocale);
    // "1.5x" stops short of the end, and "1e999" overflows to infinity; both give nothing.
    if (end != bytes.constData() + bytes.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QString countedNoun(qint64 count, const QString &singular, const QString &plural)
{
    return QString::number(count) + QLatin1Char(' ') + (count == 1 ? singular : plural);
}

} // namespace model
