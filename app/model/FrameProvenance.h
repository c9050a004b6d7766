#pragma once

// The provenance of one saved frame, the outcome of reading it back from a
// file, and the one error of the provenance codecs.

#include "app/model/ModelTypes.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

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

// An optional FrameProvenance that copies share: a copy costs one reference,
// and a write through a shared one copies it first. Reads and assigns like
// std::optional<FrameProvenance>.
class SharedProvenance
{
public:
    SharedProvenance() = default;
    SharedProvenance(std::nullopt_t) {}
    SharedProvenance(FrameProvenance value) : m_value(std::make_shared<FrameProvenance>(std::move(value))) {}
    SharedProvenance(std::optional<FrameProvenance> value)
    {
        if (value)
            m_value = std::make_shared<FrameProvenance>(std::move(*value));
    }

    bool has_value() const { return m_value != nullptr; }
    explicit operator bool() const { return has_value(); }

    const FrameProvenance &operator*() const { return *m_value; }
    const FrameProvenance *operator->() const { return m_value.get(); }
    FrameProvenance &operator*() { return *mutableValue(); }
    FrameProvenance *operator->() { return mutableValue(); }
    const FrameProvenance &value() const
    {
        if (!m_value)
            throw std::bad_optional_access();
        return *m_value;
    }

    void reset() { m_value.reset(); }
    template <typename... Arguments>
    FrameProvenance &emplace(Arguments &&...arguments)
    {
        m_value = std::make_shared<FrameProvenance>(std::forward<Arguments>(arguments)...);
        return *m_value;
    }

    operator std::optional<FrameProvenance>() const
    {
        return m_value ? std::optional<FrameProvenance>(*m_value) : std::nullopt;
    }

    friend bool operator==(const SharedProvenance &a, const SharedProvenance &b)
    {
        if (a.m_value == b.m_value)
            return true;
        return a.m_value && b.m_value && *a.m_value == *b.m_value;
    }

private:
    FrameProvenance *mutableValue()
    {
        if (m_value && m_value.use_count() > 1)
            m_value = std::make_shared<FrameProvenance>(*m_value);
        return m_value.get();
    }

    std::shared_ptr<FrameProvenance> m_value;
};

size_t qHash(const SharedProvenance &provenance, size_t seed = 0) noexcept;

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
