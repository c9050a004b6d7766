/*
 * Runs the Chrome host registration as one shared operation and turns its result into a state and
 * a message that a view can follow. start() and run() both lead to setUp(), which asks the
 * m_request callback to check or install the manifest. While that is under way m_operation holds a
 * future, and a second caller waits on it instead of starting another setup. Nothing is requested
 * for a bundle that does not register the public host or lies outside its installed location.
 */
#include "app/capture/ChromeConnectionSetup.h"

#include "app/capture/ChromeRegistrationClient.h"
#include "bridge/BridgeConfiguration.h"
#include "platform/DesktopWording.h"
#include "platform/UserDefaults.h"

#include <QFileInfo>
#include <QPromise>

#include <qcoro/qcorofuture.h>

namespace capture {
namespace {

constexpr auto publicHostName = "com.quillmote.capture";
// Keys of earlier versions, removed once registration succeeded.
constexpr auto legacyFolderKey = "chromeHostRegistrationFolder";
constexpr auto legacyBookmarkKey = "captureDevelopmentBridgeBookmark";

// A development configuration, another host name and a configuration that fails to load all count
// as not registering, so a bundle without a usable configuration makes setup unavailable instead
// of failing the constructor.
bool registersPublicHost(const platform::Bundle &bundle)
{
    try {
        const auto configuration = bridge::BridgeConfiguration::load(bundle);
        return !configuration.isDevelopment() && configuration.hostName == publicHostName;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace

ChromeConnectionSetup::ChromeConnectionSetup(platform::UserDefaults &defaults, platform::Bundle bundle,
                                             Request request, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_bundle(std::move(bundle))
    , m_request(std::move(request))
    , m_available(registersPublicHost(m_bundle))
{
    if (!m_request) {
        m_request = [bundle = m_bundle](bool ensure) -> QCoro::Task<bool> {
            // Named tasks: GCC 12 mishandles temporaries with destructors inside co_await.
            auto task = ChromeRegistrationClient::request(bundle, ensure);
            co_return co_await std::move(task);
        };
    }
}

std::optional<QString> ChromeConnectionSetup::installationNotice() const
{
    if (!m_available || m_bundle.isAtInstalledLocation())
        return std::nullopt;
    // A bundle that a build assembled lies in the build folder itself.
    const QString build = QFileInfo(m_bundle.bundlePath()).absolutePath();
    // CMake writes its cache at the top of the build folder, so this file beside the bundle marks
    // a copy run from there. For a bundle at /work/build/App the test looks for
    // /work/build/CMakeCache.txt.
    if (!QFileInfo::exists(build + QStringLiteral("/CMakeCache.txt")))
        return platform::desktopSentence(platform::DesktopSentence::installedLocationRequired);
    return QStringLiteral("Browsers connect only to an installed Quillmote, and this copy runs from the folder it "
                          "was built in. Quit it and start Quillmote from your applications menu.");
}

QCoro::Task<> ChromeConnectionSetup::start()
{
    // After the first call this only joins. Once that setup has ended, even in failure, start()
    // does nothing more and a retry has to go through run().
    if (m_started) {
        if (m_operation) {
            QFuture<void> running = *m_operation;
            co_await running;
        }
        co_return;
    }
    m_started = true;
    auto task = run(true);
    co_await std::move(task);
}

QCoro::Task<> ChromeConnectionSetup::run(bool ensure)
{
    if (m_operation) {
        QFuture<void> running = *m_operation;
        co_await running;
        co_return;
    }
    if (!m_available)
        co_return;
    if (const auto notice = installationNotice()) {
        setState(State::unavailable, notice);
        co_return;
    }
    setState(State::settingUp, QStringLiteral("Setting up Chrome…"));

    QPromise<void> done;
    m_operation = done.future();
    done.start();
    auto task = setUp(ensure);
    co_await std::move(task);
    // m_operation is cleared before the future finishes, so a resumed waiter finds isRunning()
    // false and can start a new run at once.
    m_operation.reset();
    done.finish();
}

QCoro::Task<> ChromeConnectionSetup::setUp(bool ensure)
{
    std::optional<ChromeSetupError> failure;
    try {
        auto check = m_request(ensure);
        bool current = co_await std::move(check);
        // With ensure false, a stale manifest gives false here and one installing request follows.
        // With ensure true the first request was already that, so false goes straight to the
        // failure below.
        if (!current && !ensure) {
            auto install = m_request(true);
            current = co_await std::move(install);
        }
        if (!current)
            failure = ChromeRegistrationPolicy::error(QStringLiteral("Chrome setup could not be completed. Retry setup."));
    } catch (const ChromeSetupError &error) {
        failure = error;
    } catch (const std::exception &error) {
        failure = ChromeSetupError(QString(), 0, QString::fromUtf8(error.what()));
    }
    if (failure) {
        setState(State::needsRepair, failure->message());
        co_return;
    }
    setState(State::registered, std::nullopt);
    m_defaults.remove(QString::fromLatin1(legacyFolderKey));
    m_defaults.remove(QString::fromLatin1(legacyBookmarkKey));
}

void ChromeConnectionSetup::setState(State state, std::optional<QString> message)
{
    // Both comparisons come before the assignments, and both members are stored before either
    // signal, so a slot that reads state() and message() sees a matching pair.
    const bool stateChanges = state != m_state;
    const bool messageChanges = message != m_message;
    m_state = state;
    m_message = std::move(message);
    if (stateChanges)
        Q_EMIT stateChanged(m_state);
    if (messageChanges)
        Q_EMIT messageChanged();
}

} // namespace capture
