/*
 * Converts file name bytes to text and back by scanning for valid UTF-8 and mapping each byte
 * outside it to a low surrogate. Decoding adds the escape base and encoding subtracts it, while a
 * low surrogate that completes a pair stays an ordinary character. The display form applies the
 * same test but overwrites the escapes, so a name it has altered no longer encodes to the original
 * bytes.
 */
#include "platform/FileNames.h"

#include <algorithm>

namespace platform {
namespace {

constexpr char16_t escapeBase = 0xDC00;

bool isEscape(char16_t c)
{
    return c >= escapeBase + 0x80 && c <= escapeBase + 0xFF;
}

// The length of the valid UTF-8 sequence at `at`, or 0.
int sequenceLength(const unsigned char *bytes, qsizetype at, qsizetype size)
{
    const unsigned char lead = bytes[at];
    int length;
    // The range of the second byte, which some lead bytes narrow; later bytes use 0x80 to 0xBF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // no overlong forms
        else if (lead == 0xED)
            high = 0x9F; // no encoded surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F; // nothing above U+10FFFF
    } else {
        return 0;
    }
    // Checked before a continuation byte is read, so a sequence cut off by the end of the name is
    // invalid.
    if (at + length > size)
        return 0;
    if (bytes[at + 1] < low || bytes[at + 1] > high)
        return 0;
    for (int i = 2; i < length; ++i)
        if (bytes[at + i] < 0x80 || bytes[at + i] > 0xBF)
            return 0;
    return length;
}

} // namespace

QString decodeFileName(QByteArrayView bytes)
{
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype size = bytes.size();
    QString result;
    result.reserve(size);
    qsizetype start = 0; // of the valid run not yet appended
    qsizetype at = 0;
    while (at < size) {
        const int length = sequenceLength(data, at, size);
        if (length > 0) {
            at += length;
            continue;
        }
        // Only one byte is escaped before the scan resumes: E2 82 41 gives U+DCE2, U+DC82 and "A".
        result += QString::fromUtf8(bytes.sliced(start, at - start));
        result += QChar(char16_t(escapeBase + data[at]));
        start = ++at;
    }
    if (start == 0)
        return QString::fromUtf8(bytes);
    result += QString::fromUtf8(bytes.sliced(start, at - start));
    return result;
}

QByteArray encodeFileName(const QString &name)
{
    // A paired low surrogate can also match here; that only leads to the slower loop, which tells
    // the two apart.
    if (std::none_of(name.cbegin(), name.cend(), [](QChar c) { return isEscape(c.unicode()); }))
        return name.toUtf8();
    QByteArray result;
    // One UTF-16 unit needs at most three UTF-8 bytes; a pair needs four for two units.
    result.reserve(name.size() * 3);
    qsizetype start = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        // A low surrogate after a high one is half of a pair, never an escape.
        if (!isEscape(c) || (i > 0 && name[i - 1].isHighSurrogate()))
            continue;
        result += QStringView(name).sliced(start, i - start).toUtf8();
        result += char(c - escapeBase);
        start = i + 1;
    }
    result += QStringView(name).sliced(start).toUtf8();
    return result;
}

QString displayFileName(QString name)
{
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        const bool escape = isEscape(c.unicode()) && !(i > 0 && name[i - 1].isHighSurrogate());
        // High surrogates are not replaced, so the look back at name[i - 1] still works after
        // earlier replacements.
        if (escape || c.category() == QChar::Other_Control)
            name[i] = QChar::ReplacementCharacter;
    }
    return name;
}

} // namespace platform
