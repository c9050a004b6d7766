#pragma once

#include "app/grid/GridPointerInput.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcGridActions)

namespace grid::ui {

// What a grid given no frame actions does (a grid outside the library
// window: tests, benchmarks). A file drag out of it is only logged: nothing
// leaves the application, and the press ends as a plain drag.
class LoggedFileDrag final : public GridFileDrag
{
public:
    std::optional<Refusal> begin(const library::FrameList &frames, const QHash<QString, QImage> &thumbnails,
                                 QPointF pressPoint) override;
    int begun() const { return m_begun; }

private:
    int m_begun = 0;
};

// The context menu of a grid given no frame actions is only logged.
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
