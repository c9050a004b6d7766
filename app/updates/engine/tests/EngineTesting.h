/*
 * Lets a test play both ends of the engine by hand. EngineFixture makes the controller, whose
 * engine factory makes the engine, whose own factories make the ScriptedUpdater and the
 * RecordingDriver. Steps go in through shown(), reach the RecordingDriver's log after passing the
 * engine, and the answers end up in UpdaterRecord. The fixture keeps plain pointers to objects
 * that the engine owns, so the controller and its engine must exist before offer() or ready() is
 * called.
 */
#pragma once

// The engine between a scripted updater (the test plays the updater through
// the driver and delegate it was given) and a recording standard driver, over
// a real update controller with its own defaults file.

#include "app/updates/engine/UpdateFrameworkEngine.h"
#include "app/updates/tests/UpdateControllerTesting.h"

#include "platform/UserDefaults.h"
#include "tests/support/TemporaryDirectory.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QStringList>

#include <mutex>
#include <vector>

namespace enginetest {

using updater::UserChoice;
using updates::UpdateController;
using updates::UpdateFrameworkEngine;
using Phase = updates::UpdatePhase;

using updatestest::settle;
using updatestest::settleUntil;

// What the updater was told and how its requests were answered.
struct UpdaterRecord
{
    // One entry per request, in the order received, so that a test can compare whole sequences.
    QStringList calls;
    std::vector<UserChoice> replies;
    std::vector<updater::PermissionResponse> permissions;
    int cancellations = 0;
    int acknowledgements = 0;
    int retries = 0;
    // When set, ScriptedUpdater::start() returns it, and the engine's begin() passes on its
    // description.
    std::optional<updater::UpdaterError> startError;

    // The closure captures this record, which must therefore stay in place and outlive it. Nothing
    // here filters repeats: a second answer that got past the engine's one-shot wrapper would show
    // up as a second entry.
    updater::Reply reply()
    {
        return [this](UserChoice choice) { replies.push_back(choice); };
    }
    updater::Action cancellation()
    {
        return [this] { ++cancellations; };
    }
    updater::Action acknowledgement()
    {
        return [this] { ++acknowledgements; };
    }
    updater::Action retry()
    {
        return [this] { ++retries; };
    }
};

// Logs and stores, but starts nothing: after checkForUpdates() the test has to make the updater's
// calls itself. The mutex covers m_downloads and m_observer, which other threads may touch; the
// log and m_checks have no lock and belong to the test's main thread.
class ScriptedUpdater final : public updater::Updater
{
public:
    ScriptedUpdater(updater::UserDriver &driver, updater::UpdaterDelegate &delegate, UpdaterRecord &record)
        : driver(driver), delegate(delegate), m_record(record)
    {
    }

    // Both references lead to the same engine, in its two roles. The engine owns this object and
    // destroys it first, so they stay valid for its lifetime.
    updater::UserDriver &driver;
    updater::UpdaterDelegate &delegate;

    std::optional<updater::UpdaterError> start() override
    {
        m_record.calls << QStringLiteral("start");
        return m_record.startError;
    }
    bool automaticallyChecksForUpdates() const override { return m_checks; }
    void setAutomaticallyChecksForUpdates(bool checks) override
    {
        // The bool is formatted as a number, so setChecksAutomatically(true) on the engine logs
        // "profile=0" and then "checks=1".
        m_record.calls << QStringLiteral("checks=%1").arg(checks);
        m_checks = checks;
    }
    bool automaticallyDownloadsUpdates() const override
    {
        std::lock_guard lock(m_mutex);
        return m_downloads;
    }
    void setAutomaticallyDownloadsUpdates(bool downloads) override
    {
        // Logged even when the value stays the same, whereas storeDownloads() reports real changes
        // only. The log has no lock, so another thread has to call storeDownloads() directly.
        m_record.calls << QStringLiteral("downloads=%1").arg(downloads);
        storeDownloads(downloads);
    }
    void setSendsSystemProfile(bool sends) override { m_record.calls << QStringLiteral("profile=%1").arg(sends); }
    void checkForUpdates() override { m_record.calls << QStringLiteral("checkForUpdates"); }
    void resetUpdateCycle() override { m_record.calls << QStringLiteral("resetUpdateCycle"); }
    Observation observeAutomaticDownloads(std::function<void(bool)> changed) override
    {
        std::lock_guard lock(m_mutex);
        m_observer = std::move(changed);
        // A mere token: releasing it does not clear m_observer. There is one observer slot, and a
        // later call replaces the earlier observer.
        return std::make_shared<int>(0);
    }

    // The preference as stored from anywhere (also from another thread): a
    // new value is reported, as the user defaults would.
    void storeDownloads(bool downloads)
    {
        std::function<void(bool)> observer;
        {
            std::lock_guard lock(m_mutex);
            // Storing the value already held is silent, so a test that wants a report has to
            // change it.
            if (m_downloads == downloads)
                return;
            m_downloads = downloads;
            // Copied under the lock and called after it is released: an observer that reads
            // automaticallyDownloadsUpdates() on this thread would otherwise deadlock on the
            // mutex.
            observer = m_observer;
        }
        if (observer)
            observer(downloads);
    }
    // A report that arrives after the value changed again.
    void reportStale(bool downloads)
    {
        std::function<void(bool)> observer;
        {
            std::lock_guard lock(m_mutex);
            // m_downloads is left alone, so the report disagrees with the stored value. With true
            // stored, reportStale(false) reaches the engine, which compares the two and ignores
            // it.
            observer = m_observer;
        }
        if (observer)
            observer(downloads);
    }

private:
    UpdaterRecord &m_record;
    bool m_checks = false;
    mutable std::mutex m_mutex;
    bool m_downloads = false;
    std::function<void(bool)> m_observer;
};

// Records what the standard driver was asked to show, and keeps the last
// replies and actions so that the test can press its buttons.
class RecordingDriver final : public updater::StandardUserDriver
{
public:
    // The delegate may be null, for a driver that the test hands to makeEngine() instead of having
    // it made by the factory.
    explicit RecordingDriver(updater::StandardUserDriverDelegate *delegate = nullptr) : delegate(delegate) {}

    updater::StandardUserDriverDelegate *delegate;
    // Entries include their arguments, as in "updateFound 2.4" or "received 10", and count() needs
    // the full text to match.
    QStringList calls;
    // Kept as numbers outside `calls`, so that a test can check that an out-of-range fraction
    // arrives here unchanged.
    std::vector<double> extractionFractions;
    // These are the engine's closures, not the record's: calling reply() goes through the engine's
    // choose(), as a button press would. A later prompt overwrites the one before, so a test that
    // needs the old closure must copy it first.
    updater::Reply reply;
    updater::Action cancellation;
    updater::Action acknowledgement;
    updater::Action retry;
    // Set to false to make the engine's bringToFront() hold back.
    bool canShowInFocus = true;
    // Counted here and not entered in `calls`, so comparisons of the log are not disturbed by
    // focus requests.
    int focusShown = 0;

    int count(const QString &call) const { return int(calls.count(call)); }

    void showPermissionRequest(std::function<void(updater::PermissionResponse)>) override
    {
        // The engine keeps permission requests for the controller, so this entry in the log means
        // that one slipped through to the windows.
        calls << QStringLiteral("permission");
    }
    void showUserInitiatedCheck(updater::Action cancel) override
    {
        calls << QStringLiteral("userInitiatedCheck");
        cancellation = std::move(cancel);
    }
    void showUpdateFound(const updater::FeedItem &item, const updater::UpdateState &, updater::Reply answer) override
    {
        calls << QStringLiteral("updateFound ") + item.displayVersionString;
        reply = std::move(answer);
    }
    void showReleaseNotes(const QString &notes) override { calls << QStringLiteral("releaseNotes ") + notes; }
    void showReleaseNotesFailed(const updater::UpdaterError &error) override
    {
        calls << QStringLiteral("releaseNotesFailed ") + error.description;
    }
    void showNoUpdateFound(const updater::UpdaterError &error, updater::Action ack) override
    {
        calls << QStringLiteral("noUpdateFound ") + error.description;
        acknowledgement = std::move(ack);
    }
    void showUpdaterError(const updater::UpdaterError &error, updater::Action ack) override
    {
        calls << QStringLiteral("updaterError ") + error.description;
        acknowledgement = std::move(ack);
    }
    void showDownloadInitiated(updater::Action cancel) override
    {
        calls << QStringLiteral("downloadInitiated");
        cancellation = std::move(cancel);
    }
    void showExpectedContentLength(std::uint64_t length) override
    {
        calls << QStringLiteral("expected %1").arg(length);
    }
    void showDataReceived(std::uint64_t length) override { calls << QStringLiteral("received %1").arg(length); }
    void showExtractionStarted() override { calls << QStringLiteral("extractionStarted"); }
    void showExtractionProgress(double fraction) override { extractionFractions.push_back(fraction); }
    void showReadyToInstall(updater::Reply answer) override
    {
        calls << QStringLiteral("readyToInstall");
        reply = std::move(answer);
    }
    void showInstalling(bool terminated, updater::Action retrying) override
    {
        calls << QStringLiteral("installing terminated=%1").arg(terminated);
        retry = std::move(retrying);
    }
    void showInstalledAndRelaunched(bool relaunched, updater::Action ack) override
    {
        calls << QStringLiteral("installed relaunched=%1").arg(relaunched);
        acknowledgement = std::move(ack);
    }
    void dismissInstallation() override { calls << QStringLiteral("dismissInstallation"); }
    void showUpdateInFocus() override { ++focusShown; }
    bool canShowUpdateInFocus() const override { return canShowInFocus; }
};

// Sets the two version fields; the rest keep the defaults of FeedItem, and a test changes them on
// the returned copy.
inline updater::FeedItem feedItem(const QString &version, const QString &display)
{
    updater::FeedItem item;
    item.versionString = version;
    item.displayVersionString = display;
    return item;
}

// Members are destroyed in reverse order, so the controller, with the engine it owns, goes before
// the record, the defaults and the directory that it uses. The factories capture `this`, so a
// fixture must not be copied or moved once they are in use.
struct EngineFixture
{
    testsupport::TemporaryDirectory directory;
    std::unique_ptr<platform::UserDefaults> defaults =
        std::make_unique<platform::UserDefaults>(directory.path() + QStringLiteral("/defaults.json"));
    UpdaterRecord framework;
    // Shares its name with the namespace; in `updater::Reply` the lookup before `::` skips
    // variables, so both can be used here. Null until an engine has been made, and dangling once
    // that engine is gone.
    ScriptedUpdater *updater = nullptr;
    // Stays null when the test supplies its own driver or sets `standardDriver`; ready() needs it.
    RecordingDriver *driver = nullptr;
    // Stays 0 when a driver is given, because the engine then skips the factory.
    int standardDriversMade = 0;
    std::vector<updates::EngineAlert> alerts;
    // Runs inside the presenter, so a test can act while the alert counts as open.
    std::function<void()> whileAlertShows;
    std::unique_ptr<UpdateController> controller;
    // Replaces the recording driver when set.
    UpdateFrameworkEngine::StandardDriverFactory standardDriver;

    // Makes the scripted updater, kept in `updater`.
    UpdateFrameworkEngine::UpdaterFactory scriptedUpdaters()
    {
        return [this](updater::UserDriver &userDriver, updater::UpdaterDelegate &delegate) {
            auto made = std::make_unique<ScriptedUpdater>(userDriver, delegate, framework);
            // Taken before the unique_ptr is handed to the engine, which becomes the owner.
            updater = made.get();
            return made;
        };
    }

    std::unique_ptr<UpdateFrameworkEngine> makeEngine(UpdateController &owner,
                                                      std::unique_ptr<updater::UserDriver> given = {})
    {
        return std::make_unique<UpdateFrameworkEngine>(
            owner, std::move(given), scriptedUpdaters(),
            [this](updater::StandardUserDriverDelegate &delegate) -> std::unique_ptr<updater::StandardUserDriver> {
                ++standardDriversMade;
                // The two returns have different unique_ptr types, which is why the lambda states
                // its return type.
                if (standardDriver)
                    return standardDriver(delegate);
                auto made = std::make_unique<RecordingDriver>(&delegate);
                driver = made.get();
                return made;
            },
            [this](const updates::EngineAlert &alert) {
                // Recorded first, so whileAlertShows can already look at the alert.
                alerts.push_back(alert);
                if (whileAlertShows)
                    whileAlertShows();
            });
    }

    // A configured controller, version 2.3 (230), not started.
    UpdateController &makeController(bool withEngine = true,
                                     std::function<std::unique_ptr<updates::UpdateEngine>(UpdateController &)>
                                         engineMaker = {})
    {
        UpdateController::Options options;
        options.configuration = updates::UpdateConfiguration{QUrl(QStringLiteral("https://updates.test/feed")),
                                                              QUrl(QStringLiteral("https://updates.test/h")),
                                                              QByteArray(32, 'k')};
        // The controller borrows the defaults; the fixture stays the owner, and storedFlag() reads
        // the same object.
        options.defaults = defaults.get();
        options.version = QStringLiteral("2.3");
        options.build = 230;
        // A given maker wins over withEngine. With withEngine false and no maker, makeEngine is
        // left unset.
        if (engineMaker)
            options.makeEngine = std::move(engineMaker);
        else if (withEngine)
            options.makeEngine = [this](UpdateController &owner) { return makeEngine(owner); };
        controller = std::make_unique<UpdateController>(std::move(options));
        return *controller;
    }

    // A started controller whose engine is the adapter.
    UpdateController &start()
    {
        auto &made = makeController();
        made.start();
        return made;
    }

    // The cast is unchecked: it holds only if the controller's engine came from makeEngine(), not
    // from an engineMaker that returns another type.
    UpdateFrameworkEngine &engine() const { return *static_cast<UpdateFrameworkEngine *>(controller->engine()); }
    // The adapter, as the updater calls it.
    updater::UserDriver &shown() const { return updater->driver; }

    // A key that was never stored reads as false, so this cannot tell it from a stored false.
    bool storedFlag(const char *key) const { return defaults->boolValue(QString::fromUtf8(key)).value_or(false); }

    // The controller's check, the updater's offer of 2.4 (240).
    void offer(updater::UpdateState state = {})
    {
        // Build 240 is above the controller's 230. The updater does not react to the check by
        // itself, so its two callbacks follow by hand; the offer is then open, with nothing yet in
        // framework.replies.
        controller->check();
        shown().showUserInitiatedCheck(framework.cancellation());
        shown().showUpdateFound(feedItem(QStringLiteral("240"), QStringLiteral("2.4")), state, framework.reply());
    }
    // Downloaded and unpacked: the updater's ready prompt.
    void ready()
    {
        offer();
        // Pressed on the driver, so the choice takes the full way through the engine and the
        // controller before the record sees it.
        driver->reply(UserChoice::install);
        shown().showDownloadInitiated(framework.cancellation());
        shown().showExpectedContentLength(10);
        // 10 of 10 bytes, so the download ends with a progress of 1.0.
        shown().showDataReceived(10);
        shown().showExtractionStarted();
        shown().showReadyToInstall(framework.reply());
        // Removes the answer to the offer, so what a test finds here afterwards was given to the
        // ready prompt. The call log and the counters keep their entries.
        framework.replies.clear();
    }
};

} // namespace enginetest
