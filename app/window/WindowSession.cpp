/*
 * Builds the summary from the session's own virtual queries, so a subclass that answers those gets
 * a matching summary without overriding this.
 */
#include "app/window/WindowSession.h"

#include "app/window/WebLink.h"

namespace window {

WindowSession::ActionFramesSummary WindowSession::actionFramesSummary()
{
    ActionFramesSummary summary;
    const FrameList frames = actionFrames();
    summary.any = !frames.isEmpty();
    // Starts from any, so an empty list reports false; one unreadable frame then turns it false
    // for good.
    summary.allReadable = summary.any;
    for (const model::FrameItem &frame : frames) {
        summary.anySample = summary.anySample || frame.isSample;
        summary.anyWarned = summary.anyWarned || frame.metadataWarning.has_value();
        summary.allReadable = summary.allReadable && canReadOriginal(frame);
    }
    for (const model::FrameItem &frame : sourceFrames(actionIDs()))
        if (isOpenableWebURL(frame.sourcePlaybackURL())) {
            summary.anyOpenableSource = true;
            break;
        }
    return summary;
}

} // namespace window
