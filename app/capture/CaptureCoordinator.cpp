/*
 * Ties the browser bridge, the global shortcut, the library and the toasts together on the main
 * thread. start() registers the shortcut, watches applications and gives the bridge its callbacks;
 * a trigger then reaches capture(), which either refuses or gathers the settings and launches
 * runCapture(). Pushed reports and access checks meet in applyBridgeStatus(), with a revision
 * counter that discards outdated checks. Callbacks given to the bridge and to the file dialogs
 * hold m_self weakly, so they leave the coordinator alone once it is gone.
 */
#include "app/capture/CaptureCoordinator.h"

#include "app/capture/ChromeRegistrationClient.h"
#include "app/capture/ExtensionCaptureBridge.h"
#include "app/capture/SafariConnection.h"
#include "app/preferences/DesktopWording.h"
#include "app/shortcuts/GlobalCaptureShortcut.h"
#include "app/shortcuts/ShortcutStore.h"
#include "platform/AtomicFile.h"
#include "platform/MainThread.h"
#include "platform/WorkspaceEvents.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSysInfo>

#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

namespace capture {

using analytics::CaptureUsageOperation;
using analytics::UsageCaptureMethod;
using analytics::UsageCaptureOutcome;
using analytics::UsageCaptureTrigger;
using analytics::UsageReason;

namespace {

std::optional<QString> optionalText(const std::optional<std::string> &text)
{
    return text ? std::optional(QString::fromStdString(*text)) : std::nullopt;
}

// PRETTY_NAME of an os-release file, else the kernel's name and release.
QString operatingSystemName(const QString &path)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.startsWith("PRETTY_NAME="))
                continue;
            // The first matching line wins. A pair of equal quotes is removed, so
            // PRETTY_NAME="Debian GNU/Linux" gives Debian GNU/Linux; the length test keeps a lone
            // quote from counting as both ends. Escapes inside the quotes are left as they are.
            QByteArray value = line.mid(int(qstrlen("PRETTY_NAME="))).trimmed();
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.mid(1, value.size() - 2);
            return QString::fromUtf8(value);
        }
    }
    return QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion();
}

} // namespace

CaptureCoordinator::CaptureCoordinator(preferences::Preferences &preferences, CaptureLibrary &library,
                                       SafariConnection &safari, Options options, QObject *parent)
    : QObject(parent)
    , m_preferences(preferences)
    , m_library(library)
    , m_safari(safari)
    , m_options(std::move(options))
    , m_self(std::make_shared<CaptureCoordinator *>(this))
{
    platform::assertMainThread("CaptureCoordinator");
    // Without a bundle no ChromeConnectionSetup is made, so m_chromeSetup may be null for the
    // object's whole life and is tested before use.
    const std::optional<platform::Bundle> bundle = m_options.bundle ? m_options.bundle : platform::Bundle::main();
    if (bundle)
        m_chromeSetup = std::make_unique<ChromeConnectionSetup>(preferences.defaults(), *bundle,
                                                                m_options.chromeRequest, this);
    if (const auto &configuration = m_options.bridgeConfiguration) {
        m_extensionStoreURL = configuration->extensionStoreURL();
        m_extensionDownloadURL = configuration->publicURL(configuration->downloadURL);
        // The ".dev" ending marks a development bridge. If its directory cannot be worked out, the
        // member stays empty and the rest of the class behaves as in an ordinary build.
        if (QString::fromStdString(configuration->hostName).endsWith(QLatin1String(".dev"))) {
            try {
                m_developmentBridgeDirectory = configuration->directory();
            } catch (const std::exception &) {
            }
        }
    }
    // m_shortcuts and m_shortcut point either to the caller's objects or to ones owned here, so
    // later code need not know which. Caller's objects are not deleted by this class.
    m_shortcuts = m_options.shortcuts;
    if (!m_shortcuts) {
        m_ownShortcuts = std::make_unique<shortcuts::ShortcutStore>(preferences);
        m_shortcuts = m_ownShortcuts.get();
    }
    m_shortcut = m_options.hotKey;
    if (!m_shortcut) {
        m_ownShortcut = std::make_unique<shortcuts::GlobalCaptureShortcut>();
        m_shortcut = m_ownShortcut.get();
        if (!m_options.systemHotKey)
            m_shortcut->stop();
    }

    m_checkConnection = m_options.checkConnection;
    if (!m_checkConnection)
        m_checkConnection = [this]() -> QCoro::Task<CaptureBridgeStatus> {
            // The status is read on the bridge's executor, like the bridge steps in
            // runBridgeTask(). The lambda holds a reference, so the bridge has to outlive the
            // check.
            auto &target = bridge();
            co_return co_await target.executor().run([&target] { return target.statusNow(); });
        };
    m_captureFrame = m_options.captureFrame;
    // Both arguments are empty for a plain capture; the fallback version below passes on a request
    // id and a handle.
    if (!m_captureFrame)
        m_captureFrame = [this] { return bridge().captureReported(std::nullopt, std::nullopt); };
    m_captureFallback = m_options.captureFallback;
    if (!m_captureFallback)
        m_captureFallback = [this](std::optional<std::string> requestID, std::string handle) {
            return bridge().captureReported(std::move(requestID), std::move(handle));
        };

    // The store and the hot key may belong to the caller and outlive this object, so their
    // callbacks keep a weak pointer and test it on each call.
    const std::weak_ptr<CaptureCoordinator *> weak = m_self;
    m_shortcuts->replaceGlobal = [weak](std::optional<preferences::ShortcutChord> chord) {
        const auto self = weak.lock();
        if (!self)
            return false;
        auto &coordinator = **self;
        // No chord means that no global shortcut is wanted. That is a success and not an outage,
        // so an earlier unavailable state is cleared.
        if (!chord) {
            coordinator.m_shortcut->unregister();
            coordinator.setShortcutUnavailable(false, std::nullopt);
            return true;
        }
        // A refusal leaves the unavailable state as it was; registerShortcut() sets it from the
        // false result.
        if (!coordinator.m_shortcut->registerChord(chord->key, std::uint32_t(chord->modifiers)))
            return false;
        coordinator.followHotKey();
        return true;
    };
    m_shortcuts->globalRefusal = [weak] {
        const auto self = weak.lock();
        std::optional<QString> cause;
        if (self)
            cause = shortcuts::outageCause((*self)->m_shortcut->lastRefusal());
        return cause.value_or(preferences::desktopSentence(preferences::DesktopSentence::captureShortcutNotRegistered));
    };
    // The portal answers later: a refusal or its leaving makes the shortcut unavailable.
    connect(m_shortcut, &shortcuts::GlobalCaptureShortcut::outageChanged, this, [this] {
        followHotKey();
        // The label that the bridge gets depends on m_shortcutUnavailable, so it is sent again
        // after an outage begins or ends.
        publishCaptureShortcut();
    });
    m_shortcuts->captureShortcutDidChange = [weak] {
        if (const auto self = weak.lock())
            (*self)->publishCaptureShortcut();
    };
    m_shortcut->action = [weak] {
        const auto self = weak.lock();
        if (!self)
            return;
        auto &coordinator = **self;
        // While a shortcut is being recorded, pressing the current one counts as input for the
        // recorder: it receives the first capture chord, and no capture starts.
        if (!coordinator.m_shortcuts->recording()) {
            coordinator.capture(std::nullopt, std::nullopt, UsageCaptureTrigger::globalShortcut);
            return;
        }
        const auto chords = coordinator.m_shortcuts->bindings(preferences::ShortcutCommand::capture);
        if (!chords.isEmpty())
            coordinator.m_shortcuts->record(chords.first());
    };
}

CaptureCoordinator::~CaptureCoordinator()
{
    // Goes first, so that callbacks set off by the closing calls below can no longer lock the
    // pointer and re-enter a half-destroyed object.
    m_self.reset();
    // The member is emptied before the call, so the alert is closed at most once even if closing
    // it leads back here.
    if (auto close = std::exchange(m_closeSaveAlert, nullptr))
        close();
    if (m_toastTask)
        m_toastTask->request_stop();
    if (m_options.toasts && m_toastID)
        m_options.toasts->close();
}

ExtensionCaptureBridge &CaptureCoordinator::bridge() const
{
    return m_options.bridge ? *m_options.bridge : ExtensionCaptureBridge::shared();
}

QCoro::Task<void> CaptureCoordinator::openChromeSettings(std::optional<std::string> profileID)
{
    co_await bridge().openChromeSettings(std::move(profileID));
}

// A QCoro task starts running when it is called, so it has already reached its first suspension or
// its end by now. Nothing is counted here: idle() waits only for work that raises m_runningTasks
// itself.
void CaptureCoordinator::track(QCoro::Task<void> &&task)
{
    // Detached: the coroutine frame lives until it finishes.
    Q_UNUSED(task);
}

QCoro::Task<void> CaptureCoordinator::idle()
{
    // Polls every 5 ms until the counter is back at zero. connectDestination() and
    // performStorageOperation() are among those that raise it.
    while (m_runningTasks > 0) {
        auto sleeping = platform::Clock::system().sleep(std::chrono::milliseconds(5));
        co_await sleeping;
    }
}

// --- start-up ---------------------------------------------------------------

void CaptureCoordinator::start()
{
    if (m_started)
        return;
    // With one of these arguments the method returns before m_started is set. The bridge task is
    // then not launched, and applyBridgeStatus() does not compare reports with the browsers that
    // are running.
    const QStringList arguments = m_options.arguments.value_or(QCoreApplication::arguments());
    for (const char *fixture : {"--performance-frames", "--portable-fixture", "--single-source"})
        if (arguments.contains(QLatin1String(fixture)))
            return;
    m_started = true;
    registerShortcut();
    observeWorkspace();
    track(runBridgeTask());
    if (chromeInstalled() && m_chromeSetup)
        track(m_chromeSetup->start());
}

QCoro::Task<void> CaptureCoordinator::runBridgeTask()
{
    // The object can be destroyed during any co_await below, so the weak pointer is tested after
    // each one before a member is used again.
    const std::weak_ptr<CaptureCoordinator *> weak = m_self;
    auto &target = bridge();
    const auto onChange = [weak](const CaptureBridgeStatus &status) {
        // The pointer is locked inside the main-thread call and not before it. The coordinator
        // lives on that thread, so it cannot disappear between the test and the use.
        platform::runOnMainThread([weak, status] {
            if (const auto self = weak.lock())
                (*self)->receiveBridgeStatus(status);
        });
    };
    const auto onTrigger = [weak, &target](const std::string &requestID) {
        // Read at once and carried along by value, so that the browser and the fallback handle are
        // those of the moment of the trigger, whatever changes before the main thread gets to it.
        const auto context = target.triggerContextNow(requestID);
        platform::runOnMainThread([weak, requestID, context] {
            const auto self = weak.lock();
            if (!self)
                return;
            // A missing context or another browser name leaves the trigger unknown; the capture is
            // still attempted.
            UsageCaptureTrigger trigger = UsageCaptureTrigger::unknown;
            if (context && context->browser == "safari")
                trigger = UsageCaptureTrigger::safariExtension;
            else if (context && context->browser == "chrome")
                trigger = UsageCaptureTrigger::chromeExtension;
            (*self)->capture(requestID, context ? context->fallbackHandle : std::nullopt, trigger);
        });
    };
    const auto onLifecycle = [weak](const CaptureFallbackLifecycle &event) {
        platform::runOnMainThread([weak, event] {
            if (const auto self = weak.lock())
                (*self)->fallbackLifecycle(event);
        });
    };
    {
        // The callbacks are installed before startNow(), so that nothing the listener reports at
        // once is lost, and publishNow() then sends the state reached so far. Capturing by
        // reference is possible because this coroutine's frame stays alive until the awaited step
        // is done.
        auto step = target.executor().run([&] {
            target.setOnChangeNow(onChange);
            target.setOnTriggerNow(onTrigger);
            target.setFallbackLifecycleNow(onLifecycle);
            target.startNow();
            target.publishNow();
        });
        co_await step;
    }
    // The coordinator may have gone while the bridge worked.
    if (!weak.lock())
        co_return;
    // The workspace signals tell only of later activations, so the application in front at
    // start-up is passed on separately.
    const auto frontmost = m_options.desktop.frontmostApplication();
    {
        auto step = target.executor().run([&] { target.applicationActivatedNow(frontmost); });
        co_await step;
    }
    // The coordinator may have gone while the bridge worked.
    if (!weak.lock())
        co_return;
    // Builds the handler for a fallback mode changed from a browser: true stores it as Chrome's
    // setting, false as the general one that Safari uses.
    const auto modeChange = [weak](bool chrome) {
        return [weak, chrome](const std::string &mode, std::function<void()> done) {
            platform::runOnMainThread([weak, chrome, mode, done] {
                if (const auto self = weak.lock()) {
                    if (const auto parsed = preferences::screenshotFallbackModeFromString(QString::fromStdString(mode))) {
                        if (chrome)
                            (*self)->m_preferences.setChromeScreenshotFallback(*parsed);
                        else
                            (*self)->m_preferences.setScreenshotFallback(*parsed);
                    }
                }
                // Called even when the coordinator is gone or the text is no known mode, so that
                // the bridge is not left waiting for an answer.
                done();
            });
        };
    };
    // Turned into plain text before the step, so that the executor does not touch m_preferences.
    const std::string chromeMode = preferences::toString(m_preferences.chromeScreenshotFallback()).toStdString();
    {
        auto step = target.executor().run([&] {
            target.setChangeChromeFallbackNow(modeChange(true));
            target.updateChromeFallbackModeNow(chromeMode);
        });
        co_await step;
    }
    // The coordinator may have gone while the bridge worked.
    if (!weak.lock())
        co_return;
    const std::string safariMode = preferences::toString(m_preferences.screenshotFallback()).toStdString();
    {
        auto step = target.executor().run([&] {
            target.setChangeSafariFallbackNow(modeChange(false));
            target.updateSafariFallbackModeNow(safariMode);
        });
        co_await step;
    }
    // The coordinator may have gone while the bridge worked.
    if (!weak.lock())
        co_return;
    if (weak.lock()) {
        auto check = refreshAccess();
        co_await check;
    }
}

void CaptureCoordinator::registerShortcut()
{
    // Of the chords bound to the capture command, only the first is registered as the global
    // shortcut.
    const auto chords = m_shortcuts->bindings(preferences::ShortcutCommand::capture);
    const std::optional<preferences::ShortcutChord> chord =
        chords.isEmpty() ? std::nullopt : std::optional(chords.first());
    // Also true when no chord is bound, since replaceGlobal then only unregisters. False is the
    // one result that marks the shortcut unavailable, with the reason taken from the last refusal.
    const bool registered = m_shortcuts->replaceGlobal(chord);
    if (registered)
        setShortcutUnavailable(false, std::nullopt);
    else
        setShortcutUnavailable(true, shortcuts::outageCause(m_shortcut->lastRefusal()));
    publishCaptureShortcut();
}

void CaptureCoordinator::setShortcutUnavailable(bool unavailable, std::optional<QString> cause)
{
    // A cause left over from an outage would make the comparison below see a change where there is
    // none.
    if (!unavailable)
        cause.reset();
    // The store is told on each call and gets a general sentence when no cause is known. The
    // members keep the empty cause, and the signal is sent only on a real change.
    m_shortcuts->setCaptureUnavailable(
        unavailable ? std::optional(cause.value_or(
                          preferences::desktopSentence(preferences::DesktopSentence::captureShortcutUnavailable)))
                    : std::nullopt);
    if (m_shortcutUnavailable == unavailable && m_shortcutUnavailableCause == cause)
        return;
    m_shortcutUnavailable = unavailable;
    m_shortcutUnavailableCause = std::move(cause);
    Q_EMIT shortcutUnavailableChanged();
}

// Takes over the outage that the hot key itself reports; Outage::none clears the unavailable
// state.
void CaptureCoordinator::followHotKey()
{
    const auto outage = m_shortcut->outage();
    setShortcutUnavailable(outage != shortcuts::GlobalCaptureShortcut::Outage::none, shortcuts::outageCause(outage));
}

void CaptureCoordinator::publishCaptureShortcut()
{
    const std::weak_ptr<CaptureCoordinator *> weak = m_self;
    platform::runOnMainThread([weak] {
        const auto self = weak.lock();
        if (!self)
            return;
        auto &coordinator = **self;
        // Stays empty when the shortcut is unbound or unavailable, so the bridge is not given a
        // key that would do nothing. The text travels to the executor by value.
        std::optional<std::string> label;
        const auto chords = coordinator.m_shortcuts->bindings(preferences::ShortcutCommand::capture);
        if (!coordinator.m_shortcutUnavailable && !chords.isEmpty())
            label = chords.first().label().toStdString();
        auto &target = coordinator.bridge();
        target.executor().post([&target, label] { target.updateCaptureShortcutNow(label); });
    });
}

bool CaptureCoordinator::chromeInstalled() const
{
    return m_options.desktop.installed(chromeBundleID);
}

bool CaptureCoordinator::browserRunning(const char *bundleIdentifier) const
{
    // Compared through string_view, which looks at the text; two plain char pointers would be
    // compared by address. Safari's own report, where there is one, replaces the desktop's answer.
    if (std::string_view(bundleIdentifier) == safariBundleID && m_safari.hasAvailability())
        return m_safari.running();
    return m_options.desktop.running(bundleIdentifier);
}

void CaptureCoordinator::observeWorkspace()
{
    platform::WorkspaceEvents *workspace = m_options.workspace;
    if (!workspace)
        return;
    // Connected with this object as context: the observers end with it.
    connect(workspace, &platform::WorkspaceEvents::applicationActivated, this, [this](const QString &identifier) {
        // An empty identifier becomes no identifier, meaning that the application in front could
        // not be named.
        applicationActivated(identifier.isEmpty() ? std::nullopt : std::optional(identifier.toStdString()));
    });
    connect(workspace, &platform::WorkspaceEvents::applicationTerminated, this, [this](const QString &identifier) {
        const std::string browser = identifier.toStdString();
        // The end of another application must not get further: browserTerminated() raises the
        // revision, which would throw away the result of a running access check.
        if (browser != safariBundleID && browser != chromeBundleID)
            return;
        browserTerminated(browser);
        track(refreshAccess());
    });
    // Started after the signals are connected, so that the first events find their observers.
    workspace->start();
}

std::optional<std::string> CaptureCoordinator::ownBundleIdentifier() const
{
    const std::optional<platform::Bundle> bundle = m_options.bundle ? m_options.bundle : platform::Bundle::main();
    if (!bundle)
        return std::nullopt;
    return bundle->identifier().toStdString();
}

void CaptureCoordinator::applicationActivated(const std::optional<std::string> &bundleIdentifier)
{
    auto &target = bridge();
    target.executor().post([&target, bundleIdentifier] { target.applicationActivatedNow(bundleIdentifier); });
    // Other applications are reported to the bridge only; the setup and the access check are
    // repeated for Safari, Chrome and this application. Without a bundle ownBundleIdentifier() is
    // empty and matches nothing here.
    if (!bundleIdentifier
        || (*bundleIdentifier != safariBundleID && *bundleIdentifier != chromeBundleID
            && bundleIdentifier != ownBundleIdentifier()))
        return;
    // The setup is tried again only while Chrome is installed but not connected.
    if (chromeInstalled() && !m_chromeConnected && m_chromeSetup)
        track(m_chromeSetup->run(false));
    track(refreshAccess());
}

void CaptureCoordinator::browserTerminated(const std::optional<std::string> &bundleIdentifier)
{
    // Makes a check that started before the browser ended discard its answer, which could still
    // say connected.
    ++m_connectionRevision;
    if (bundleIdentifier == safariBundleID) {
        set(m_safariConnected, false, &CaptureCoordinator::safariConnectedChanged);
        m_safari.advanceRevision();
        auto &target = bridge();
        // A Safari peer has no socket whose closing would show that it is gone, so the bridge has
        // to be told.
        target.executor().post([&target] { target.disconnectSafariNow(); });
    }
    if (bundleIdentifier == chromeBundleID)
        set(m_chromeConnected, false, &CaptureCoordinator::chromeConnectedChanged);
    // With one browser still connected the access text stays as it is.
    if (!m_safariConnected && !m_chromeConnected)
        set(m_access, QStringLiteral("Not Connected"), &CaptureCoordinator::accessChanged);
}

void CaptureCoordinator::receiveBridgeStatus(const CaptureBridgeStatus &status)
{
    // A pushed report is newer than the answer of a check already under way, so raising the
    // revision makes runAccessCheck() drop that answer.
    ++m_connectionRevision;
    // After start(), a Safari report counts as proof of a connection only while Safari is running;
    // before it, the report is accepted as it is.
    if (status.safariConnected && (!m_started || browserRunning(safariBundleID)))
        m_safari.authenticatedConnectionObserved();
    applyBridgeStatus(status);
}

void CaptureCoordinator::applyBridgeStatus(const CaptureBridgeStatus &status)
{
    QString state = QString::fromStdString(status.state);
    bool safariFlag = status.safariConnected;
    bool chromeFlag = status.chromeConnected;
    // A report can lag behind a browser that has just quit. If it says "Ready" with only the
    // Chrome flag set and Chrome is not running, the flag is dropped and the state becomes "Not
    // Connected".
    if (m_started) {
        safariFlag = safariFlag && browserRunning(safariBundleID);
        chromeFlag = chromeFlag && browserRunning(chromeBundleID);
        if (state == QLatin1String("Ready") && !safariFlag && !chromeFlag)
            state = QStringLiteral("Not Connected");
    }
    set(m_access, state, &CaptureCoordinator::accessChanged);
    set(m_accessDetail, optionalText(status.detail), &CaptureCoordinator::accessDetailChanged);
    set(m_connectionSetupIssue, status.setupIssue, &CaptureCoordinator::connectionSetupIssueChanged);
    // Tests the corrected state, so a "Ready" that was turned down above does not clear an earlier
    // failure.
    if (state == QLatin1String("Ready"))
        set(m_connectionCheckFailure, std::optional<QString>(), &CaptureCoordinator::connectionCheckFailureChanged);
    set(m_captureHandlerReady, status.captureHandlerReady, &CaptureCoordinator::captureHandlerReadyChanged);
    set(m_safariConnected, safariFlag, &CaptureCoordinator::safariConnectedChanged);
    // Without start(), "Ready" with neither browser flag counts as Chrome, while "Ready" with the
    // Safari flag does not.
    bool chrome = chromeFlag;
    if (!chromeFlag && !m_started)
        chrome = state == QLatin1String("Ready") && !safariFlag;
    set(m_chromeConnected, chrome, &CaptureCoordinator::chromeConnectedChanged);
    // A connected extension must have been loaded, which settles an earlier problem with its
    // folder.
    if (chrome)
        set(m_extensionFolderProblem, std::optional<QString>(), &CaptureCoordinator::extensionFolderProblemChanged);
    // Safari profiles are left out of the list; the selected id is passed on without such a
    // filter.
    std::vector<ChromeProfile> profiles;
    for (const auto &profile : status.profiles)
        if (profile.browser == "chrome")
            profiles.push_back(profile);
    set(m_chromeProfiles, profiles, &CaptureCoordinator::chromeProfilesChanged);
    set(m_selectedChromeProfileID, QString::fromStdString(status.selectedProfileID),
        &CaptureCoordinator::selectedChromeProfileIDChanged);
}

QCoro::Task<void> CaptureCoordinator::refreshAccess()
{
    // Calls that arrive during a check wait for it instead of starting another. Each holds its own
    // copy of the flag pointer, because a later check puts a new flag into the member.
    if (m_accessRefresh) {
        // Join the running check.
        const auto done = m_accessRefreshDone;
        while (!*done) {
            auto sleeping = platform::Clock::system().sleep(std::chrono::milliseconds(2));
            co_await sleeping;
        }
        co_return;
    }
    set(m_checkingConnection, true, &CaptureCoordinator::checkingConnectionChanged);
    m_accessRefreshDone = std::make_shared<bool>(false);
    const auto done = m_accessRefreshDone;
    // The revision is the one at the start of the check; if it has moved by the end, the answer is
    // dropped. The local pointer keeps the task alive while it is awaited.
    m_accessRefresh = std::make_shared<QCoro::Task<void>>(runAccessCheck(m_connectionRevision));
    const auto running = m_accessRefresh;
    co_await *running;
    *done = true;
    // From here on a new call starts a fresh check; those that joined this one leave by the flag
    // they hold.
    m_accessRefresh.reset();
    set(m_checkingConnection, false, &CaptureCoordinator::checkingConnectionChanged);
}

QCoro::Task<void> CaptureCoordinator::runAccessCheck(std::int64_t revision)
{
    // Comes before the status, because applyBridgeStatus() asks browserRunning(), which relies on
    // what m_safari has learned.
    auto safariCheck = m_safari.refresh();
    co_await safariCheck;
    auto statusCheck = m_checkConnection();
    const CaptureBridgeStatus status = co_await statusCheck;
    // A pushed report or a browser's exit during the waits has overtaken this answer, so neither
    // its status nor its failure text is used.
    if (m_connectionRevision != revision)
        co_return;
    applyBridgeStatus(status);
    // Stays empty for states other than "Setup Required", which clears the failure of an earlier
    // check.
    std::optional<QString> failure;
    if (status.state == "Setup Required")
        failure = status.detail ? QString::fromStdString(*status.detail)
                                : QStringLiteral("The browser connection could not start. Open Extensions settings.");
    set(m_connectionCheckFailure, failure, &CaptureCoordinator::connectionCheckFailureChanged);
}

QCoro::Task<bool> CaptureCoordinator::prepareForUpdate()
{
    // True means that the hold is in place and lasts until releaseUpdateHold(). False means that
    // something was under way or file changes could not begin, and then there is nothing to
    // release.
    if (m_busy || m_storageOperation || m_preparingForUpdate)
        co_return false;
    if (!m_library.beginFileChanges())
        co_return false;
    set(m_preparingForUpdate, true, &CaptureCoordinator::preparingForUpdateChanged);
    // The browsing state is saved only once the barrier has been passed, with new storage
    // operations already refused because of the flag set above.
    auto barrier = m_library.fileBarrier();
    co_await barrier;
    m_library.saveBrowsingState();
    co_return true;
}

void CaptureCoordinator::releaseUpdateHold()
{
    // The flag is set only after beginFileChanges() succeeded, so this test keeps endFileChanges()
    // from being called without its counterpart, for example on a second release.
    if (!m_preparingForUpdate)
        return;
    set(m_preparingForUpdate, false, &CaptureCoordinator::preparingForUpdateChanged);
    m_library.endFileChanges();
}

// --- capture entry ----------------------------------------------------------

void CaptureCoordinator::capture(std::optional<std::string> extensionRequestID,
                                 std::optional<std::string> fallbackHandle, UsageCaptureTrigger trigger)
{
    platform::assertMainThread("CaptureCoordinator::capture");
    Usage usage;
    // A capture that accepts a fallback goes on with the usage record stored under its handle, so
    // offer and capture count as one operation. A new record is made when there is no handle or
    // nothing is stored for it.
    if (fallbackHandle) {
        const auto found = m_fallbackUsage.find(*fallbackHandle);
        if (found != m_fallbackUsage.end())
            usage = found->second;
    }
    if (!usage) {
        // A routing text without a matching usage case is recorded as automatic.
        const auto routing = analytics::usageCase<analytics::UsageRouting>(
                                 preferences::toString(m_preferences.captureRouting()).toStdString())
                                 .value_or(analytics::UsageRouting::automatic);
        auto &recorder = m_options.analytics ? *m_options.analytics : analytics::UsageAnalytics::shared();
        usage = std::make_shared<CaptureUsageOperation>(trigger, routing, !fallbackHandle, recorder);
    }
    if (trigger == UsageCaptureTrigger::chromeExtension)
        usage->browser = analytics::UsageBrowser::chrome;
    else if (trigger == UsageCaptureTrigger::safariExtension)
        usage->browser = analytics::UsageBrowser::safari;
    if (fallbackHandle)
        usage->action(analytics::UsageFallbackAction::accepted,
                      extensionRequestID ? analytics::UsageSurface::extension : analytics::UsageSurface::app);

    // A refused capture does not reach runCapture(), so its usage record is finished here, and the
    // toast tells the user why.
    const auto refuse = [&](const QString &message) {
        usage->finish(UsageCaptureOutcome::blocked, UsageCaptureMethod::none, UsageReason::busy);
        forgetFallback(usage);
        showToast(message, 3);
    };
    // Concerns only captures begun outside the extension, so there is no request to answer. A
    // request from the extension came through the bridge and is let past.
    if (m_started && !extensionRequestID && !m_captureHandlerReady) {
        refuse(QStringLiteral("Preparing capture. Try again shortly."));
        return;
    }
    if (m_busy || m_library.fileOperationBusy() || m_library.restoringConnections()) {
        const QString message = m_busy ? QStringLiteral("A capture is already in progress.")
                                : m_library.restoringConnections()
                                    ? QStringLiteral("Preparing your capture folder. Try again shortly.")
                                    : QStringLiteral("A file operation is finishing. Try again shortly.");
        refuse(message);
        // The extension may be waiting for this request, so it gets a busy error with the same
        // words as the toast.
        track(completeSave(extensionRequestID, bridge::ChromeCaptureError::busy, std::nullopt,
                           message.toStdString()));
        return;
    }
    if (m_toastID)
        dismissToast(*m_toastID);
    // Destination, routing, format and quality are read now, so changing the preferences during
    // the capture does not alter it. m_busy is set before the launch, because the coroutine starts
    // at once and a second call has to be refused. Both ids are moved only here, after the tests
    // above have read them.
    CaptureInputs inputs;
    inputs.candidates = m_library.captureDestinationCandidates(m_preferences.captureToSelection(),
                                                               m_preferences.defaultCaptureFolderID());
    set(m_busy, true, &CaptureCoordinator::busyChanged);
    ++m_captureSerial;
    inputs.requestID = std::move(extensionRequestID);
    inputs.fallbackHandle = std::move(fallbackHandle);
    inputs.routing = preferences::toString(m_preferences.captureRouting()).toStdString();
    inputs.usage = usage;
    inputs.format = m_preferences.captureImageFormat();
    inputs.quality = m_preferences.captureJPGQuality();
    track(runCapture(std::move(inputs)));
}

// Gives the first obstacle found, going from the connection to the destination; an empty result
// means that a capture can start.
std::optional<QString> CaptureCoordinator::captureReadinessMessage() const
{
    if (!m_captureHandlerReady)
        return QStringLiteral("Preparing capture…");
    if (!m_chromeConnected && !m_safariConnected)
        return QStringLiteral("Connect Chrome or Chromium to capture.");
    if (m_library.restoringConnections())
        return QStringLiteral("Preparing your capture folder…");
    if (m_busy)
        return QStringLiteral("A capture is already in progress.");
    if (m_library.fileOperationBusy())
        return QStringLiteral("A file operation is finishing. Try again shortly.");
    if (!hasCaptureDestination())
        return QStringLiteral("Choose a folder to save your captures.");
    return std::nullopt;
}

bool CaptureCoordinator::hasCaptureDestination() const
{
    using Kind = model::FolderStatus::Kind;
    const auto candidates = m_library.captureDestinationCandidates(m_preferences.captureToSelection(),
                                                                   m_preferences.defaultCaptureFolderID());
    // A sample folder or one without a location cannot take files. Statuses other than failed and
    // unavailable count as usable, and one such folder is enough.
    for (const auto &folder : candidates)
        if (!folder.isSample && folder.url && folder.status.kind != Kind::failed
            && folder.status.kind != Kind::unavailable)
            return true;
    return false;
}

// --- connection and destination actions -------------------------------------

void CaptureCoordinator::requestAccess()
{
    // Without a store link the bundled folder is the only source of the extension.
    if (!m_extensionStoreURL) {
        openBundledExtension();
        return;
    }
    if (chromeInstalled()) {
        // Opened in Chrome and not in the default browser, since that is where the extension has
        // to be added.
        m_options.desktop.openWith(*m_extensionStoreURL, chromeBundleID);
        return;
    }
    m_options.desktop.openURL(QUrl(QStringLiteral("https://www.google.com/chrome/")));
}

void CaptureCoordinator::openBundledExtension()
{
    const std::optional<QString> folder = bundledExtensionFolder();
    // A development build without the folder gets a hint and no recorded problem, so its row is
    // not marked as needing attention.
    if (!folder && m_developmentBridgeDirectory) {
        set(m_accessDetail,
            std::optional(QStringLiteral(
                "Development build: load the generated extension folder in Chrome and keep Quillmote running.")),
            &CaptureCoordinator::accessDetailChanged);
        return;
    }
    std::optional<QString> problem;
    if (!folder)
        problem = QStringLiteral("The extension files are missing from this copy of Quillmote. Reinstall Quillmote.");
    else if (!m_options.desktop.openFolder(*folder))
        problem = QStringLiteral("The extension folder could not be opened. Open it in the file manager: ") + *folder;
    // The detail text is replaced by the next status report, while the folder problem stays until
    // a later attempt succeeds or Chrome connects. It is written on success too, which clears an
    // older one.
    if (problem)
        set(m_accessDetail, problem, &CaptureCoordinator::accessDetailChanged);
    set(m_extensionFolderProblem, problem, &CaptureCoordinator::extensionFolderProblemChanged);
}

QString CaptureCoordinator::bundlePath() const
{
    if (m_options.bundle)
        return m_options.bundle->bundlePath();
    if (const auto &main = platform::Bundle::main())
        return main->bundlePath();
    return {};
}

std::optional<QString> CaptureCoordinator::bundledExtensionFolder() const
{
    const QString app = bundlePath();
    if (app.isEmpty())
        return std::nullopt;
    // The lookup finds the folder only when asked as for a development build.
    return DevelopmentExtensionLocation::resolve(app, true);
}

std::optional<QString> CaptureCoordinator::bundledExtensionInstall() const
{
    // A result means that Install opens this folder. chromePresentation() builds its buttons and
    // steps on that, so builds with a store link or a development bridge must give nothing.
    if (m_extensionStoreURL || m_developmentBridgeDirectory)
        return std::nullopt;
    return bundledExtensionFolder();
}

void CaptureCoordinator::showDevelopmentExtension()
{
    if (!m_developmentBridgeDirectory)
        return;
    const auto folder = bundledExtensionFolder();
    if (!folder) {
        set(m_accessDetail,
            std::optional(QStringLiteral(
                "The extension files are missing from this app. Reinstall the latest Quillmote development build.")),
            &CaptureCoordinator::accessDetailChanged);
        return;
    }
    if (!m_options.desktop.openFolder(*folder))
        set(m_accessDetail,
            std::optional(QStringLiteral("The extension folder could not be opened. Try again in %1: ")
                              .arg(QStringLiteral("the file manager"))
                          + *folder),
            &CaptureCoordinator::accessDetailChanged);
}

void CaptureCoordinator::chooseDestination()
{
    m_library.beginFolderConnection();
    m_options.desktop.activate();
    const std::weak_ptr<CaptureCoordinator *> weak = m_self;
    m_options.desktop.chooseFolder(
        QStringLiteral("Choose Default Capture Folder"),
        QStringLiteral("Frames are saved as ordinary image files. Choose a writable default destination. Unsorted "
                       "keeps its own inbox folder."),
        QStringLiteral("Use Folder"), [weak](std::optional<QString> chosen) {
            const auto self = weak.lock();
            if (!self)
                return;
            auto &coordinator = **self;
            // An empty path counts as cancelled. The connection begun above is then closed as
            // cancelled, but only if the library still has the picker in flight.
            if (!chosen || chosen->isEmpty()) {
                if (coordinator.m_library.folderPickerInFlight())
                    coordinator.m_library.finishFolderUsage(QStringLiteral("cancelled"), QStringLiteral("none"));
                return;
            }
            coordinator.track(coordinator.connectDestination(*chosen));
        });
}

std::optional<QString> CaptureCoordinator::unreachableCopyNotice(bridge::ChromeCaptureError code) const
{
    using bridge::ChromeCaptureError;
    // The installation notice can explain only errors in which no browser was reached, and only
    // while neither browser is connected; otherwise there is no notice.
    if (code != ChromeCaptureError::disconnected && code != ChromeCaptureError::targetUnavailable
        && code != ChromeCaptureError::notRunning && code != ChromeCaptureError::unpaired)
        return std::nullopt;
    if (m_chromeConnected || m_safariConnected || !m_chromeSetup)
        return std::nullopt;
    return m_chromeSetup->installationNotice();
}

QCoro::Task<void> CaptureCoordinator::connectDestination(QString chosen)
{
    const std::weak_ptr<CaptureCoordinator *> weak = m_self;
    // Lets idle() wait for this work. The count is lowered only after the weak pointer has been
    // tested, because the member is gone with the object.
    ++m_runningTasks;
    // The returned id is not used: the folder is found by its location below.
    auto opening = m_library.openFolder(chosen, true);
    co_await opening;
    const auto self = weak.lock();
    if (!self)
        co_return;
    --m_runningTasks;
    // Both paths are cleaned before they are compared, so a chosen /home/shots/ matches a folder
    // stored as /home/shots. If none matches, the default stays as it was.
    const QString wanted = QDir::cleanPath(chosen);
    for (const auto &folder : m_library.folders()) {
        if (!folder.url)
            continue;
        if (QDir::cleanPath(folder.url->toLocalFile()) == wanted) {
            m_preferences.setDefaultCaptureFolderID(folder.id);
            m_library.setDefaultCaptureFolderID(folder.id);
            co_return;
        }
    }
}

// --- toasts -------------------------------------------------------------------

void CaptureCoordinator::presentToast(ToastRequest request)
{
    // The old toast is taken down completely before the new id is stored: its dismissal runs once,
    // its timer is stopped and its window is closed.
    if (auto dismissal = std::exchange(m_toastDismissal, nullptr))
        dismissal();
    if (m_toastTask)
        m_toastTask->request_stop();
    if (m_toastID && m_options.toasts)
        m_options.toasts->close();
    m_toastTask.reset();
    // Stored before present(), so that a callback arriving during that call already finds its id
    // current.
    m_toastID = request.id;
    const std::weak_ptr<CaptureCoordinator *> weak = m_self;
    const QUuid id = request.id;
    request.onDismiss = [weak, id] {
        if (const auto self = weak.lock())
            (*self)->dismissToast(id);
    };
    if (request.sizesToContent)
        request.resized = [weak, id](QSizeF size) {
            if (const auto self = weak.lock())
                (*self)->resizeToast(id, size);
        };
    if (m_options.toasts)
        m_options.toasts->present(request);
}

void CaptureCoordinator::startToastTimer(const QUuid &id, std::chrono::milliseconds duration)
{
    auto stop = std::make_shared<std::stop_source>();
    // Kept in the member, so that the next toast or a dismissal can end this wait early.
    m_toastTask = stop;
    const std::weak_ptr<CaptureCoordinator *> weak = m_self;
    platform::Clock &clock = m_options.clock ? *m_options.clock : platform::Clock::system();
    // The lambda captures nothing and takes its values as parameters, because these are kept in
    // the coroutine's frame, while captures would vanish with the temporary lambda at the first
    // suspension. The clock is passed by reference and has to outlive the wait.
    [](platform::Clock &clock, std::weak_ptr<CaptureCoordinator *> weak, QUuid id, std::chrono::milliseconds duration,
       std::shared_ptr<std::stop_source> stop) -> QCoro::Task<void> {
        auto sleeping = clock.sleep(duration, stop->get_token());
        const bool elapsed = co_await sleeping;
        // The sleep was stopped, so the toast has already been replaced or dismissed.
        if (!elapsed)
            co_return;
        if (const auto self = weak.lock())
            (*self)->dismissToast(id);
    }(clock, weak, id, duration, stop);
}

void CaptureCoordinator::showToast(const QString &message, double seconds)
{
    ToastRequest request;
    request.id = QUuid::createUuid();
    request.kind = ToastRequest::Kind::text;
    request.message = message;
    request.ignoresMouseEvents = false;
    request.sizesToContent = false;
    request.topInset = 22;
    const QUuid id = request.id;
    presentToast(std::move(request));
    // Must follow presentToast(), which drops the current timer and would drop this one too. A
    // value of 3 seconds becomes 3000 ms.
    startToastTimer(id, std::chrono::milliseconds(qint64(seconds * 1000)));
}

void CaptureCoordinator::showSavedBadge(int width, int height, CaptureBadgeKind kind, const QImage &thumbnail)
{
    ToastRequest request;
    request.id = QUuid::createUuid();
    request.kind = ToastRequest::Kind::badge;
    request.width = width;
    request.height = height;
    request.badgeKind = kind;
    request.thumbnail = thumbnail;
    request.badgeTint = m_preferences.captureBadgeTint();
    request.reducedMotion = m_preferences.reducedMotion();
    request.preferences = &m_preferences;
    request.ignoresMouseEvents = true;
    request.sizesToContent = true;
    request.topInset = 0;
    const std::weak_ptr<CaptureCoordinator *> weak = m_self;
    const QUuid id = request.id;
    // No timer is started for a badge; it goes when the card reports that its own sequence has
    // finished.
    request.badgeFinished = [weak, id] {
        if (const auto self = weak.lock())
            (*self)->dismissToast(id);
    };
    presentToast(std::move(request));
}

void CaptureCoordinator::dismissToast(const QUuid &id)
{
    // A late timer or callback of a replaced toast carries the old id and must not close the
    // current one.
    if (m_toastID != id)
        return;
    if (auto dismissal = std::exchange(m_toastDismissal, nullptr))
        dismissal();
    if (m_options.toasts)
        m_options.toasts->close();
    m_toastID.reset();
    if (m_toastTask)
        m_toastTask->request_stop();
    m_toastTask.reset();
}

void CaptureCoordinator::resizeToast(const QUuid &id, QSizeF size)
{
    // Written as a negated comparison, so that a size that is not a number is refused along with
    // zero and negative ones.
    if (m_toastID != id || !m_options.toasts || !(size.width() > 0) || !(size.height() > 0))
        return;
    // Rounded up so that the content is not cut off: 210.2 by 64 becomes 211 by 64. An equal size
    // is skipped, which keeps a resize from setting off another one.
    const QSize rounded(int(std::ceil(size.width())), int(std::ceil(size.height())));
    if (m_options.toasts->contentSize() != rounded)
        m_options.toasts->resize(rounded);
}

// --- storage and diagnostics ----------------------------------------------------

void CaptureCoordinator::performStorageOperation(const QString &title, std::function<QCoro::Task<QString>()> action)
{
    // One operation runs at a time, and none during an update; a call that comes too early is
    // ignored without an error.
    if (m_storageOperation || m_preparingForUpdate)
        return;
    set(m_storageOperation, std::optional(title), &CaptureCoordinator::storageOperationChanged);
    set(m_storageCompletion, std::optional<QString>(), &CaptureCoordinator::storageCompletionChanged);
    set(m_storageError, std::optional<QString>(), &CaptureCoordinator::storageErrorChanged);
    ++m_runningTasks;
    // The action is moved into the coroutine's frame, so what it captured lives until it has
    // finished. The raw self pointer is used again only after the weak one has been tested.
    [](CaptureCoordinator *self, std::function<QCoro::Task<QString>()> action) -> QCoro::Task<void> {
        const std::weak_ptr<CaptureCoordinator *> weak = self->m_self;
        std::optional<QString> completion;
        std::optional<QString> error;
        try {
            auto running = action();
            completion = co_await running;
        } catch (const std::exception &failure) {
            // A failure leaves completion empty, which selects the error branch below.
            error = QString::fromUtf8(failure.what());
        }
        if (!weak.lock())
            co_return;
        if (completion)
            self->set(self->m_storageCompletion, completion, &CaptureCoordinator::storageCompletionChanged);
        else
            self->set(self->m_storageError, error, &CaptureCoordinator::storageErrorChanged);
        // Cleared after the result is stored, so that whoever sees the operation end finds its
        // outcome in place.
        self->set(self->m_storageOperation, std::optional<QString>(), &CaptureCoordinator::storageOperationChanged);
        --self->m_runningTasks;
    }(this, std::move(action));
}

void CaptureCoordinator::clearStorageError()
{
    set(m_storageError, std::optional<QString>(), &CaptureCoordinator::storageErrorChanged);
}

QByteArray CaptureCoordinator::diagnosticsJson() const
{
    const std::optional<platform::Bundle> bundle = m_options.bundle ? m_options.bundle : platform::Bundle::main();
    const auto info = [&bundle](const char *key) {
        return bundle ? bundle->infoString(key) : std::optional<QString>();
    };
    nlohmann::json object = nlohmann::json::object();
    // Without a bundle, or without the key in it, version 0.1 and build 1 are reported.
    object["version"] = info("CFBundleShortVersionString").value_or(QStringLiteral("0.1")).toStdString();
    object["build"] = info("CFBundleVersion").value_or(QStringLiteral("1")).toStdString();
    object["os"] = operatingSystemName(m_options.osReleasePath).toStdString();
    object["frames"] = m_library.frameCount();
    object["folders"] = m_library.folders().size();
    object["indexingFolders"] = m_library.indexingFolderCount();
    object["captureBusy"] = m_busy;
    object["fileOperationBusy"] = m_library.fileOperationBusy();
    // Despite the key, this is the access state for both browsers, such as "Ready" with only
    // Safari connected.
    object["chromeConnection"] = m_access.toStdString();
    object["shortcutUnavailable"] = m_shortcutUnavailable;
    // nlohmann::json keeps object keys sorted.
    return QByteArray::fromStdString(object.dump(2));
}

void CaptureCoordinator::exportDiagnostics()
{
    const std::weak_ptr<CaptureCoordinator *> weak = m_self;
    m_options.desktop.chooseSaveFile(QStringLiteral("Quillmote Diagnostics.json"), [weak](std::optional<QString> path) {
        const auto self = weak.lock();
        // A cancelled dialog gives no path and leaves the earlier message in place.
        if (!self || !path)
            return;
        auto &coordinator = **self;
        std::error_code failure;
        try {
            failure = platform::writeFileAtomically(*path, coordinator.diagnosticsJson(), 0644);
        } catch (const std::exception &) {
            // An exception is turned into an error code, so that both kinds of failure end in the
            // same message.
            failure = std::make_error_code(std::errc::invalid_argument);
        }
        const std::optional<QString> message =
            failure ? QStringLiteral("Diagnostics could not be exported: ") + QString::fromStdString(failure.message())
                    : QStringLiteral("Diagnostics exported.");
        coordinator.set(coordinator.m_diagnosticsMessage, message, &CaptureCoordinator::diagnosticsMessageChanged);
    });
}

} // namespace capture
