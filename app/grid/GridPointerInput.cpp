/*
 * Turns pointer and key events into clicks, file drags, marquee selections and menus. A press
 * records what lies under it in m_down, and that decides the rest: movement past the threshold
 * starts a file drag from a tile or a marquee from empty space, while a release without a drag
 * activates the tile or clears the selection. During a marquee the timer and the moves both run
 * updateMarquee(), which scrolls, rebuilds the rectangle and writes the selection to the session.
 * Presses taken by the viewer set m_forwarded, and later events follow them there until the
 * release. Release, dragEnded() and deactivated() all close a press through finishPress().
 */
#include "app/grid/GridPointerInput.h"

#include "app/grid/GridCoordinator.h"

#include <QLineF>
#include <QPointer>

#include <algorithm>

namespace grid {

QString dragRefusalNotice(const QStringList &fileNames)
{
    return QStringLiteral("Could not drag these images because their files are unavailable or unreadable: ")
        + fileNames.join(QStringLiteral(", "));
}

// Distance and time are measured from the previous press, not the first. With an interval of 0.5,
// presses at 0, 0.4 and 0.8 seconds on one spot return 1, 2 and 3, and one at 1.5 returns 1 again.
int GridClickCounter::press(double seconds, QPointF point)
{
    if (seconds - m_last <= m_interval && QLineF(point, m_point).length() <= GridPointerInput::dragThreshold)
        ++m_count;
    else
        m_count = 1;
    m_last = seconds;
    m_point = point;
    return m_count;
}

GridPointerInput::GridPointerInput(GridInteraction &interaction, GridFileDrag &drag, GridContextMenu &menu,
                                   QObject *parent)
    : QObject(parent), m_interaction(interaction), m_drag(drag), m_menu(menu)
{
    // Integer division gives 16 ms. The precise type is needed because Qt's default coarse timer
    // may drift by about 5%, which would make the scrolling uneven.
    m_timer.setInterval(1000 / 60);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &GridPointerInput::tick);
}

GridPointerInput::~GridPointerInput() = default;

QPointF GridPointerInput::toDocument(QPointF viewportPoint) const
{
    // Only y depends on scrolling: with the viewport top at 500, a pointer at y 30 is at 530 in
    // the document.
    const GridViewHost *view = m_interaction.coordinator().host();
    return view ? viewportPoint + QPointF(0, view->unobscuredViewport().top()) : viewportPoint;
}

GridPointerInput::Route GridPointerInput::press(const GridPointerEvent &event)
{
    if (!m_interaction.pointerGate()) {
        const auto &input = m_interaction.input();
        if (input && input->interactionEnabled && m_viewerTakesClicks && m_viewerTakesClicks()) {
            m_forwarded = true;
            return Route::viewer;
        }
        return Route::ignored;
    }
    m_interaction.host().focusGrid();
    const QPointF point = toDocument(event.position);
    if (event.button == GridButton::right) {
        // A right press abandons any left press still held, so the release that follows finds no
        // m_down and activates nothing.
        m_down.reset();
        m_dragged = false;
        stopMarquee();
        if (const std::optional<QString> id = m_interaction.hit(point))
            showMenu(*id);
        return Route::handled;
    }
    // This comes before m_down is set, so a header press begins neither an activation nor a
    // marquee.
    if (m_interaction.headerHit(point))
        return Route::inherited;
    m_down = Down{point, m_interaction.hit(point), event.modifiers};
    m_dragged = false;
    if (m_down->frameID) {
        library::LibrarySession *session = m_interaction.session();
        if (const model::FrameItem *frame = session ? session->snapshot().byID(*m_down->frameID) : nullptr)
            m_drag.prepare(session->dragFrameSet(*frame));
    } else {
        MarqueeSelection marquee;
        if (library::LibrarySession *session = m_interaction.session())
            marquee.initial = session->selected();
        // Command wins when shift is held as well.
        marquee.mode = event.modifiers.command ? MarqueeSelection::Mode::toggle
            : event.modifiers.shift            ? MarqueeSelection::Mode::add
                                               : MarqueeSelection::Mode::replace;
        marquee.start = marquee.end = point;
        m_marquee = marquee;
        // Clearing this makes the first update of the new marquee write its selection, even if its
        // rectangle equals the last one of the previous marquee.
        m_selectedFor.reset();
    }
    return Route::handled;
}

GridPointerInput::Route GridPointerInput::move(const GridPointerEvent &event)
{
    if (m_forwarded)
        return Route::viewer;
    if (!m_down)
        return Route::ignored;
    const QPointF point = toDocument(event.position);
    // Both points are in document coordinates, so scrolling under a still pointer counts as
    // movement. A distance of exactly 4 is still a click.
    if (QLineF(point, m_down->point).length() <= dragThreshold)
        return Route::handled;
    if (m_down->frameID) {
        // If the frame has left the snapshot, startFileDrag() leaves m_dragged false, and the next
        // move tries again.
        if (!m_dragged)
            startFileDrag();
        return Route::handled;
    }
    m_dragged = true;
    // Kept in viewport coordinates because each tick converts it again after scrolling.
    m_pointer = event.position;
    // The timer must run before updateMarquee() emits its signal, since marqueeRect() returns
    // nothing while it is stopped.
    if (!m_timer.isActive())
        m_timer.start();
    updateMarquee();
    return Route::handled;
}

void GridPointerInput::startFileDrag()
{
    library::LibrarySession *session = m_interaction.session();
    const model::FrameItem *frame = session ? session->snapshot().byID(*m_down->frameID) : nullptr;
    if (!frame)
        return;
    // Stays set even when the drag is refused: later moves then don't repeat the attempt and the
    // notice, and the release doesn't activate the tile.
    m_dragged = true;
    const library::FrameList frames = session->dragFrames(*frame);
    // Takes only thumbnails already in memory. Frames without one are dragged too, but have no
    // entry here.
    QHash<QString, QImage> thumbnails;
    for (const model::FrameItem &item : frames)
        if (std::optional<QImage> image = session->thumbnails().find(item.id))
            thumbnails.insert(item.id, *image);
    if (const std::optional<GridFileDrag::Refusal> refusal = m_drag.begin(frames, thumbnails, m_down->point)) {
        session->setNotice(refusal->unavailableFiles.isEmpty() ? refusal->description
                                                               : dragRefusalNotice(refusal->unavailableFiles));
        return;
    }
    session->dragStarted(frames);
}

void GridPointerInput::tick()
{
    updateMarquee();
}

void GridPointerInput::updateMarquee()
{
    GridCoordinator &coordinator = m_interaction.coordinator();
    GridViewHost *view = coordinator.host();
    if (!m_marquee || !view)
        return;
    const QRectF viewport = view->unobscuredViewport();
    const double speed = MarqueeSelection::scrollSpeed(m_pointer.y(), viewport.height());
    // The speed is in points per second and one call moves a sixtieth of it, so 600 scrolls by 10
    // points. The offset stays between 0 and the limit: a document 1000 high in a viewport of 800
    // stops at 200.
    if (speed != 0) {
        coordinator.userScrolled();
        const double limit = std::max(0.0, view->documentSize().height() - viewport.height());
        const double offset = std::clamp(viewport.top() + speed / 60, 0.0, limit);
        if (offset != viewport.top())
            view->scrollTo(offset);
    }
    // Converted after the scroll, so the rectangle grows under a still pointer while its start
    // stays fixed in the document.
    m_marquee->end = toDocument(m_pointer);
    // A tick with the same rectangle over the same layout and no tile moving
    // under it selects the same frames: the selection (possibly the whole
    // library) is not rebuilt.
    const std::pair<QRectF, int> selectedFor{m_marquee->rect(), coordinator.publishCount()};
    const std::vector<GridTileState> tiles = m_interaction.host().visibleTiles();
    if (m_selectedFor == selectedFor &&
        std::none_of(tiles.begin(), tiles.end(), [](const GridTileState &tile) { return tile.moving; }))
        return;
    m_selectedFor = selectedFor;
    marqueeChanged(tiles);
    Q_EMIT marqueeRectChanged();
}

void GridPointerInput::marqueeChanged(const std::vector<GridTileState> &tiles)
{
    const QRectF rect = m_marquee->rect();
    const NativeJustifiedLayout &layout = m_interaction.coordinator().layout();
    if (!layout.geometry())
        return;
    MarqueeHits hits{layout.geometry()->frames(), layout.hits(rect)};
    // Moving tiles count where they are drawn, not where the layout puts them.
    std::vector<qsizetype> moving;
    std::vector<qsizetype> drawnInside;
    for (const GridTileState &tile : tiles) {
        if (!tile.moving || tile.frameID.isEmpty())
            continue;
        const std::optional<qsizetype> position = hits.frames->position(tile.frameID);
        if (!position)
            continue;
        moving.push_back(*position);
        if (tile.drawnRect.width() > 0 && tile.drawnRect.height() > 0 && tile.drawnRect.intersects(rect))
            drawnInside.push_back(*position);
    }
    std::vector<qsizetype> &positions = hits.positions;
    // Example: the layout hits 2, 3 and 5, tiles 3 and 7 are moving, and only 7 is drawn inside
    // the rectangle. Removing the moving ones leaves 2 and 5, and adding 7 gives 2, 5, 7. The
    // moving positions must be sorted first for the binary search.
    if (!moving.empty()) {
        std::sort(moving.begin(), moving.end());
        std::erase_if(positions, [&](qsizetype p) { return std::binary_search(moving.begin(), moving.end(), p); });
        positions.insert(positions.end(), drawnInside.begin(), drawnInside.end());
    }
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());

    MarqueeSelection::Step step = m_marquee->step(std::move(hits));
    if (library::LibrarySession *session = m_interaction.session()) {
        if (step.whole)
            session->setSelected(*step.whole);
        else if (!step.added.isEmpty() || !step.removed.isEmpty())
            session->applySelectionDelta(step.added, step.removed);
    }
    m_interaction.coordinator().refreshVisibleItems();
}

std::optional<QRectF> GridPointerInput::marqueeRect() const
{
    // The marquee exists from the press on, so the running timer is what tells a dragged one from
    // a plain click.
    if (!m_marquee || !m_timer.isActive())
        return std::nullopt;
    return m_marquee->rect();
}

GridPointerInput::Route GridPointerInput::release(const GridPointerEvent &event)
{
    if (m_forwarded) {
        m_forwarded = false;
        return Route::viewer;
    }
    if (!m_down) {
        stopMarquee();
        return Route::ignored;
    }
    library::LibrarySession *session = m_interaction.session();
    if (!m_dragged) {
        if (!m_down->frameID) {
            if (session) {
                session->setSelected({});
                session->setFocusedID(std::nullopt);
                session->setAnchorID(std::nullopt);
                session->scheduleSave();
            }
        } else {
            // A copy, so the id passed on stays valid even if m_down is reset while the activation
            // runs.
            const Down down = *m_down;
            m_interaction.activate(*down.frameID, down.modifiers, event.clickCount);
        }
    } else if (!m_down->frameID && session) {
        session->setFocusedID(std::nullopt);
        session->setAnchorID(std::nullopt);
    }
    finishPress();
    return Route::handled;
}

void GridPointerInput::finishPress()
{
    m_interaction.coordinator().recordViewport();
    if (library::LibrarySession *session = m_interaction.session())
        session->scheduleSave();
    m_down.reset();
    stopMarquee();
}

void GridPointerInput::dragEnded()
{
    m_dragged = false;
    finishPress();
}

void GridPointerInput::deactivated()
{
    // A running file drag is left alone, since the window may lose activation while it goes on;
    // dragEnded() finishes that press.
    if (m_down && !(m_dragged && m_down->frameID))
        finishPress();
}

void GridPointerInput::stopMarquee()
{
    // Read before the timer stops. A marquee that never passed the threshold was not drawn, so
    // ending it emits nothing; otherwise listeners find marqueeRect() already empty.
    const bool drawn = m_timer.isActive();
    m_timer.stop();
    m_marquee.reset();
    m_selectedFor.reset();
    if (drawn)
        Q_EMIT marqueeRectChanged();
}

bool GridPointerInput::keyPress(const GridKeyPress &press, bool shiftF10)
{
    // Puts back the selection from before the press. With m_down cleared, the button still held
    // causes no further selection, and its release is ignored.
    if (press.key == GridKey::escape && m_marquee) {
        if (library::LibrarySession *session = m_interaction.session())
            session->setSelected(m_marquee->initial);
        stopMarquee();
        m_down.reset();
        return true;
    }
    if (press.key == GridKey::menu || shiftF10) {
        library::LibrarySession *session = m_interaction.session();
        if (!session || !session->focusedID())
            return false;
        showMenu(*session->focusedID());
        return true;
    }
    return m_interaction.key(press);
}

void GridPointerInput::showMenu(const QString &frameID)
{
    if (!m_interaction.prepareContextMenu(frameID))
        return;
    // The menu's callback may run after this object is gone, hence the guarded pointer and the id
    // held by value.
    QPointer<GridPointerInput> self(this);
    const QString id = frameID;
    m_menu.show(id, m_interaction.session()->selected(), [self, id] {
        if (self)
            self->m_interaction.activate(id, {}, 2);
    });
}

} // namespace grid
