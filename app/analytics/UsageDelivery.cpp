/*
 * Posts one batch over HTTP and turns the answer into a Response, or throws TransportError when
 * the exchange did not complete. send() is a coroutine with a network manager of its own, so no
 * cookies or cache carry over between calls. Body bytes gather in a bounded buffer while the reply
 * runs. After it finishes, length, transport error and status are checked in that order, and then
 * the body and the retry header are parsed. Malformed text in either leaves the matching fields as
 * they were and does not fail the exchange.
 */
#include "app/analytics/UsageDelivery.h"

#include "platform/Json.h"

#include <QDateTime>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimeZone>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <cmath>
#include <memory>

namespace analytics::UsageDelivery {
namespace {

// A cookie jar that keeps nothing.
class DiscardingCookieJar final : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
};

// Relies on the numeric order of Qt's enum, where the network and proxy errors lie between NoError
// and ContentAccessDenied.
bool isTransportFailure(QNetworkReply::NetworkError error)
{
    // Connection, TLS, timeout, cancellation and proxy problems, and a broken
    // HTTP exchange. Qt reports 4xx and 5xx answers as content, protocol
    // (400) or server errors: those are answers with a status.
    return (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
           || error == QNetworkReply::ProtocolFailure || error == QNetworkReply::ProtocolUnknownError;
}

} // namespace

// All or nothing: the identifiers gather in local sets and move into the response after both
// arrays have passed. An entry {"event_id":"b"} without a reason therefore also discards the
// accepted identifiers read before it. On failure the sets in the response are left untouched, not
// cleared.
void readReplyBody(const QByteArray &body, Response &response)
{
    try {
        const auto object = platform::json::parseObject(std::string_view(body.constData(), std::size_t(body.size())));
        const auto accepted = object.find("accepted_ids");
        const auto invalid = object.find("invalid");
        if (accepted == object.end() || invalid == object.end() || !accepted->is_array() || !invalid->is_array())
            return;
        std::set<std::string> acceptedIDs, invalidIDs;
        for (const auto &id : *accepted) {
            if (!id.is_string())
                return;
            acceptedIDs.insert(id.get<std::string>());
        }
        for (const auto &entry : *invalid) {
            if (!entry.is_object())
                return;
            const auto id = entry.find("event_id");
            const auto reason = entry.find("reason");
            if (id == entry.end() || reason == entry.end() || !id->is_string() || !reason->is_string())
                return;
            invalidIDs.insert(id->get<std::string>());
        }
        response.accepted = std::move(acceptedIDs);
        response.invalid = std::move(invalidIDs);
    } catch (const std::exception &) {
    }
}

std::optional<double> retryAfterSeconds(const QByteArray &value, const QDateTime &now)
{
    static const QRegularExpression number(QStringLiteral("^[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?$"));
    const QString text = QString::fromLatin1(value);
    if (number.match(text).hasMatch()) {
        bool ok = false;
        const double seconds = text.toDouble(&ok);
        if (ok && std::isfinite(seconds))
            return std::max(seconds, 0.0);
    }
    // "EEE, dd MMM yyyy HH:mm:ss z" with an English day and month and a zone of UTC.
    static const QRegularExpression date(QStringLiteral("^(\\w{3}, \\d{2} \\w{3} \\d{4} \\d{2}:\\d{2}:\\d{2}) (GMT|UTC)$"));
    if (const auto match = date.match(text); match.hasMatch()) {
        QDateTime when = QLocale::c().toDateTime(match.captured(1), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"));
        if (when.isValid()) {
            // setTimeZone() keeps the clock reading and changes the zone, so a parsed 12:00:00
            // becomes 12:00:00 UTC. With now at 11:59:30 UTC the result is 30.
            when.setTimeZone(QTimeZone::utc());
            return std::max(double(now.msecsTo(when)) / 1000.0, 0.0);
        }
    }
    return std::nullopt;
}

// The parameters are taken by value because the coroutine outlives the call expression; references
// to a caller's temporaries would dangle after the wait.
QCoro::Task<Response> send(QUrl endpoint, QByteArray body, Options options)
{
    QNetworkAccessManager manager;
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    manager.setCookieJar(new DiscardingCookieJar(&manager));
    manager.setCache(nullptr);

    QNetworkRequest request(endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(int(options.transferTimeout.count()));
    if (options.tls)
        request.setSslConfiguration(*options.tls);

    // Deleted before the manager, on every way out.
    const std::unique_ptr<QNetworkReply> reply(manager.post(request, body));
    // The one extra byte tells a reply that is too long from one of exactly 65,536 bytes. The same
    // sum bounds each read: with 60,000 bytes held, at most 5,537 more are taken.
    reply->setReadBufferSize(maxReplyBytes + 1);

    QByteArray buffer;
    bool tooLong = false;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&] {
        buffer.append(reply->read(maxReplyBytes + 1 - buffer.size()));
        if (buffer.size() > maxReplyBytes) {
            // Set before abort(), which can emit finished at once; the code after the wait reads
            // the flag.
            tooLong = true;
            reply->abort();
        }
    });
    // Caps the exchange as a whole. The transfer timeout alone restarts with each bit of progress,
    // so a slowly trickling reply could outlast it.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply.get(), &QNetworkReply::abort);
    deadline.start(options.exchangeTimeout);

    // A finished signal emitted before the wait would be missed, and the coroutine would stay
    // suspended.
    if (!reply->isFinished())
        co_await qCoro(reply.get(), &QNetworkReply::finished);
    deadline.stop();
    // Picks up bytes that arrived without a readyRead of their own. After an overrun the outcome
    // is settled, so nothing more is read.
    if (!tooLong && reply->bytesAvailable() > 0) {
        buffer.append(reply->read(maxReplyBytes + 1 - buffer.size()));
        tooLong = buffer.size() > maxReplyBytes;
    }
    // Has to come before the error test: the abort for length also leaves an error on the reply,
    // which would hide the real cause.
    if (tooLong)
        throw TransportError("The reply exceeds the maximum length.");
    // Without a status no HTTP answer arrived, even if the error code alone does not show it.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (isTransportFailure(reply->error()) || !status.isValid())
        throw TransportError(reply->errorString().toStdString());

    Response response;
    response.status = status.toInt();
    readReplyBody(buffer, response);
    if (reply->hasRawHeader("Retry-After"))
        response.retryAfter = retryAfterSeconds(reply->rawHeader("Retry-After"), QDateTime::currentDateTimeUtc());
    co_return response;
}

} // namespace analytics::UsageDelivery
