#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace feedback {

// Why the feedback service did not take a report; the order of the cases is fixed.
enum class FeedbackClientError { notConfigured, network, invalidResponse, invalidRequest, unsupportedAttachment,
                                 payloadTooLarge, idempotencyConflict, submissionInProgress, rateLimited,
                                 serviceUnavailable };

// The sentence the composer shows.
QString description(FeedbackClientError error);

// Thrown by the submission's body builder and the client.
class FeedbackClientFailure : public std::exception
{
public:
    explicit FeedbackClientFailure(FeedbackClientError error);
    FeedbackClientError error() const { return m_error; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    FeedbackClientError m_error;
    QByteArray m_what;
};

} // namespace feedback
