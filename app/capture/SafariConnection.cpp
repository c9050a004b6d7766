/*
 * Tracks whether Safari and its extension can be used, and reports changes through signals. Facts
 * such as installed or running are read anew on each call, from an injected source if it gives an
 * answer and otherwise from the port or configuration. Enablement needs an asynchronous query, so
 * refresh() stores its result along with any error and may then tell the bridge. A revision
 * counter lets newer news overrule a query that is still waiting.
 */
#include "app/capture/SafariConnection.h"

#include "app/capture/ExtensionCaptureBridge.h"
#include "bridge/BridgeConfiguration.h"
#include "bridge/BridgeWire.h"
#include "platform/MainThread.h"

#include <QPointer>
#include <QRegularExpression>

namespace capture {
namespace {

constexpr auto minimumSafari = "18.4";

bool bundleConfigured()
{
    // Loading may throw when there is no usable configuration. That counts as not configured, so
    // callers of this check see no exception.
    try {
        const auto configuration = bridge::BridgeConfiguration::load();
        return !configuration.isDevelopment() && !configuration.appGroup.empty();
    } catch (...) {
        return false;
    }
}

} // namespace

SafariConnection::SafariConnection(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
{
}

SafariConnection::SafariConnection(QObject *parent)
    : SafariConnection(Dependencies{}, parent)
{
}

platform::safari::SafariPort &SafariConnection::port() const
{
    return m_dependencies.port ? *m_dependencies.port : platform::safari::SafariPort::system();
}

ExtensionCaptureBridge &SafariConnection::bridge() const
{
    return m_dependencies.bridge ? *m_dependencies.bridge : ExtensionCaptureBridge::shared();
}

// Compares versions number by number instead of as text, so "18.10" becomes 18, 10 and ranks above
// 18, 4. Other characters only separate the numbers, and a text without digits counts as all
// zeros.
bool SafariConnection::versionAtLeast(const QString &version, const QString &minimum)
{
    static const QRegularExpression digits(QStringLiteral("[0-9]+"));
    const auto numbers = [](const QString &text) {
        std::vector<qulonglong> values;
        for (auto it = digits.globalMatch(text); it.hasNext();)
            values.push_back(it.next().captured().toULongLong());
        return values;
    };
    auto a = numbers(version);
    auto b = numbers(minimum);
    const std::size_t size = std::max(a.size(), b.size());
    // The shorter list is padded with zeros so that "18" and "18.0" are equal. Without this the
    // vector comparison would rank the shorter one lower.
    a.resize(size, 0);
    b.resize(size, 0);
    return a >= b;
}

bool SafariConnection::installed() const
{
    // An availability function may return nothing, in which case the port is asked as if the
    // function were not set.
    if (m_dependencies.availability)
        if (const auto given = m_dependencies.availability())
            return given->installed;
    return port().installed();
}

bool SafariConnection::supported() const
{
    if (m_dependencies.availability)
        if (const auto given = m_dependencies.availability())
            return given->supported;
    // The version is requested only once Safari is known to be installed, and a missing version
    // counts as unsupported.
    return port().installed() && versionSupported(port().version());
}

bool SafariConnection::versionSupported(const std::optional<QString> &version)
{
    return version && versionAtLeast(*version, QString::fromLatin1(minimumSafari));
}

bool SafariConnection::configured() const
{
    if (m_dependencies.availability)
        if (const auto given = m_dependencies.availability())
            return given->configured;
    return m_dependencies.configured ? m_dependencies.configured() : bundleConfigured();
}

bool SafariConnection::running() const
{
    if (m_dependencies.availability)
        if (const auto given = m_dependencies.availability())
            return given->running;
    return port().running();
}

QCoro::Task<void> SafariConnection::refresh()
{
    // A call made while a check is running returns at once without waiting for that check's
    // result.
    if (m_checking || !installed() || !supported() || !configured())
        co_return;
    setChecking(true);
    // Remembers the revision before waiting. If a session is observed or advanceRevision() is
    // called in the meantime, the numbers differ and the late answer is dropped.
    const int noted = m_revision;
    QPointer<SafariConnection> self(this);
    std::optional<bool> enabled;
    bool failed = false;
    try {
        enabled = co_await port().extensionEnabled(bridge::BridgeWire::safariExtensionIdentifier);
    } catch (...) {
        failed = true;
    }
    // The object may have been destroyed during the wait, so no member may be touched before this
    // test.
    if (!self)
        co_return;
    if (m_revision == noted) {
        if (failed) {
            setEnablement(Enablement::unknown);
            setError(QStringLiteral("Could not check Safari. Open its Extensions settings."));
        } else {
            setEnablement(*enabled ? Enablement::enabled : Enablement::disabled);
            setError(std::nullopt);
            // An injected availability normally leaves the bridge alone. It is told only when the
            // answers come from the system, or from a source marked as such.
            if (!m_dependencies.availability || m_dependencies.availabilityFromSystem) {
                auto &target = bridge();
                // A disabled extension has its Safari peers dropped. An enabled one is probed only
                // while Safari runs. Both run on the bridge's executor.
                if (!*enabled)
                    co_await target.executor().run([&target] { target.disconnectSafariNow(); });
                else if (running())
                    co_await target.executor().run([&target] { target.probeSafariNow(); });
                // Waiting for the executor is a second point at which this object can disappear,
                // so the pointer is tested again.
                if (!self)
                    co_return;
            }
        }
    }
    // Reached for stale and failed answers too. Otherwise m_checking would stay set and block
    // every later refresh.
    setChecking(false);
}

void SafariConnection::authenticatedConnectionObserved()
{
    // An authenticated session proves the extension is enabled, so the revision moves on to stop
    // an older query from overwriting that.
    ++m_revision;
    setEnablement(Enablement::enabled);
    setError(std::nullopt);
}

void SafariConnection::openSettings()
{
    QPointer<SafariConnection> self(this);
    port().showSettings(bridge::BridgeWire::safariExtensionIdentifier,
                        [self](std::optional<platform::safari::SafariError> error) {
                            // Moves the reply to the main thread before touching members or
                            // emitting signals. Only a flag is carried over, and the object is
                            // tested there because it may be gone by then.
                            platform::runOnMainThread([self, failed = error.has_value()] {
                                if (!self)
                                    return;
                                if (failed)
                                    self->setError(QStringLiteral("Open Safari → Settings → Extensions and enable Quillmote."));
                                else
                                    self->setError(std::nullopt);
                            });
                        });
}

void SafariConnection::setEnablement(Enablement value)
{
    // Observers are notified only of real changes, so setting the same value again emits nothing.
    if (value == m_enablement)
        return;
    m_enablement = value;
    Q_EMIT enablementChanged();
}

void SafariConnection::setChecking(bool value)
{
    if (value == m_checking)
        return;
    m_checking = value;
    Q_EMIT checkingChanged();
}

void SafariConnection::setError(std::optional<QString> value)
{
    if (value == m_error)
        return;
    m_error = std::move(value);
    Q_EMIT errorChanged();
}

} // namespace capture
