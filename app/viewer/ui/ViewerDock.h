#pragma once

#include "app/viewer/ViewerPresentation.h"
#include "app/window/WindowCommands.h"

#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;
class QToolButton;
class QVariantAnimation;

namespace library {
class LibrarySession;
}
namespace preferences {
class Preferences;
}
namespace shortcuts {
class ShortcutStore;
}
namespace window::ui {
class ZoomControl;
}

namespace viewer::ui {

// The floating bar at the bottom of the detail area, over the grid and the
// viewer: Capture and the thumbnail zoom for the grid; Open Source, the
// filmstrip toggle and the image zoom while a frame is inspected. It keeps to
// its parent's bottom edge, rises above the filmstrip, reports its height and
// lets the pointer through wherever it has no control.
class ViewerDock : public QWidget
{
    Q_OBJECT

public:
    ViewerDock(library::LibrarySession &session, ViewerPresentation &presentation, preferences::Preferences &preferences,
               QWidget *parent);

    std::function<void(window::FrameShortcut)> onAction = [](window::FrameShortcut) {};
    std::function<void(double)> onHeightChange = [](double) {};
    std::function<void()> capture = [] {};
    std::function<bool()> interactionEnabled = [] { return true; };

    void setShortcuts(const shortcuts::ShortcutStore *store);
    void setCompact(bool compact);
    void setReducedMotion(bool reduced) { m_reducedMotion = reduced; }

    bool inspecting() const { return m_inspecting; }
    QPushButton *primaryButton() const { return m_primary; }
    QToolButton *filmstripButton() const { return m_filmstrip; }
    window::ui::ZoomControl *zoomControl() const { return m_zoom; }
    // The height of the two groups, bottom padding excluded.
    double contentHeight() const { return m_contentHeight; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void place();
    void zoomEdited(double value);

    library::LibrarySession &m_session;
    ViewerPresentation &m_presentation;
    preferences::Preferences &m_preferences;
    const shortcuts::ShortcutStore *m_shortcuts = nullptr;
    QPushButton *m_primary;
    QWidget *m_zoomGroup;
    QToolButton *m_filmstrip;
    window::ui::ZoomControl *m_zoom;
    QVariantAnimation *m_rise;
    std::optional<double> m_lift; // the filmstrip lift last placed
    bool m_inspecting = false;
    bool m_reducedMotion = false;
    double m_contentHeight = 0;
};

} // namespace viewer::ui
