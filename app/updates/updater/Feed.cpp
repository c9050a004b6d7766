/*
 * Turns the bytes of a signed update feed into entries and picks the one to offer. Feed::verified
 * checks the sizes, then the signature, and only then parses, so unsigned text does not reach the
 * JSON decoder. Decoding is all or nothing: one entry that breaks a rule refuses the whole feed
 * with a FeedError. chooseOffer then works on the decoded entries alone and relies on what
 * decoding has established, such as unique builds and well-formed minimum versions.
 */
#include "app/updates/updater/Feed.h"

#include "app/updates/Ed25519Signature.h"
#include "app/updates/ReleaseHistory.h"

#include "platform/Json.h"

#include <QDate>
#include <QStringDecoder>

#include <algorithm>
#include <set>

namespace updater {
namespace {

namespace json = platform::json;

bool feedHttpsURL(const QUrl &url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty()
           && url.userInfo().isEmpty();
}

QUrl feedRequiredURL(const json::Json &object, std::string_view key)
{
    // StrictMode makes a malformed address invalid, where the default mode would try to repair it,
    // so feedHttpsURL sees the mistake.
    const QUrl url(json::required<QString>(object, key), QUrl::StrictMode);
    if (!feedHttpsURL(url))
        throw FeedError(FeedError::unsupported());
    return url;
}

bool feedDottedNumbers(const QString &text)
{
    const QStringList parts = text.split(u'.');
    return parts.size() <= 3 && std::all_of(parts.begin(), parts.end(), [](const QString &part) {
               return !part.isEmpty() && part.size() <= 9
                      && std::all_of(part.begin(), part.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
           });
}

std::optional<QByteArray> feedDigest(const QString &hex)
{
    if (hex.size() != 64)
        return std::nullopt;
    // QByteArray::fromHex skips characters that are not hex digits, so without this loop a damaged
    // digest would come out shorter instead of being refused. 64 digits give 32 bytes.
    for (QChar c : hex)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return std::nullopt;
    return QByteArray::fromHex(hex.toLatin1());
}

// Throws a FeedError for a value that is not allowed and leaves JSON errors of kind or absence to
// the json helpers; Feed::verified turns the latter into a FeedError as well.
FeedEntry feedEntry(const json::Json &object)
{
    if (!object.is_object())
        json::throwTypeMismatch("items", "an array of objects");
    FeedEntry entry;
    FeedItem &item = entry.item;
    entry.build = json::required<std::int64_t>(object, "build");
    item.versionString = QString::number(entry.build);
    item.displayVersionString = json::required<QString>(object, "version");
    const QString date = json::required<QString>(object, "date");
    const QDate day = QDate::fromString(date, QStringLiteral("yyyy-MM-dd"));
    // The key must be present, but text that is not a real day, such as "2024-02-30", only leaves
    // the entry without a date.
    if (date.size() == 10 && day.isValid())
        item.date = QDateTime(day, QTime(0, 0), Qt::UTC);
    const QString channel = json::required<QString>(object, "channel");
    // A stable entry keeps an empty channel, which chooseOffer lets through for everyone.
    if (channel == QLatin1String("beta"))
        item.channel = channel;
    else if (channel != QLatin1String("stable"))
        throw FeedError(FeedError::unsupported());
    item.minimumSystemVersion = json::required<QString>(object, "minimumSystemVersion");
    item.informationOnly = json::required<bool>(object, "informationOnly");
    if (json::has(object, "informationURL"))
        item.informationURL = feedRequiredURL(object, "informationURL");
    item.notes = json::optional<QString>(object, "notes").value_or(QString());

    // Only an informationOnly entry may lack an archive; one that is present is checked in either
    // case.
    const json::Json *archive = json::optionalObject(object, "archive");
    if (archive) {
        item.archive.url = feedRequiredURL(*archive, "url");
        item.archive.length = json::required<std::int64_t>(*archive, "length");
        const auto digest = feedDigest(json::required<QString>(*archive, "sha256"));
        if (!digest || item.archive.length < 1)
            throw FeedError(FeedError::unsupported());
        item.archive.sha256 = *digest;
    } else if (!item.informationOnly) {
        json::throwMissing("archive");
    }
    if (entry.build < 1 || item.displayVersionString.isEmpty() || !feedDottedNumbers(item.minimumSystemVersion)
        || (item.informationOnly && !item.informationURL))
        throw FeedError(FeedError::unsupported());
    return entry;
}

// "12.4" becomes {12, 4, 0}. Without the padding {12, 4} would compare as less than {12, 4, 0}. A
// part that is not a number counts as 0.
QList<qint64> feedVersionNumbers(const QString &text)
{
    QList<qint64> numbers;
    for (const QString &part : text.split(u'.'))
        numbers.append(part.toLongLong());
    while (numbers.size() < 3)
        numbers.append(0);
    return numbers;
}

} // namespace

QString FeedError::notVerified()
{
    return QStringLiteral("The update information could not be verified. Try again later.");
}

QString FeedError::unsupported()
{
    return QStringLiteral("The update information is not in a supported format.");
}

Feed Feed::verified(const QByteArray &data, const QByteArray &signatureFile, const QByteArray &publicKey)
{
    if (data.size() > documentLimit || signatureFile.size() > signatureLimit)
        throw FeedError(FeedError::unsupported());
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder converts when its result is assigned to the QString, so hasError() says
    // something only after this line.
    const QString signatureText = decoder.decode(signatureFile);
    const auto signature = decoder.hasError()
                               ? std::nullopt
                               : updates::ReleaseHistory::strictBase64(signatureText.trimmed().toLatin1());
    try {
        if (!signature || !updates::ed25519SignatureValid(data, *signature, publicKey))
            throw FeedError(FeedError::notVerified());
    } catch (const updates::Ed25519KeyError &) {
        // An unusable key gives the same sentence as a signature that does not match.
        throw FeedError(FeedError::notVerified());
    }

    Feed feed;
    try {
        const json::Json document = json::parseObject(std::string_view(data.constData(), std::size_t(data.size())));
        if (json::required<std::int64_t>(document, "schemaVersion") != 1)
            throw FeedError(FeedError::unsupported());
        // An empty array is a valid feed that offers nothing; only a missing one is refused.
        const json::Json *items = json::optionalArray(document, "items");
        if (!items)
            json::throwMissing("items");
        feed.entries.reserve(items->size());
        for (const auto &item : *items)
            feed.entries.push_back(feedEntry(item));
    } catch (const json::DecodingError &) {
        throw FeedError(FeedError::unsupported());
    } catch (const nlohmann::json::exception &) {
        throw FeedError(FeedError::unsupported());
    }
    // With duplicates refused, the choice in chooseOffer does not depend on the order of the
    // entries.
    std::set<std::int64_t> builds;
    for (const auto &entry : feed.entries)
        if (!builds.insert(entry.build).second)
            throw FeedError(FeedError::unsupported());
    return feed;
}

bool systemVersionSatisfies(const QString &running, const QString &minimum)
{
    // The lists compare from the first number on, so "12.10" satisfies "12.9", which a comparison
    // of text would deny.
    return feedVersionNumbers(running) >= feedVersionNumbers(minimum);
}

// With build 100 installed and entries 105, 110 and a beta 120 whose channel is not allowed, the
// result is 110. The skip is applied last, to that winner: skippedBuild 110 yields nothing, not
// 105, while a later 111 would be offered.
std::optional<FeedEntry> chooseOffer(const Feed &feed, const OfferRules &rules)
{
    std::optional<FeedEntry> best;
    for (const auto &entry : feed.entries) {
        if (entry.build <= rules.installedBuild || (best && entry.build <= best->build))
            continue;
        if (!entry.item.channel.isEmpty() && !rules.allowedChannels.contains(entry.item.channel))
            continue;
        if (!systemVersionSatisfies(rules.systemVersion, entry.item.minimumSystemVersion))
            continue;
        best = entry;
    }
    // A skipped offer also keeps older builds back: the user passed on the newest.
    if (best && rules.skippedBuild && best->build <= *rules.skippedBuild)
        return std::nullopt;
    return best;
}

} // namespace updater
