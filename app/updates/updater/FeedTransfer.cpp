/*
 * Fetches one https address and hands its body on in chunks, under a size limit. The reply's
 * signals drive it: decideHead judges status and declared length, take passes on the body, and
 * finished reports the outcome through Done. The first verdict, from a failure or from cancel(),
 * is kept in m_verdict and later ones are ignored. Aborts are queued and lead back to finished, so
 * a failure is reported there and not where it is found. Redirects are followed by hand, each as a
 * new request that replaces m_reply.
 */
#include "app/updates/updater/FeedTransfer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QUrl>

namespace updater {
namespace {

bool transferRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port(443) == b.port(443);
}

} // namespace

FeedTransfer::FeedTransfer(QNetworkAccessManager &manager, const QUrl &url, const QByteArray &accept,
                           const QList<QSslCertificate> &authorities, qint64 limit, QString tooLarge, Chunk chunk,
                           Done done)
    : m_manager(manager), m_accept(accept), m_authorities(authorities), m_context(std::make_unique<QObject>()),
      m_limit(limit), m_tooLarge(std::move(tooLarge)), m_chunk(std::move(chunk)), m_done(std::move(done))
{
    // Sent even for an address that is not https, because the other methods and the destructor
    // need an m_reply. The verdict set next makes finished() report insecure() for the empty
    // request instead of unreachable().
    send(url);
    if (url.scheme() != QLatin1String("https"))
        m_verdict = Failure{insecure()};
}

QNetworkRequest FeedTransfer::request(const QUrl &url) const
{
    QNetworkRequest request(url);
    request.setRawHeader("Accept", m_accept);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // Qt reads a redirect's whole body before it follows it: decided here from the head.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Limits the time without any data to 30 seconds, not the whole download. Qt then aborts the
    // reply, which finished() reports as unreachable().
    request.setTransferTimeout(30'000);
    if (!m_authorities.isEmpty()) {
        // The authorities are added to a copy of the default configuration, so the default ones
        // still count and other requests are not affected.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(m_authorities);
        request.setSslConfiguration(tls);
    }
    if (url.scheme() != QLatin1String("https"))
        request.setUrl(QUrl()); // never sent; finished() reports it
    return request;
}

void FeedTransfer::send(const QUrl &url)
{
    m_reply = m_manager.get(request(url));
    // Bounds what Qt holds in memory while the chunks are being consumed.
    m_reply->setReadBufferSize(256 * 1024);
    QObject::connect(m_reply, &QNetworkReply::metaDataChanged, m_reply, [this] { decideHead(); });
    QObject::connect(m_reply, &QNetworkReply::readyRead, m_reply, [this] { take(); });
    QObject::connect(m_reply, &QNetworkReply::finished, m_reply, [this] { finished(); });
}

FeedTransfer::~FeedTransfer()
{
    // Must come before abort(), which emits finished at once and would call Done from a transfer
    // being destroyed. The reply goes through deleteLater because Done may destroy the transfer
    // inside one of the reply's own signals.
    QObject::disconnect(m_reply, nullptr, m_reply, nullptr);
    if (!m_reply->isFinished())
        m_reply->abort();
    m_reply->deleteLater();
}

void FeedTransfer::cancel()
{
    // An earlier failure stays the outcome. Otherwise the cancel is reported through Done like
    // one, with an empty sentence and the flag set.
    if (!m_verdict)
        m_verdict = Failure{QString(), true};
    if (!m_reply->isFinished())
        QMetaObject::invokeMethod(
            m_reply,
            [reply = m_reply] {
                // The reply may have finished between queueing and this call. The lambda holds the
                // reply and not the transfer, which may be gone by then.
                if (!reply->isFinished())
                    reply->abort();
            },
            Qt::QueuedConnection);
}

QString FeedTransfer::unreachable()
{
    return QStringLiteral("The update server could not be reached. Check your connection and try again.");
}

QString FeedTransfer::insecure()
{
    return QStringLiteral("The update was offered from an address that is not secure.");
}

QString FeedTransfer::insecureRedirect()
{
    return QStringLiteral("The update server redirected to an address that is not secure (http). Try again later.");
}

QString FeedTransfer::redirectElsewhere()
{
    return QStringLiteral("The update server redirected to another server. Try again later.");
}

QString FeedTransfer::tooManyRedirects()
{
    return QStringLiteral("The update server redirected more than %1 times. Try again later.").arg(maximumRedirects);
}

QString FeedTransfer::serviceError(int status)
{
    return QStringLiteral("The update server answered with an error (HTTP %1). Try again later.").arg(status);
}

// Records the outcome only; Done is called from finished() once the queued abort has ended the
// reply.
void FeedTransfer::fail(const QString &sentence)
{
    if (m_verdict)
        return;
    m_verdict = Failure{sentence};
    // Qt does not take an abort from inside its own signals.
    QMetaObject::invokeMethod(
        m_reply,
        [reply = m_reply] {
            if (!reply->isFinished())
                reply->abort();
        },
        Qt::QueuedConnection);
}

// Called from all three signal handlers, since any of them may be the first to see the head;
// m_headDecided keeps it to one decision per transfer.
void FeedTransfer::decideHead()
{
    if (m_verdict || m_headDecided)
        return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    // m_headDecided stays false here, because the next reply brings its own head. A redirect
    // status without a Location falls through to serviceError.
    if (transferRedirect(status.toInt()) && m_reply->hasRawHeader("Location"))
        return redirect(status.toInt());
    m_headDecided = true;
    if (m_reply->url().scheme() != QLatin1String("https"))
        return fail(insecure());
    if (status.toInt() != 200)
        return fail(serviceError(status.toInt()));
    // Refuses an oversized body before it is read. A server may leave the length out, so take()
    // counts as well.
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > m_limit)
        return fail(m_tooLarge);
}

void FeedTransfer::redirect(int status)
{
    const QUrl from = m_reply->url();
    const QUrl target = from.resolved(QUrl::fromEncoded(m_reply->rawHeader("Location")));
    if (!target.isValid())
        return fail(serviceError(status));
    // Tested before the origin, which a change to http would also fail, so that it gets its own
    // sentence.
    if (target.scheme() == QLatin1String("http"))
        return fail(insecureRedirect());
    if (!sameOrigin(target, from))
        return fail(redirectElsewhere());
    if (++m_redirects > maximumRedirects)
        return fail(tooManyRedirects());
    // Nothing more of this reply is wanted; the next request goes out once
    // its signal has returned.
    QObject::disconnect(m_reply, nullptr, m_reply, nullptr);
    // m_context belongs to the transfer, so destroying the transfer drops this queued call.
    QMetaObject::invokeMethod(m_context.get(), [this, target] { follow(target); }, Qt::QueuedConnection);
}

void FeedTransfer::follow(const QUrl &target)
{
    QNetworkReply *previous = m_reply;
    // redirect() has disconnected this reply, so the abort does not reach finished().
    previous->abort();
    previous->deleteLater();
    if (m_verdict) {
        // Canceled meanwhile. Done may destroy this transfer.
        const Done done = m_done;
        done(m_verdict);
        return;
    }
    send(target);
}

void FeedTransfer::take()
{
    decideHead();
    // Bytes of a redirect or a refused reply are dropped, so that they never reach m_chunk.
    if (m_verdict || !m_headDecided) {
        m_reply->skip(m_reply->bytesAvailable());
        return;
    }
    while (!m_verdict && m_reply->bytesAvailable() > 0) {
        // Reads at most one byte past the limit, enough to prove the excess. With a limit of 100
        // and 90 received, 50 waiting bytes give a read of 11; the total of 101 fails and that
        // chunk is not passed on. Exactly 100 is accepted.
        const QByteArray chunk = m_reply->read(std::min<qint64>(m_reply->bytesAvailable(), m_limit + 1 - m_received));
        if (chunk.isEmpty())
            break;
        m_received += chunk.size();
        if (m_received > m_limit)
            return fail(m_tooLarge);
        if (auto refused = m_chunk(chunk))
            return fail(*refused);
    }
}

void FeedTransfer::finished()
{
    // The last bytes can still be in the buffer when the reply ends; they must be counted and
    // passed on before the outcome is settled.
    if (m_reply->bytesAvailable() > 0)
        take();
    decideHead();
    // The verdict goes before the reply's error, because an abort sets an error too and would turn
    // "too large" into unreachable(). An empty outcome means success.
    std::optional<Failure> outcome = m_verdict;
    if (!outcome) {
        if (!m_headDecided || m_reply->error() != QNetworkReply::NoError)
            outcome = Failure{unreachable()};
    }
    // Done may destroy this transfer.
    const Done done = m_done;
    done(outcome);
}

} // namespace updater
