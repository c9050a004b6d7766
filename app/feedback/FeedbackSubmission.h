#pragma once

// One report frozen for upload: the validated draft, the id that makes
// repeated uploads of it idempotent, and the metadata the service receives;
// and the multipart/form-data body built from them.

#include "app/feedback/FeedbackContext.h"
#include "app/feedback/FeedbackDraft.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

namespace feedback {

// The wire limits of the service.
inline constexpr qsizetype maxMetadataJsonBytes = 65'536;
inline constexpr qsizetype maxBodyBytes = 81'000'000;

struct FeedbackMetadata
{
    struct Attachment
    {
        QString id{}; // lowercase, hyphenated
        QString filename{};
        QString mimeType{};
        std::int64_t sizeBytes = 0;
        QString sha256{};

        friend bool operator==(const Attachment &, const Attachment &) = default;
    };

    std::int64_t schemaVersion = 1;
    QString submissionID{}; // lowercase, hyphenated
    QString message{};
    // Left out of the JSON when absent.
    std::optional<QString> name{};
    std::optional<QString> email{};
    FeedbackContext context{};
    FeedbackDiagnostics diagnostics{};
    std::vector<Attachment> attachments{};

    friend bool operator==(const FeedbackMetadata &, const FeedbackMetadata &) = default;

    // Compact UTF-8 JSON with keys sorted by their bytes at every level and
    // "/" unescaped: exactly the bytes of the "metadata" part.
    QByteArray json() const;
};

struct FeedbackSubmission
{
    // Validates the draft (throws FeedbackValidationFailure) and fills the
    // metadata from the trimmed copy. Pass a fresh random id for a new report;
    // a retry keeps the submission, and so its id and metadata.
    FeedbackSubmission(const QUuid &id, const FeedbackDraft &draft, const FeedbackContext &context,
                       const FeedbackDiagnostics &diagnostics);

    QUuid id;
    FeedbackDraft draft; // validated
    FeedbackMetadata metadata;

    friend bool operator==(const FeedbackSubmission &, const FeedbackSubmission &) = default;

    // The multipart/form-data body: the "metadata" part, then one part per
    // attachment in draft order. The same submission and boundary always give
    // the same bytes. Throws FeedbackClientFailure: invalidRequest for a
    // boundary that is not 1 to 100 ASCII letters, digits or "-", or when an
    // attachment holds the delimiter; payloadTooLarge for metadata JSON over
    // maxMetadataJsonBytes or a body over maxBodyBytes.
    QByteArray multipart(const QString &boundary) const;
};

// "Quillmote-" and a new random UUID in lowercase: the boundary of one send.
QString makeMultipartBoundary();

} // namespace feedback
