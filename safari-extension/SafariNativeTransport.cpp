#include "safari-extension/SafariNativeTransport.h"

#include "bridge/BridgeConfiguration.h"
#include "bridge/BridgeConnection.h"
#include "bridge/BridgeWire.h"
#include "bridge/CaptureError.h"
#include "platform/DetachedLaunch.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/PoolJob.h"

#include <qcoro/qcorofuture.h>

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <mutex>
#include <utility>

namespace safariextension {

using bridge::BridgeConnection;
using bridge::BridgeMessage;
using bridge::CaptureError;
using bridge::ChromeCaptureError;

SafariAppLaunchError::SafariAppLaunchError(QString description)
    : m_description(std::move(description)), m_text(m_description.toStdString())
{
}

namespace SafariNativeTransport {

// The handle through which a stop of the caller reaches a connection that a
// pool thread is using. Its lock is never held while the connection's own
// lock is taken (close() takes that).
class ConnectionBox
{
public:
    // Keeps the connection; closes it at once when the box was cancelled.
    void set(std::shared_ptr<BridgeConnection> connection)
    {
        std::shared_ptr<BridgeConnection> previous;
        bool cancelled;
        {
            const std::lock_guard lock(m_lock);
            previous = std::exchange(m_stored, connection);
            cancelled = m_cancelled;
        }
        if (cancelled)
            connection->close();
    }

    // For good: marks the box and closes the stored connection.
    void cancel()
    {
        std::shared_ptr<BridgeConnection> stored;
        {
            const std::lock_guard lock(m_lock);
            m_cancelled = true;
            stored = m_stored;
        }
        if (stored)
            stored->close();
    }

    bool isCancelled() const
    {
        const std::lock_guard lock(m_lock);
        return m_cancelled;
    }

    // The stored connection, or nothing once cancelled.
    std::shared_ptr<BridgeConnection> connection() const
    {
        const std::lock_guard lock(m_lock);
        if (m_cancelled)
            return nullptr;
        return m_stored;
    }

private:
    mutable std::mutex m_lock;
    std::shared_ptr<BridgeConnection> m_stored;
    bool m_cancelled = false;
};

namespace {

const QLoggingCategory &transportLaunchLog()
{
    static const QLoggingCategory &category = platform::log::namedCategory(
        QString::fromLatin1(bridge::BridgeWire::safariExtensionIdentifier) + QStringLiteral(".launch"));
    return category;
}

// Blocking exchanges of up to 8 s each: a pool of their own, apart from Qt's
// global pool.
QThreadPool &transportPool()
{
    static QThreadPool *pool = [] {
        auto *created = new QThreadPool;
        created->setMaxThreadCount(8);
        return created;
    }();
    return *pool;
}

struct TransportOutcome
{
    std::exception_ptr error;
};

// Runs the job on the transport pool; the caller resumes on its own thread
// when the job has ended, with the job's exception rethrown.
QCoro::Task<void> transportRunDetached(std::function<void()> job)
{
    auto promise = std::make_shared<QPromise<TransportOutcome>>();
    QFuture<TransportOutcome> future = promise->future();
    promise->start();
    platform::startOnPool(transportPool(), [promise, job = std::move(job)]() mutable {
        TransportOutcome outcome;
        try {
            job();
        } catch (...) {
            outcome.error = std::current_exception();
        }
        // What the job holds (a connection, its box) is released before the
        // caller resumes: a finished exchange leaves no descriptor behind.
        job = nullptr;
        promise->addResult(std::move(outcome));
        promise->finish();
    });
    const TransportOutcome outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
}

[[noreturn]] void transportFail(ChromeCaptureError code)
{
    throw CaptureError(code);
}

// Opens, configures and checks one connection to the application.
std::shared_ptr<BridgeConnection> transportConnect(const Environment &environment)
{
    if (!environment.bundle || !environment.bundle->resourcePath(QStringLiteral("BridgeConfiguration"),
                                                                 QStringLiteral("json")))
        transportFail(ChromeCaptureError::disconnected);
    // Read and decoding errors pass on unchanged.
    const auto configuration = bridge::BridgeConfiguration::load(*environment.bundle);
    // A development build's socket is not the application's: refused before
    // any socket exists.
    if (configuration.isDevelopment() || configuration.appGroup.empty())
        transportFail(ChromeCaptureError::disconnected);
    auto connection = BridgeConnection::connectToApplication(configuration, *environment.bundle);
    connection->setReceiveTimeout(receiveTimeout);
    return connection;
}

// Writes one message and reads its reply, which must be a clean "receipt".
void transportExchange(const BridgeMessage &message, BridgeConnection &connection)
{
    connection.send(message);
    const auto reply = connection.receive(bridge::BridgeWire::ReadOptions{.largeFrames = false, .allowPayload = false});
    // The receipt's error text is dropped: the exchange is lost either way.
    if (!reply || reply->type != "receipt" || reply->error)
        transportFail(ChromeCaptureError::disconnected);
}

// `timedOut` once the deadline is reached or the box cancelled: no further message starts.
void transportCheckBeforeMessage(const platform::Clock &clock, platform::Clock::BootTime deadline,
                                 const ConnectionBox &box)
{
    if (clock.bootNow() >= deadline || box.isCancelled())
        transportFail(ChromeCaptureError::timedOut);
}

using TransportStopHandler = std::stop_callback<std::function<void()>>;

// Arms `handler` to cancel the box when the token fires (at once when it
// already has); the handler may run on any thread.
void transportCancelOnStop(std::optional<TransportStopHandler> &handler, const std::stop_token &token,
                  const std::shared_ptr<ConnectionBox> &box)
{
    if (token.stop_possible())
        handler.emplace(token, std::function<void()>([box] { box->cancel(); }));
}

// A failure after the caller's own stop is reported as the cancellation.
[[noreturn]] void transportRethrow(const std::exception_ptr &error, const std::stop_token &token)
{
    if (token.stop_requested())
        throw SafariTransportCancelled();
    std::rethrow_exception(error);
}

// The pool jobs, made by plain functions: GCC 12 mishandles lambdas with
// init-captures that move a coroutine's parameters.
std::function<void()> transportSendJob(BridgeMessage message, Environment environment)
{
    return [message = std::move(message), environment = std::move(environment)] {
        const auto connection = transportConnect(environment);
        try {
            transportExchange(message, *connection);
        } catch (...) {
            connection->close();
            throw;
        }
        connection->close();
    };
}

std::function<void()> transportStreamJob(std::shared_ptr<ConnectionBox> box, std::vector<BridgeMessage> messages,
                                         platform::Clock::BootTime deadline, Environment environment)
{
    return [box = std::move(box), deadline, messages = std::move(messages), environment = std::move(environment)] {
        const auto connection = transportConnect(environment);
        box->set(connection);
        try {
            for (const BridgeMessage &message : messages) {
                transportCheckBeforeMessage(*environment.clock, deadline, *box);
                transportExchange(message, *connection);
            }
        } catch (...) {
            connection->close();
            throw;
        }
        connection->close();
    };
}

std::function<void()> transportOpenJob(std::shared_ptr<ConnectionBox> box, Environment environment)
{
    return [box = std::move(box), environment = std::move(environment)] { box->set(transportConnect(environment)); };
}

std::function<void()> transportSessionSendJob(std::shared_ptr<ConnectionBox> box, platform::Clock::BootTime deadline,
                                              platform::Clock *clock, BridgeMessage message)
{
    return [box = std::move(box), deadline, clock, message = std::move(message)] {
        transportCheckBeforeMessage(*clock, deadline, *box);
        const auto connection = box->connection();
        if (!connection)
            transportFail(ChromeCaptureError::timedOut);
        transportExchange(message, *connection);
    };
}

} // namespace

QCoro::Task<void> send(BridgeMessage message, Environment environment)
{
    co_await transportRunDetached(transportSendJob(std::move(message), std::move(environment)));
}

QCoro::Task<void> stream(std::vector<BridgeMessage> messages, platform::Clock::BootTime deadline, std::stop_token token,
                         Environment environment)
{
    auto box = std::make_shared<ConnectionBox>();
    std::optional<TransportStopHandler> onStop;
    transportCancelOnStop(onStop, token, box);
    std::exception_ptr error;
    try {
        co_await transportRunDetached(transportStreamJob(box, std::move(messages), deadline, std::move(environment)));
    } catch (...) {
        error = std::current_exception();
    }
    onStop.reset();
    if (error)
        transportRethrow(error, token);
}

Session::Session(platform::Clock::BootTime deadline, Environment environment)
    : m_box(std::make_shared<ConnectionBox>()), m_deadline(deadline), m_environment(std::move(environment))
{
}

Session::~Session()
{
    m_box->cancel();
}

QCoro::Task<std::shared_ptr<Session>> Session::open(platform::Clock::BootTime deadline, std::stop_token token,
                                                    Environment environment)
{
    std::shared_ptr<Session> session(new Session(deadline, std::move(environment)));
    const std::shared_ptr<ConnectionBox> box = session->m_box;
    std::optional<TransportStopHandler> onStop;
    transportCancelOnStop(onStop, token, box);
    std::exception_ptr error;
    try {
        co_await transportRunDetached(transportOpenJob(box, session->m_environment));
    } catch (...) {
        error = std::current_exception();
    }
    onStop.reset();
    if (error) {
        session.reset();
        transportRethrow(error, token);
    }
    std::shared_ptr<Session> opened = std::move(session);
    co_return opened;
}

QCoro::Task<void> Session::send(BridgeMessage message, std::stop_token token)
{
    const std::shared_ptr<ConnectionBox> box = m_box;
    std::optional<TransportStopHandler> onStop;
    transportCancelOnStop(onStop, token, box);
    std::exception_ptr error;
    try {
        co_await transportRunDetached(transportSessionSendJob(box, m_deadline, m_environment.clock, std::move(message)));
    } catch (...) {
        error = std::current_exception();
    }
    onStop.reset();
    if (error)
        transportRethrow(error, token);
}

QCoro::Task<void> openApp(Environment environment)
{
    platform::assertMainThread("SafariNativeTransport::openApp");
    // The extension's bundle lies three levels inside the application's.
    const auto application = environment.bundle ? environment.bundle->containingApplication() : std::nullopt;
    if (!application)
        transportFail(ChromeCaptureError::disconnected);
    if (environment.bundle->identifier() != QLatin1String(bridge::BridgeWire::safariExtensionIdentifier))
        transportFail(ChromeCaptureError::disconnected);
    QString error;
    const bool started = environment.launcher ? environment.launcher(application->mainExecutablePath(), &error)
                                              : platform::launchDetached(application->mainExecutablePath(), &error);
    if (!started) {
        qCCritical(transportLaunchLog()).noquote() << QStringLiteral("Containing app launch failed: %1").arg(error);
        throw SafariAppLaunchError(error);
    }
    co_return;
}

} // namespace SafariNativeTransport
} // namespace safariextension
