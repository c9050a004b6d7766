#pragma once

#include "app/analytics/UsageAnalytics.h"

#include <QObject>

namespace analytics {

// Counts the user's presses and scrolling inside the application: mouse-button
// presses, key presses and wheel events, each once (when a window receives
// it). It never consumes or changes an event.
class UsageInputMonitor final : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    void activity();
};

// Switches usage analytics on for the running application.
namespace UsageRuntime {

// Loads the configuration (none in a fixture process), gathers the context and
// configures the shared recorder with the user's consent and the setup state
// (the provider holds the onboarding coordinator weakly; without one the state
// is "fresh"). The first call also installs the input monitor and follows the
// application becoming active ("foreground"). Main thread only.
void start(bool shareUsageStatistics, UsageAnalytics::SetupStateProvider setupState = {});

// The installed monitor, or null before the first start.
UsageInputMonitor *inputMonitor();

} // namespace UsageRuntime
} // namespace analytics
