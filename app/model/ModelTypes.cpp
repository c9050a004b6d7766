/*
 * Conversions for instants, URLs and text, in memory and in the records' JSON form. A Url keeps
 * the text it was made from; QUrl is used to check that text, to encode unusual paths and to read
 * a path back, and its own spelling is not stored for URLs read from text. The JSON writers refuse
 * numbers that are not finite, and the readers build on each other, from the optional form to the
 * required one.
 */
#include "app/model/ModelTypes.h"

#include "platform/FileNames.h"

#include <algorithm>

#include <cmath>

namespace model {

QDateTime Date::toDateTime() const
{
    // Rounds to the nearest millisecond, where a plain cast would cut off: 1.9996 s gives 2000 ms,
    // not 1999.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(unixSeconds() * 1000.0)), Qt::UTC);
}

size_t qHashDouble(double value, size_t seed) noexcept
{
    // The comparison is true for -0 as well, so both zeros hash the literal 0.0. Dates holding 0
    // and -0 compare equal, and equal keys must have equal hashes.
    return ::qHash(value == 0 ? 0.0 : value, seed);
}

size_t qHash(const Date &date, size_t seed) noexcept
{
    return qHashDouble(date.secondsSinceReferenceDate, seed);
}

std::optional<Url> Url::fromString(const QString &text)
{
    if (text.isEmpty() || !QUrl(text, QUrl::StrictMode).isValid())
        return std::nullopt;
    return Url(text);
}

Url Url::fromLocalFile(const QString &path)
{
    // The common absolute path of letters, digits, "-._~" and spaces, spelled
    // as QUrl spells it, without a parse: one folder scan makes thousands.
    const auto plain = [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-'
            || u == u'_' || u == u'~' || u == u'.' || u == u'/' || u == u' ';
    };
    // A leading "//" would make QUrl read a host name, and "/." may begin a "." or ".." segment,
    // so both take the slower route below.
    if (path.startsWith(u'/') && !path.startsWith(QLatin1String("//")) && !path.contains(QLatin1String("/."))
        && std::all_of(path.cbegin(), path.cend(), plain)) {
        QString text;
        text.reserve(7 + path.size() + 2 * path.count(u' '));
        text += QLatin1String("file://");
        for (const QChar c : path) {
            if (c == u' ')
                text += QLatin1String("%20");
            else
                text += c;
        }
        return Url(std::move(text));
    }
    // The low half of an ordinary surrogate pair can fall in this range too (U+1F480 is D83D
    // DC80); such a path also goes through the byte encoding.
    const bool undecodedBytes = std::any_of(path.cbegin(), path.cend(), [](QChar c) {
        return c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF;
    });
    if (!undecodedBytes)
        return Url(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
    // A name that is not UTF-8 keeps its bytes, percent-encoded.
    return Url(QStringLiteral("file://") + QString::fromLatin1(platform::encodeFileName(path).toPercentEncoding("/")));
}

QString Url::toLocalFile() const
{
    const QUrl url = toQUrl();
    if (!url.isLocalFile() || !url.host().isEmpty())
        return url.toLocalFile();
    // Decoding the percent form straight to bytes keeps a byte such as %FF, which a decoding to
    // text would replace.
    return platform::decodeFileName(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
}

QString Url::scheme() const
{
    // A scheme is a letter followed by letters, digits, "+", "-" or ".", ending at the first ":".
    const qsizetype colon = m_text.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return {};
    for (qsizetype i = 0; i < colon; ++i) {
        const QChar c = m_text.at(i);
        const bool letter = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
        const bool other = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+') || c == QLatin1Char('-')
            || c == QLatin1Char('.');
        // Digits and signs count only after the first character: "a1:x" has the scheme "a1",
        // "1a:x" has none.
        if (!letter && (i == 0 || !other))
            return {};
    }
    return m_text.left(colon);
}

bool canonicallyEqual(const QString &a, const QString &b)
{
    // The plain comparison comes first to spare equal texts two normalizations.
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

bool canonicallyEqual(const std::optional<QString> &a, const std::optional<QString> &b)
{
    // An absent text equals only another absent one, not an empty one.
    if (a.has_value() != b.has_value())
        return false;
    return !a || canonicallyEqual(*a, *b);
}

namespace jsonform {

std::string text(const QString &value)
{
    return value.toStdString();
}

Json number(double value, const char *key)
{
    if (!std::isfinite(value))
        throw JsonEncodingError(std::string("The value of \"") + key + "\" is not a finite number.");
    return value;
}

Json date(const Date &value, const char *key)
{
    return number(value.secondsSinceReferenceDate, key);
}

Date requiredDate(const Json &object, std::string_view key)
{
    return Date{platform::json::required<double>(object, key)};
}

std::optional<Date> optionalDate(const Json &object, std::string_view key)
{
    if (auto seconds = platform::json::optional<double>(object, key))
        return Date{*seconds};
    return std::nullopt;
}

std::optional<Url> optionalUrl(const Json &object, std::string_view key)
{
    auto text = platform::json::optional<QString>(object, key);
    if (!text)
        return std::nullopt;
    auto url = Url::fromString(*text);
    // A text that is present but malformed, the empty one included, is an error, so an empty
    // result means there was no text to read.
    if (!url)
        platform::json::throwInvalid(key, "not a valid URL");
    return url;
}

Url requiredUrl(const Json &object, std::string_view key)
{
    auto url = optionalUrl(object, key);
    if (!url)
        platform::json::throwMissing(key);
    return std::move(*url);
}

} // namespace jsonform

} // namespace model
