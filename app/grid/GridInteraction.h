#pragma once

#include "app/library/LibrarySession.h"

#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace grid {

class GridCoordinator;

// Modifier keys as the grid reads them: Ctrl plays the toggling role.
struct GridModifiers
{
    bool shift = false;
    bool command = false;
    friend bool operator==(const GridModifiers &, const GridModifiers &) = default;
};

enum class GridKey { left, right, up, down, returnKey, space, keypadEnter, escape, menu, other };

struct GridKeyPress
{
    GridKeyPress(GridKey pressed = GridKey::other, GridModifiers held = {}, bool repeat = false)
        : key(pressed), modifiers(held), autoRepeat(repeat)
    {
    }

    GridKey key = GridKey::other;
    GridModifiers modifiers;
    bool autoRepeat = false;
};

// A visible tile as it is drawn at this moment.
struct GridTileState
{
    QString frameID;
    // Where the tile's picture is on screen, in document coordinates; during
    // a reflow or insertion this is the animated position.
    QRectF drawnRect;
    double stackingDepth = 0;
    // A reflow or insertion animation is attached or the tile is swiped aside.
    bool moving = false;
    std::optional<QImage> image;
    // The picture's rectangle inside the tile, in document coordinates.
    std::optional<QRectF> imageRect;
    double layoutOpacity = 1;
    // Drawn opacity; 0 while the viewer grows out of the tile.
    double alpha = 1;
    bool hidden = false;
};

// A visible group header where it is drawn, a sliding collapse included.
struct GridHeaderState
{
    qsizetype section = -1;
    QRectF rect;
    bool enabled = true;
    bool hidden = false;
};

// What the interaction needs of the widgets; implemented by the grid view.
class GridInteractionHost
{
public:
    virtual ~GridInteractionHost() = default;
    // In the order of the view's children (later ones are painted above).
    virtual std::vector<GridTileState> visibleTiles() const = 0;
    virtual std::vector<GridHeaderState> visibleHeaders() const = 0;
    virtual QRectF documentToWindow(const QRectF &rect) const = 0;
    // The viewer's coordinate space when its view shares the grid's window;
    // otherwise the scroll view's (document minus the scroll offset).
    virtual QRectF documentToPreview(const QRectF &rect) const = 0;
    // Hides the tile while the viewer grows out of it (or dims it to the
    // given opacity), until the hand-back.
    virtual void setHandoffHidden(const QString &frameID, bool hidden, double alpha) = 0;
    virtual void focusGrid() = 0;
    virtual bool sheetAttached() const { return false; }
};

// Callbacks and settings of the window the grid is in.
struct GridInteractionInput
{
    library::LibrarySession *session = nullptr;
    bool interactionEnabled = true;
    bool oneClickOpen = false;
    bool reducedMotion = false;
    // The viewer takes the thumbnail (image, rectangle in window coordinates).
    std::function<bool(const std::optional<QImage> &, const QRectF &)> onOpen;
    std::function<void(const QString &)> onInterruptClose;
    std::function<bool()> canInterruptPreview;
    // True when the window used the key.
    std::function<bool()> onEscape;
    std::function<bool()> shortcutRecording;
};

// Hit tests, activation, keyboard navigation, select all and the viewer's
// return: turns input into writes of the library session. Main thread only.
class GridInteraction
{
public:
    GridInteraction(GridCoordinator &coordinator, GridInteractionHost &host);

    void setInput(std::optional<GridInteractionInput> input) { m_input = std::move(input); }
    const std::optional<GridInteractionInput> &input() const { return m_input; }

    // The one test through which pointer, menu and hover input is accepted.
    bool pointerGate() const;

    std::optional<QString> hit(QPointF point) const;
    bool headerHit(QPointF point) const;
    void activate(const QString &id, GridModifiers modifiers, int clickCount);
    // True when the key was consumed.
    bool key(const GridKeyPress &press);
    void selectAll();

    // The right button or the menu key over a frame: focuses it and selects it
    // alone unless it is selected; false when no menu may be shown.
    bool prepareContextMenu(const QString &id);

    // Answers the viewer's return request once the requested layout is shown.
    void resolveReturn();
    QRectF rectInPreview(const QRectF &rect) const { return m_host.documentToPreview(rect); }

    GridCoordinator &coordinator() const { return m_coordinator; }
    GridInteractionHost &host() const { return m_host; }
    library::LibrarySession *session() const { return m_input ? m_input->session : nullptr; }

private:
    bool folderBlocksInput() const;
    bool navigate(QPointF direction, GridModifiers modifiers);
    void handOff(const QString &id);

    GridCoordinator &m_coordinator;
    GridInteractionHost &m_host;
    std::optional<GridInteractionInput> m_input;
};

} // namespace grid
