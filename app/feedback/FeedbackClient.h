#pragma once

#include "app/feedback/FeedbackClientError.h"
#include "app/feedback/FeedbackHTTPTransport.h"
#include "app/feedback/FeedbackServing.h"

#include <QByteArray>
#include <QDateTime>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace feedback {

// Uploads a report to the feedback endpoint and checks the receipt. The body
// is built once per send; a busy, overloaded or unreachable service is tried
// at most three times in all, always with the same bytes (the submission id
// makes repeats harmless).
class FeedbackClient final : public FeedbackServing
{
public:
    // Pauses between attempts; throws FeedbackCancelled once `stop` is requested.
    using Wait = std::function<QCoro::Task<void>(double seconds, std::stop_token stop)>;
    using Now = std::function<QDateTime()>;
    using BodyBuilder = std::function<QByteArray(const QString &boundary)>;

    // Without an endpoint every send fails with notConfigured.
    explicit FeedbackClient(std::optional<QUrl> endpoint,
                            std::shared_ptr<FeedbackHTTPTransport> transport = std::make_shared<FeedbackNetworkTransport>(),
                            Wait wait = &FeedbackClient::sleep, Now now = &QDateTime::currentDateTimeUtc);

    const std::optional<QUrl> &endpoint() const { return m_endpoint; }

    QCoro::Task<FeedbackReceipt> send(FeedbackSubmission submission, std::stop_token stop) override;
    // The same over what a send needs of a submission: its id, which the
    // receipt must echo, and its multipart body for a boundary.
    QCoro::Task<FeedbackReceipt> send(QUuid submissionID, BodyBuilder body, std::stop_token stop);

    // The error for an answer other than 200 or 201: the code of the error
    // envelope {"error":{"code":…}}, else the status.
    static FeedbackClientError failure(const FeedbackHTTPResponse &response);
    // Seconds from a Retry-After value: plain decimal text (digits, an
    // optional fraction) or an HTTP date (GMT; 0 when not in the future).
    static std::optional<double> retryDelay(const std::optional<QByteArray> &value, const QDateTime &now);
    // The receipt in a response body: "submission_id" in the canonical
    // 36-character form (either case) and "status" as text.
    static std::optional<FeedbackReceipt> receipt(const QByteArray &body);

    // The default wait: a precise timer on the monotonic clock.
    static QCoro::Task<void> sleep(double seconds, std::stop_token stop);

private:
    std::optional<QUrl> m_endpoint;
    std::shared_ptr<FeedbackHTTPTransport> m_transport;
    Wait m_wait;
    Now m_now;
};

} // namespace feedback
