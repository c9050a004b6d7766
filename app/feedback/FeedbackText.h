#pragma once

// The character classes the report's limits are written in: Unicode scalars
// (not UTF-16 units), white space with line breaks, and control characters.

#include "platform/UnicodeClasses.h"

#include <QChar>
#include <QString>
#include <QStringView>

namespace feedback::text {

using platform::isWhiteSpaceOrNewline;
// Controls and format characters (categories Cc and Cf).
inline bool isControl(char32_t scalar)
{
    return platform::isControlOrFormat(scalar);
}

// Calls visit(scalar) for each scalar until it returns true; a lone surrogate
// is passed as itself.
template <typename Predicate>
bool containsScalar(QStringView text, Predicate visit)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t scalar = text[i].unicode();
        if (QChar::isHighSurrogate(scalar) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            scalar = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (visit(scalar))
            return true;
    }
    return false;
}

inline qsizetype scalarCount(QStringView text)
{
    qsizetype pairs = 0;
    for (qsizetype i = 0; i + 1 < text.size(); ++i)
        if (text[i].isHighSurrogate() && text[i + 1].isLowSurrogate()) {
            ++pairs;
            ++i;
        }
    return text.size() - pairs;
}

// Without leading and trailing white space and line breaks (all of which lie
// in the Basic Multilingual Plane); inner white space stays.
inline QString trimmed(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isWhiteSpaceOrNewline(text[begin].unicode()))
        ++begin;
    while (end > begin && isWhiteSpaceOrNewline(text[end - 1].unicode()))
        --end;
    return text.sliced(begin, end - begin);
}

} // namespace feedback::text
