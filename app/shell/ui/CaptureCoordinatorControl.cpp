/*
 * Joins the capture coordinator to the shell's CaptureControl interface. Construction builds the
 * storage, the capture library, the bridge configuration and the Safari connection, and hands them
 * to one coordinator, to which the overrides then forward. Building it does not call the
 * coordinator's start(); that is left to the caller. The factory at the end returns the control as
 * the interface, so callers depend on the concrete class nowhere.
 */
#include "app/shell/ui/CaptureCoordinatorControl.h"

#include "app/capture/CaptureCoordinator.h"
#include "app/capture/LibrarySessionCaptureLibrary.h"
#include "app/capture/SafariConnection.h"
#include "app/capture/SafariPortWatch.h"
#include "app/capture/ui/CaptureDesktopServices.h"
#include "app/capture/ui/CaptureNotificationPanel.h"
#include "app/library/LibrarySession.h"
#include "app/storage/FileOperations.h"
#include "platform/WorkspaceEvents.h"
#include "platform/safari/SafariPort.h"

#include <qcoro/qcorotask.h>

namespace shell {
namespace {

// The bundle's bridge configuration, if any; tells the system's Safari port
// the application group's folder, where the browser simulator listens.
std::optional<bridge::BridgeConfiguration> loadBridgeConfiguration()
{
    std::optional<bridge::BridgeConfiguration> configuration;
    // If load() throws, the optional stays empty and the control is built without a bridge
    // configuration; the exception goes no further.
    try {
        configuration = bridge::BridgeConfiguration::load();
        platform::safari::SafariPort::useSystemFolder(configuration->directory());
    } catch (const std::exception &) {
    }
    return configuration;
}

class CaptureCoordinatorControl final : public CaptureControl
{
public:
    // Safari counts as configured only with a loaded, non-development configuration whose app
    // group is not empty. That answer is computed once here and captured by value, so the callback
    // never reaches back into this object.
    CaptureCoordinatorControl(preferences::Preferences &preferences, library::LibrarySession &session,
                              shortcuts::ShortcutStore &shortcuts, shortcuts::GlobalCaptureShortcut &hotKey)
        // The user's store also while the samples show: a capture is the user's.
        : m_operations(storage::FileOperations::defaultOperationsRoot(), session.fileOperations().stateStore())
        , m_library(session, m_operations, capture::LibrarySessionCaptureLibrary::defaultUnsortedPath())
        , m_configuration(loadBridgeConfiguration())
        , m_safari(capture::SafariConnection::Dependencies{
              .availability = capture::safariPortAvailability(
                  platform::safari::SafariPort::system(),
                  [configured = m_configuration && !m_configuration->isDevelopment()
                                && !m_configuration->appGroup.empty()] { return configured; }),
              .availabilityFromSystem = true})
    {
        capture::CaptureCoordinator::Options options;
        options.bridgeConfiguration = m_configuration;
        options.desktop = capture::systemCaptureDesktop();
        options.toasts = &m_toasts;
        options.shortcuts = &shortcuts;
        options.hotKey = &hotKey;
        options.workspace = &m_workspace;
        m_coordinator = std::make_unique<capture::CaptureCoordinator>(preferences, m_library, m_safari,
                                                                      std::move(options));
        // Started last, because it needs the finished coordinator.
        m_safariWatch = capture::followSafariPort(platform::safari::SafariPort::system(), *m_coordinator);
    }

    bool busy() const override { return m_coordinator->busy(); }
    bool storageOperationRunning() const override { return m_coordinator->storageOperation().has_value(); }
    void start() override { m_coordinator->start(); }
    bool started() const override { return m_coordinator->started(); }
    void captureFromMenu() override
    {
        // The menu and button captures differ only in the trigger they report; both leave the
        // first two arguments unset.
        m_coordinator->capture(std::nullopt, std::nullopt, analytics::UsageCaptureTrigger::appCommand);
    }
    void captureFromButton() override
    {
        m_coordinator->capture(std::nullopt, std::nullopt, analytics::UsageCaptureTrigger::appButton);
    }
    void prepareForUpdate(std::function<void(bool)> done) override
    {
        // The coordinator and callback are parameters, not captures: the closure is a temporary
        // that is gone after this statement, while parameters are kept in the coroutine's frame
        // across co_await. `done` receives the awaited result, possibly after this method has
        // returned.
        [](capture::CaptureCoordinator *coordinator, std::function<void(bool)> done) -> QCoro::Task<void> {
            auto preparing = coordinator->prepareForUpdate();
            done(co_await preparing);
        }(m_coordinator.get(), std::move(done));
    }
    bool preparingForUpdate() const override { return m_coordinator->preparingForUpdate(); }
    void setPreparingForUpdate(bool value) override
    {
        // Passing true changes nothing; only false acts, by releasing the coordinator's hold.
        if (!value)
            m_coordinator->releaseUpdateHold();
    }
    shortcuts::ShortcutStore &shortcuts() override { return m_coordinator->shortcuts(); }
    // The pointer stays owned by this control and is valid only as long as it lives.
    capture::CaptureCoordinator *coordinator() override { return m_coordinator.get(); }

private:
    // The order of these fields matters, as members are initialised from top to bottom: m_library
    // takes m_operations, and m_safari reads m_configuration. Destruction runs in reverse, so the
    // coordinator goes before the toasts, workspace events, library and connection it was given.
    storage::FileOperations m_operations;
    capture::LibrarySessionCaptureLibrary m_library;
    std::optional<bridge::BridgeConfiguration> m_configuration;
    capture::SafariConnection m_safari;
    capture::PanelToastPresenter m_toasts;
    platform::WorkspaceEvents m_workspace;
    std::unique_ptr<capture::CaptureCoordinator> m_coordinator;
    // Declared after the coordinator so that this handle is released first, while the coordinator
    // it was set up with still exists.
    std::shared_ptr<void> m_safariWatch;
};

} // namespace

std::unique_ptr<CaptureControl> makeCaptureCoordinatorControl(preferences::Preferences &preferences,
                                                              library::LibrarySession &session,
                                                              shortcuts::ShortcutStore &shortcuts,
                                                              shortcuts::GlobalCaptureShortcut &hotKey)
{
    return std::make_unique<CaptureCoordinatorControl>(preferences, session, shortcuts, hotKey);
}

} // namespace shell
