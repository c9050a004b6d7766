/*
 * Lets a test replace its controller at will while defaults, log and engine count stay, so that
 * what one controller stores is read by the next. make() sets the options and an engine factory,
 * which the controller calls when it starts. reach() builds longer paths from shorter ones, for
 * example ready by way of checking, available, downloading and extracting, so the controller's own
 * operations leave the state each phase needs. settle() and settleUntil() process events for the
 * answers that come later.
 */
#pragma once

// A controller over its own defaults file and the scripted engine, with the
// steps that bring it into each phase.

#include "app/updates/tests/ScriptedUpdateEngine.h"

#include "platform/UserDefaults.h"
#include "tests/support/TemporaryDirectory.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>
#include <memory>

namespace updatestest {

using Phase = updates::UpdatePhase;

// Runs posted work until the condition holds or two seconds pass.
inline bool settleUntil(const std::function<bool()> &condition)
{
    QDeadlineTimer deadline(2000);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asked once more, so a condition met by the last batch of events counts even if the deadline
    // passed meanwhile.
    return condition();
}

// Several passes, because work done in one may post more. It does not wait for timers that are not
// yet due.
inline void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Members are destroyed in reverse order, so the controller goes before the log, the defaults and
// the directory it works with. Keep it declared after them.
struct ControllerFixture
{
    testsupport::TemporaryDirectory directory;
    std::unique_ptr<platform::UserDefaults> defaults =
        std::make_unique<platform::UserDefaults>(directory.path() + QStringLiteral("/defaults.json"));
    FrameworkLog log;
    // Not owned: the controller holds the engine. Null from make() until the factory runs.
    ScriptedUpdateEngine *engine = nullptr;
    int enginesMade = 0;
    // Handed to the next make(); none: no history.
    std::shared_ptr<updates::ReleaseHistorySource> historyStore;
    std::unique_ptr<UpdateController> controller;

    UpdateController &make(bool configured = true, bool deliveryDisabled = false, bool versioned = true)
    {
        // The old controller goes first, so it cannot write to the shared log or defaults while
        // the new one is set up.
        controller.reset();
        engine = nullptr;
        UpdateController::Options options;
        if (configured)
            options.configuration = updates::UpdateConfiguration{QUrl(QStringLiteral("https://updates.test/feed")),
                                                                  QUrl(QStringLiteral("https://updates.test/h")),
                                                                  QByteArray(32, 'k')};
        options.defaults = defaults.get();
        if (versioned) {
            options.version = QStringLiteral("2.3");
            options.build = 230;
        }
        options.deliveryDisabled = deliveryDisabled;
        options.historyStore = historyStore;
        options.makeEngine = [this](UpdateController &owner) {
            ++enginesMade;
            auto made = std::make_unique<ScriptedUpdateEngine>(owner, log);
            // Taken before the pointer is handed over, as the factory gives up ownership on
            // return.
            engine = made.get();
            return made;
        };
        controller = std::make_unique<UpdateController>(std::move(options));
        return *controller;
    }

    bool storedFlag(const char *key) const
    {
        // A missing entry reads as false too; use hasStoredValue() where the difference matters.
        return defaults->boolValue(QString::fromUtf8(key)).value_or(false);
    }

    // Brings a started controller into the phase through the framework's
    // reports. `preparing` leaves the preparation waiting in `pendingPreparation`.
    std::function<void(bool)> pendingPreparation;
    // Expects a controller from which a check can start. Asking for idle returns at once and does
    // not lead back there. From downloading on, the log already holds an install reply.
    void reach(Phase phase)
    {
        auto &c = *controller;
        switch (phase) {
        case Phase::unconfigured:
        case Phase::idle:
            return;
        case Phase::checking:
            c.check();
            engine->userCheckShown();
            return;
        case Phase::available:
            reach(Phase::checking);
            engine->updateFound(QStringLiteral("24"));
            return;
        case Phase::downloading:
            reach(Phase::available);
            c.install();
            engine->downloadStarted();
            return;
        case Phase::extracting:
            reach(Phase::downloading);
            engine->extractionStarted();
            return;
        case Phase::ready:
            reach(Phase::extracting);
            engine->readyToInstall();
            return;
        case Phase::preparing:
            reach(Phase::ready);
            c.prepareInstallation = [this](std::function<void(bool)> done) { pendingPreparation = std::move(done); };
            c.install();
            // The hook is called only once events are processed. It keeps the callback unanswered,
            // which holds the phase at preparing.
            settleUntil([this] { return bool(pendingPreparation); });
            return;
        case Phase::installing:
            reach(Phase::ready);
            // Comes from the engine's report alone, so no preparation has run and none is in
            // force.
            engine->installing(false);
            return;
        case Phase::current:
            reach(Phase::checking);
            engine->noUpdateFound();
            return;
        case Phase::failed:
            c.fail(QStringLiteral("The feed could not be read."));
            return;
        }
    }
};

} // namespace updatestest
