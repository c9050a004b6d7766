/*
 * Sends one HTTP request and turns the outcome into a FeedbackHTTPResponse or an exception. Each
 * upload builds its own QNetworkAccessManager, so no cookies, cache or credentials pass from one
 * call to the next. Signal handlers collect the body and abort the reply when it grows too long or
 * runs out of time, and a stop request aborts it too. After an abort the reasons are checked in a
 * fixed order, since Qt's error alone does not tell them apart. Answers with a 4xx or 5xx status
 * are returned, not thrown.
 */
#include "app/feedback/FeedbackCancelled.h"
#include "app/feedback/FeedbackClientError.h"
#include "app/feedback/FeedbackHTTPTransport.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <memory>

namespace feedback {
namespace {

// A cookie jar that keeps nothing.
class ForgetfulCookieJar final : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
};

// No answer at all: connection, TLS, timeout, proxy, a broken exchange. Qt
// reports 4xx and 5xx answers as content, protocol or server errors; those
// carry a status and are answers.
bool brokenExchange(QNetworkReply::NetworkError error)
{
    // The values between NoError and ContentAccessDenied include OperationCanceledError, which
    // abort() produces. That is why upload() looks at its own flags before it asks here.
    return (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
           || error == QNetworkReply::ProtocolFailure || error == QNetworkReply::ProtocolUnknownError;
}

bool hasHeader(const std::vector<std::pair<QByteArray, QByteArray>> &headers, const QByteArray &name)
{
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto &header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
}

} // namespace

std::chrono::milliseconds FeedbackNetworkTransport::totalTimeout(qint64 bodyBytes)
{
    constexpr qint64 bytesPerSecond = 32 * 1024;
    // A negative size counts as zero. The floor of 120 seconds holds up to 3,932,160 bytes;
    // 80,000,000 bytes get 2,441,406 ms, about 41 minutes.
    const qint64 milliseconds = std::max<qint64>(bodyBytes, 0) * 1000 / bytesPerSecond;
    return std::max(std::chrono::milliseconds(120'000), std::chrono::milliseconds(milliseconds));
}

QCoro::Task<FeedbackHTTPResponse> FeedbackNetworkTransport::upload(FeedbackHTTPRequest request, std::stop_token stop)
{
    if (stop.stop_requested())
        throw FeedbackCancelled();

    QNetworkAccessManager manager;
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    manager.setCookieJar(new ForgetfulCookieJar(&manager));
    manager.setCache(nullptr);

    QNetworkRequest head(request.url);
    for (const auto &[name, value] : request.headers)
        head.setRawHeader(name, value);
    // Qt adds these when they are missing; the service gets fixed values.
    const std::pair<QByteArray, QByteArray> automatic[] = {
        {QByteArrayLiteral("User-Agent"), QByteArrayLiteral("Quillmote")},
        {QByteArrayLiteral("Accept-Language"), QByteArrayLiteral("*")},
        {QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity")},
    };
    // A header set by the caller wins, whatever the case of its name. With Accept-Encoding set by
    // hand Qt does not decompress the body, so the length checks below count the bytes as they
    // were sent.
    for (const auto &[name, value] : automatic)
        if (!hasHeader(request.headers, name))
            head.setRawHeader(name, value);
    head.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    head.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    head.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    head.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    head.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    // This limits a stall without any progress; the deadline timer below limits the whole
    // exchange. A stall sets no flag here and ends as a transport error.
    head.setTransferTimeout(int(request.timeout.count()));
    if (!m_options.extraCertificateAuthorities.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(m_options.extraCertificateAuthorities);
        head.setSslConfiguration(tls);
    }

    // The flags record why the reply was aborted, which its error code does not show.
    QByteArray data;
    bool tooLong = false;
    bool timedOut = false;
    // Deleted before the manager and the values above, on every way out.
    const std::unique_ptr<QNetworkReply> reply(request.method == "POST"
                                                   ? manager.post(head, request.body)
                                                   : manager.sendCustomRequest(head, request.method, request.body));
    // One byte more than allowed is enough to recognise an answer that is too long without
    // buffering the rest of it.
    reply->setReadBufferSize(maxResponseBytes + 1);
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > maxResponseBytes) {
            tooLong = true;
            reply->abort();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&] {
        if (tooLong)
            return;
        data.append(reply->read(maxResponseBytes + 1 - data.size()));
        if (data.size() > maxResponseBytes) {
            tooLong = true;
            reply->abort();
        }
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply.get(), [&] {
        timedOut = true;
        reply->abort();
    });
    deadline.start(totalTimeout(request.body.size()));
    // A stop may be requested from any thread, but the reply may be touched only on its own, so
    // the abort is queued there. The callback is destroyed before the reply, and Qt drops queued
    // calls to a deleted object.
    std::stop_callback onStop(stop, [target = reply.get()] {
        QMetaObject::invokeMethod(target, [target] { target->abort(); }, Qt::QueuedConnection);
    });

    // A reply that has already finished would not emit the signal again, and the wait would not
    // end.
    if (!reply->isFinished())
        co_await qCoro(reply.get(), &QNetworkReply::finished);
    deadline.stop();
    // Bytes may still be buffered when the reply finishes; they count towards the same limit.
    if (!tooLong && reply->bytesAvailable() > 0) {
        data.append(reply->read(maxResponseBytes + 1 - data.size()));
        tooLong = data.size() > maxResponseBytes;
    }
    // Cancellation comes first, even when a complete answer has arrived in the meantime. This
    // check and the next two must precede brokenExchange(), which would report their aborts as
    // connection failures.
    if (stop.stop_requested())
        throw FeedbackCancelled();
    if (tooLong)
        throw FeedbackClientFailure(FeedbackClientError::invalidResponse);
    if (timedOut)
        throw FeedbackTransportError("The exchange took longer than its limit.");
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (brokenExchange(reply->error()))
        throw FeedbackTransportError(reply->errorString().toStdString());
    if (!status.isValid())
        throw FeedbackClientFailure(FeedbackClientError::invalidResponse);

    FeedbackHTTPResponse response;
    response.status = status.toInt();
    response.data = data;
    if (reply->hasRawHeader("Retry-After"))
        response.retryAfter = reply->rawHeader("Retry-After");
    co_return response;
}

} // namespace feedback
