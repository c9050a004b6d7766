#pragma once

#include "app/grid/GridPointerInput.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcGridActions)

namespace grid::ui {

// Until the frame actions land, a file drag out of the grid is only logged:
// nothing leaves the application, and the press ends as a plain drag.
class LoggedFileDrag final : public GridFileDrag
{
public:
    std::optional<Refusal> begin(const library::FrameList &frames, const QHash<QString, QImage> &thumbnails,
                                 QPointF pressPoint) override;
    int begun() const { return m_begun; }

private:
    int m_begun = 0;
};

// Until the frame actions land, the context menu is only logged.
class LoggedContextMenu final : public GridContextMenu
{
public:
    void show(const QString &frameID, const library::IdSet &ids, std::function<void()> open) override;
    const QString &lastFrameID() const { return m_lastFrameID; }
    int shown() const { return m_shown; }

private:
    QString m_lastFrameID;
    int m_shown = 0;
};

} // namespace grid::ui
