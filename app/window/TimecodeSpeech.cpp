/*
 * Turns a timecode text into words for a tooltip and a screen reader. spoken() removes the
 * approximation sign and outer blanks, splits the rest at colons and keeps the fields
 * wholeNumber() accepts. Two or three numbers become labelled pairs; with another count the
 * cleaned text is used.
 */
#include "app/window/TimecodeSpeech.h"

#include <QList>
#include <QStringList>

#include <optional>

namespace window::TimecodeSpeech {

namespace {

const QChar almostEqual(0x2248);

// An optional sign and decimal digits, nothing else, within 64 bits.
std::optional<qint64> wholeNumber(const QString &field)
{
    qsizetype start = (field.startsWith(u'+') || field.startsWith(u'-')) ? 1 : 0;
    if (start == field.size())
        return std::nullopt;
    // toLongLong() alone would tolerate surrounding whitespace, so a field such as " 5" has to be
    // refused here.
    for (qsizetype i = start; i < field.size(); ++i)
        if (field[i] < u'0' || field[i] > u'9')
            return std::nullopt;
    bool ok = false;
    const qint64 value = field.toLongLong(&ok, 10);
    return ok ? std::optional(value) : std::nullopt;
}

QString trimmedSpacesAndTabs(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

bool isApproximate(const QString &time)
{
    return time.startsWith(almostEqual);
}

QString tooltip(const QString &time)
{
    return isApproximate(time) ? QStringLiteral("Approximate video position") : QStringLiteral("Video position");
}

QString spoken(const QString &time)
{
    const bool approximate = isApproximate(time);
    QString plain = time;
    // Removes the sign wherever it occurs, although only a leading one makes the text approximate.
    plain.remove(almostEqual);
    plain = trimmedSpacesAndTabs(plain);

    QList<qint64> numbers;
    for (const QString &field : plain.split(u':', Qt::SkipEmptyParts))
        if (const auto number = wholeNumber(field))
            numbers.append(*number);

    static const QStringList threeLabels{QStringLiteral("hours"), QStringLiteral("minutes"), QStringLiteral("seconds")};
    static const QStringList twoLabels{QStringLiteral("minutes"), QStringLiteral("seconds")};
    // The count is of accepted numbers, not of colons: "1::05" yields 1 and 5, hence "1 minutes, 5
    // seconds", while "5" alone is returned as text.
    if (numbers.size() != 2 && numbers.size() != 3)
        return approximate ? QStringLiteral("About ") + plain : plain;
    const QStringList &labels = numbers.size() == 3 ? threeLabels : twoLabels;
    QStringList pairs;
    // Formatting the number instead of the field drops leading zeros, so "05" is spoken as 5.
    for (qsizetype i = 0; i < numbers.size(); ++i)
        pairs.append(QString::number(numbers[i]) + u' ' + labels[i]);
    return (approximate ? QStringLiteral("About ") : QStringLiteral("Video position, ")) + pairs.join(QStringLiteral(", "));
}

} // namespace window::TimecodeSpeech
