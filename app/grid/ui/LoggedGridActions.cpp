/*
 * Logs and counts file drags and context menus instead of carrying them out, keeping the last
 * frame a menu was asked for.
 */
#include "app/grid/ui/LoggedGridActions.h"

Q_LOGGING_CATEGORY(lcGridActions, "quillmote.grid.actions")

namespace grid::ui {

std::optional<GridFileDrag::Refusal> LoggedFileDrag::begin(const library::FrameList &frames,
                                                           const QHash<QString, QImage> &thumbnails, QPointF pressPoint)
{
    ++m_begun;
    qCInfo(lcGridActions) << "file drag of" << frames.size() << "frames," << thumbnails.size() << "thumbnails, at"
                          << pressPoint;
    // No refusal is reported, so the caller treats the drag as begun.
    return std::nullopt;
}

// The callback that would open the frame is dropped without being called.
void LoggedContextMenu::show(const QString &frameID, const library::IdSet &ids, std::function<void()>)
{
    ++m_shown;
    m_lastFrameID = frameID;
    qCInfo(lcGridActions) << "context menu for" << frameID << "with" << ids.size() << "selected";
}

} // namespace grid::ui
