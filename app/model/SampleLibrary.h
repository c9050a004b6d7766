#pragma once

// The fixed sample content shown before the user's folders are restored, and
// the record of the library window's latest layout motion.

#include "app/model/LibraryRecords.h"

#include "platform/Bundle.h"

#include <QList>

#include <cstdint>
#include <optional>

namespace model {

namespace SampleLibrary {

// "Interior" and "Inspiration" (ids "interior" and "inspiration"), both sample folders, ready.
const QList<LibraryFolder> &folders();

// The sample frames whose images ("raw-NN.png") the bundle's resources hold,
// in table order; an entry whose image is missing is left out.
QList<FrameItem> frames(const std::optional<platform::Bundle> &bundle);
// The same over the running application's bundle.
QList<FrameItem> frames();

} // namespace SampleLibrary

// Shared by reference between the views of one library window, on the main thread.
struct LibraryMotionContext
{
    enum class Reason { sidebarToggle, inspectorToggle, directResize, preview, collection, gridPinch, insertion };

    std::optional<bool> sidebarTargetVisible;
    std::optional<Reason> reason;
    std::int64_t generation = 0;
    // System uptime in seconds until which the latest motion is in progress; 0 when none is pending.
    double deadline = 0;

    // A new motion for the reason, in progress until the deadline.
    void stamp(Reason why, double until = 0)
    {
        ++generation;
        reason = why;
        deadline = until;
    }
    // The latest motion is for the reason and still in progress at the uptime.
    bool runs(Reason why, double uptime) const { return reason == why && uptime < deadline; }
};

} // namespace model
