#pragma once

#include <QString>

#include <optional>

namespace updates {

// The operations through which the update controller drives the update
// framework. The engine reports back through the controller's properties,
// action slots and cycle methods. Main thread only.
class UpdateEngine
{
public:
    virtual ~UpdateEngine() = default;
    // Starts the updater; the error's description when it cannot start.
    virtual std::optional<QString> begin() = 0;
    // Turns the system profile off, then sets the automatic-check preference.
    virtual void setChecksAutomatically(bool checks) = 0;
    virtual void setDownloadsAutomatically(bool downloads) = 0;
    // A user-initiated check.
    virtual void requestCheck() = 0;
    virtual void restartCycle() = 0;
    // Shows the current update's window in focus, when the driver can.
    virtual void bringToFront() = 0;
    // Shows a scheduled update held back while presentation was not allowed.
    virtual void presentDeferredUpdate() = 0;
};

} // namespace updates
