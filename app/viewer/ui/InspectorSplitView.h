#pragma once

#include "app/viewer/InspectorSplitModel.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace grid::motion {
class DisplayLink;
}
namespace platform {
class Clock;
}

namespace viewer::ui {

class InspectorSplitView;

// The handle between the detail pane and the inspector column: dragged with
// the mouse, stepped with the arrow keys (Left widens), Escape closes the
// column; a splitter with a value for assistive technology.
class InspectorResizeDivider : public QWidget
{
    Q_OBJECT

public:
    explicit InspectorResizeDivider(InspectorSplitView *owner);

    InspectorSplitView *owner() const { return m_owner; }
    // The owner is open and resizing is allowed.
    bool active() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QPointer<InspectorSplitView> m_owner;
};

// The detail pane and the inspector column side by side, the column opening
// and closing on a spring, resized by its divider with a rubber band beyond
// its limits, always leaving the detail pane its room. Children are placed by
// hand from the split's model.
class InspectorSplitView : public QWidget
{
    Q_OBJECT

public:
    explicit InspectorSplitView(platform::Clock *clock = nullptr, QWidget *parent = nullptr);
    ~InspectorSplitView() override;

    // Takes both widgets as children.
    void install(QWidget *detail, QWidget *inspector);
    void configure(bool presented, double width, bool reducedMotion, bool enabled);

    InspectorSplitModel &model() { return m_model; }
    const InspectorSplitModel &model() const { return m_model; }
    QWidget *detailView() const { return m_detail; }
    QWidget *inspectorView() const { return m_inspector; }
    QWidget *inspectorClip() const { return m_clip; }
    InspectorResizeDivider *divider() const { return m_divider; }
    bool springRunning() const;

    // The user's width and the close request from the divider.
    std::function<void(double)> onWidthCommitted = [](double) {};
    std::function<void()> onClose = [] {};

    // The divider's operations, in split coordinates and event seconds.
    void beginResize(double x, double time);
    void resizeTo(double x, double time);
    void endResize();
    void setPreferredWidth(double width);
    void step(bool widen);
    void stop();

Q_SIGNALS:
    // A direct resize begins: the grid ends its own layout motion.
    void willBeginDirectResize();
    void displayedWidthChanged(double width);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    InspectorSplitModel::Surroundings surroundings() const;
    void apply();
    void tick(double now);

    platform::Clock &m_clock;
    InspectorSplitModel m_model;
    QWidget *m_detail;
    QWidget *m_clip;
    QWidget *m_inspector;
    InspectorResizeDivider *m_divider;
    std::unique_ptr<grid::motion::DisplayLink> m_link;
    double m_lastTick = -1;
    double m_shownWidth = -1;
    QPointer<QWidget> m_lastDetailFocus;
};

} // namespace viewer::ui
