#pragma once

#include "app/shell/FrameActions.h"
#include "app/shell/ui/WindowState.h"

#include <QMainWindow>

namespace shell {

// The library window scene ("library"): titled "Quillmote", 1200 × 800 by
// default. Its content is the library window's content; until that exists it
// shows the library's empty state.
class LibraryWindow : public QMainWindow
{
    Q_OBJECT

public:
    static constexpr QSize defaultSize{1200, 800};

    explicit LibraryWindow(QWidget *parent = nullptr);

    // What the window offers the menu bar while it is in front; the content
    // sets it. Until then no window command can run.
    FrameActions frameActions() const { return m_frameActions; }
    void setFrameActions(FrameActions actions) { m_frameActions = std::move(actions); }

    // The inspector pane's width, kept with the window's state.
    double inspectorWidth() const { return m_inspectorWidth; }
    void setInspectorWidth(double width) { m_inspectorWidth = width; }

Q_SIGNALS:
    // The content is shown (again): the start-up task runs.
    void contentShown();

protected:
    void showEvent(QShowEvent *event) override;

private:
    FrameActions m_frameActions;
    double m_inspectorWidth = SceneWindowState::defaultInspectorWidth;
};

} // namespace shell
