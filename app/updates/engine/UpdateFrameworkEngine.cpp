/*
 * Passes an updater's steps on to two audiences: what concerns the controller is written there
 * first, then the user driver shows the step in its windows. Answers travel back through closures
 * that both sides hold, wrapped so that the first to run uses them up. An install choice goes
 * through choose() and the controller's install(); a blocked one returns as an alert and a fresh
 * ready prompt. The controller pointer can turn null, so its users test it and fall back to the
 * updater's own action or a dismissal. Permission requests stop at the controller.
 */
#include "app/updates/engine/UpdateFrameworkEngine.h"

#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace updates {

namespace {

using updater::UserChoice;

constexpr const char *engineDownloadingMessage = "Downloading update\u2026";
constexpr const char *engineExtractingMessage = "Verifying and preparing update\u2026";
constexpr const char *engineReadyMessage = "Ready to install. Quillmote will restart.";
constexpr const char *engineInstalledMessage = "Update installed.";
constexpr const char *engineManualDownloadMessage =
    "This release requires a manual download. View the release information to continue.";
constexpr const char *engineAlertText = "Unable to restart Quillmote";

QString engineText(const char *text)
{
    return QString::fromUtf8(text);
}

// An optional sign, then decimal digits only, within the 64-bit signed range.
std::optional<qint64> engineOfferedBuild(const QString &version)
{
    // Index of the first digit: 0 for "240", 1 for "+240". An empty string and a lone sign both
    // leave it equal to size(), so they are turned away before the loop.
    qsizetype digits = 0;
    if (version.startsWith(QLatin1Char('+')) || version.startsWith(QLatin1Char('-')))
        digits = 1;
    if (digits == version.size())
        return std::nullopt;
    // toLongLong() alone would accept surrounding white space, so " 240" has to be refused here. A
    // dotted version such as "2.4" stops at the dot and yields no build number.
    for (qsizetype i = digits; i < version.size(); ++i) {
        if (version.at(i) < QLatin1Char('0') || version.at(i) > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    // toLongLong() takes a leading '+' or '-' and reports overflow.
    const qint64 build = version.toLongLong(&ok, 10);
    // Digits alone do not guarantee a fit: 9223372036854775808, one above the largest qint64,
    // passes the loop and fails here.
    if (!ok)
        return std::nullopt;
    return build;
}

// The updater waits for one answer per request: the controller's action and
// the driver's choice share this, and only the first of them answers.
updater::Reply engineReplyOnce(updater::Reply reply)
{
    // Held in a shared_ptr because copying a std::function copies its captures: the copies of the
    // returned closure then share one pending reply, and using it up through one disarms the
    // others.
    auto pending = std::make_shared<updater::Reply>(std::move(reply));
    return [pending](UserChoice choice) {
        // The reply is taken out before it is called, so a second answer arriving from inside that
        // call finds null and does nothing. An empty reply is skipped the same way.
        if (auto answer = std::exchange(*pending, nullptr))
            answer(choice);
    };
}

// The same one-shot wrapping for actions that carry no choice, used for the cancellations of a
// check and of a download.
updater::Action engineActionOnce(updater::Action action)
{
    auto pending = std::make_shared<updater::Action>(std::move(action));
    return [pending] {
        if (auto run = std::exchange(*pending, nullptr))
            run();
    };
}

// Keeps an engine whose factory made no driver usable: nothing is shown.
class EngineSilentDriver final : public updater::UserDriver
{
public:
    void showPermissionRequest(std::function<void(updater::PermissionResponse)>) override {}
    void showUserInitiatedCheck(updater::Action) override {}
    // The reply is dropped unanswered. With this driver the updater can still be answered through
    // the install action that the engine has stored in the controller.
    void showUpdateFound(const updater::FeedItem &, const updater::UpdateState &, updater::Reply) override {}
    void showReleaseNotes(const QString &) override {}
    void showReleaseNotesFailed(const updater::UpdaterError &) override {}
    void showNoUpdateFound(const updater::UpdaterError &, updater::Action) override {}
    void showUpdaterError(const updater::UpdaterError &, updater::Action) override {}
    void showDownloadInitiated(updater::Action) override {}
    void showExpectedContentLength(std::uint64_t) override {}
    void showDataReceived(std::uint64_t) override {}
    void showExtractionStarted() override {}
    void showExtractionProgress(double) override {}
    void showReadyToInstall(updater::Reply) override {}
    void showInstalling(bool, updater::Action) override {}
    void showInstalledAndRelaunched(bool, updater::Action) override {}
    void dismissInstallation() override {}
    void showUpdateInFocus() override {}
};

} // namespace

// Builds in a fixed order: the user driver, then the updater that reaches it through this engine,
// then the observation on that updater. A driver passed in wins and leaves makeStandardDriver
// uncalled.
UpdateFrameworkEngine::UpdateFrameworkEngine(UpdateController &controller,
                                             std::unique_ptr<updater::UserDriver> userDriver,
                                             const UpdaterFactory &makeUpdater,
                                             const StandardDriverFactory &makeStandardDriver,
                                             AlertPresenter presentAlert)
    : m_controller(&controller)
    , m_userDriver(std::move(userDriver))
    , m_presentAlert(std::move(presentAlert))
    , m_alive(std::make_shared<Alive>(Alive{this}))
{
    platform::assertMainThread("UpdateFrameworkEngine");
    // The factory receives an engine that has no updater yet: it may keep the delegate reference,
    // but must not call a method that uses m_updater.
    if (!m_userDriver && makeStandardDriver)
        m_userDriver = makeStandardDriver(*this);
    Q_ASSERT_X(m_userDriver, "UpdateFrameworkEngine", "no user driver");
    // Q_ASSERT_X vanishes in builds without assertions, and the methods below use m_userDriver
    // unchecked, so it has to be non-null from here on.
    if (!m_userDriver)
        m_userDriver = std::make_unique<EngineSilentDriver>();

    Q_ASSERT_X(makeUpdater, "UpdateFrameworkEngine", "no updater factory");
    // Both arguments are this engine, not m_userDriver: the updater's calls have to pass through
    // the methods below, or the controller would not learn of them.
    m_updater = makeUpdater(*this, *this);

    // The observer may be called on another thread, so it carries a weak pointer and the value,
    // not `this`. The lock is taken inside the posted task, on the main thread, where the engine
    // is also used and destroyed.
    std::weak_ptr<Alive> alive = m_alive;
    m_downloadObservation = m_updater->observeAutomaticDownloads([alive](bool downloads) {
        platform::runOnMainThread([alive, downloads] {
            if (auto engine = alive.lock())
                engine->engine->automaticDownloadsObserved(downloads);
        });
    });
}

UpdateFrameworkEngine::~UpdateFrameworkEngine()
{
    // Nothing posted earlier may reach the engine from here on; the
    // observation ends before the updater goes.
    m_alive.reset();
    m_downloadObservation.reset();
    // The updater was given references to this engine as driver and delegate, so it goes while the
    // engine's user driver and other members still exist.
    m_updater.reset();
}

// Null for a replacement driver of another type and for the silent one, so callers have to test
// the result.
updater::StandardUserDriver *UpdateFrameworkEngine::standardDriver() const
{
    return dynamic_cast<updater::StandardUserDriver *>(m_userDriver.get());
}

updater::Action UpdateFrameworkEngine::cancellingThroughController(const updater::Action &cancellation) const
{
    // The QPointer copy turns null by itself when the controller is destroyed, even while the
    // driver still shows its cancel button. The cancellation is the same one-shot that the caller
    // stored as cancelAction, so it runs at most once whichever way it is reached.
    return [controller = m_controller, cancellation] {
        if (controller)
            controller->cancel();
        else if (cancellation)
            cancellation();
    };
}

// --- UpdateEngine ---

std::optional<QString> UpdateFrameworkEngine::begin()
{
    platform::assertMainThread("UpdateFrameworkEngine::begin");
    // An empty result means that the updater started; otherwise the caller gets the error's text.
    if (auto error = m_updater->start())
        return error->description;
    return std::nullopt;
}

void UpdateFrameworkEngine::setChecksAutomatically(bool checks)
{
    platform::assertMainThread("UpdateFrameworkEngine::setChecksAutomatically");
    // Sent ahead of the switch, so that profile sending is already off when automatic checks are
    // turned on.
    m_updater->setSendsSystemProfile(false);
    m_updater->setAutomaticallyChecksForUpdates(checks);
}

void UpdateFrameworkEngine::setDownloadsAutomatically(bool downloads)
{
    platform::assertMainThread("UpdateFrameworkEngine::setDownloadsAutomatically");
    // The updater may report this change back through the observation;
    // automaticDownloadsObserved() ignores the echo if the controller already holds the same
    // value.
    m_updater->setAutomaticallyDownloadsUpdates(downloads);
}

void UpdateFrameworkEngine::requestCheck()
{
    platform::assertMainThread("UpdateFrameworkEngine::requestCheck");
    m_updater->checkForUpdates();
}

void UpdateFrameworkEngine::restartCycle()
{
    platform::assertMainThread("UpdateFrameworkEngine::restartCycle");
    m_updater->resetUpdateCycle();
}

void UpdateFrameworkEngine::bringToFront()
{
    platform::assertMainThread("UpdateFrameworkEngine::bringToFront");
    // Does nothing unless the user driver is a standard one that says it can show its update in
    // focus.
    if (auto *driver = standardDriver(); driver && driver->canShowUpdateInFocus())
        driver->showUpdateInFocus();
}

void UpdateFrameworkEngine::presentDeferredUpdate()
{
    platform::assertMainThread("UpdateFrameworkEngine::presentDeferredUpdate");
    if (!m_deferredScheduledUpdate)
        return;
    // Cleared before showing, so a deferred update is brought forward once; further calls return
    // above until willHandleScheduledUpdate() sets the flag again.
    m_deferredScheduledUpdate = false;
    bringToFront();
}

// --- updater::UserDriver ---

void UpdateFrameworkEngine::showPermissionRequest(std::function<void(updater::PermissionResponse)> reply)
{
    platform::assertMainThread("UpdateFrameworkEngine::showPermissionRequest");
    if (!m_controller) {
        // Without a controller nobody can ask the user, yet the updater waits for an answer, so
        // everything is refused at once.
        reply(updater::PermissionResponse{false, false, false});
        return;
    }
    // The application's own sheet asks; the controller's resolvePermission() answers.
    m_controller->setPermissionPending(true);
    // The question is not forwarded to m_userDriver, which could ask a second time. Downloads
    // count only together with checks: (false, true) is answered as no to both, (true, true) as
    // yes to both.
    m_controller->permissionReply = [reply = std::move(reply)](bool checks, bool downloads) {
        reply(updater::PermissionResponse{checks, checks && downloads, false});
    };
}

void UpdateFrameworkEngine::showUserInitiatedCheck(updater::Action cancellation)
{
    platform::assertMainThread("UpdateFrameworkEngine::showUserInitiatedCheck");
    // One cancellation with two holders, the controller's cancelAction and the driver's button.
    auto cancel = engineActionOnce(std::move(cancellation));
    if (m_controller) {
        m_controller->setPhase(UpdatePhase::checking);
        m_controller->setMessage(engineText(checkingMessage));
        m_controller->cancelAction = cancel;
    }
    m_userDriver->showUserInitiatedCheck(cancellingThroughController(cancel));
}

void UpdateFrameworkEngine::showUpdateFound(const updater::FeedItem &item, const updater::UpdateState &state,
                                            updater::Reply reply)
{
    platform::assertMainThread("UpdateFrameworkEngine::showUpdateFound");
    auto answer = engineReplyOnce(std::move(reply));
    if (!m_controller) {
        // Answered without showing anything, since choose() could not install without a controller
        // either.
        answer(UserChoice::dismiss);
        return;
    }
    auto &controller = *m_controller;
    controller.setAvailableReleaseDate(item.date);
    // Comes before installAction is assigned below, so that the new action is not among those
    // cleared.
    controller.clearActions();
    controller.checked();
    controller.setAvailableBuild(engineOfferedBuild(item.versionString));
    controller.setAvailableVersion(item.displayVersionString);
    // Only an https page is ever handed on to be opened.
    std::optional<QUrl> information;
    // An ordinary offer, an invalid URL or another scheme leaves `information` empty, and passing
    // that on also removes the link of an earlier offer.
    if (item.informationOnly && item.informationURL && item.informationURL->isValid()
        && item.informationURL->scheme() == QLatin1String("https"))
        information = item.informationURL;
    controller.setInformationURL(information);
    // An update that has already reached the installing stage is presented as ready, not as
    // something still to be fetched.
    controller.setPhase(state.stage == updater::UpdateStage::installing ? UpdatePhase::ready : UpdatePhase::available);
    controller.setMessage(item.informationOnly ? engineText(engineManualDownloadMessage)
                                               : QStringLiteral("Quillmote ") + item.displayVersionString
                                                     + QStringLiteral(" is available."));
    // An information-only offer gets no install action. For the others it is in place before the
    // driver is called, so a driver that answers at once already finds it.
    if (!item.informationOnly)
        controller.installAction = [answer] { answer(UserChoice::install); };
    controller.refreshHistory();

    std::weak_ptr<Alive> alive = m_alive;
    // The driver's choice goes to choose() rather than straight to the updater, so that the
    // controller can hold an installation back. Once the engine is gone the choice is dropped.
    m_userDriver->showUpdateFound(item, state, [alive, answer](UserChoice choice) {
        if (auto engine = alive.lock())
            engine->engine->choose(choice, answer);
    });
}

// Routes a button press from the driver. Skip and dismiss answer the updater here; install leaves
// `reply` alone, because the controller's installAction holds the same one-shot and answers
// through it.
void UpdateFrameworkEngine::choose(UserChoice choice, const updater::Reply &reply)
{
    if (!m_controller) {
        reply(UserChoice::dismiss);
        return;
    }
    if (choice != UserChoice::install) {
        // The cycle is closed first: the reply may make the updater call back at once, and such
        // calls then meet a controller that has finished with this offer.
        m_controller->finishCycle();
        reply(choice);
        return;
    }
    // The controller's install action answers once the download or the
    // installation may go ahead; a blocked installation asks again.
    std::weak_ptr<Alive> alive = m_alive;
    m_controller->install([alive, reply] {
        if (auto engine = alive.lock())
            engine->engine->installationBlocked(reply);
    });
}

// Waits for the next turn of the event loop, so that the controller's install() is off the stack
// before a modal alert opens. The reply is still unanswered here, which lets the ready prompt use
// it again.
void UpdateFrameworkEngine::installationBlocked(const updater::Reply &reply)
{
    std::weak_ptr<Alive> alive = m_alive;
    QTimer::singleShot(0, QCoreApplication::instance(), [alive, reply] {
        auto engine = alive.lock();
        if (!engine)
            return;
        UpdateFrameworkEngine *self = engine->engine;
        if (self->m_presentAlert) {
            // Read before the new prompt, because showReadyToInstall() replaces the controller's
            // message with its own.
            const QString informative = self->m_controller ? self->m_controller->message() : QString();
            self->m_presentAlert(EngineAlert{engineText(engineAlertText), informative, QStringLiteral("OK")});
            // The alert ran its own event loop: the engine may be gone now.
            if (alive.expired())
                return;
        }
        self->showReadyToInstall(reply);
    });
}

void UpdateFrameworkEngine::showReleaseNotes(const QString &notes)
{
    platform::assertMainThread("UpdateFrameworkEngine::showReleaseNotes");
    m_userDriver->showReleaseNotes(notes);
}

void UpdateFrameworkEngine::showReleaseNotesFailed(const updater::UpdaterError &error)
{
    platform::assertMainThread("UpdateFrameworkEngine::showReleaseNotesFailed");
    m_userDriver->showReleaseNotesFailed(error);
}

void UpdateFrameworkEngine::showNoUpdateFound(const updater::UpdaterError &error, updater::Action acknowledgement)
{
    platform::assertMainThread("UpdateFrameworkEngine::showNoUpdateFound");
    // An error with another code is a failed check, not an up-to-date result. It is handed over
    // whole, acknowledgement included, so that the controller gets fail() instead of the current
    // phase.
    if (!error.isUpdaterCode(updater::noUpdateError)) {
        showUpdaterError(error, std::move(acknowledgement));
        return;
    }
    if (m_controller) {
        m_controller->clearActions();
        m_controller->checked();
        m_controller->setPhase(UpdatePhase::current);
        m_controller->setMessage(error.description);
    }
    m_userDriver->showNoUpdateFound(error, std::move(acknowledgement));
}

void UpdateFrameworkEngine::showUpdaterError(const updater::UpdaterError &error, updater::Action acknowledgement)
{
    platform::assertMainThread("UpdateFrameworkEngine::showUpdaterError");
    if (m_controller)
        m_controller->fail(error.description);
    m_userDriver->showUpdaterError(error, std::move(acknowledgement));
}

void UpdateFrameworkEngine::showDownloadInitiated(updater::Action cancellation)
{
    platform::assertMainThread("UpdateFrameworkEngine::showDownloadInitiated");
    // The counters belong to one download; values left from an earlier one would start the new
    // progress too far along.
    m_received = 0;
    m_expected = 0;
    auto cancel = engineActionOnce(std::move(cancellation));
    if (m_controller) {
        m_controller->setPhase(UpdatePhase::downloading);
        m_controller->setMessage(engineText(engineDownloadingMessage));
        m_controller->cancelAction = cancel;
        m_controller->setProgress(std::nullopt);
    }
    m_userDriver->showDownloadInitiated(cancellingThroughController(cancel));
}

void UpdateFrameworkEngine::showExpectedContentLength(std::uint64_t length)
{
    platform::assertMainThread("UpdateFrameworkEngine::showExpectedContentLength");
    m_expected = length;
    // If data came in before the length, the bytes counted so far turn into a fraction at once.
    updateProgress();
    m_userDriver->showExpectedContentLength(length);
}

void UpdateFrameworkEngine::showDataReceived(std::uint64_t length)
{
    platform::assertMainThread("UpdateFrameworkEngine::showDataReceived");
    // `length` is the size of one chunk, added to a running total. The sum stops at the largest
    // 64-bit value instead of wrapping round to a small one: with room for 5 bytes, a chunk of 8
    // adds 5.
    const auto room = std::numeric_limits<std::uint64_t>::max() - m_received;
    m_received += std::min(length, room);
    updateProgress();
    m_userDriver->showDataReceived(length);
}

void UpdateFrameworkEngine::updateProgress()
{
    if (!m_controller)
        return;
    // Zero stands for a length not known yet; there is no fraction to give, and dividing by it
    // must be avoided.
    if (m_expected == 0) {
        m_controller->setProgress(std::nullopt);
        return;
    }
    // 3 of 10 bytes give 0.3; 12 of 10, when more arrives than was announced, is held at 1.0. The
    // casts come before the division, which in integers would stay 0 until the end.
    m_controller->setProgress(
        std::min(1.0, static_cast<double>(m_received) / static_cast<double>(m_expected)));
}

void UpdateFrameworkEngine::showExtractionStarted()
{
    platform::assertMainThread("UpdateFrameworkEngine::showExtractionStarted");
    if (m_controller) {
        // The download's cancellation no longer applies; the engine sets no new one until
        // showReadyToInstall().
        m_controller->cancelAction = nullptr;
        m_controller->setPhase(UpdatePhase::extracting);
        m_controller->setMessage(engineText(engineExtractingMessage));
        m_controller->setProgress(std::nullopt);
    }
    m_userDriver->showExtractionStarted();
}

void UpdateFrameworkEngine::showExtractionProgress(double fraction)
{
    platform::assertMainThread("UpdateFrameworkEngine::showExtractionProgress");
    // NaN compares false with both bounds, so std::clamp() would let it through; it is tested
    // first and becomes 0. The driver gets the fraction unchanged.
    if (m_controller)
        m_controller->setProgress(std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0));
    m_userDriver->showExtractionProgress(fraction);
}

void UpdateFrameworkEngine::showReadyToInstall(updater::Reply reply)
{
    platform::assertMainThread("UpdateFrameworkEngine::showReadyToInstall");
    // Also works for a reply that is wrapped already, as installationBlocked() passes it: the new
    // wrapper simply runs the old one.
    auto answer = engineReplyOnce(std::move(reply));
    if (m_controller) {
        m_controller->setPhase(UpdatePhase::ready);
        m_controller->setMessage(engineText(engineReadyMessage));
        m_controller->setProgress(std::nullopt);
        m_controller->installAction = [answer] { answer(UserChoice::install); };
        // Cancelling here answers the prompt with skip, and uses up the same one-shot as
        // installing.
        m_controller->cancelAction = [answer] { answer(UserChoice::skip); };
    }
    std::weak_ptr<Alive> alive = m_alive;
    m_userDriver->showReadyToInstall([alive, answer](UserChoice choice) {
        if (auto engine = alive.lock())
            engine->engine->choose(choice, answer);
    });
}

void UpdateFrameworkEngine::showInstalling(bool applicationTerminated, updater::Action retryTerminatingApplication)
{
    platform::assertMainThread("UpdateFrameworkEngine::showInstalling");
    if (m_controller) {
        m_controller->setPhase(UpdatePhase::installing);
        m_controller->setMessage(engineText(installingMessage));
        // The action is copied here because the driver's closure below takes the original by move,
        // so this has to come first. Unlike a reply it is not one-shot: the application can be
        // asked to quit repeatedly.
        if (!applicationTerminated)
            m_controller->installAction = retryTerminatingApplication;
    }
    m_userDriver->showInstalling(applicationTerminated,
                                 [controller = m_controller, retry = std::move(retryTerminatingApplication)] {
                                     if (controller)
                                         controller->install();
                                     else if (retry)
                                         retry();
                                 });
}

void UpdateFrameworkEngine::showInstalledAndRelaunched(bool relaunched, updater::Action acknowledgement)
{
    platform::assertMainThread("UpdateFrameworkEngine::showInstalledAndRelaunched");
    if (m_controller) {
        m_controller->setMessage(engineText(engineInstalledMessage));
        m_controller->setPhase(UpdatePhase::current);
    }
    m_userDriver->showInstalledAndRelaunched(relaunched, std::move(acknowledgement));
}

void UpdateFrameworkEngine::dismissInstallation()
{
    platform::assertMainThread("UpdateFrameworkEngine::dismissInstallation");
    // An update that has been dismissed must not be brought up later by presentDeferredUpdate().
    m_deferredScheduledUpdate = false;
    if (m_controller)
        m_controller->finishCycle();
    m_userDriver->dismissInstallation();
}

void UpdateFrameworkEngine::showUpdateInFocus()
{
    platform::assertMainThread("UpdateFrameworkEngine::showUpdateInFocus");
    m_userDriver->showUpdateInFocus();
}

bool UpdateFrameworkEngine::supportsGentleScheduledUpdateReminders() const
{
    // Backed by the deferral below: willHandleScheduledUpdate() remembers an update that was not
    // shown, and presentDeferredUpdate() brings it up.
    return true;
}

// --- updater::UpdaterDelegate ---

QSet<QString> UpdateFrameworkEngine::allowedChannels()
{
    platform::assertMainThread("UpdateFrameworkEngine::allowedChannels");
    // Read from the controller on each call, so a changed beta setting counts from the updater's
    // next question.
    if (m_controller && m_controller->betaUpdates())
        return {QStringLiteral("beta")};
    return {};
}

void UpdateFrameworkEngine::updateCycleFinished(updater::CheckKind, const std::optional<updater::UpdaterError> &error)
{
    platform::assertMainThread("UpdateFrameworkEngine::updateCycleFinished");
    if (!m_controller)
        return;
    // No update, a canceled installation and one postponed by the user are
    // ends of a cycle, not failures.
    const bool ignored = error
        && (error->isUpdaterCode(updater::noUpdateError) || error->isUpdaterCode(updater::installationCanceledError)
            || error->isUpdaterCode(updater::installationAuthorizationLaterError));
    if (error && !ignored)
        m_controller->fail(error->description);
    // Runs for good and bad endings alike, and after fail(), so the error text is in the
    // controller before the cycle closes.
    m_controller->finishCycle();
}

// --- updater::StandardUserDriverDelegate ---

bool UpdateFrameworkEngine::shouldHandleScheduledUpdate(const updater::FeedItem &, bool)
{
    platform::assertMainThread("UpdateFrameworkEngine::shouldHandleScheduledUpdate");
    // A no, also given when the controller is gone, leaves the update to
    // willHandleScheduledUpdate().
    return m_controller && m_controller->presentationAllowed();
}

void UpdateFrameworkEngine::willHandleScheduledUpdate(bool handleShowingUpdate, const updater::FeedItem &,
                                                      const updater::UpdateState &)
{
    platform::assertMainThread("UpdateFrameworkEngine::willHandleScheduledUpdate");
    m_deferredScheduledUpdate = !handleShowingUpdate;
    // Presentation may have become allowed since the driver asked. The deferral is then undone and
    // the update shown now; otherwise the flag stays set for presentDeferredUpdate().
    if (m_controller && m_controller->presentationAllowed() && m_deferredScheduledUpdate) {
        m_deferredScheduledUpdate = false;
        showUpdateInFocus();
    }
}

bool UpdateFrameworkEngine::shouldShowVersionHistory(const updater::FeedItem &)
{
    return false;
}

// --- the automatic-download preference ---

void UpdateFrameworkEngine::automaticDownloadsObserved(bool downloads)
{
    // A later change has overtaken this one, or the controller pushed it.
    if (m_updater->automaticallyDownloadsUpdates() != downloads || !m_controller
        || m_controller->automaticDownloads() == downloads)
        return;
    // Turning downloads on turns checks on too, while turning them off leaves checks as they were:
    // with checks off, true gives (true, true); with checks on, false gives (true, false).
    m_controller->applyAutomaticPreferences(downloads || m_controller->automaticChecks(), downloads);
    // A preference stored elsewhere also settles an open permission question, so the sheet need
    // not go on asking.
    m_controller->resolvePermission();
}

} // namespace updates
