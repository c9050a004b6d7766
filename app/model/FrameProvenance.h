#pragma once

// The provenance of one saved frame, the outcome of reading it back from a
// file, and the one error of the provenance codecs.

#include "app/model/ModelTypes.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <optional>

namespace model {

struct FrameProvenance
{
    std::int64_t schemaVersion = 1;
    QString captureID;
    QString sourceID;
    std::optional<QString> title;
    std::optional<Url> sourceURL;
    std::optional<double> videoTimeSeconds;
    Date capturedAt;
    std::int64_t timezoneOffsetSeconds = 0;
    QString creatorTool;
    std::optional<QString> captureMethod;
    std::optional<QString> timestampAccuracy;
    std::optional<QString> descriptionText;

    // "m:ss" or "h:mm:ss" of videoTimeSeconds; nothing when it is absent or out of range.
    std::optional<QString> timecode() const;

    // A copy whose descriptionText describes the capture, e.g.
    // Frame captured from "Title", at ≈ 1:05, 1920 × 1080 pixels
    FrameProvenance describingCapture(std::optional<std::int64_t> width, std::optional<std::int64_t> height) const;

    // Every field; texts under canonical equivalence, numbers numerically.
    friend bool operator==(const FrameProvenance &a, const FrameProvenance &b);
};

size_t qHash(const FrameProvenance &provenance, size_t seed = 0) noexcept;

inline constexpr double maximumVideoSeconds = 315360000.0;

// The whole seconds of a video position. Nothing for absent, negative,
// non-finite or values past maximumVideoSeconds.
std::optional<std::int64_t> wholeVideoSeconds(std::optional<double> seconds);

// The timecode of a video position: "m:ss" below an hour, else "h:mm:ss";
// nothing where wholeVideoSeconds() gives nothing.
std::optional<QString> timecodeText(std::optional<double> seconds);

struct ProvenanceRead
{
    std::optional<FrameProvenance> metadata;
    std::optional<QString> warning;
    bool requiresMigration = false;

    // A file that carries no provenance at all.
    static const ProvenanceRead absent;

    friend bool operator==(const ProvenanceRead &, const ProvenanceRead &) = default;
};

size_t qHash(const ProvenanceRead &read, size_t seed = 0) noexcept;

// The error of the provenance codecs and the capture image encoder. Its
// user-facing description is the message.
class ProvenanceError : public std::exception
{
public:
    explicit ProvenanceError(QString message);

    static inline const char *const damagedMessage =
        "The image metadata is damaged, contradictory, or incompatible. The original has been left unchanged.";
    // The damaged-metadata error.
    static ProvenanceError damaged();

    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

    friend bool operator==(const ProvenanceError &a, const ProvenanceError &b) { return a.m_message == b.m_message; }

private:
    QString m_message;
    QByteArray m_utf8;
};

// JSON forms; decoding throws platform::json::DecodingError, encoding
// JsonEncodingError for a number that is not finite.
platform::json::Json toJson(const FrameProvenance &provenance);
FrameProvenance frameProvenanceFromJson(const platform::json::Json &object);
platform::json::Json toJson(const ProvenanceRead &read);
ProvenanceRead provenanceReadFromJson(const platform::json::Json &object);

} // namespace model
