/*
 * Connects the recorder to the running application: start() configures the shared recorder, then
 * installs one input monitor whose signal, together with application activation, is reported as
 * activity. The recorder is configured before the connections exist, so no activity from them
 * reaches it unconfigured.
 */
#include "app/analytics/UsageRuntime.h"

#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>

namespace analytics {

bool UsageInputMonitor::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::Wheel:
        // A press travels from the window to its widgets; the window sees it once.
        if (watched && watched->isWindowType()) {
            platform::assertMainThread("UsageInputMonitor");
            Q_EMIT activity();
        }
        break;
    default:
        break;
    }
    // Returning false passes the event on to its receiver.
    return false;
}

namespace UsageRuntime {
namespace {

// The application owns the object as its QObject parent; this pointer also marks that installation
// is done.
UsageInputMonitor *installedMonitor = nullptr;

} // namespace

UsageInputMonitor *inputMonitor()
{
    return installedMonitor;
}

void start(bool shareUsageStatistics, UsageAnalytics::SetupStateProvider setupState)
{
    platform::assertMainThread("UsageRuntime::start");
    const auto &bundle = platform::Bundle::main();
    // Stays empty in a fixture process; the recorder is configured all the same.
    std::optional<UsageConfiguration> configuration;
    if (!UsageConfiguration::isFixtureProcess())
        configuration = UsageConfiguration::load(bundle);
    const UsageContext context = UsageContext::current(bundle);
    UsageAnalytics &recorder = UsageAnalytics::shared();
    // The context is captured by value, so each request returns the same snapshot. The wrapper
    // tests setupState first, because calling an empty provider would throw.
    recorder.configure(
        shareUsageStatistics, std::move(configuration), [context] { return context; },
        [setupState = std::move(setupState)] { return setupState ? setupState() : UsageSetupState::fresh; });

    auto *application = QCoreApplication::instance();
    // A repeated start() reconfigures the recorder but stops here, since a second filter would
    // report each press twice.
    if (installedMonitor || !application)
        return;
    installedMonitor = new UsageInputMonitor(application);
    application->installEventFilter(installedMonitor);
    QObject::connect(installedMonitor, &UsageInputMonitor::activity, installedMonitor,
                     [] { UsageAnalytics::shared().activity(UsageEntry::appAction); });
    // A plain QCoreApplication has no activation state, so the cast yields null and this is
    // skipped.
    if (auto *gui = qobject_cast<QGuiApplication *>(application))
        QObject::connect(gui, &QGuiApplication::applicationStateChanged, installedMonitor,
                         [](Qt::ApplicationState state) {
                             if (state == Qt::ApplicationActive)
                                 UsageAnalytics::shared().activity(UsageEntry::foreground);
                         });
}

} // namespace UsageRuntime
} // namespace analytics
