/*
 * Turns a WebDAV request into a reply held in memory, and a failed transfer into a CloudError with
 * a sentence for the user. The constructor reduces the configured address to a base, url() builds
 * addresses below it, and send() checks the base before credentials go into a request. The
 * handlers in send() share flags with the waiting coroutine, which reads them once the reply has
 * finished. A status such as 404 comes back in the DavReply, for the caller to accept or pass to
 * throwForStatus().
 */
#include "platform/cloud/webdav/DavClient.h"

#include "platform/cloud/CloudError.h"

#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <memory>

namespace platform::cloud::webdav {
namespace {

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

[[noreturn]] void throwUnreachable(const QString &sentence)
{
    throw CloudError(ErrorCode::networkFailure, sentence);
}

} // namespace

DavClient::DavClient(const WebDavOptions &options)
    : m_options(options)
    , m_base(options.baseURL)
{
    // Credentials come from the options only, never from the URL.
    m_base.setUserInfo({});
    m_base.setQuery(QString());
    m_base.setFragment(QString());
    QString path = m_base.path(QUrl::FullyEncoded);
    // url() appends to this path; without the slash, /dav and notes would join as /davnotes.
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    m_base.setPath(path, QUrl::TolerantMode);
    m_manager.setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    m_manager.setCache(nullptr);
}

void DavClient::checkBaseURL() const
{
    // An address typed without a scheme, such as example.org/dav, parses as a bare path with no
    // host and fails here.
    if (m_options.baseURL.isEmpty() || !m_base.isValid() || m_base.host().isEmpty())
        throw CloudError(ErrorCode::invalidArguments, QStringLiteral("The sync server's address is not a valid web address."));
    const QString scheme = m_base.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return;
    // Basic authorization is merely base64, readable along the way, so plain http is accepted just
    // where the traffic stays on this computer.
    if (scheme == QLatin1String("http") && isLoopbackHost(m_base.host()))
        return;
    throw CloudError(ErrorCode::invalidArguments,
                     QStringLiteral("The sync server's address must start with https:// so that the connection is private."));
}

QUrl DavClient::url(const QString &encodedPath) const
{
    QUrl result = m_base;
    // TolerantMode keeps existing escapes: a%20b stays as it is, where the default decoded mode
    // would make it a%2520b.
    result.setPath(m_base.path(QUrl::FullyEncoded) + encodedPath, QUrl::TolerantMode);
    return result;
}

// The arguments are taken by value because the coroutine still uses them after it suspends, when a
// caller's temporaries may be gone.
QCoro::Task<DavReply> DavClient::send(QByteArray method, QUrl url, QByteArray body, DavHeaders headers,
                                      qint64 maximumBytes)
{
    checkBaseURL();
    QNetworkRequest request(url);
    request.setRawHeader(QByteArrayLiteral("Authorization"),
                         QByteArrayLiteral("Basic ")
                             + (m_options.user.toUtf8() + ':' + m_options.password.toUtf8()).toBase64());
    // With this header set by hand, Qt leaves the body undecoded, so the declared length and the
    // bytes counted below measure the same thing.
    request.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));
    request.setRawHeader(QByteArrayLiteral("User-Agent"), QByteArrayLiteral("Quillmote"));
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setTransferTimeout(int(m_options.timeout.count()));

    const std::unique_ptr<QNetworkReply> reply(m_manager.sendCustomRequest(request, method, body));
    reply->setReadBufferSize(0);
    QByteArray data;
    bool tooLarge = false;
    bool timedOut = false;
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // A declared length over the cap ends the transfer early; a reply that declares none is
        // caught by the count in readyRead.
        if (length.isValid() && length.toLongLong() > maximumBytes) {
            tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&] {
        if (tooLarge)
            return;
        // Asking for one byte past the cap tells a full body from an oversized one: with a cap of
        // 10 and 8 held, up to 3 are read; 10 in all is accepted, 11 is too large.
        data.append(reply->read(maximumBytes + 1 - data.size()));
        if (data.size() > maximumBytes) {
            tooLarge = true;
            reply->abort();
        }
    });
    // The transfer timeout covers a silent connection; this one a slow trickle.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply.get(), [&] {
        timedOut = true;
        reply->abort();
    });
    deadline.start(m_options.timeout * 4);
    // A reply that had already finished would not emit the signal again, and the wait would never
    // end.
    if (!reply->isFinished())
        co_await qCoro(reply.get(), &QNetworkReply::finished);
    deadline.stop();
    if (!tooLarge && reply->bytesAvailable() > 0) {
        data.append(reply->read(maximumBytes + 1 - data.size()));
        tooLarge = data.size() > maximumBytes;
    }
    // Tested before the error code, because the handlers' own abort() also gives
    // OperationCanceledError and would read as a timeout.
    if (tooLarge)
        throw CloudError(ErrorCode::limitExceeded, QStringLiteral("The sync server sent more data than Quillmote accepts."));
    const QNetworkReply::NetworkError error = reply->error();
    if (timedOut || error == QNetworkReply::TimeoutError || error == QNetworkReply::OperationCanceledError)
        throwUnreachable(QStringLiteral("The sync server did not answer in time."));
    if (error == QNetworkReply::SslHandshakeFailedError)
        throwUnreachable(QStringLiteral("The sync server's certificate could not be verified."));
    if (error == QNetworkReply::InsecureRedirectError || error == QNetworkReply::TooManyRedirectsError)
        throw CloudError(ErrorCode::serverRejectedRequest,
                         QStringLiteral("The sync server redirected Quillmote to another address."));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A 404 also sets error(), but it carries a status and is returned; with no status, no HTTP
    // answer arrived.
    if (!status.isValid())
        throwUnreachable(QStringLiteral("The sync server could not be reached."));

    DavReply result;
    result.status = status.toInt();
    result.body = std::move(data);
    result.etag = reply->rawHeader(QByteArrayLiteral("ETag")).trimmed();
    result.method = std::move(method);
    result.url = std::move(url);
    co_return result;
}

// If-Match needs a strong tag, so W/"a1" cannot guard a write the way "a1" can. An empty tag
// counts as not weak; test for a missing one separately.
bool isWeakETag(const QByteArray &etag)
{
    return etag.startsWith("W/") || etag.startsWith("w/");
}

// Any status ends in a throw, 200 included, so callers must first deal with the ones they accept.
void throwForStatus(const DavReply &reply)
{
    const int status = reply.status;
    if (status == 401)
        throw CloudError(ErrorCode::notAuthenticated,
                         QStringLiteral("The sync server did not accept the user name and password."));
    if (status == 403) {
        // The user is known; the server keeps this one out of the folder: the
        // one read, or the one a file or folder is written in.
        const bool reading = reply.method == "GET" || reply.method == "HEAD" || reply.method == "PROPFIND";
        QUrl folder = reply.url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
        // GET /dav/notes/a.json names /dav/notes/, and PROPFIND /dav/notes/ names that folder
        // itself. A write such as MKCOL /dav/notes/ loses its slash first and so names the parent,
        // /dav/.
        if (!reading || !folder.path().endsWith(QLatin1Char('/')))
            folder = folder.adjusted(QUrl::StripTrailingSlash).adjusted(QUrl::RemoveFilename);
        throw CloudError(ErrorCode::permissionFailure,
                         (reading ? QStringLiteral("The sync server refused access to the sync folder (403 Forbidden). "
                                                   "Check that this account may read %1.")
                                  : QStringLiteral("The sync server refused access to the sync folder (403 Forbidden). "
                                                   "Check that this account may write to %1."))
                             .arg(folder.toDisplayString()));
    }
    if (status == 429)
        throw CloudError(ErrorCode::requestRateLimited, QStringLiteral("The sync server asked Quillmote to slow down."));
    // Must stay ahead of the 5xx test below, which would report a full server as unavailable.
    if (status == 507)
        throw CloudError(ErrorCode(25), QStringLiteral("The sync server has no room left for your data."));
    if (status == 413)
        throw CloudError(ErrorCode::limitExceeded, QStringLiteral("The sync server refused data this large."));
    if (status >= 500)
        throw CloudError(ErrorCode::serviceUnavailable, QStringLiteral("The sync server is not available right now."));
    throw CloudError(ErrorCode::serverRejectedRequest,
                     QStringLiteral("The sync server refused a request (HTTP status %1).").arg(status));
}

} // namespace platform::cloud::webdav
