#pragma once

#include <QString>

#include <optional>

namespace model {

// The shortest decimal text that reads back as the same double: fixed
// notation with at least one fractional digit ("12.5", "42.0", "0.0"), and
// exponent form with a signed two-digit exponent below 0.0001 and from 2^53
// up ("5e-05", "1e+16").
QString shortestDecimalText(double value);

// The whole text read as the C library's string-to-double reads it in the C
// locale ("+1.5", "1e3" and hexadecimal included). Nothing for empty text,
// leading white space, trailing characters or a value that is not finite.
std::optional<double> parseCDouble(const QString &text);

// A count and its noun in the singular for exactly one, else the plural:
// "1 frame", "0 frames", "12 frames".
QString countedNoun(qint64 count, const QString &singular, const QString &plural);

} // namespace model
