#pragma once

// Character classes of text that people type or name things with, by Unicode
// scalar (not UTF-16 unit).

#include <QChar>

namespace platform {

// White space and line breaks: categories Zs, Zl and Zp, the controls U+0009
// to U+000D, and U+0085.
inline bool isWhiteSpaceOrNewline(char32_t scalar)
{
    if ((scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85)
        return true;
    switch (QChar::category(scalar)) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

// Categories Cc and Cf: C0 and C1 controls, and format characters such as
// U+200B or the bidirectional marks, which would hide what a name says.
inline bool isControlOrFormat(char32_t scalar)
{
    const auto category = QChar::category(scalar);
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

} // namespace platform
