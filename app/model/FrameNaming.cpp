/*
 * Cleans page titles and builds file names for new frames. A name is a readable stem from the
 * title followed by a suffix with the video time, the start of the capture ID, a collision number
 * and the extension. The suffix is built first and kept whole; only the stem gives way when the
 * byte limit is tight. make() does not call normalize(), so unread counts stay in the name unless
 * the caller has removed them.
 */
#include "app/model/FrameNaming.h"

#include "app/model/FrameProvenance.h"
#include "platform/UnicodeClasses.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace model {

namespace {

bool isForbiddenInNames(char32_t c)
{
    if (platform::isControlOrFormat(c))
        return true;
    switch (c) {
    case U'/': case U'\\': case U':': case U'*': case U'?': case U'"': case U'<': case U'>': case U'|':
        return true;
    default:
        return false;
    }
}

// Trims the code points that match from both ends.
template<typename Predicate>
QString trimmed(const QString &text, Predicate matches)
{
    // Works on whole code points, so a surrogate pair is tested and trimmed as one character.
    const QList<uint> scalars = text.toUcs4();
    qsizetype begin = 0, end = scalars.size();
    while (begin < end && matches(char32_t(scalars.at(begin))))
        ++begin;
    while (end > begin && matches(char32_t(scalars.at(end - 1))))
        --end;
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(scalars.constData() + begin), end - begin);
}

QString trimmedWhitespace(const QString &text)
{
    return trimmed(text, platform::isWhiteSpaceOrNewline);
}

// 65 seconds gives "_01m05s" and 3725 gives "_01h02m05s"; an unusable time gives an empty string,
// which drops the part from the name.
QString timePart(std::optional<double> seconds)
{
    const auto whole = wholeVideoSeconds(seconds);
    if (!whole)
        return {};
    const std::int64_t s = *whole;
    if (s < 3600)
        return QString::asprintf("_%02dm%02ds", int(s / 60), int(s % 60));
    return QString::asprintf("_%02lldh%02dm%02ds", static_cast<long long>(s / 3600), int((s / 60) % 60), int(s % 60));
}

qsizetype utf8Length(const QString &text)
{
    return text.toUtf8().size();
}

} // namespace

std::optional<QString> FrameTitle::normalize(const std::optional<QString> &title)
{
    const QRegularExpression unreadCounts(QStringLiteral("^(?:\\([0-9]+\\)\\s*)+"),
                                                 QRegularExpression::UseUnicodePropertiesOption);
    // The pattern is anchored at the start, so leading white space has to go first. "  (12) (3)
    // Talk" becomes "Talk", while "(3)" alone leaves nothing.
    QString text = trimmedWhitespace(title.value_or(QString()));
    text.remove(unreadCounts);
    text = trimmedWhitespace(text);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

QString FrameFilename::make(const std::optional<QString> &title, std::optional<double> seconds,
                            const QString &captureID, int collision, int byteLimit, CaptureImageFormat format)
{
    QString stem;
    for (const char32_t c : title.value_or(QStringLiteral("Frame")).toUcs4()) {
        if (isForbiddenInNames(c))
            stem += QLatin1Char('_');
        else
            stem += QString::fromUcs4(&c, 1);
    }
    // Runs after the replacement, so underscores put in for forbidden characters survive. A title
    // of "..." ends up empty and falls back to "Frame".
    stem = trimmed(stem, [](char32_t c) { return c == U'.' || platform::isWhiteSpaceOrNewline(c); });
    if (stem.isEmpty())
        stem = QStringLiteral("Frame");

    QString suffix = timePart(seconds);
    suffix += QLatin1Char('_') + captureID.toLower().left(8);
    // Values below 2 add nothing; 2 gives a suffix such as "_01m05s_1a2b3c4d (2).png".
    if (collision >= 2)
        suffix += QStringLiteral(" (%1)").arg(collision);
    suffix += QLatin1Char('.') + toString(format);

    const qsizetype limit = std::min(byteLimit, 200);
    const qsizetype suffixBytes = utf8Length(suffix);
    // Never below the suffix length, so a very small limit costs the stem but leaves ID and
    // extension intact.
    const qsizetype allowance = std::max(limit, suffixBytes);
    qsizetype stemBytes = utf8Length(stem);
    if (stemBytes + suffixBytes > allowance) {
        // Whole graphemes off the end, found in one pass so that a long title stays cheap.
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, stem);
        graphemes.toEnd();
        qsizetype end = stem.size();
        // Subtracts the UTF-8 size of each dropped grapheme instead of encoding the stem again.
        // With a 20-byte suffix and a limit of 200, a 182-byte stem ending in a 4-byte emoji
        // shrinks to 178. A boundary result of -1 is clamped to 0, which ends the loop.
        while (end > 0 && stemBytes + suffixBytes > allowance) {
            const qsizetype start = std::max<qsizetype>(graphemes.toPreviousBoundary(), 0);
            stemBytes -= QStringView(stem).sliced(start, end - start).toUtf8().size();
            end = start;
        }
        stem.truncate(end);
    }
    // The 5 is the byte length of "Frame". With a 20-byte suffix the fallback fits a limit of 25
    // but not 24, where the name is the suffix alone.
    if (stem.isEmpty() && suffixBytes + 5 <= limit)
        stem = QStringLiteral("Frame");
    return stem + suffix;
}

} // namespace model
