#include "app/updates/updater/FeedTransfer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

namespace updater {
namespace {

bool transferRedirect(const QNetworkReply &reply, int status)
{
    return (status == 301 || status == 302 || status == 303 || status == 307 || status == 308)
           && reply.hasRawHeader("Location");
}

} // namespace

FeedTransfer::FeedTransfer(QNetworkAccessManager &manager, const QUrl &url, const QByteArray &accept,
                           const QList<QSslCertificate> &authorities, qint64 limit, QString tooLarge, Chunk chunk,
                           Done done)
    : m_limit(limit), m_tooLarge(std::move(tooLarge)), m_chunk(std::move(chunk)), m_done(std::move(done))
{
    QNetworkRequest request(url);
    request.setRawHeader("Accept", accept);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(30'000);
    if (!authorities.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(authorities);
        request.setSslConfiguration(tls);
    }
    if (url.scheme() != QLatin1String("https"))
        request.setUrl(QUrl()); // never sent; finished() reports it
    m_reply = manager.get(request);
    m_reply->setReadBufferSize(256 * 1024);
    if (url.scheme() != QLatin1String("https"))
        m_verdict = Failure{insecure()};
    QObject::connect(m_reply, &QNetworkReply::metaDataChanged, m_reply, [this] { decideHead(); });
    QObject::connect(m_reply, &QNetworkReply::readyRead, m_reply, [this] { take(); });
    QObject::connect(m_reply, &QNetworkReply::finished, m_reply, [this] { finished(); });
}

FeedTransfer::~FeedTransfer()
{
    QObject::disconnect(m_reply, nullptr, m_reply, nullptr);
    if (!m_reply->isFinished())
        m_reply->abort();
    m_reply->deleteLater();
}

void FeedTransfer::cancel()
{
    if (!m_verdict)
        m_verdict = Failure{QString(), true};
    if (!m_reply->isFinished())
        QMetaObject::invokeMethod(
            m_reply,
            [reply = m_reply] {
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

QString FeedTransfer::serviceError(int status)
{
    return QStringLiteral("The update server answered with an error (HTTP %1). Try again later.").arg(status);
}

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

void FeedTransfer::decideHead()
{
    if (m_verdict || m_headDecided)
        return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || transferRedirect(*m_reply, status.toInt()))
        return;
    m_headDecided = true;
    if (m_reply->url().scheme() != QLatin1String("https"))
        return fail(insecure());
    if (status.toInt() != 200)
        return fail(serviceError(status.toInt()));
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > m_limit)
        return fail(m_tooLarge);
}

void FeedTransfer::take()
{
    decideHead();
    if (m_verdict || !m_headDecided) {
        m_reply->skip(m_reply->bytesAvailable());
        return;
    }
    while (!m_verdict && m_reply->bytesAvailable() > 0) {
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
    if (m_reply->bytesAvailable() > 0)
        take();
    decideHead();
    std::optional<Failure> outcome = m_verdict;
    if (!outcome) {
        const QNetworkReply::NetworkError error = m_reply->error();
        if (error == QNetworkReply::InsecureRedirectError)
            outcome = Failure{insecure()};
        else if (!m_headDecided || error != QNetworkReply::NoError)
            outcome = Failure{unreachable()};
    }
    // Done may destroy this transfer.
    const Done done = m_done;
    done(outcome);
}

} // namespace updater
