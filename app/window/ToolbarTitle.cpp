/*
 * Builds the texts of the toolbar's title from a frame count and frame records. help() takes its
 * position line from videoPosition(), so the tooltip follows the same choice of timecode.
 */
#include "app/window/ToolbarTitle.h"

#include "app/model/NumberText.h"

#include <QStringList>

namespace window::ToolbarTitle {

QString countLine(qsizetype shown, bool indexing)
{
    return model::countedNoun(shown, QStringLiteral("frame"), QStringLiteral("frames")) + (indexing ? QStringLiteral(" · Indexing…") : QString());
}

std::optional<QString> videoPosition(const model::FrameItem &frame)
{
    if (frame.provenance) {
        // A provenance without a timecode falls through to the frame's own, which is returned
        // without the approximate sign.
        if (const std::optional<QString> timecode = frame.provenance->timecode()) {
            const bool approximate = frame.provenance->timestampAccuracy == QStringLiteral("approximate");
            return approximate ? QStringLiteral("≈ ") + *timecode : *timecode;
        }
    }
    return frame.timecode;
}

QString help(const QString &libraryTitle, bool preview, const std::optional<model::FrameItem> &frame)
{
    if (!preview || !frame)
        return libraryTitle;
    // Absent values add no entry, so the tooltip has no blank line for them.
    QStringList lines{frame->title};
    if (const std::optional<QString> position = videoPosition(*frame))
        lines.append(*position);
    if (frame->metadataWarning)
        lines.append(*frame->metadataWarning);
    return lines.join(QLatin1Char('\n'));
}

} // namespace window::ToolbarTitle
