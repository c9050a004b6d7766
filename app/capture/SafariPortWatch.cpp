/*
 * Carries a Safari port's announcements over to the capture coordinator on the main thread. One
 * function wraps the port's answers as an availability source. The other subscribes to its
 * changes, compares the running state with the last one seen, and reports a quit before starting a
 * recheck. The subscription lives in a shared handle that the caller must keep.
 */
#include "app/capture/SafariPortWatch.h"

#include "app/capture/CaptureCoordinator.h"
#include "platform/MainThread.h"

#include <QPointer>

namespace capture {

namespace {

// A check already running read Safari's state before this news, and a new
// request only joins it: one more check follows it then.
QCoro::Task<void> recheckAccess(QPointer<CaptureCoordinator> coordinator)
{
    // Must be read before the first refresh, which may itself set the checking state and make
    // every call look like a joined one.
    const bool joined = coordinator->checkingConnection();
    co_await coordinator->refreshAccess();
    // The coordinator can be destroyed while the first refresh is awaited, so the pointer is
    // tested before it is used again.
    if (joined && coordinator)
        co_await coordinator->refreshAccess();
}

} // namespace

std::function<std::optional<SafariConnection::Availability>()>
safariPortAvailability(platform::safari::SafariPort &port, std::function<bool()> configured)
{
    // The port is captured by reference, so it must outlive the returned function. Version and
    // running state are asked for only when Safari is installed.
    return [&port, configured = std::move(configured)]() -> std::optional<SafariConnection::Availability> {
        const bool installed = port.installed();
        return SafariConnection::Availability{.installed = installed,
                                              .supported = installed && SafariConnection::versionSupported(port.version()),
                                              .configured = configured ? configured() : false,
                                              .running = installed && port.running()};
    };
}

std::shared_ptr<void> followSafariPort(platform::safari::SafariPort &port, CaptureCoordinator &coordinator)
{
    platform::assertMainThread("followSafariPort");
    struct Follower
    {
        QPointer<CaptureCoordinator> coordinator;
        bool running = false;
        std::shared_ptr<void> observation;
    };
    // The starting state is recorded now, so that a quit announced as the very first change is
    // still recognized.
    auto follower = std::make_shared<Follower>(Follower{&coordinator, port.installed() && port.running(), nullptr});
    const std::weak_ptr<Follower> weak = follower;
    // The callback holds only a weak pointer. A strong one would let the follower's own
    // observation keep it alive after the handle is released.
    follower->observation = port.observeChanges([weak, &port] {
        platform::runOnMainThread([weak, &port] {
            const auto self = weak.lock();
            if (!self || !self->coordinator)
                return;
            auto &target = *self->coordinator;
            target.safari().noteAvailabilityChanged();
            const bool running = port.installed() && port.running();
            // Only the step from running to not running counts as a quit, so repeated news about a
            // stopped Safari does not end the connection again.
            const bool quit = self->running && !running;
            self->running = running;
            if (quit)
                target.browserTerminated(std::string(CaptureCoordinator::safariBundleID));
            if (target.started()) {
                // Runs on by itself, as the coordinator's own checks do.
                [[maybe_unused]] auto check = recheckAccess(self->coordinator);
            }
        });
    });
    // The handle hides the type, but the shared pointer still destroys the Follower properly, and
    // its observation with it.
    return follower;
}

} // namespace capture
