/*
 * Runs the software update cycle as a state machine that both the user's commands and the engine's
 * reports advance. start() creates the engine when first needed and check() opens a cycle; the
 * engine then moves the phase and fills the action slots, which cancel() and install() use up,
 * until finishCycle() or fail() closes the cycle. Closing raises a generation number, so an
 * installation preparation that answers late can tell that its cycle is gone. After construction,
 * observable fields change through assign(), and preferences are also written to the user
 * defaults. The release history refreshes beside the cycle, without touching its phase.
 */
#include "app/updates/UpdateController.h"

#include "platform/Bundle.h"
#include "platform/UserDefaults.h"

#include <QPointer>
#include <QTimer>

namespace updates {

namespace {

QString updatesText(const char *text)
{
    return QString::fromUtf8(text);
}

// A missing defaults store and an unset key both read as false, so these preferences start
// switched off.
bool updatesFlag(platform::UserDefaults *defaults, const char *key)
{
    return defaults && defaults->boolValue(QString::fromUtf8(key)).value_or(false);
}

} // namespace

UpdateController::UpdateController(Options options, QObject *parent)
    : QObject(parent)
    , m_message(updatesText(notConfiguredMessage))
    , m_configuration(std::move(options.configuration))
    , m_defaults(options.defaults)
    , m_makeEngine(std::move(options.makeEngine))
{
    if (!m_configuration && options.deliveryDisabled)
        m_message = updatesText(privateBuildMessage);

    const auto &bundle = platform::Bundle::main();
    // An explicit option wins over the bundle's value; the dash is shown when neither names a
    // version.
    if (options.version)
        m_installedVersion = *options.version;
    else if (auto version = bundle ? bundle->infoString("CFBundleShortVersionString") : std::nullopt)
        m_installedVersion = *version;
    else
        m_installedVersion = QStringLiteral("\u2014");
    if (options.build) {
        m_installedBuild = *options.build;
    } else if (auto build = bundle ? bundle->infoString("CFBundleVersion") : std::nullopt) {
        bool ok = false;
        // The whole text must be a decimal number: "230" gives 230, while "2.3" fails to parse and
        // gives 0.
        const qint64 value = build->toLongLong(&ok, 10);
        m_installedBuild = ok ? value : 0;
    }

    m_automaticChecks = updatesFlag(m_defaults, automaticChecksKey);
    // Downloads depend on checks: a stored pair of checks off and downloads on loads as both off.
    m_automaticDownloads = m_automaticChecks && updatesFlag(m_defaults, automaticDownloadsKey);
    m_betaUpdates = updatesFlag(m_defaults, betaUpdatesKey);
    if (m_defaults) {
        if (auto text = m_defaults->stringValue(QString::fromUtf8(lastCheckedKey))) {
            const auto date = QDateTime::fromString(*text, Qt::ISODateWithMs);
            if (date.isValid())
                m_lastChecked = date;
        }
    }

    // With history disabled the store stays null, which also makes refreshHistory() return at
    // once.
    if (options.historyEnabled)
        m_historyStore = std::move(options.historyStore);
    if (m_historyStore)
        m_history = m_historyStore->cachedHistory();

    // The fields are written directly here, since nothing can be connected to changed() during
    // construction.
    if (m_configuration) {
        m_phase = Phase::idle;
        m_message = updatesText(checkPromptMessage);
    }
}

UpdateController::~UpdateController() = default;

// Writes the field before notifying, so a slot reads the new value, though the rest of a
// multi-step change may still be old: in check(), the signal for the new phase arrives while the
// previous message stands. Both arguments must deduce the same T, hence the explicit std::optional
// wrapping at some calls.
template <typename T>
void UpdateController::assign(T &field, T value)
{
    if (field == value)
        return;
    field = std::move(value);
    Q_EMIT changed();
}

// Without a defaults store, a preference lasts only as long as this object.
void UpdateController::store(const char *key, const QVariant &value)
{
    if (m_defaults)
        m_defaults->setValue(QString::fromUtf8(key), value);
}

void UpdateController::setPhase(Phase phase) { assign(m_phase, phase); }
void UpdateController::setMessage(const QString &message) { assign(m_message, message); }
void UpdateController::setProgress(std::optional<double> progress) { assign(m_progress, progress); }
void UpdateController::setAvailableBuild(std::optional<qint64> build) { assign(m_availableBuild, build); }
void UpdateController::setAvailableVersion(std::optional<QString> version)
{
    assign(m_availableVersion, std::move(version));
}
void UpdateController::setInformationURL(std::optional<QUrl> url) { assign(m_informationURL, std::move(url)); }
void UpdateController::setAvailableReleaseDate(std::optional<QDateTime> date)
{
    assign(m_availableReleaseDate, std::move(date));
}
void UpdateController::setPermissionPending(bool pending) { assign(m_permissionPending, pending); }

void UpdateController::setPresentationAllowed(bool allowed)
{
    assign(m_presentationAllowed, allowed);
    if (allowed && m_engine)
        m_engine->presentDeferredUpdate();
}

// The accepted phases are those with no cycle open; setBetaUpdates() relies on the same test.
bool UpdateController::canCheck() const
{
    return m_configuration && (m_phase == Phase::idle || m_phase == Phase::current || m_phase == Phase::failed);
}

void UpdateController::start()
{
    if (m_started || !m_configuration)
        return;
    // Set before the engine is created and begun, so a nested start() from either call returns at
    // the guard above.
    m_started = true;
    if (!m_engine && m_makeEngine)
        m_engine = m_makeEngine(*this);
    if (!m_engine) {
        // Cleared so that a later start() can try again; the phase and message stay as they were.
        m_started = false;
        return;
    }
    // The preferences reach the engine before begin(), so it starts out with the user's choices.
    m_engine->setChecksAutomatically(m_automaticChecks);
    m_engine->setDownloadsAutomatically(m_automaticDownloads);
    if (auto error = m_engine->begin()) {
        // The engine object is kept, so the next start() skips its creation and calls begin() on
        // it again.
        m_started = false;
        fail(*error);
    }
}

void UpdateController::check()
{
    // While a cycle is open, asking for a check shows that cycle instead of starting a second one.
    if (!canCheck()) {
        if (m_engine)
            m_engine->bringToFront();
        return;
    }
    start();
    // When begin() failed, fail() has already set the phase and message; going on would cover the
    // error with the checking message.
    if (!m_started || !m_engine)
        return;
    clearActions();
    setAvailableBuild(std::nullopt);
    setAvailableVersion(std::nullopt);
    setInformationURL(std::nullopt);
    setPhase(Phase::checking);
    setMessage(updatesText(checkingMessage));
    setProgress(std::nullopt);
    refreshHistory();
    // Comes last because the engine may report at once, and the assignments above would overwrite
    // what it reported.
    m_engine->requestCheck();
}

// Drops the actions without running them. permissionReply is left alone, since resolvePermission()
// answers it separately.
void UpdateController::clearActions()
{
    cancelAction = nullptr;
    installAction = nullptr;
    setProgress(std::nullopt);
}

void UpdateController::checked()
{
    const auto now = QDateTime::currentDateTimeUtc();
    assign(m_lastChecked, std::optional(now));
    // The same ISO format with milliseconds that the constructor parses, so the moment survives a
    // restart.
    store(lastCheckedKey, now.toString(Qt::ISODateWithMs));
}

void UpdateController::cancel()
{
    if (!cancelAction
        || (m_phase != Phase::checking && m_phase != Phase::downloading && m_phase != Phase::ready))
        return;
    // The action runs last, with its slot empty and the phase idle, so a finishCycle() that it
    // triggers leaves the canceled message standing.
    const Action kept = std::exchange(cancelAction, nullptr);
    clearActions();
    setPhase(Phase::idle);
    setMessage(updatesText(canceledMessage));
    kept();
}

void UpdateController::install(Action onBlocked)
{
    if (!installAction || m_informationURL)
        return;
    // For an offered update the action starts the download and is used up; the ready phase needs
    // the slot filled again before install() does anything.
    if (m_phase == Phase::available) {
        const Action download = std::exchange(installAction, nullptr);
        setPhase(Phase::downloading);
        setMessage(updatesText(startingDownloadMessage));
        download();
        return;
    }
    if (m_phase != Phase::ready && m_phase != Phase::installing)
        return;
    setPhase(Phase::preparing);
    setMessage(updatesText(preparingMessage));
    const quint64 generation = m_cycleGeneration;
    // The action is copied, not taken, so a blocked attempt can be repeated. The zero timer lets
    // install() return before the preparation starts, and does not fire once the controller is
    // destroyed.
    QTimer::singleShot(0, this, [this, generation, install = installAction, onBlocked = std::move(onBlocked)] {
        runPreparation(generation, install, onBlocked);
    });
}

void UpdateController::runPreparation(quint64 generation, Action install, Action onBlocked)
{
    // A hold from an earlier attempt still stands. Passing false does not block the installation,
    // because preparationFinished() goes by m_installationPrepared.
    if (m_installationPrepared) {
        preparationFinished(generation, false, std::move(install), std::move(onBlocked));
        return;
    }
    // With nothing to stop the file work, no hold can be taken and the attempt ends as blocked.
    if (!prepareInstallation) {
        preparationFinished(generation, false, std::move(install), std::move(onBlocked));
        return;
    }
    // The answer may arrive after the controller is gone, hence the guarded pointer. It moves the
    // captured actions out, so it must be given only once.
    QPointer<UpdateController> self(this);
    prepareInstallation([self, generation, install = std::move(install),
                         onBlocked = std::move(onBlocked)](bool prepared) mutable {
        if (self)
            self->preparationFinished(generation, prepared, std::move(install), std::move(onBlocked));
    });
}

// `prepared` is true only for a hold that this preparation took now.
void UpdateController::preparationFinished(quint64 generation, bool prepared, Action install, Action onBlocked)
{
    // If install() ran under generation 4 and fail() has since raised it to 5, the answer stops
    // here. The phase test catches a change within the same generation.
    if (generation != m_cycleGeneration || m_phase != Phase::preparing) {
        // The cycle ended, or the framework moved on, while the preparation
        // ran: there is no request left to answer. Give back what was taken.
        if (prepared && releaseInstallation)
            releaseInstallation();
        return;
    }
    if (prepared)
        assign(m_installationPrepared, true);
    if (m_installationPrepared) {
        // Both slots are emptied before the installation runs, so it can no longer be canceled;
        // `install` is a separate copy and survives this.
        installAction = nullptr;
        cancelAction = nullptr;
        setPhase(Phase::installing);
        setMessage(updatesText(installingMessage));
        if (install)
            install();
        return;
    }
    // Back to ready rather than failed: installAction is still in its slot, so the user can try
    // again.
    setPhase(Phase::ready);
    setMessage(updatesText(blockedMessage));
    if (onBlocked)
        onBlocked();
}

void UpdateController::releasePreparedInstallation()
{
    // The flag pairs each release with one preparation, so ending a cycle twice releases the hold
    // once.
    if (!m_installationPrepared)
        return;
    if (releaseInstallation)
        releaseInstallation();
    assign(m_installationPrepared, false);
}

void UpdateController::finishCycle()
{
    ++m_cycleGeneration;
    clearActions();
    releasePreparedInstallation();
    // Phases still under way fall back to idle, while current and failed keep their outcome and
    // message on show.
    switch (m_phase) {
    case Phase::checking:
    case Phase::available:
    case Phase::downloading:
    case Phase::extracting:
    case Phase::ready:
    case Phase::preparing:
    case Phase::installing:
        setPhase(Phase::idle);
        setMessage(updatesText(checkPromptMessage));
        break;
    case Phase::unconfigured:
    case Phase::idle:
    case Phase::current:
    case Phase::failed:
        break;
    }
}

void UpdateController::fail(const QString &description)
{
    ++m_cycleGeneration;
    clearActions();
    setPhase(Phase::failed);
    setMessage(description);
    releasePreparedInstallation();
}

void UpdateController::requestPermissionIfNeeded()
{
    if (!m_configuration)
        return;
    // Asks until applyAutomaticPreferences() has stored an answer; without a defaults store the
    // question is never recorded as answered.
    if (!updatesFlag(m_defaults, permissionAnsweredKey))
        setPermissionPending(true);
}

void UpdateController::applyAutomaticPreferences(bool checks, bool downloads)
{
    setPermissionPending(false);
    assign(m_automaticChecks, checks);
    // Keeps the constructor's rule: checks off with downloads on is applied, stored and passed on
    // as both off.
    assign(m_automaticDownloads, checks && downloads);
    store(automaticChecksKey, checks);
    store(automaticDownloadsKey, m_automaticDownloads);
    store(permissionAnsweredKey, true);
    if (m_engine) {
        m_engine->setChecksAutomatically(checks);
        m_engine->setDownloadsAutomatically(m_automaticDownloads);
    }
}

void UpdateController::resolvePermission()
{
    // Replies with the preferences as they stand, so applyAutomaticPreferences() has to run first
    // for a new answer to count.
    if (auto reply = std::exchange(permissionReply, nullptr))
        reply(m_automaticChecks, m_automaticDownloads);
}

void UpdateController::setAutomaticDownloads(bool downloads)
{
    if (!m_automaticChecks || !m_configuration)
        return;
    applyAutomaticPreferences(true, downloads);
}

void UpdateController::refreshHistory()
{
    if (!m_historyStore || m_refreshingHistory)
        return;
    assign(m_refreshingHistory, true);
    // The lambda object dies at the end of this statement while its coroutine may still be
    // suspended, so it captures nothing and takes its state as parameters, which are copied into
    // the coroutine frame. The shared pointer keeps the store alive during the wait.
    [](QPointer<UpdateController> self, std::shared_ptr<ReleaseHistorySource> store) -> QCoro::Task<void> {
        std::optional<ReleaseHistory> refreshed;
        QString error;
        try {
            auto running = store->refresh();
            refreshed = co_await running;
        } catch (const std::exception &failure) {
            error = QString::fromUtf8(failure.what());
        }
        if (self)
            self->historyRefreshed(std::move(refreshed), error);
    }(QPointer<UpdateController>(this), m_historyStore);
}

void UpdateController::historyRefreshed(std::optional<ReleaseHistory> refreshed, const QString &error)
{
    if (refreshed) {
        assign(m_history, std::move(refreshed));
        assign(m_historyMessage, std::optional<QString>());
    } else {
        // A failed refresh leaves the earlier history in place, and the prefix tells the user that
        // the notes shown are the saved ones.
        assign(m_historyMessage,
               std::optional(m_history ? QStringLiteral("Showing saved release notes. ") + error : error));
    }
    // Cleared last, so observers who see the refresh end also see its final history and message.
    assign(m_refreshingHistory, false);
}

void UpdateController::setBetaUpdates(bool beta)
{
    if (!canCheck())
        return;
    // Set and stored before the engine restarts its cycle, so the new channel is in place when the
    // engine reads it.
    assign(m_betaUpdates, beta);
    store(betaUpdatesKey, beta);
    if (m_engine)
        m_engine->restartCycle();
    check();
}

} // namespace updates
