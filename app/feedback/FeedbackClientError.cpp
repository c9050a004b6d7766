/*
 * Maps each failure case to a user-facing sentence and wraps a case as an exception. The exception
 * builds its sentence through the same function, so what() and the composer's text agree.
 */
#include "app/feedback/FeedbackClientError.h"

namespace feedback {

QString description(FeedbackClientError error)
{
    using E = FeedbackClientError;
    // There is no default branch: a new enumerator needs its own case here, because a value that
    // matches none runs into Q_UNREACHABLE, which is undefined behaviour.
    switch (error) {
    case E::notConfigured:
        return QStringLiteral("Sending feedback is not configured in this build. Your draft will stay here while "
                              "Quillmote is open.");
    case E::network:
        // The promise about duplicates holds because the controller keeps the same submission, and
        // so the same id, while the validated draft is unchanged.
        return QStringLiteral("Feedback could not be confirmed. Check your connection and retry; an unchanged draft "
                              "will not create a duplicate report.");
    case E::invalidResponse:
        return QStringLiteral("The feedback service did not confirm receipt. Your draft is preserved; retry to check "
                              "the same submission.");
    case E::invalidRequest:
        return QStringLiteral("The feedback service could not accept this submission. Review your message and files, "
                              "then try again.");
    case E::unsupportedAttachment:
        return QStringLiteral("The feedback service could not accept an attachment. Remove it or choose a supported "
                              "file, then retry.");
    case E::payloadTooLarge:
        return QStringLiteral("The submission is too large. Shorten your message or remove an attachment and try "
                              "again.");
    case E::idempotencyConflict:
        // Editing is what helps here: a changed draft gets a new submission id, while a plain
        // retry would repeat the conflicting one.
        return QStringLiteral("This submission could not be confirmed because its saved receipt did not match. Edit "
                              "the draft or start a new message before sending again.");
    case E::submissionInProgress:
        return QStringLiteral("Your submission is still being processed. Retry shortly to check the same submission.");
    case E::rateLimited:
        return QStringLiteral("The feedback service is receiving too many requests. Your draft is preserved; retry "
                              "later.");
    case E::serviceUnavailable:
        return QStringLiteral("The feedback service is temporarily unavailable. Your draft is preserved; try again "
                              "later.");
    }
    Q_UNREACHABLE();
}

// The UTF-8 bytes are kept in the object because what() returns a pointer into them; that pointer
// must not outlive the exception.
FeedbackClientFailure::FeedbackClientFailure(FeedbackClientError error)
    : m_error(error)
    , m_what(description(error).toUtf8())
{
}

} // namespace feedback
