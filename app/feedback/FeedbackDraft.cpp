/*
 * Turns a typed draft into one fit to send, or refuses it with a FeedbackValidationFailure that
 * carries both an error code and its sentence. validated() works on a trimmed copy and leaves the
 * stored draft as it was, so a refusal loses no typing. The checks run in a fixed order and stop
 * at the first failure, which decides the one sentence shown. File contents and names are not
 * examined again there; validateFilename() is a separate check.
 */
#include "app/feedback/FeedbackDraft.h"

#include "app/feedback/FeedbackText.h"

#include <QSet>

namespace feedback {

QString description(FeedbackValidationError error)
{
    using E = FeedbackValidationError;
    // The numbers in these sentences are written out by hand, so a changed limit constant needs
    // its sentence changed too. With no default case, a compiler can warn about an enumerator that
    // has no sentence.
    switch (error) {
    case E::messageRequired:
        return QStringLiteral("Describe the bug or idea before sending.");
    case E::messageTooLong:
        return QStringLiteral("Keep your message within 10,000 characters.");
    case E::nameTooLong:
        return QStringLiteral("Keep your name within 100 characters.");
    case E::emailInvalid:
        return QStringLiteral("Enter a valid email address, or leave it empty.");
    case E::tooManyFiles:
        return QStringLiteral("You can attach up to 5 files.");
    case E::totalTooLarge:
        return QStringLiteral("Attachments must total 80 MB or less.");
    case E::emptyFile:
        return QStringLiteral("Empty files cannot be attached.");
    case E::unsupportedType:
        return QStringLiteral("Choose a PNG, JPEG, WebP, GIF, HEIC, MP4 or MOV file.");
    case E::contentMismatch:
        return QStringLiteral("This file\u2019s contents do not match its type. Choose another file.");
    case E::invalidFilename:
        return QStringLiteral("The filename is too long or contains unsupported characters. Rename it before "
                              "attaching.");
    case E::unsafeFile:
        return QStringLiteral("Choose a regular file. Folders, packages, aliases, symbolic links and executable files "
                              "cannot be attached.");
    case E::unreadableFile:
        return QStringLiteral("This file could not be read. Check that it is available and try again.");
    case E::changedFile:
        return QStringLiteral("The file changed while being attached. Select it again.");
    }
    Q_UNREACHABLE();
}

// Keeps the UTF-8 bytes as a member, so the pointer what() returns stays valid as long as the
// exception does.
FeedbackValidationFailure::FeedbackValidationFailure(FeedbackValidationError error)
    : m_error(error)
    , m_what(description(error).toUtf8())
{
}

namespace {

bool isAcceptableEmailAddress(const QString &email)
{
    // Counted in UTF-8 bytes, not characters: an accented letter such as é takes two of the 254.
    if (email.toUtf8().size() > maxEmailBytes)
        return false;
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    if (at < 0 || email.indexOf(QLatin1Char('@'), at + 1) >= 0)
        return false;
    const QStringView local = QStringView(email).left(at);
    const QStringView domain = QStringView(email).mid(at + 1);
    if (local.isEmpty() || domain.isEmpty())
        return false;
    if (!domain.contains(QLatin1Char('.')) || domain.startsWith(QLatin1Char('.')) || domain.endsWith(QLatin1Char('.')))
        return false;
    return !text::containsScalar(email, [](char32_t scalar) {
        return text::isWhiteSpaceOrNewline(scalar) || text::isControl(scalar);
    });
}

} // namespace

void FeedbackAttachment::validateFilename(const QString &name)
{
    // The limit is on encoded bytes: 100 characters of three bytes each make 300 and are refused.
    // Both kinds of slash are refused on every platform.
    const bool acceptable = !name.isEmpty() && name.toUtf8().size() <= 255 && !name.contains(QLatin1Char('/'))
                            && !name.contains(QLatin1Char('\\')) && !text::containsScalar(name, text::isControl);
    if (!acceptable)
        throw FeedbackValidationFailure(FeedbackValidationError::invalidFilename);
}

bool FeedbackDraft::hasContent() const
{
    // Untrimmed, so a message of one space counts as content here although validated() may refuse
    // the same draft.
    return !message.isEmpty() || !name.isEmpty() || !email.isEmpty() || !attachments.empty();
}

std::int64_t FeedbackDraft::attachmentBytes() const
{
    std::int64_t total = 0;
    for (const FeedbackAttachment &attachment : attachments)
        total += attachment.data.size();
    return total;
}

FeedbackDraft FeedbackDraft::validated() const
{
    using E = FeedbackValidationError;
    FeedbackDraft result;
    result.message = text::trimmed(message);
    result.name = text::trimmed(name);
    result.email = text::trimmed(email);

    // Tested after trimming, so surrounding blanks neither satisfy the required message nor use up
    // its 10,000 scalars.
    if (result.message.isEmpty())
        throw FeedbackValidationFailure(E::messageRequired);
    if (text::scalarCount(result.message) > maxMessageScalars)
        throw FeedbackValidationFailure(E::messageTooLong);
    if (text::scalarCount(result.name) > maxNameScalars)
        throw FeedbackValidationFailure(E::nameTooLong);
    if (!result.email.isEmpty() && !isAcceptableEmailAddress(result.email))
        throw FeedbackValidationFailure(E::emailInvalid);
    if (qsizetype(attachments.size()) > maxAttachments)
        throw FeedbackValidationFailure(E::tooManyFiles);
    // A total of exactly 80,000,000 bytes passes; one more is refused.
    if (attachmentBytes() > maxAttachmentBytes)
        throw FeedbackValidationFailure(E::totalTooLarge);
    QSet<QUuid> ids;
    for (const FeedbackAttachment &attachment : attachments) {
        if (ids.contains(attachment.id))
            throw FeedbackValidationFailure(E::invalidFilename);
        ids.insert(attachment.id);
    }

    result.attachments = attachments;
    return result;
}

} // namespace feedback
