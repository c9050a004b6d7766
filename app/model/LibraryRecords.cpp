/*
 * Works out timeline positions and playback links for frames, compares frame sequences, hashes the
 * library's records and converts frames and destinations to and from JSON. Timecodes have two
 * parsers: the timeline position allows a fraction in the last piece, while the playback link
 * works in whole seconds. A link that cannot be given a position falls back to the plain source
 * URL. Each JSON writer has a reader that expects the same keys, so the two have to change
 * together.
 */
#include "app/model/LibraryRecords.h"

#include <QStringList>

#include <cmath>

namespace model {

using platform::json::Json;
namespace json = platform::json;

namespace {

// Narrower than QChar::isDigit(), which also accepts the digits of other scripts.
bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Digits with at most one decimal point, at least one digit.
std::optional<double> decimalPiece(QStringView piece)
{
    int points = 0;
    int digits = 0;
    double whole = 0;
    for (const QChar c : piece) {
        if (c == QLatin1Char('.')) {
            ++points;
        } else if (isAsciiDigit(c)) {
            ++digits;
            // The sum ignores the point, so "12.5" gives 125 here; it is returned only for a piece
            // without one. Longer pieces and those with a point are parsed again below.
            whole = whole * 10 + (c.unicode() - u'0');
        } else {
            return std::nullopt;
        }
    }
    if (points > 1 || digits == 0)
        return std::nullopt;
    // Up to 15 digits without a point the sum above is exact.
    if (points == 0 && digits <= 15)
        return whole;
    // QLocale refuses a leading or trailing point; pad it.
    QString padded = piece.toString();
    if (padded.startsWith(QLatin1Char('.')))
        padded.prepend(QLatin1Char('0'));
    if (padded.endsWith(QLatin1Char('.')))
        padded.append(QLatin1Char('0'));
    bool ok = false;
    const double value = QLocale::c().toDouble(padded, &ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

// An optional sign followed by ASCII digits.
std::optional<qint64> integerPiece(const QString &piece)
{
    qsizetype start = 0;
    if (piece.startsWith(QLatin1Char('+')) || piece.startsWith(QLatin1Char('-')))
        start = 1;
    // A sign alone, or an empty piece, is not a number.
    if (piece.size() == start)
        return std::nullopt;
    for (qsizetype i = start; i < piece.size(); ++i)
        if (!isAsciiDigit(piece.at(i)))
            return std::nullopt;
    // The characters are checked by now, so this fails just for values beyond 64 bits.
    bool ok = false;
    const qint64 value = piece.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<qint64> playbackSeconds(const QString &timecode)
{
    QList<qint64> values;
    for (const QString &piece : timecode.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (auto value = integerPiece(piece))
            values << *value;
    if (values.size() < 2 || values.size() > 3)
        return std::nullopt;
    // Each step shifts the earlier pieces up by a factor of 60: 1:02:03 gives 1, then 62, then
    // 3723.
    qint64 total = 0;
    for (const qint64 value : values) {
        // The bound keeps the total far from overflow: three pieces of 100,000 give 366,100,000.
        // Minutes and seconds above 59 are accepted here.
        if (value < 0 || value > 100000)
            return std::nullopt;
        total = total * 60 + value;
    }
    return total;
}

bool isDomainOrSubdomain(const QString &host, const char *domain)
{
    // The dot in front keeps names that merely end alike apart: "myexample.org" is no subdomain of
    // "example.org". The comparison is case-sensitive, so the host has to come in lower case.
    const QString name = QLatin1String(domain);
    return host == name || host.endsWith(QLatin1Char('.') + name);
}

} // namespace

std::optional<double> FrameItem::timelineSeconds() const
{
    // A time recorded in the provenance wins over the timecode, which is then not even parsed.
    if (provenance && provenance->videoTimeSeconds)
        return provenance->videoTimeSeconds;
    if (!timecode)
        return std::nullopt;
    const QStringView text(*timecode);
    // One more piece than colons, so an empty piece counts as well and is later refused by
    // decimalPiece().
    const qsizetype pieces = text.count(QLatin1Char(':')) + 1;
    if (pieces < 2 || pieces > 3)
        return std::nullopt;
    double total = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i < pieces; ++i) {
        qsizetype end = text.indexOf(QLatin1Char(':'), start);
        // The last piece has no colon after it and runs to the end of the text.
        if (end < 0)
            end = text.size();
        const auto value = decimalPiece(text.mid(start, end - start));
        start = end + 1;
        if (!value || !std::isfinite(*value) || *value < 0)
            return std::nullopt;
        // The leading piece has no upper bound: "90:00" is 5400 seconds, but "1:75" is refused.
        if (i > 0 && *value >= 60)
            return std::nullopt;
        // Only the last piece may have a fraction: "1:02.5" gives 62.5, while "1.5:30" is refused.
        if (i + 1 < pieces && *value != std::floor(*value))
            return std::nullopt;
        total = total * 60 + *value;
    }
    // A huge leading piece can be finite itself and still overflow to infinity when multiplied by
    // 60.
    if (!std::isfinite(total))
        return std::nullopt;
    return total;
}

std::optional<Url> FrameItem::sourcePlaybackURL() const
{
    if (!sourceURL)
        return std::nullopt;
    // Other schemes give no playback link at all. From here on, a failure returns the source URL
    // unchanged instead of nothing.
    const QString scheme = sourceURL->scheme();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return std::nullopt;
    if (!timecode)
        return sourceURL;
    QUrl components = sourceURL->toQUrl();
    if (!components.isValid() || components.host().isEmpty())
        return sourceURL;
    const auto seconds = playbackSeconds(*timecode);
    if (!seconds)
        return sourceURL;

    const QString host = components.host().toLower();
    // The short domain must match exactly, while the main one may have subdomains in front. The
    // host was lowered for these comparisons.
    if (host == QLatin1String(playback::youTubeShortDomain) || isDomainOrSubdomain(host, playback::youTubeDomain)) {
        // The query without its start positions, then ours.
        QStringList items;
        // Taken in encoded form, so that an encoded "&" inside a value does not split it and the
        // remaining items go back as they were.
        if (const QString query = components.query(QUrl::FullyEncoded); !query.isEmpty())
            items = query.split(QLatin1Char('&'));
        // Names are compared after decoding, so "%74=5" counts as a "t" item too. Without the
        // removal, an old start position would stand next to the new one.
        items.removeIf([](const QString &item) {
            const QString name = QUrl::fromPercentEncoding(item.section(QLatin1Char('='), 0, 0).toUtf8());
            return name == QLatin1String("t") || name == QLatin1String("start");
        });
        items << QStringLiteral("t=%1").arg(*seconds);
        components.setQuery(items.join(QLatin1Char('&')), QUrl::StrictMode);
    } else if (isDomainOrSubdomain(host, playback::vimeoDomain)) {
        // Replaces any fragment the URL had. For hosts that match neither branch, the link is
        // rebuilt without a position.
        components.setFragment(QStringLiteral("t=%1s").arg(*seconds), QUrl::StrictMode);
    }
    if (!components.isValid())
        return sourceURL;
    auto rebuilt = Url::fromString(components.toString(QUrl::FullyEncoded));
    return rebuilt ? rebuilt : sourceURL;
}

namespace {

size_t hashOptional(const std::optional<QString> &text, size_t seed)
{
    // A missing value still feeds -1 into the chain, so it does not go in as an empty text would.
    return text ? ::qHash(*text, seed) : ::qHash(-1, seed);
}

size_t hashOptional(const std::optional<Url> &url, size_t seed)
{
    return url ? qHash(*url, seed) : ::qHash(-1, seed);
}

} // namespace

bool FrameSequence::sharesPositionsWith(const FrameSequence &other) const
{
    // A quick test on the shared buffer, the order and the bounds. A false result does not mean
    // that the contents differ, because equal frames may sit in separate buffers.
    return m_frames.isSharedWith(other.m_frames) && m_order == other.m_order && m_begin == other.m_begin
        && m_end == other.m_end;
}

bool operator==(const FrameSequence &a, const FrameSequence &b)
{
    if (a.size() != b.size())
        return false;
    // Spares the walk over all frames when both sequences are views of the same data; otherwise
    // the frames are compared in order.
    if (a.sharesPositionsWith(b))
        return true;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (!(a.at(i) == b.at(i)))
            return false;
    return true;
}

size_t qHash(const FrameItem &f, size_t seed) noexcept
{
    // Each result seeds the next, so equal texts in different fields still lead to different
    // chains. A field may be hashed here only if equality compares it too, or equal frames could
    // get different hashes.
    seed = ::qHash(f.id, seed);
    seed = ::qHash(f.folderID, seed);
    seed = ::qHash(f.sourceID, seed);
    seed = ::qHash(f.title, seed);
    seed = qHash(f.url, seed);
    seed = qHashDouble(f.pixelWidth, seed);
    seed = qHashDouble(f.pixelHeight, seed);
    seed = hashOptional(f.timecode, seed);
    seed = hashOptional(f.sourceURL, seed);
    seed = qHash(f.added, seed);
    seed = ::qHash(f.isFavorite, seed);
    seed = ::qHash(f.isSample, seed);
    seed = hashOptional(f.metadataID, seed);
    seed = ::qHash(f.imageRevision, seed);
    seed = hashOptional(f.faviconURL, seed);
    seed = f.provenance ? qHash(*f.provenance, seed) : ::qHash(-1, seed);
    return hashOptional(f.metadataWarning, seed);
}

size_t qHash(const FolderStatus &status, size_t seed) noexcept
{
    return ::qHash(status.text, ::qHash(int(status.kind), seed));
}

size_t qHash(const LibraryFolder &folder, size_t seed) noexcept
{
    seed = ::qHash(folder.id, seed);
    seed = ::qHash(folder.name, seed);
    seed = hashOptional(folder.url, seed);
    seed = ::qHash(folder.isSample, seed);
    return qHash(folder.status, seed);
}

size_t qHash(const Destination &destination, size_t seed) noexcept
{
    return ::qHash(destination.folderID, ::qHash(int(destination.kind), seed));
}

Json toJson(const FrameItem &f)
{
    Json object = Json::object();
    object["id"] = jsonform::text(f.id);
    object["folderID"] = jsonform::text(f.folderID);
    object["sourceID"] = jsonform::text(f.sourceID);
    object["title"] = jsonform::text(f.title);
    object["url"] = jsonform::text(f.url.text());
    object["pixelWidth"] = jsonform::number(f.pixelWidth, "pixelWidth");
    object["pixelHeight"] = jsonform::number(f.pixelHeight, "pixelHeight");
    // Absent optional values leave their key out altogether and are not written as null.
    if (f.timecode)
        object["timecode"] = jsonform::text(*f.timecode);
    if (f.sourceURL)
        object["sourceURL"] = jsonform::text(f.sourceURL->text());
    object["added"] = jsonform::date(f.added, "added");
    object["isFavorite"] = f.isFavorite;
    object["isSample"] = f.isSample;
    if (f.metadataID)
        object["metadataID"] = jsonform::text(*f.metadataID);
    object["imageRevision"] = jsonform::text(f.imageRevision);
    if (f.faviconURL)
        object["faviconURL"] = jsonform::text(f.faviconURL->text());
    if (f.provenance)
        object["provenance"] = toJson(*f.provenance);
    if (f.metadataWarning)
        object["metadataWarning"] = jsonform::text(*f.metadataWarning);
    return object;
}

FrameItem frameItemFromJson(const Json &object)
{
    // Tested before any field is looked up. The fields read as optional below are those that
    // toJson() may leave out.
    if (!object.is_object())
        json::throwTypeMismatch({}, "an object");
    FrameItem f;
    f.id = json::required<QString>(object, "id");
    f.folderID = json::required<QString>(object, "folderID");
    f.sourceID = json::required<QString>(object, "sourceID");
    f.title = json::required<QString>(object, "title");
    f.url = jsonform::requiredUrl(object, "url");
    f.pixelWidth = json::required<double>(object, "pixelWidth");
    f.pixelHeight = json::required<double>(object, "pixelHeight");
    f.timecode = json::optional<QString>(object, "timecode");
    f.sourceURL = jsonform::optionalUrl(object, "sourceURL");
    f.added = jsonform::requiredDate(object, "added");
    f.isFavorite = json::required<bool>(object, "isFavorite");
    f.isSample = json::required<bool>(object, "isSample");
    f.metadataID = json::optional<QString>(object, "metadataID");
    f.imageRevision = json::required<QString>(object, "imageRevision");
    f.faviconURL = jsonform::optionalUrl(object, "faviconURL");
    // The nested object has a decoder of its own, and without the key the provenance stays empty.
    if (auto provenance = json::optionalObject(object, "provenance"))
        f.provenance = frameProvenanceFromJson(*provenance);
    f.metadataWarning = json::optional<QString>(object, "metadataWarning");
    return f;
}

namespace {

// Serves both directions. The names are the keys in the JSON, so renaming one makes existing data
// unreadable, and a new kind needs a row here before toJson() can write it.
constexpr std::pair<Destination::Kind, const char *> destinationNames[] = {
    {Destination::Kind::recents, "recents"},
    {Destination::Kind::favorite, "favorite"},
    {Destination::Kind::unsorted, "unsorted"},
    {Destination::Kind::allFolders, "allFolders"},
    {Destination::Kind::folder, "folder"},
};

} // namespace

Json toJson(const Destination &destination)
{
    for (const auto &[kind, name] : destinationNames) {
        if (kind != destination.kind)
            continue;
        // The kind becomes the single key and its payload an object, empty except for a folder:
        // recents is written as {"recents":{}} and a folder with ID "a" as {"folder":{"_0":"a"}}.
        Json payload = Json::object();
        if (kind == Destination::Kind::folder)
            payload["_0"] = jsonform::text(destination.folderID);
        return Json{{name, payload}};
    }
    // Reached only by a kind that has no row in the table, which is undefined behaviour.
    Q_UNREACHABLE();
}

Destination destinationFromJson(const Json &object)
{
    if (!object.is_object())
        json::throwTypeMismatch({}, "an object");
    // Looks for known names and counts them; unknown keys are passed over and do not affect the
    // count.
    std::optional<std::pair<Destination::Kind, const char *>> found;
    int count = 0;
    for (const auto &entry : destinationNames) {
        if (object.contains(entry.second)) {
            found = entry;
            ++count;
        }
    }
    // With no known key there is nothing to decode, and with two the choice would depend on the
    // table's order. Past this test, found holds a value.
    if (count != 1)
        throw json::DecodingError(json::DecodingError::Kind::typeMismatch, {},
                                  "Invalid number of keys found, expected one.");
    const Json &payload = object.at(found->second);
    // Demanded for every kind, though only a folder has anything to read from its payload.
    if (!payload.is_object())
        json::throwTypeMismatch(found->second, "an object");
    if (found->first == Destination::Kind::folder)
        return Destination::folder(json::required<QString>(payload, "_0"));
    return Destination{found->first, {}};
}

} // namespace model
