#pragma once

// The report being composed: the message, the sender's optional name and
// e-mail address, and up to five files already read into memory; the
// validation every send goes through, and the sentence for each refusal.

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <exception>
#include <vector>

namespace feedback {

// Why a draft or a file was refused; the order of the cases is fixed.
enum class FeedbackValidationError {
    messageRequired,
    messageTooLong,
    nameTooLong,
    emailInvalid,
    tooManyFiles,
    totalTooLarge,
    emptyFile,
    unsupportedType,
    contentMismatch,
    invalidFilename,
    unsafeFile,
    unreadableFile,
    changedFile,
};

// The sentence the composer shows.
QString description(FeedbackValidationError error);

// Thrown by validation and by the attachment reader.
class FeedbackValidationFailure : public std::exception
{
public:
    explicit FeedbackValidationFailure(FeedbackValidationError error);
    FeedbackValidationError error() const { return m_error; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    FeedbackValidationError m_error;
    QByteArray m_what;
};

// The limits of one report.
inline constexpr qsizetype maxMessageScalars = 10'000;
inline constexpr qsizetype maxNameScalars = 100;
inline constexpr qsizetype maxEmailBytes = 254;
inline constexpr qsizetype maxAttachments = 5;
inline constexpr std::int64_t maxAttachmentBytes = 80'000'000;

// One file as it will be uploaded. Made only by the attachment reader; the
// bytes are shared between copies (QByteArray's implicit sharing) and never
// altered.
struct FeedbackAttachment
{
    QUuid id;
    // The last path component of the file that was read.
    QString filename;
    QString mimeType;
    QByteArray data;
    // SHA-256 of data, 64 lowercase hexadecimal digits.
    QString sha256;

    // Shared bytes (the usual case: copies of one draft) compare without
    // reading them; the controller compares drafts on every keystroke.
    friend bool operator==(const FeedbackAttachment &a, const FeedbackAttachment &b)
    {
        const bool sameBytes = a.data.size() == b.data.size()
            && (a.data.constData() == b.data.constData() || a.data == b.data);
        return a.id == b.id && a.filename == b.filename && a.mimeType == b.mimeType && a.sha256 == b.sha256
            && sameBytes;
    }

    // Throws FeedbackValidationFailure(invalidFilename) for a name that cannot be sent.
    static void validateFilename(const QString &name);
};

struct FeedbackDraft
{
    // Stored as typed; only validated() trims.
    QString message{};
    QString name{};
    QString email{};
    std::vector<FeedbackAttachment> attachments{};

    friend bool operator==(const FeedbackDraft &, const FeedbackDraft &) = default;

    // Any text field non-empty as stored, or an attachment.
    bool hasContent() const;
    std::int64_t attachmentBytes() const;
    // The trimmed copy; throws FeedbackValidationFailure with the first failing check.
    FeedbackDraft validated() const;
};

} // namespace feedback
