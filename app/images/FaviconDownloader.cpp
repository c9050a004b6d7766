/*
 * Fetches small files over HTTP on a private thread and hands each body, or nothing, to a callback
 * there. download queues the work onto that thread, where start sends the request and connects
 * handlers that share one State. A transfer is cut off when its status, announced length or
 * received size shows it to be unusable, and the finished handler alone reports the outcome.
 */
#include "app/images/FaviconDownloader.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

namespace images {

FaviconDownloader::FaviconDownloader() : FaviconDownloader(Limits())
{
}

FaviconDownloader::FaviconDownloader(Limits limits) : m_limits(limits)
{
    m_thread.setObjectName(QStringLiteral("Quillmote.favicons.network"));
    m_thread.start();
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    // The manager belongs to the thread that creates it, so it is made on m_thread. Blocking keeps
    // download from running before m_network is set.
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            m_network = new QNetworkAccessManager(m_context);
            m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        },
        Qt::BlockingQueuedConnection);
}

FaviconDownloader::~FaviconDownloader()
{
    // The context goes on its own thread and takes the manager, its child, with it. That needs the
    // event loop, so quit comes after; calling this from m_thread itself would deadlock.
    QMetaObject::invokeMethod(m_context, [this] { delete m_context; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void FaviconDownloader::download(const QUrl &url, std::function<void(std::optional<QByteArray>)> done)
{
    QMetaObject::invokeMethod(m_context, [this, url, done = std::move(done)]() mutable { start(url, std::move(done)); },
                              Qt::QueuedConnection);
}

void FaviconDownloader::start(const QUrl &url, std::function<void(std::optional<QByteArray>)> done)
{
    QNetworkRequest request(url);
    request.setRawHeader("Accept", acceptHeader);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setTransferTimeout(int(m_limits.transferTimeout.count()));

    QNetworkReply *reply = m_network->get(request);
    struct State
    {
        QByteArray body;
        bool refused = false;
    };
    auto state = std::make_shared<State>();
    const qint64 largest = m_limits.largestBody;

    auto *abort = new QTimer(reply);
    abort->setSingleShot(true);
    abort->setTimerType(Qt::PreciseTimer);
    QObject::connect(abort, &QTimer::timeout, reply, &QNetworkReply::abort);
    // Caps the whole transfer, while the transfer timeout starts again whenever data moves.
    abort->start(m_limits.abortTimeout);

    // Refuses as soon as a status or size shows the body is not wanted.
    const auto check = [reply, state, largest] {
        if (state->refused)
            return;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        const bool redirect = status.isValid() && status.toInt() >= 300 && status.toInt() < 400;
        // A redirect's own status is passed over because the reply goes on to the next address;
        // one that ends there fails the range test in the finished handler.
        if (redirect)
            return;
        if ((status.isValid() && (status.toInt() < 200 || status.toInt() > 299))
            || (length.isValid() && length.toLongLong() > largest)) {
            // Set before abort(), which emits finished at once; that handler must already see the
            // refusal.
            state->refused = true;
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, check);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, state, largest, check] {
        check();
        if (state->refused)
            return;
        // Reads at most one byte beyond the limit, enough to prove the body too large. With
        // 524,000 bytes held of 524,288 allowed, it asks for 289.
        state->body += reply->read(largest + 1 - state->body.size());
        if (state->body.size() > largest) {
            state->refused = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, state, largest, done = std::move(done)] {
        // Deferred, since the reply is still emitting this signal.
        reply->deleteLater();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!state->refused && reply->error() == QNetworkReply::NoError && status.isValid() && status.toInt() >= 200
            && status.toInt() <= 299) {
            state->body += reply->read(largest + 1 - state->body.size());
            if (state->body.size() <= largest) {
                done(std::move(state->body));
                return;
            }
        }
        done(std::nullopt);
    });
}

} // namespace images
