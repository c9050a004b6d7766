/*
 * Posts a feedback submission as a multipart form and returns the server's receipt, trying again
 * after passing failures. The public send overload with a submission wraps it in a body builder
 * and hands over to the other, which builds the request once and loops over upload, judgement and
 * wait. The static helpers judge an answer: receipt reads a success, failure names an error, and
 * retryDelay reads the Retry-After value. A stop ends the send with FeedbackCancelled, and other
 * failures leave as FeedbackClientFailure.
 */
#include "app/feedback/FeedbackClient.h"

#include "app/feedback/FeedbackCancelled.h"

#include "platform/Json.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <cmath>

namespace feedback {
namespace {

using Error = FeedbackClientError;
// Counts the first try, so there are at most two waits.
constexpr int attemptsPerSend = 3;
// A Retry-After longer than this ends the send instead of waiting.
constexpr double longestRetryWait = 60.0;

double backoff(int attempt)
{
    return std::ldexp(1.0, attempt); // 1 s, then 2 s
}

// Looks for a body such as {"error": {"code": "rate_limited"}}. Anything else, be it broken JSON,
// a missing field or an unknown code, gives nullopt, and the caller falls back on the HTTP status.
std::optional<Error> envelopeError(const QByteArray &body)
{
    try {
        const auto object = platform::json::parseObject(std::string_view(body.constData(), std::size_t(body.size())));
        const auto error = object.find("error");
        if (error == object.end() || !error->is_object())
            return std::nullopt;
        const auto code = error->find("code");
        if (code == error->end() || !code->is_string())
            return std::nullopt;
        static const std::pair<const char *, Error> codes[] = {
            {"invalid_request", Error::invalidRequest},
            {"unsupported_attachment", Error::unsupportedAttachment},
            {"payload_too_large", Error::payloadTooLarge},
            {"idempotency_conflict", Error::idempotencyConflict},
            {"submission_in_progress", Error::submissionInProgress},
            {"rate_limited", Error::rateLimited},
            {"service_unavailable", Error::serviceUnavailable},
        };
        for (const auto &[text, value] : codes)
            if (code->get_ref<const std::string &>() == text)
                return value;
    } catch (const std::exception &) {
    }
    return std::nullopt;
}

bool isCanonicalUuid(const QString &text)
{
    static const QRegularExpression canonical(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    // The size test is needed beside the pattern, because `$` also matches before a final newline:
    // 36 good characters and a newline would pass otherwise.
    return text.size() == 36 && canonical.match(text).hasMatch();
}

} // namespace

FeedbackClient::FeedbackClient(std::optional<QUrl> endpoint, std::shared_ptr<FeedbackHTTPTransport> transport,
                               Wait wait, Now now)
    : m_endpoint(std::move(endpoint))
    , m_transport(std::move(transport))
    , m_wait(std::move(wait))
    , m_now(std::move(now))
{
}

QCoro::Task<FeedbackReceipt> FeedbackClient::send(FeedbackSubmission submission, std::stop_token stop)
{
    // The builder runs inside the awaited send, while this frame (and so the submission) lives.
    co_return co_await send(
        submission.id, [&submission](const QString &boundary) { return submission.multipart(boundary); },
        std::move(stop));
}

// Being a coroutine, it reports even a missing endpoint at the co_await, not at the call.
QCoro::Task<FeedbackReceipt> FeedbackClient::send(QUuid submissionID, BodyBuilder body, std::stop_token stop)
{
    if (!m_endpoint)
        throw FeedbackClientFailure(Error::notConfigured);
    // Held by the frame: the client's members are not touched after a suspension.
    const std::shared_ptr<FeedbackHTTPTransport> transport = m_transport;
    const Wait wait = m_wait;
    const Now now = m_now;

    // The random part makes it practically impossible for the boundary to occur inside an
    // attachment. The body and the Content-Type header must use the same one.
    const QString boundary = QStringLiteral("Quillmote-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    FeedbackHTTPRequest request;
    request.url = *m_endpoint;
    request.method = QByteArrayLiteral("POST");
    // Built once, before the first suspension, so that each attempt sends the same bytes.
    request.body = body(boundary);
    request.headers = {{QByteArrayLiteral("Content-Type"), "multipart/form-data; boundary=" + boundary.toLatin1()},
                       {QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")}};
    request.timeout = std::chrono::seconds(60);
    if (stop.stop_requested())
        throw FeedbackCancelled();

    for (int attempt = 0;; ++attempt) {
        std::optional<FeedbackHTTPResponse> response;
        try {
            // A transport exception only leaves `response` empty; the wait has to happen after the
            // handlers, because co_await is not allowed inside a catch block.
            response = co_await transport->upload(request, stop);
        } catch (const FeedbackCancelled &) {
            throw;
        } catch (const FeedbackClientFailure &) {
            throw;
        } catch (...) {
            // Not reached by an answer: tried again below.
        }
        // A stop wins over an answer that has already come: even a success is then reported as
        // cancelled.
        if (stop.stop_requested())
            throw FeedbackCancelled();

        double delay = 0;
        if (!response) {
            if (attempt + 1 >= attemptsPerSend)
                throw FeedbackClientFailure(Error::network);
            delay = backoff(attempt);
        } else {
            // An oversized answer is given up before it is parsed and is not tried again, whatever
            // its status.
            if (response->data.size() > maxResponseBytes)
                throw FeedbackClientFailure(Error::invalidResponse);
            if (response->status == 200 || response->status == 201) {
                const auto confirmed = receipt(response->data);
                // A success status is not enough: the receipt must name this very submission and
                // say "received". A mismatch ends the send without another attempt.
                if (!confirmed || confirmed->submissionID != submissionID
                    || confirmed->status != QLatin1String("received"))
                    throw FeedbackClientFailure(Error::invalidResponse);
                co_return *confirmed;
            }
            const Error error = failure(*response);
            // A usable Retry-After replaces the backoff, even when it is 0. On the last attempt
            // the value has no effect, as the send ends below.
            delay = retryDelay(response->retryAfter, now()).value_or(backoff(attempt));
            // submissionInProgress is tried again under any status, as it can come from the
            // envelope alone. A 503 with "5" on the first attempt waits 5 s; with "120" it throws
            // at once, being over longestRetryWait.
            const bool retryable = error == Error::submissionInProgress || response->status == 429
                                   || (response->status >= 500 && response->status <= 599);
            if (!retryable || attempt + 1 >= attemptsPerSend || delay > longestRetryWait)
                throw FeedbackClientFailure(error);
        }
        co_await wait(delay, stop);
        // Covers a wait function that returns on a stop instead of throwing as sleep does.
        if (stop.stop_requested())
            throw FeedbackCancelled();
    }
}

FeedbackClientError FeedbackClient::failure(const FeedbackHTTPResponse &response)
{
    // The envelope is more precise than the status, so it goes first: a 400 with the code
    // "idempotency_conflict" is reported as that conflict, not as invalidRequest.
    if (const auto error = envelopeError(response.data))
        return *error;
    switch (response.status) {
    case 400:
        return Error::invalidRequest;
    case 413:
        return Error::payloadTooLarge;
    case 415:
        return Error::unsupportedAttachment;
    case 429:
        return Error::rateLimited;
    default:
        return response.status >= 500 && response.status <= 599 ? Error::serviceUnavailable : Error::invalidResponse;
    }
}

// Gives the seconds to wait from either form of Retry-After, a number or a date; `now` matters
// only for the date. nullopt means unusable, and send then takes its own backoff.
std::optional<double> FeedbackClient::retryDelay(const std::optional<QByteArray> &value, const QDateTime &now)
{
    if (!value || value->size() > 128)
        return std::nullopt;
    // Plain decimal only: no sign, exponent, hexadecimal, "inf" or "nan".
    static const QRegularExpression decimal(QStringLiteral("^[0-9]+(?:\\.[0-9]+)?$"));
    const QString text = QString::fromLatin1(*value);
    if (decimal.match(text).hasMatch()) {
        const double seconds = text.toDouble();
        if (std::isfinite(seconds))
            return seconds;
        return std::nullopt;
    }
    // "EEE, dd MMM yyyy HH:mm:ss z" in English, at GMT.
    static const QRegularExpression date(QStringLiteral(
        "^(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun), ([0-9]{2}) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
        "([0-9]{4}) ([0-9]{2}):([0-9]{2}):([0-9]{2}) (?:GMT|UTC)$"));
    const auto match = date.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    static const QStringList months{QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"),
                                    QStringLiteral("Apr"), QStringLiteral("May"), QStringLiteral("Jun"),
                                    QStringLiteral("Jul"), QStringLiteral("Aug"), QStringLiteral("Sep"),
                                    QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
    // indexOf counts from 0 and QDate from 1: "Mar" is at 2 and becomes 3. The pattern only
    // ensures digits, so 31 Feb or 25:00:00 is caught by the validity test below.
    const QDate day(match.captured(3).toInt(), int(months.indexOf(match.captured(2))) + 1, match.captured(1).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    const QDateTime when(day, time, QTimeZone::utc());
    // A date 30 s ahead gives 30.0; one already past gives 0, an immediate retry, not a negative
    // wait.
    return std::max(double(now.msecsTo(when)) / 1000.0, 0.0);
}

// Checks the form only; whether the id and the status are the expected ones is for send to decide.
std::optional<FeedbackReceipt> FeedbackClient::receipt(const QByteArray &body)
{
    try {
        const auto object = platform::json::parseObject(std::string_view(body.constData(), std::size_t(body.size())));
        const auto id = object.find("submission_id");
        const auto status = object.find("status");
        if (id == object.end() || status == object.end() || !id->is_string() || !status->is_string())
            return std::nullopt;
        const QString idText = QString::fromStdString(id->get<std::string>());
        if (!isCanonicalUuid(idText))
            return std::nullopt;
        return FeedbackReceipt{QUuid::fromString(idText), QString::fromStdString(status->get<std::string>())};
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

QCoro::Task<void> FeedbackClient::sleep(double seconds, std::stop_token stop)
{
    if (stop.stop_requested())
        throw FeedbackCancelled();
    // Declared before the stop callback and so destroyed after it: the callback's destructor waits
    // for a call running on another thread, which thus never meets a dead timer.
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    // Rounded up so that the pause is not cut short: 0.0004 s becomes 1 ms. Negative values count
    // as 0.
    timer.start(std::chrono::milliseconds(qint64(std::ceil(std::max(seconds, 0.0) * 1000.0))));
    // A stop ends the pause at once, from whichever thread it comes.
    std::stop_callback onStop(stop, [&timer] {
        // A QTimer may only be started from its own thread, hence the queued call; restarting it
        // with 0 makes it fire on the next turn of the event loop.
        QMetaObject::invokeMethod(&timer, [&timer] { timer.start(0); }, Qt::QueuedConnection);
    });
    co_await timer;
    // A timer cut short looks the same as one that ran out; only the token tells them apart.
    if (stop.stop_requested())
        throw FeedbackCancelled();
}

} // namespace feedback
