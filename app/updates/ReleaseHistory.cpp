/*
 * Turns signed bytes into a checked list of releases and prepares that list for display. Control
 * runs in a fixed order: the signature is checked over the raw bytes, then the JSON is decoded,
 * then the rules across releases are applied, and a failure at any stage throws, so no partial
 * history gets out. Base64 decoding is a separate step that callers run on their text before they
 * hand over bytes.
 */
#include "app/updates/ReleaseHistory.h"

#include "app/updates/Ed25519Signature.h"

#include "platform/Json.h"

#include <QDate>

#include <algorithm>
#include <set>

namespace updates {
namespace {

namespace json = platform::json;

std::string historyErrorText(HistoryError::Kind kind, int status)
{
    switch (kind) {
    case HistoryError::Kind::service:
        return "The update service is unavailable (HTTP " + std::to_string(status) + "). Try again later.";
    case HistoryError::Kind::invalidSignature:
        return "Release history could not be verified. Try again later.";
    case HistoryError::Kind::invalidFormat:
        return "Release history is not in a supported format.";
    case HistoryError::Kind::unavailable:
        return "Release history is unavailable. Check your connection and try again.";
    }
    return {};
}

std::vector<QString> historyLines(const json::Json &notes, std::string_view key)
{
    // A missing array is an error, but an empty one is accepted and gives no lines.
    const json::Json *array = json::optionalArray(notes, key);
    if (!array)
        json::throwMissing(key);
    std::vector<QString> lines;
    lines.reserve(array->size());
    for (const auto &line : *array) {
        if (!line.is_string())
            json::throwTypeMismatch(key, "an array of strings");
        lines.push_back(QString::fromStdString(line.get_ref<const std::string &>()));
    }
    return lines;
}

UpdateRelease historyRelease(const json::Json &object)
{
    if (!object.is_object())
        json::throwTypeMismatch("releases", "an array of objects");
    UpdateRelease release;
    release.version = json::required<QString>(object, "version");
    release.build = json::required<std::int64_t>(object, "build");
    release.date = json::required<QString>(object, "date");
    release.channel = json::required<QString>(object, "channel");
    release.minimumSystemVersion = json::required<QString>(object, "minimumSystemVersion");
    const json::Json *notes = json::optionalObject(object, "notes");
    if (!notes)
        json::throwMissing("notes");
    release.notes.newFeatures = historyLines(*notes, "new");
    release.notes.improvements = historyLines(*notes, "improvements");
    release.notes.fixes = historyLines(*notes, "fixes");
    return release;
}

int historyBase64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

// The status is kept for service errors alone, so equality of the other kinds depends on the kind.
// The text is built from m_status, which is declared before m_what and therefore already set.
HistoryError::HistoryError(Kind kind, int status)
    : m_kind(kind), m_status(kind == Kind::service ? status : 0), m_what(historyErrorText(kind, m_status))
{
}

QString HistoryError::errorDescription() const
{
    return QString::fromStdString(m_what);
}

std::optional<QByteArray> ReleaseHistory::strictBase64(const QByteArray &text)
{
    // Padded base64 comes in groups of four characters. Empty text passes and gives an empty
    // array, not nullopt.
    if (text.size() % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    if (text.endsWith("=="))
        padding = 2;
    else if (text.endsWith('='))
        padding = 1;
    QByteArray bytes;
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int count = 0;
    // Each character adds six bits, and four of them make 24 bits, or three bytes. At most two
    // trailing "=" are left out of the loop, so another one reaches the alphabet lookup and is
    // refused.
    for (qsizetype i = 0; i < text.size() - padding; ++i) {
        const int value = historyBase64Value(text[i]);
        if (value < 0)
            return std::nullopt;
        bits = (bits << 6) | std::uint32_t(value);
        if (++count == 4) {
            bytes.append(char(bits >> 16)).append(char(bits >> 8)).append(char(bits));
            bits = 0;
            count = 0;
        }
    }
    // A last group of three characters holds 18 bits, of which 16 are data: "TWE=" gives 79236,
    // and shifts by 10 and 2 yield 77 and 97, "Ma". Two characters hold 12 bits, so "TQ==" gives
    // 1232 and, shifted by 4, 77, "M". A single leftover character cannot occur, because the
    // length is a multiple of four and the padding is at most two.
    if (count == 3)
        bytes.append(char(bits >> 10)).append(char(bits >> 2));
    else if (count == 2)
        bytes.append(char(bits >> 4));
    return bytes;
}

ReleaseHistory ReleaseHistory::verified(const QByteArray &data, const QByteArray &signature, const QByteArray &publicKey)
{
    bool valid = false;
    try {
        valid = ed25519SignatureValid(data, signature, publicKey);
    } catch (const Ed25519KeyError &error) {
        // Rethrown as the type that callers of this class know, so that a bad key stays distinct
        // from a bad signature.
        throw HistoryKeyError(error.what());
    }
    if (!valid)
        throw HistoryError::invalidSignature();

    const json::Json document = json::parseObject(std::string_view(data.constData(), std::size_t(data.size())));
    ReleaseHistory history;
    history.schemaVersion = json::required<std::int64_t>(document, "schemaVersion");
    const json::Json *releases = json::optionalArray(document, "releases");
    if (!releases)
        json::throwMissing("releases");
    history.releases.reserve(releases->size());
    for (const auto &release : *releases)
        history.releases.push_back(historyRelease(release));

    // Checked after decoding, so a document with another schema version that also lacks a required
    // field reports the decoding error instead.
    if (history.schemaVersion != 1)
        throw HistoryError::invalidFormat();
    std::set<std::int64_t> builds;
    for (const auto &release : history.releases)
        builds.insert(release.build);
    // The set drops repeats: builds 7, 8 and 7 leave two entries for three releases, and the whole
    // history is refused.
    if (builds.size() != history.releases.size())
        throw HistoryError::invalidFormat();
    // One release that breaks a rule refuses the whole document; it is not skipped.
    for (const auto &release : history.releases)
        if (release.build < 1 || release.version.isEmpty()
            || (release.channel != QLatin1String("stable") && release.channel != QLatin1String("beta")))
            throw HistoryError::invalidFormat();
    return history;
}

std::vector<UpdateRelease> ReleaseHistory::visible(bool includingBeta) const
{
    std::vector<UpdateRelease> shown;
    std::copy_if(releases.begin(), releases.end(), std::back_inserter(shown), [&](const UpdateRelease &release) {
        return includingBeta || release.channel == QLatin1String("stable");
    });
    // Build numbers decide the order, not dates or version strings. Equal builds, possible in a
    // history that did not come from verified(), keep their document order.
    std::stable_sort(shown.begin(), shown.end(),
                     [](const UpdateRelease &a, const UpdateRelease &b) { return a.build > b.build; });
    return shown;
}

QString UpdateRelease::displayDate() const
{
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Exactly four, two and two digits.
    const QDate day = QDate::fromString(date, QStringLiteral("yyyy-MM-dd"));
    // Validity has to be settled before the table lookup below, since an invalid date has month 0
    // and would index before the first entry.
    if (date.size() != 10 || !day.isValid())
        return date;
    return QStringLiteral("%1 %2, %3").arg(QLatin1String(months[day.month() - 1])).arg(day.day()).arg(day.year());
}

} // namespace updates
