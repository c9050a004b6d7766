#pragma once

// Small value types shared by the library's records: an instant, a URL that
// keeps its text, and the JSON helpers of the records' stored forms.

#include "platform/Json.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QString>
#include <QUrl>

#include <compare>
#include <optional>
#include <stdexcept>

namespace model {

// An instant, as seconds since 2001-01-01 00:00:00 UTC (the stored date form).
struct Date
{
    static constexpr double unixOffset = 978307200.0;

    double secondsSinceReferenceDate = 0;

    static Date fromUnixSeconds(double seconds) { return Date{seconds - unixOffset}; }
    static Date fromDateTime(const QDateTime &dateTime)
    {
        return fromUnixSeconds(double(dateTime.toMSecsSinceEpoch()) / 1000.0);
    }
    static Date now() { return fromDateTime(QDateTime::currentDateTimeUtc()); }

    double unixSeconds() const { return secondsSinceReferenceDate + unixOffset; }
    // Millisecond precision.
    QDateTime toDateTime() const;

    friend bool operator==(const Date &, const Date &) = default;
    friend auto operator<=>(const Date &, const Date &) = default;
};

size_t qHash(const Date &date, size_t seed = 0) noexcept;

// A URL that keeps the absolute text it was made from, so that it is written
// back exactly as it was read (QUrl would lower-case the scheme and host).
class Url
{
public:
    // The empty URL; not valid.
    Url() = default;

    // Nothing when the text is empty or not a valid URL.
    static std::optional<Url> fromString(const QString &text);
    static Url fromLocalFile(const QString &path);

    const QString &text() const { return m_text; }
    QUrl toQUrl() const { return QUrl(m_text, QUrl::StrictMode); }
    // The path of a file URL; bytes that are not UTF-8 come back as they went
    // in (platform::decodeFileName).
    QString toLocalFile() const;
    // The scheme exactly as written; empty when there is none.
    QString scheme() const;

    friend bool operator==(const Url &, const Url &) = default;

private:
    explicit Url(QString text) : m_text(std::move(text)) {}

    QString m_text;
};

inline size_t qHash(const Url &url, size_t seed = 0) noexcept
{
    return ::qHash(url.text(), seed);
}

// A double for hashing: -0 and 0 hash alike.
size_t qHashDouble(double value, size_t seed) noexcept;

// Texts compared under Unicode canonical equivalence.
bool canonicallyEqual(const QString &a, const QString &b);
bool canonicallyEqual(const std::optional<QString> &a, const std::optional<QString> &b);

// Thrown when a record cannot be written as JSON (a number that is not finite).
class JsonEncodingError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

namespace jsonform {

using platform::json::Json;

std::string text(const QString &value);
// A finite number; throws JsonEncodingError otherwise.
Json number(double value, const char *key);
Json date(const Date &value, const char *key);

Date requiredDate(const Json &object, std::string_view key);
std::optional<Date> optionalDate(const Json &object, std::string_view key);
Url requiredUrl(const Json &object, std::string_view key);
std::optional<Url> optionalUrl(const Json &object, std::string_view key);

} // namespace jsonform

} // namespace model
