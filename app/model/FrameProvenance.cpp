/*
 * Implements the value semantics, texts and JSON forms of frame provenance. Video positions pass
 * through one range check before they are formatted, so timecodes and the generated description
 * agree on which times are usable. Equality and hashing are written as a pair and must change
 * together. The JSON writers leave out absent optional fields, and the readers take those keys as
 * optional while insisting on the rest.
 */
#include "app/model/FrameProvenance.h"

#include <cmath>

namespace model {

using platform::json::Json;
namespace json = platform::json;

const ProvenanceRead ProvenanceRead::absent{};

std::optional<std::int64_t> wholeVideoSeconds(std::optional<double> seconds)
{
    // Checked before the cast, since converting NaN or an out-of-range double to an integer is
    // undefined. The fraction is cut off, so 65.9 gives 65, but -0.5 is refused rather than cut to
    // 0.
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0 || *seconds > maximumVideoSeconds)
        return std::nullopt;
    return static_cast<std::int64_t>(*seconds);
}

std::optional<QString> timecodeText(std::optional<double> seconds)
{
    const auto whole = wholeVideoSeconds(seconds);
    if (!whole)
        return std::nullopt;
    // The leading unit is not padded: 65 gives "1:05" and 3725 gives "1:02:05".
    const std::int64_t s = *whole;
    if (s < 3600)
        return QString::asprintf("%d:%02d", int(s / 60), int(s % 60));
    return QString::asprintf("%lld:%02d:%02d", static_cast<long long>(s / 3600), int((s / 60) % 60), int(s % 60));
}

std::optional<QString> FrameProvenance::timecode() const
{
    return timecodeText(videoTimeSeconds);
}

// Replaces any earlier descriptionText in the copy and leaves this object alone. Without a title
// the text opens with "Captured frame"; an unusable time drops its piece, and the size appears
// only when both dimensions are known.
FrameProvenance FrameProvenance::describingCapture(std::optional<std::int64_t> width,
                                                   std::optional<std::int64_t> height) const
{
    QStringList pieces;
    if (title)
        pieces << QStringLiteral("Frame captured from \"%1\"").arg(*title);
    else
        pieces << QStringLiteral("Captured frame");
    if (const auto code = timecode()) {
        // Only this exact word adds the ≈ sign; an absent or different accuracy shows the time as
        // exact.
        const bool approximate = timestampAccuracy == QStringLiteral("approximate");
        pieces << QStringLiteral("at ") + (approximate ? QStringLiteral("\u2248 ") : QString()) + *code;
    }
    if (width && height)
        pieces << QStringLiteral("%1 \u00D7 %2 pixels").arg(*width).arg(*height);
    FrameProvenance copy = *this;
    copy.descriptionText = pieces.join(QStringLiteral(", "));
    return copy;
}

// Texts that differ only in composition, such as "é" as one code point or as "e" plus a combining
// accent, count as equal. The URL is compared by its own operator instead.
bool operator==(const FrameProvenance &a, const FrameProvenance &b)
{
    return a.schemaVersion == b.schemaVersion && canonicallyEqual(a.captureID, b.captureID)
        && canonicallyEqual(a.sourceID, b.sourceID) && canonicallyEqual(a.title, b.title) && a.sourceURL == b.sourceURL
        && a.videoTimeSeconds == b.videoTimeSeconds && a.capturedAt == b.capturedAt
        && a.timezoneOffsetSeconds == b.timezoneOffsetSeconds && canonicallyEqual(a.creatorTool, b.creatorTool)
        && canonicallyEqual(a.captureMethod, b.captureMethod)
        && canonicallyEqual(a.timestampAccuracy, b.timestampAccuracy)
        && canonicallyEqual(a.descriptionText, b.descriptionText);
}

namespace {

// Normalized to NFC first, so that texts equal under canonical equivalence also hash alike, as
// operator== requires.
size_t hashText(const QString &text, size_t seed)
{
    return ::qHash(text.normalized(QString::NormalizationForm_C), seed);
}

size_t hashText(const std::optional<QString> &text, size_t seed)
{
    // An absent text hashes a fixed -1, keeping it distinct in kind from a present but empty one.
    return text ? hashText(*text, seed) : ::qHash(-1, seed);
}

} // namespace

// Each result seeds the next step, so every field contributes and the order matters. A field may
// be hashed only if operator== compares it; otherwise equal values could land in different
// buckets.
size_t qHash(const FrameProvenance &p, size_t seed) noexcept
{
    // The global qualifier is needed for plain integers, because unqualified lookup stops at the
    // overloads in this namespace.
    seed = ::qHash(p.schemaVersion, seed);
    seed = hashText(p.captureID, seed);
    seed = hashText(p.sourceID, seed);
    seed = hashText(p.title, seed);
    seed = p.sourceURL ? qHash(*p.sourceURL, seed) : ::qHash(-1, seed);
    seed = p.videoTimeSeconds ? qHashDouble(*p.videoTimeSeconds, seed) : ::qHash(-1, seed);
    seed = qHash(p.capturedAt, seed);
    seed = ::qHash(p.timezoneOffsetSeconds, seed);
    seed = hashText(p.creatorTool, seed);
    seed = hashText(p.captureMethod, seed);
    seed = hashText(p.timestampAccuracy, seed);
    return hashText(p.descriptionText, seed);
}

// Hashes the value and not the pointer, since two separately allocated but equal provenances
// compare equal.
size_t qHash(const SharedProvenance &provenance, size_t seed) noexcept
{
    return provenance ? qHash(*provenance, seed) : ::qHash(-1, seed);
}

size_t qHash(const ProvenanceRead &read, size_t seed) noexcept
{
    seed = read.metadata ? qHash(*read.metadata, seed) : ::qHash(-1, seed);
    // The warning is hashed as it stands, without normalization, matching the defaulted
    // operator==, which compares it with plain QString equality.
    seed = read.warning ? ::qHash(*read.warning, seed) : ::qHash(-1, seed);
    return ::qHash(read.requiresMigration, seed);
}

// m_utf8 is made from the member, not from the parameter, which has been moved from by then. This
// relies on m_message being declared first. Keeping the bytes in the object lets what() return a
// pointer that stays valid as long as the exception does.
ProvenanceError::ProvenanceError(QString message)
    : m_message(std::move(message)), m_utf8(m_message.toUtf8())
{
}

ProvenanceError ProvenanceError::damaged()
{
    return ProvenanceError(QString::fromUtf8(damagedMessage));
}

// Absent optionals produce no key at all rather than a null. A videoTimeSeconds that is not finite
// makes the encoding throw; the range limit of wholeVideoSeconds() is not applied here.
Json toJson(const FrameProvenance &p)
{
    Json object = Json::object();
    object["schemaVersion"] = p.schemaVersion;
    object["captureID"] = jsonform::text(p.captureID);
    object["sourceID"] = jsonform::text(p.sourceID);
    if (p.title)
        object["title"] = jsonform::text(*p.title);
    if (p.sourceURL)
        object["sourceURL"] = jsonform::text(p.sourceURL->text());
    if (p.videoTimeSeconds)
        object["videoTimeSeconds"] = jsonform::number(*p.videoTimeSeconds, "videoTimeSeconds");
    object["capturedAt"] = jsonform::date(p.capturedAt, "capturedAt");
    object["timezoneOffsetSeconds"] = p.timezoneOffsetSeconds;
    object["creatorTool"] = jsonform::text(p.creatorTool);
    if (p.captureMethod)
        object["captureMethod"] = jsonform::text(*p.captureMethod);
    if (p.timestampAccuracy)
        object["timestampAccuracy"] = jsonform::text(*p.timestampAccuracy);
    if (p.descriptionText)
        object["descriptionText"] = jsonform::text(*p.descriptionText);
    return object;
}

FrameProvenance frameProvenanceFromJson(const Json &object)
{
    // Tested up front so that an array or a bare value is reported as the wrong type before any
    // key is looked up.
    if (!object.is_object())
        json::throwTypeMismatch({}, "an object");
    FrameProvenance p;
    // Required even though the struct has a default of 1, so missing data is an error and not
    // silently version 1. The number is stored without being judged here.
    p.schemaVersion = json::required<std::int64_t>(object, "schemaVersion");
    p.captureID = json::required<QString>(object, "captureID");
    p.sourceID = json::required<QString>(object, "sourceID");
    p.title = json::optional<QString>(object, "title");
    p.sourceURL = jsonform::optionalUrl(object, "sourceURL");
    p.videoTimeSeconds = json::optional<double>(object, "videoTimeSeconds");
    p.capturedAt = jsonform::requiredDate(object, "capturedAt");
    p.timezoneOffsetSeconds = json::required<std::int64_t>(object, "timezoneOffsetSeconds");
    p.creatorTool = json::required<QString>(object, "creatorTool");
    p.captureMethod = json::optional<QString>(object, "captureMethod");
    p.timestampAccuracy = json::optional<QString>(object, "timestampAccuracy");
    p.descriptionText = json::optional<QString>(object, "descriptionText");
    return p;
}

Json toJson(const ProvenanceRead &read)
{
    Json object = Json::object();
    if (read.metadata)
        object["metadata"] = toJson(*read.metadata);
    if (read.warning)
        object["warning"] = jsonform::text(*read.warning);
    // Written even when false, because provenanceReadFromJson() requires the key.
    object["requiresMigration"] = read.requiresMigration;
    return object;
}

ProvenanceRead provenanceReadFromJson(const Json &object)
{
    ProvenanceRead read;
    // A missing metadata object leaves the field empty, whereas one that is present must decode
    // completely or the whole read throws.
    if (auto metadata = json::optionalObject(object, "metadata"))
        read.metadata = frameProvenanceFromJson(*metadata);
    read.warning = json::optional<QString>(object, "warning");
    read.requiresMigration = json::required<bool>(object, "requiresMigration");
    return read;
}

} // namespace model
