#pragma once

#include "app/grid/GridInteraction.h"
#include "app/grid/MarqueeSelection.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>
#include <utility>

namespace grid {

// Drags frame files out of the application: the payload and its preview.
class GridFileDrag
{
public:
    struct Refusal
    {
        // Names of the files that are gone or unreadable; empty for other reasons.
        QStringList unavailableFiles;
        QString description;
    };

    virtual ~GridFileDrag() = default;
    // Prepares the files, renders the preview with its hot spot at the press
    // point and begins the drag (which may run after this returns; the view
    // calls GridPointerInput::dragEnded() once it is over).
    virtual std::optional<Refusal> begin(const library::FrameList &frames, const QHash<QString, QImage> &thumbnails,
                                         QPointF pressPoint) = 0;
    // The frames a drag would carry if the pressed button moves: their files
    // can be checked while the button is held. Handed over without a copy of
    // the selection.
    virtual void prepare(const library::DragFrames &) {}
};

// Shows the frame context menu; `open` activates the frame as a double click.
class GridContextMenu
{
public:
    virtual ~GridContextMenu() = default;
    virtual void show(const QString &frameID, const library::IdSet &ids, std::function<void()> open) = 0;
};

// The notice shown when a drag is refused because of unreadable files. The
// names come from outside: joined as they are, never used as a format.
QString dragRefusalNotice(const QStringList &fileNames);

// Counts clicks: a press within the double-click interval and 4 points of
// the previous one counts one more.
class GridClickCounter
{
public:
    explicit GridClickCounter(double intervalSeconds) : m_interval(intervalSeconds) {}
    int press(double seconds, QPointF point);

private:
    double m_interval;
    double m_last = -1e300;
    QPointF m_point;
    int m_count = 0;
};

enum class GridButton { left, right };

// A pointer event; `position` is in the viewport (document x, document y
// minus the scroll offset), so a still pointer stays put while the grid scrolls.
struct GridPointerEvent
{
    QPointF position;
    GridButton button = GridButton::left;
    GridModifiers modifiers;
    int clickCount = 1;
};

// The press, drag and release of the grid as a state machine: activation on
// release, the file drag beyond 4 points from a tile, the marquee with
// auto-scroll from empty space, the context menu, and the click forwarded to
// the viewer while it covers the grid. Main thread only.
class GridPointerInput : public QObject
{
    Q_OBJECT

public:
    static constexpr double dragThreshold = 4;

    enum class Route {
        handled,
        // The view gives the event to its default handling (a group header).
        inherited,
        // The view sends the event to the viewer's view.
        viewer,
        ignored
    };

    GridPointerInput(GridInteraction &interaction, GridFileDrag &drag, GridContextMenu &menu,
                     QObject *parent = nullptr);
    ~GridPointerInput() override;

    // The viewer's view that takes clicks while the viewer cannot be interrupted.
    void setViewerTakesClicks(std::function<bool()> value) { m_viewerTakesClicks = std::move(value); }

    Route press(const GridPointerEvent &event);
    Route move(const GridPointerEvent &event);
    Route release(const GridPointerEvent &event);
    void dragEnded();
    // True when consumed: Escape during a marquee, the menu keys, the
    // interaction's keys.
    bool keyPress(const GridKeyPress &press, bool shiftF10 = false);
    // The window stopped being active: the press is finished.
    void deactivated();

    void stopMarquee();
    // One auto-scroll step; the timer calls it 60 times a second.
    void tick();

    const std::optional<MarqueeSelection> &marquee() const { return m_marquee; }
    // What to draw: the rectangle once the marquee is dragged.
    std::optional<QRectF> marqueeRect() const;
    bool dragged() const { return m_dragged; }
    bool pressed() const { return m_down.has_value(); }
    bool autoScrolling() const { return m_timer.isActive(); }

Q_SIGNALS:
    void marqueeRectChanged();

private:
    struct Down
    {
        QPointF point;
        std::optional<QString> frameID;
        GridModifiers modifiers;
    };

    QPointF toDocument(QPointF viewportPoint) const;
    void startFileDrag();
    void updateMarquee();
    void marqueeChanged(const std::vector<GridTileState> &tiles);
    void finishPress();
    void showMenu(const QString &frameID);

    GridInteraction &m_interaction;
    GridFileDrag &m_drag;
    GridContextMenu &m_menu;
    std::function<bool()> m_viewerTakesClicks;
    bool m_forwarded = false;
    std::optional<Down> m_down;
    bool m_dragged = false;
    QPointF m_pointer;
    std::optional<MarqueeSelection> m_marquee;
    // The rectangle and the published layout the session's selection was last written for.
    std::optional<std::pair<QRectF, int>> m_selectedFor;
    QTimer m_timer;
};

} // namespace grid
