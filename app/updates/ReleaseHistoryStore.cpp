/*
 * Fetches the history document and its signature side by side, verifies them and stores both in
 * one JSON envelope. Each download is a coroutine that judges the answer's head as soon as it
 * arrives, counts the body as it streams and throws instead of returning a partial one. The
 * refresh coroutine owns the network manager, so it waits for both downloads before it ends, and
 * it writes the cache only after verification. Reading the cache goes through the same
 * verification, with every failure turned into an absent result.
 */
#include "app/updates/ReleaseHistoryStore.h"

#include "platform/AtomicFile.h"
#include "platform/Json.h"
#include "platform/Paths.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QStringDecoder>

#include <qcoro/qcorosignal.h>

#include <filesystem>
#include <memory>
#include <system_error>

namespace updates {
namespace {

// Longest cache file read: the base64 of the largest document and its signature.
constexpr qint64 storeLargestCacheFile = 4 * ReleaseHistoryStore::documentLimit;

// No HTTP answer at all: connection, TLS, time-out, proxy, a cut exchange.
// Qt reports 4xx and 5xx answers as content, protocol or server errors.
bool storeBrokenExchange(QNetworkReply::NetworkError error)
{
    // ContentAccessDenied is the first of Qt's content errors, so the range takes in the
    // connection and proxy errors below it. A 404 lies outside and is reported by its status
    // instead.
    return (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
           || error == QNetworkReply::ProtocolFailure || error == QNetworkReply::ProtocolUnknownError;
}

bool storeFollowedRedirect(const QNetworkReply &reply, int status)
{
    // A redirect status without a Location header leads nowhere, so it counts as a final answer
    // and ends as a service error.
    return (status == 301 || status == 302 || status == 303 || status == 307 || status == 308)
           && reply.hasRawHeader("Location");
}

// What the answer's head already decides, once Qt has one for the final URL.
std::optional<HistoryError> storeHeadVerdict(const QNetworkReply &reply, qsizetype limit)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A redirect in progress is not judged, because the head of the final URL is still to come.
    if (!status.isValid() || storeFollowedRedirect(reply, status.toInt()))
        return std::nullopt;
    if (reply.url().scheme() != QLatin1String("https"))
        return HistoryError::unavailable();
    if (status.toInt() != 200)
        return HistoryError::service(status.toInt());
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    // Refuses an oversized body before it is downloaded. An answer without a length gets through
    // here and is caught by the count in storeFetch().
    if (length.isValid() && length.toLongLong() > limit)
        return HistoryError::invalidFormat();
    return std::nullopt;
}

// One GET: streamed, counted, cut off at `limit`; the body of a 200 answer
// from an https URL.
QCoro::Task<QByteArray> storeFetch(QNetworkAccessManager &manager, QUrl url, qsizetype limit,
                                   QList<QSslCertificate> authorities, std::stop_token stop)
{
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json, text/plain");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(30'000);
    if (!authorities.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(authorities);
        request.setSslConfiguration(tls);
    }

    QByteArray body;
    std::optional<HistoryError> verdict;
    // Deleted before the values above, on every way out.
    const std::unique_ptr<QNetworkReply> reply(manager.get(request));
    // One byte more than the limit is enough to tell a body that is too long from one that just
    // fits, and Qt buffers no more than that.
    reply->setReadBufferSize(limit + 1);
    // Qt does not take an abort from inside its own metaDataChanged.
    const auto abortSoon = [target = reply.get()] {
        // The queued call belongs to the reply, so it is dropped if the reply is deleted first.
        // The abort makes the reply emit finished, which resumes the coroutine.
        QMetaObject::invokeMethod(
            target,
            [target] {
                if (!target->isFinished())
                    target->abort();
            },
            Qt::QueuedConnection);
    };
    const auto decide = [&] {
        // The first verdict stands; later signals neither replace it nor queue a second abort.
        if (verdict)
            return;
        verdict = storeHeadVerdict(*reply, limit);
        if (verdict)
            abortSoon();
    };
    const auto take = [&] {
        decide();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (verdict || !status.isValid() || status.toInt() != 200)
            return;
        // With a limit of 1024 and 1000 bytes held, at most 25 are read, which makes 1025 and
        // trips the check below. The argument stays at least 1, since a body over the limit has
        // already set the verdict.
        body.append(reply->read(limit + 1 - body.size()));
        if (body.size() > limit) {
            verdict = HistoryError::invalidFormat();
            abortSoon();
        }
    };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), decide);
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), take);
    // Runs at once if the stop was requested earlier; the abort then waits in the event queue
    // until the coroutine suspends. It is destroyed before the reply, so it cannot reach a deleted
    // one.
    std::stop_callback onStop(stop, abortSoon);

    // A finished reply does not emit the signal again, so waiting for it would never end.
    if (!reply->isFinished())
        co_await qCoro(reply.get(), &QNetworkReply::finished);
    // Picks up bytes that no readyRead has delivered, so that they are counted as well.
    if (reply->bytesAvailable() > 0)
        take();
    // Comes before the checks of stop and error, because the abort that follows a verdict leaves a
    // cancellation error on the reply that would hide the real reason.
    if (verdict)
        throw *verdict;
    if (stop.stop_requested())
        throw HistoryTransportError(QNetworkReply::OperationCanceledError,
                                    QStringLiteral("The release history download was cancelled."));
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::InsecureRedirectError)
        throw HistoryError::unavailable();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (error != QNetworkReply::NoError)
            throw HistoryTransportError(error, reply->errorString());
        throw HistoryError::unavailable();
    }
    if (const auto head = storeHeadVerdict(*reply, limit))
        throw *head;
    // A status of 200 does not prove a whole body: a connection cut halfway keeps the status but
    // sets an error. Without this check the truncated body would be returned.
    if (storeFollowedRedirect(*reply, status.toInt()) || storeBrokenExchange(error))
        throw HistoryTransportError(error, reply->errorString());
    co_return body;
}

// The signature file: UTF-8 text, whitespace around the base64 allowed.
std::optional<QByteArray> storeSignatureBytes(const QByteArray &file)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder works lazily, and the conversion to QString is what runs it, so hasError() means
    // something only afterwards. The stateless flag makes an incomplete sequence at the end an
    // error too.
    const QString text = decoder.decode(file);
    if (decoder.hasError())
        return std::nullopt;
    // Characters outside Latin-1 become "?", which is not in the base64 alphabet, so they are
    // refused and not lost.
    return ReleaseHistory::strictBase64(text.trimmed().toLatin1());
}

QByteArray storeEnvelope(const UpdateConfiguration &configuration, const QByteArray &data, const QByteArray &signature)
{
    platform::json::OrderedJson envelope;
    // Ties the copy to its URL; cachedHistory() compares against the same fully encoded form, so
    // the two must change together.
    envelope["source"] = configuration.historyURL.toString(QUrl::FullyEncoded).toStdString();
    envelope["data"] = data.toBase64().toStdString();
    envelope["signature"] = signature.toBase64().toStdString();
    return QByteArray::fromStdString(platform::json::encode(envelope));
}

void storeWriteCache(const QString &cacheFile, const QByteArray &contents)
{
    std::error_code error;
    std::filesystem::create_directories(QFileInfo(cacheFile).absolutePath().toStdString(), error);
    if (error)
        throw std::system_error(error, "Cannot create the folder of the release history cache");
    error = platform::writeFileAtomically(cacheFile, contents, platform::newFileMode());
    if (error)
        throw std::system_error(error, "Cannot write the release history cache");
}

// The parameters are taken by value so that they live in the coroutine frame and do not depend on
// the store that started it.
QCoro::Task<ReleaseHistory> storeRefresh(UpdateConfiguration configuration, QString cacheFile,
                                         QList<QSslCertificate> authorities, std::stop_token stop)
{
    QNetworkAccessManager manager;
    manager.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    // Each download has its own stop source, so a failed document can end the signature download,
    // which the caller's token could not request. The callback passes a stop from the caller on to
    // both.
    std::stop_source documentStop;
    std::stop_source signatureStop;
    std::stop_callback onStop(stop, [&] {
        documentStop.request_stop();
        signatureStop.request_stop();
    });

    // Both run from here on; each ends before this frame does.
    QCoro::Task<QByteArray> documentDownload = storeFetch(manager, configuration.historyURL,
                                                          ReleaseHistoryStore::documentLimit, authorities,
                                                          documentStop.get_token());
    QCoro::Task<QByteArray> signatureDownload = storeFetch(
        manager, ReleaseHistoryStore::signatureURL(configuration.historyURL), ReleaseHistoryStore::signatureLimit,
        authorities, signatureStop.get_token());

    QByteArray document;
    std::exception_ptr documentError;
    try {
        document = co_await std::move(documentDownload);
    } catch (...) {
        // Kept for later because co_await is not allowed inside a catch handler.
        documentError = std::current_exception();
    }
    if (documentError) {
        signatureStop.request_stop();
        try {
            // The signature download still uses the manager of this frame, so it has to end first.
            // Its own error is dropped in favour of the document's.
            co_await std::move(signatureDownload);
        } catch (...) {
        }
        std::rethrow_exception(documentError);
    }
    const QByteArray signatureFile = co_await std::move(signatureDownload);

    const auto signature = storeSignatureBytes(signatureFile);
    if (!signature)
        throw HistoryError::invalidSignature();
    ReleaseHistory history = ReleaseHistory::verified(document, *signature, configuration.publicKey);
    // Reached only with a verified pair, so a bad download leaves the previous cache in place. A
    // failed write throws, and the history is then not returned.
    storeWriteCache(cacheFile, storeEnvelope(configuration, document, *signature));
    co_return history;
}

} // namespace

ReleaseHistoryStore::ReleaseHistoryStore(UpdateConfiguration configuration, std::optional<QString> cacheFile)
    : m_configuration(std::move(configuration))
    , m_cacheFile(cacheFile ? *cacheFile : defaultCacheFile())
    , m_authorities(testAuthorities(thisUpdateBuildKind()))
{
}

QString ReleaseHistoryStore::defaultCacheFile()
{
    return platform::Paths::cachesDirectory() + QStringLiteral("/Quillmote/Updates/history-cache.json");
}

QUrl ReleaseHistoryStore::signatureURL(const QUrl &historyURL)
{
    QUrl url = historyURL;
    // Path and suffix stay in encoded form, so "/a%2Fb.json" becomes "/a%2Fb.json.sig" and its
    // "%2F" does not turn into a separator.
    url.setPath(historyURL.path(QUrl::FullyEncoded) + QStringLiteral(".sig"), QUrl::TolerantMode);
    return url;
}

QCoro::Task<ReleaseHistory> ReleaseHistoryStore::refresh(std::stop_token stop) const
{
    return storeRefresh(m_configuration, m_cacheFile, m_authorities, std::move(stop));
}

std::optional<ReleaseHistory> ReleaseHistoryStore::cachedHistory() const
{
    QByteArray contents;
    // A document of 2,000,000 bytes takes 2,666,668 base64 characters, well within the bound of
    // 8,000,000 bytes.
    if (platform::readWholeFile(m_cacheFile, contents, storeLargestCacheFile))
        return std::nullopt;
    try {
        const auto envelope = platform::json::parseObject(std::string_view(contents.constData(), std::size_t(contents.size())));
        const auto source = platform::json::required<std::string>(envelope, "source");
        const auto data = ReleaseHistory::strictBase64(
            QByteArray::fromStdString(platform::json::required<std::string>(envelope, "data")));
        const auto signature = ReleaseHistory::strictBase64(
            QByteArray::fromStdString(platform::json::required<std::string>(envelope, "signature")));
        if (!data || !signature || source != m_configuration.historyURL.toString(QUrl::FullyEncoded).toStdString())
            return std::nullopt;
        // The key is the current one, so a copy signed with a different key fails here and counts
        // as absent.
        return ReleaseHistory::verified(*data, *signature, m_configuration.publicKey);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

QList<QSslCertificate> ReleaseHistoryStore::testAuthorities(UpdateBuildKind build)
{
    // The build kind is tested first, so a release build returns without looking at the variable.
    if (build == UpdateBuildKind::release || !qEnvironmentVariableIsSet("QUILLMOTE_TEST_CA_FILE"))
        return {};
    return QSslCertificate::fromPath(qEnvironmentVariable("QUILLMOTE_TEST_CA_FILE"));
}

} // namespace updates
