#pragma once

#include "app/feedback/FeedbackEntry.h"
#include "app/onboarding/OnboardingSteps.h"
#include "app/updates/UpdatePhase.h"

#include <QString>

#include <functional>

namespace shortcuts {
class ShortcutStore;
}

namespace capture {
class CaptureCoordinator;
}

namespace shell {

// What the application shell asks of the controllers it owns. Each is narrow:
// exactly what the start-up task, the quit guard and the menus use. Adaptors
// over the real controllers fill them (CaptureCoordinatorControl.h,
// UpdateControllerControl.h, OnboardingCoordinatorControl.h,
// FeedbackControllerControl.h, FavoriteSyncControl.h, SessionLibraryControl.h);
// InertControllers.h has the capture of an application built without a
// coordinator and the onboarding of a fixture launch.

class CaptureControl
{
public:
    virtual ~CaptureControl() = default;
    // A capture is running.
    virtual bool busy() const = 0;
    // A storage operation of the coordinator is running.
    virtual bool storageOperationRunning() const = 0;
    // Global hot key, bridge server, registration check; first call only, and
    // nothing at all in a fixture launch.
    virtual void start() = 0;
    // start() has run and capture is on.
    virtual bool started() const { return false; }
    // A capture asked for from the menu.
    virtual void captureFromMenu() = 0;
    // A capture asked for with the library window's Capture button.
    virtual void captureFromButton() { captureFromMenu(); }
    // Takes the library's file barrier and waits for running writes.
    virtual void prepareForUpdate(std::function<void(bool)> done) = 0;
    virtual bool preparingForUpdate() const = 0;
    virtual void setPreparingForUpdate(bool value) = 0;
    virtual shortcuts::ShortcutStore &shortcuts() = 0;
    // The coordinator behind it, for the windows that show its state; none in tests.
    virtual capture::CaptureCoordinator *coordinator() { return nullptr; }
};

class UpdateControl
{
public:
    using Phase = updates::UpdatePhase;

    virtual ~UpdateControl() = default;
    virtual bool hasConfiguration() const = 0;
    virtual bool installationPrepared() const = 0;
    virtual Phase phase() const = 0;
    virtual QString message() const = 0;
    virtual void setMessage(const QString &message) = 0;
    // Brings the update window to the front, when there is an engine whose
    // window can be asked for that.
    virtual void bringUpdateWindowToFront() = 0;
    // First call only, and only with a configuration.
    virtual void start() = 0;
    virtual void check() = 0;

    // Set by the application: asked before an update installs (it proceeds
    // only on true), and told when a prepared installation does not proceed.
    std::function<void(std::function<void(bool)>)> prepareInstallation;
    std::function<void()> releaseInstallation;
};

using OnboardingProgress = onboarding::OnboardingProgress;

class OnboardingControl
{
public:
    virtual ~OnboardingControl() = default;
    // The onboarding overlay shows a step.
    virtual bool stepShown() const = 0;
    virtual OnboardingProgress progress() const = 0;
    virtual void start() = 0;
    virtual void resume() = 0;
    // Whether resume() can show the setup sequence (Help ▸ Getting Started).
    virtual bool canResume() const { return true; }
};

using FeedbackEntry = feedback::FeedbackEntry;
using FeedbackClientError = feedback::FeedbackClientError;
using FeedbackSendOutcome = feedback::FeedbackSendOutcome;

class FeedbackControl
{
public:
    using SendCompletion = std::function<void(FeedbackSendOutcome)>;

    virtual ~FeedbackControl() = default;
    virtual bool isVisible() const = 0;
    virtual FeedbackEntry pendingEntry() const = 0;
    virtual void setPendingEntry(FeedbackEntry entry) = 0;
    // The window observer: once per opening, and when it closes.
    virtual void didOpen() = 0;
    virtual void didClose() = 0;

    // Set by the application: told once per opening of the window, with where
    // it was asked for; asked when a send begins, for what to tell when it ends.
    std::function<void(FeedbackEntry)> onOpened = [](FeedbackEntry) {};
    std::function<SendCompletion()> onBeginSend = [] { return SendCompletion([](FeedbackSendOutcome) {}); };
};

class SyncControl
{
public:
    virtual ~SyncControl() = default;
    virtual void start() = 0;
    virtual void appBecameActive() = 0;
};

// The library session as the quit guard and the update callbacks see it.
class LibraryControl
{
public:
    virtual ~LibraryControl() = default;
    virtual bool hasActiveWrites() const = 0;
    virtual void setNotice(const QString &notice) = 0;
    virtual void saveBrowsingState() = 0;
    virtual void endFileChanges() = 0;
};

} // namespace shell
