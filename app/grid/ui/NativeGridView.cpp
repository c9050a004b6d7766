/*
 * Hosts the thumbnail grid in a scroll area: it holds the scroll position, recycles tiles and
 * headers, turns widget events into grid input and paints the viewport. The coordinator's layout
 * tells what lies near the viewport, bindVisibleTiles() matches pooled tiles to it by frame id,
 * and paintEvent() draws them where their motion has them. Scrolling and layout changes lead back
 * to bindVisibleTiles(), while motion ticks and hover changes just repaint. Layout rectangles are
 * in document coordinates and move up by m_top for the viewport. Images are composed on the global
 * thread pool and return through a locked inbox.
 */
#include "app/grid/ui/NativeGridView.h"

#include "app/grid/ui/NativeGridAccessible.h"

#include "app/grid/motion/TimingCurve.h"

#include "platform/Clock.h"

#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointer>
#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>
#include <QResizeEvent>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>
#include <utility>
#include <cmath>

namespace grid::ui {

namespace {

// Gives seconds to match the click counter, whose double click interval is also converted to
// seconds in the constructor.
double seconds(const platform::Clock &clock)
{
    return std::chrono::duration<double>(clock.now().time_since_epoch()).count();
}

GridModifiers modifiersOf(Qt::KeyboardModifiers modifiers)
{
    return GridModifiers{modifiers.testFlag(Qt::ShiftModifier), modifiers.testFlag(Qt::ControlModifier)};
}

GridKey keyOf(const QKeyEvent &event)
{
    switch (event.key()) {
    case Qt::Key_Left:
        return GridKey::left;
    case Qt::Key_Right:
        return GridKey::right;
    case Qt::Key_Up:
        return GridKey::up;
    case Qt::Key_Down:
        return GridKey::down;
    case Qt::Key_Return:
        return GridKey::returnKey;
    // Qt reports the Enter key of the number pad as Key_Enter with the keypad modifier. Without
    // that modifier it counts as Return.
    case Qt::Key_Enter:
        return event.modifiers().testFlag(Qt::KeypadModifier) ? GridKey::keypadEnter : GridKey::returnKey;
    case Qt::Key_Space:
        return GridKey::space;
    case Qt::Key_Escape:
        return GridKey::escape;
    case Qt::Key_Menu:
        return GridKey::menu;
    default:
        return GridKey::other;
    }
}

// Keeps its room beside the grid, so the grid's width stays the same, but
// shows nothing while there is nothing to scroll.
class GridScrollBar final : public QScrollBar
{
public:
    using QScrollBar::QScrollBar;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        if (maximum() > minimum()) {
            QScrollBar::paintEvent(event);
            return;
        }
        QPainter(this).fillRect(rect(), palette().color(QPalette::Base));
    }
};

} // namespace

NativeGridView::NativeGridView(platform::Clock &clock, GridImageSource &images,
                               std::shared_ptr<GridThumbnailStore> thumbnails, HeaderIconSource &icons,
                               GridActions actions, QWidget *parent)
    : QAbstractScrollArea(parent), m_clock(clock), m_coordinator(clock), m_images(images), m_icons(icons),
      m_thumbnails(std::move(thumbnails)), m_clicks(QApplication::doubleClickInterval() / 1000.0)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always shown, so the grid's width never changes with the document's
    // height: a scroll bar that came and went would lay the grid out again,
    // stop its motion and move a restored position.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The scroll area takes ownership of the new bar and deletes the one it had, so the bar's
    // settings must come after this call.
    setVerticalScrollBar(new GridScrollBar(Qt::Vertical, this));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    // Qt no longer clears the viewport before a paint, so paintEvent() has to cover all of it,
    // also when there is no grid to draw.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, move events arrive just while a button is held, and hover depends on moves
    // without one.
    viewport()->setMouseTracking(true);
    verticalScrollBar()->setSingleStep(40);
    m_coordinator.install(this);
    m_composeInbox->view = this;
    installGridAccessibility();
    // Where the actions bring no drag or menu handler, the view's own m_loggedDrag and
    // m_loggedMenu take their place.
    m_controller = std::make_unique<GridController>(GridController::Parts{
        m_coordinator, *this, actions.drag ? *actions.drag : m_loggedDrag, actions.menu ? *actions.menu : m_loggedMenu,
        images, clock});
    GridController &controller = *m_controller;
    connect(&controller.hover(), &GridHover::hoveredFrameChanged, viewport(), [this] { viewport()->update(); });
    connect(&controller.hover(), &GridHover::highlightChanged, viewport(), [this] { highlightChanged(); });
    connect(&controller.pointer(), &GridPointerInput::marqueeRectChanged, viewport(), [this] { viewport()->update(); });
    connect(&m_coordinator, &GridCoordinator::visibleItemsChanged, viewport(), [this] {
        bindVisibleTiles();
        viewport()->update();
    });
    connect(&m_coordinator.motion().engine(), &motion::MotionEngine::frame, viewport(), [this] { motionFrame(); });
    m_fadeTimer.setInterval(16);
    connect(&m_fadeTimer, &QTimer::timeout, this, &NativeGridView::fadeStep);
    m_groupTimer.setInterval(16);
    connect(&m_groupTimer, &QTimer::timeout, this, [this] {
        // The progress comes from elapsed time and not from counting ticks, so late timer events
        // shorten the number of steps but not the duration. The end skips the curve so that the
        // last tick gets exactly 1.
        const double linear = std::min(double(m_groupClock.elapsed()) / groupAnimationMilliseconds, 1.0);
        const double eased =
            linear >= 1 ? 1 : motion::TimingCurve::named(motion::TimingCurve::Name::easeInEaseOut).value(linear);
        // Works on a copy, because stopGroupAnimation() clears m_groupTick. Stopping comes before
        // the last tick, so a tick that starts another animation does not have it stopped again
        // right after.
        std::function<void(double)> tick = m_groupTick;
        if (linear >= 1)
            stopGroupAnimation();
        if (tick)
            tick(eased);
    });
}

NativeGridView::~NativeGridView()
{
    {
        // Under the lock a worker has either posted its result already or will find no view. Qt
        // drops calls still queued for an object when that object is destroyed.
        const std::lock_guard lock(m_composeInbox->mutex);
        m_composeInbox->view = nullptr;
    }
    // The controller was built on the coordinator, so it stops first.
    m_controller->stop();
    m_coordinator.stop();
}

void NativeGridView::setInput(const GridInput &input)
{
    m_input = input;
    m_coordinator.update(input);
}

void NativeGridView::setInteractionInput(std::optional<GridInteractionInput> input)
{
    // With no frame previewed, the hand-off opacities have no more use. An entry left at 0 would
    // keep its tile invisible in paintTile().
    if (!input || !input->session || !input->session->previewID()) {
        if (!m_handoff.isEmpty()) {
            m_handoff.clear();
            viewport()->update();
        }
    }
    m_controller->setScale(displayScale());
    m_controller->setInput(std::move(input));
}

double NativeGridView::displayScale() const
{
    return devicePixelRatioF() > 0 ? devicePixelRatioF() : 2;
}

double NativeGridView::contentWidth() const
{
    return viewport()->width();
}

QRectF NativeGridView::unobscuredViewport() const
{
    // The visible part of the document, in document coordinates: the viewport's size, starting at
    // m_top.
    return QRectF(0, m_top, viewport()->width(), viewport()->height());
}

void NativeGridView::updateScrollRange()
{
    const double range = std::max(0.0, m_document.height() - viewport()->height());
    // Setting the range or the value can call scrollContentsBy(). The flag makes it return early;
    // otherwise it would replace m_top with the bar's whole number and report the move as the
    // user's scrolling.
    m_programmaticScroll = true;
    // The bar works in int, so values are capped at 2e9, just under the limit of 2147483647. The
    // range is rounded up to reach the last fraction: a document 1000.5 high in a viewport of 600
    // scrolls to 401.
    verticalScrollBar()->setRange(0, int(std::ceil(std::min(range, 2e9))));
    verticalScrollBar()->setPageStep(std::max(1, viewport()->height()));
    verticalScrollBar()->setValue(int(std::lround(std::min(m_top, 2e9))));
    m_programmaticScroll = false;
}

void NativeGridView::scrollTo(double y)
{
    // Limited at the top but not at the bottom: the bar clamps its own value, while m_top keeps a
    // y beyond the current range. Fractions stay as well, so 120.4 remains 120.4 although the bar
    // stands at 120.
    m_top = std::max(0.0, y);
    updateScrollRange();
    bindVisibleTiles();
    viewport()->update();
    m_coordinator.boundsChanged();
}

void NativeGridView::setDocumentSize(QSizeF size)
{
    m_document = size;
    updateScrollRange();
}

// The first call shows or hides at once; later changes fade from the drawn
// opacity, unless motion is reduced.
void NativeGridView::setGridHidden(bool hidden)
{
    const bool first = !std::exchange(m_visibilitySet, true);
    if (!first && m_hidden == hidden)
        return;
    m_hidden = hidden;
    const double target = hidden ? 0 : 1;
    const bool reduced = m_input && (m_input->settings.reducedMotion || m_input->reducedMotion);
    // Opacity can already be at the target when a change is undone before the first fade step:
    // hide followed at once by show finds 1 and wants 1. The pending fade is then dropped.
    if (first || reduced || m_gridOpacity == target) {
        m_fade.reset();
        m_fadeTimer.stop();
        m_gridOpacity = target;
    } else {
        // Starting from the drawn opacity avoids a jump when a running fade is reversed: at 0.4 a
        // new fade to 1 runs from 0.4 and takes the full fadeSeconds.
        m_fade = Fade{m_gridOpacity, target, m_clock.now()};
        m_fadeTimer.start();
    }
    bindVisibleTiles();
    viewport()->update();
}

void NativeGridView::fadeStep()
{
    if (!m_fade) {
        m_fadeTimer.stop();
        return;
    }
    // Measured with the injected clock, so the timer decides how often a step is drawn but not how
    // far the fade has come. The clamp also covers a clock reading before the start.
    const double elapsed = std::chrono::duration<double>(m_clock.now() - m_fade->start).count();
    const double linear = std::clamp(elapsed / fadeSeconds, 0.0, 1.0);
    const double eased =
        linear >= 1 ? 1 : motion::TimingCurve::named(motion::TimingCurve::Name::easeInEaseOut).value(linear);
    // From 0.4 to 1 at an eased progress of 0.5 this gives 0.4 + 0.6 × 0.5 = 0.7.
    m_gridOpacity = m_fade->from + (m_fade->to - m_fade->from) * eased;
    if (linear >= 1) {
        m_gridOpacity = m_fade->to;
        m_fade.reset();
        m_fadeTimer.stop();
        // During a fade-out the tiles stay bound because they are still drawn. Now that the
        // opacity is 0, this call returns them to the pool.
        bindVisibleTiles();
    }
    viewport()->update();
}

void NativeGridView::layoutChanged()
{
    bindVisibleTiles();
    viewport()->update();
}

void NativeGridView::startGroupAnimation(std::function<void(double)> tick)
{
    // Replaces an animation that is still running; the old function gets no final tick of 1.
    m_groupTick = std::move(tick);
    m_groupClock.start();
    m_groupTimer.start();
}

void NativeGridView::stopGroupAnimation()
{
    m_groupTimer.stop();
    m_groupTick = nullptr;
}

void NativeGridView::scrollContentsBy(int, int)
{
    if (m_programmaticScroll)
        return;
    // Unlike scrollTo(), this path follows the bar, so m_top becomes a whole number, and the
    // coordinator hears of a user scroll before it hears of the new bounds.
    m_top = verticalScrollBar()->value();
    m_coordinator.userScrolled();
    bindVisibleTiles();
    viewport()->update();
    m_coordinator.boundsChanged();
}

std::optional<double> NativeGridView::gridLayoutWidth() const
{
    // The pane split callbacks are optional. With none set there is no layout width of its own,
    // and the two questions below are answered with false.
    return m_paneSplit.layoutWidth ? m_paneSplit.layoutWidth() : std::nullopt;
}

bool NativeGridView::gridResizeAnimationAllowed() const
{
    return m_paneSplit.resizeAnimationAllowed && m_paneSplit.resizeAnimationAllowed();
}

bool NativeGridView::dividerDragging() const
{
    return m_paneSplit.dragging && m_paneSplit.dragging();
}

void NativeGridView::inspectorDirectResizeBegan()
{
    m_coordinator.inspectorDirectResizeBegan();
    m_controller->hover().refresh();
}

void NativeGridView::resizeEvent(QResizeEvent *event)
{
    // The coordinator learns of the resize before the base class handles it. The range and the
    // scale are brought up to date before the new layout is asked for.
    m_coordinator.beginViewportResize();
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
    m_controller->setScale(displayScale());
    m_coordinator.scheduleUpdate();
}

// Uses the kept tile first, then a spare one, and makes a new one last. The position must be free
// in m_tiles: emplace() would leave an existing entry in place and discard the tile passed in.
// bindVisibleTiles() ensures this by emptying the map beforehand.
NativeGridView::Tile &NativeGridView::tileFor(qsizetype position, std::unique_ptr<Tile> kept)
{
    std::unique_ptr<Tile> tile = std::move(kept);
    if (tile) {
    } else if (!m_spare.empty()) {
        tile = std::move(m_spare.back());
        m_spare.pop_back();
        tile->binding->prepareForReuse();
    } else {
        tile = std::make_unique<Tile>();
        tile->binding = std::make_unique<GridThumbnailBinding>(m_images, m_thumbnails);
        tile->motion = std::make_shared<GridTileMotion>(m_coordinator.motion().engine());
        GridThumbnailBinding *binding = tile->binding.get();
        // Connected once, when the tile is made. The captured pointer stays good while the tile
        // changes between m_tiles and m_spare, because the unique_ptr moves and the Tile itself
        // does not.
        connect(binding, &GridThumbnailBinding::imageChanged, viewport(),
                [this, cell = tile.get()] { tileImageChanged(*cell); });
        // A thumbnail arrived: keep it for resizes, then play a waiting entrance.
        binding->imageReady = [this, cell = tile.get()] {
            cell->motion->image = cell->binding->image();
            // A thumbnail may arrive after the tile was retired, when its position is -1. Just the
            // tile now held at its position is reported to the coordinator.
            const auto found = m_tiles.find(cell->position);
            if (found != m_tiles.end() && found->second.get() == cell)
                m_coordinator.imageAssigned(visibleItem(*cell));
        };
    }
    tile->position = position;
    return *m_tiles.emplace(position, std::move(tile)).first->second;
}

const NativeGridTile *NativeGridView::tileAt(qsizetype position) const
{
    const auto found = m_tiles.find(position);
    return found != m_tiles.end() ? &found->second->tile : nullptr;
}

const NativeGridHeader *NativeGridView::headerAt(qsizetype section) const
{
    const auto found = m_headers.find(section);
    return found != m_headers.end() ? &found->second->view : nullptr;
}

void NativeGridView::bindVisibleTiles()
{
    const NativeJustifiedLayout &layout = m_coordinator.layout();
    // Puts a tile back into the pool. Position -1 and the cleared request make late thumbnails and
    // late compositions pass it by, and dropping the images frees this tile's hold on them. The
    // binding is reset later, when tileFor() takes the tile out again.
    const auto retire = [this](std::unique_ptr<Tile> tile) {
        tile->tile.prepareForReuse();
        tile->requested.reset();
        tile->position = -1;
        tile->motion->stopReflow(false);
        tile->motion->image = QImage();
        m_spare.push_back(std::move(tile));
    };
    // While a fade-out is still visible the tiles stay bound; they are released once the opacity
    // reaches 0.
    if (!layout.geometry() || !m_input || (m_hidden && m_gridOpacity <= 0)) {
        for (auto &[position, tile] : m_tiles)
            retire(std::move(tile));
        m_tiles.clear();
        bindVisibleHeaders(QRectF());
        return;
    }
    const QRectF visible = unobscuredViewport();
    // Widens the viewport above and below so that tiles are bound before they scroll into view. A
    // fraction of 0.5 with a viewport 800 high would add 400 on either side.
    const double band = visible.height() * prefetchFraction;
    const QRectF wantedBand = visible.adjusted(0, -band, 0, band);
    const std::vector<qsizetype> wanted = layout.hits(wantedBand);

    // A tile stays with its frame across layout changes, so a moving tile
    // keeps its motion and a deletion does not rebind every tile after it.
    std::unordered_map<QString, std::unique_ptr<Tile>> byFrame;
    for (auto &[position, tile] : m_tiles) {
        const std::optional<QString> &id = tile->binding->frameID();
        // A tile without a frame, or a second one for the same frame, goes to the pool, as the map
        // holds one tile per id.
        if (id && !byFrame.contains(*id))
            byFrame.emplace(*id, std::move(tile));
        else
            retire(std::move(tile));
    }
    m_tiles.clear();
    const GridFrames &frames = *layout.geometry()->frames();
    const model::LibrarySnapshot &snapshot = m_input->session->snapshot();
    // Tiles are matched in a first pass and set up in a second one. In between, the unmatched
    // tiles are retired, so frames that just came into the band can take those instead of new
    // ones.
    std::vector<std::pair<qsizetype, std::unique_ptr<Tile>>> placed;
    placed.reserve(wanted.size());
    for (const qsizetype position : wanted) {
        const auto found = byFrame.find(frames.id(position));
        std::unique_ptr<Tile> kept;
        if (found != byFrame.end()) {
            kept = std::move(found->second);
            byFrame.erase(found);
        }
        placed.emplace_back(position, std::move(kept));
    }
    for (auto &[id, tile] : byFrame)
        retire(std::move(tile));

    for (auto &[position, kept] : placed) {
        const model::FrameItem *frame = snapshot.byID(frames.id(position));
        const std::optional<QRectF> rect = layout.fullRectAt(position);
        // A position the layout has no rectangle for gets no tile, and a tile matched to it goes
        // back to the pool.
        if (!rect) {
            if (kept)
                retire(std::move(kept));
            continue;
        }
        if (!frame) {
            // Gone from the session but still in the published layout: the
            // tile keeps showing it until the next layout, whose motion
            // snapshots it as it leaves.
            if (kept)
                prepareTile(tileFor(position, std::move(kept)));
            continue;
        }
        // The order matters: configureTile() gives the binding its frame and sets the corner
        // radius, and prepareTile() then copies the binding's image, lays the tile out and asks
        // for a composition with that radius.
        Tile &tile = tileFor(position, std::move(kept));
        configureTile(tile, *frame, *rect);
        prepareTile(tile);
    }
    bindVisibleHeaders(wantedBand);
    announceFocus();
}

// Assistive technology follows the focused tile as keys move it.
void NativeGridView::announceFocus()
{
    std::optional<QString> focused;
    // Losing the keyboard focus counts as having no focused tile. When the focus returns, the same
    // tile differs from the remembered value and is announced again.
    if (hasFocus() && m_input)
        focused = m_input->session->focusedID();
    if (focused == m_announcedFocus)
        return;
    m_announcedFocus = focused;
    // Queried after the change is recorded, so the accessible interfaces are looked up just when
    // assistive technology is in use.
    if (!focused || !QAccessible::isActive())
        return;
    auto *grid = dynamic_cast<NativeGridViewAccessible *>(QAccessible::queryAccessibleInterface(this));
    if (!grid || !accessibleElement(AccessibleElement::Kind::tile, *focused))
        return;
    QAccessibleEvent event(grid->interfaceFor(AccessibleElement::Kind::tile, *focused), QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
}

void NativeGridView::prepareTile(Tile &tile)
{
    const std::optional<GridItemAttributes> item = m_coordinator.layout().attributes(tile.position);
    if (!item)
        return;
    tile.tile.image = tile.binding->image();
    tile.tile.contentSize = item->contentSize;
    // Has to run before requestCompose(), whose key is made from the bitmap frame, the scale and
    // the fill set by this call.
    tile.tile.layout(item->frame.size(), palette(), displayScale());
    tile.motion->setFrame(item->frame);
    tile.motion->contentSize = item->contentSize;
    tile.motion->image = tile.binding->image();
    requestCompose(tile);
}

void NativeGridView::tileImageChanged(Tile &tile)
{
    // A retired tile is not in m_tiles under its position, so its image change causes a repaint
    // but no layout.
    const auto found = m_tiles.find(tile.position);
    if (found != m_tiles.end() && found->second.get() == &tile)
        prepareTile(tile);
    viewport()->update();
}

// Entering tiles are composed (scaled, corners cut) on a worker while they are
// in the prefetch band, so that scrolling them into view only draws them.
void NativeGridView::requestCompose(Tile &tile)
{
    const std::optional<NativeGridTile::ComposeKey> key = tile.tile.composeKey();
    // Three cases need no work: there is nothing to compose, the picture is at hand, or the same
    // key is already on its way. The last one matters because paintTile() asks again on each
    // repaint until the result is back.
    if (!key || tile.tile.hasComposed() || tile.requested == key)
        return;
    tile.requested = key;
    // The job gets copies of the image and the numbers and does not touch the tile, which may be
    // recycled in the meantime. The inbox is shared, so it outlives the view for as long as a job
    // holds it.
    QThreadPool::globalInstance()->start([inbox = m_composeInbox, key = *key, image = tile.tile.image,
                                          radius = tile.tile.radius, scale = tile.tile.scale()] {
        const QImage result = NativeGridTile::compose(image, key.pixels, radius, scale, QColor::fromRgba(key.fill));
        // The lock is held from the check of the view until the call is queued, so the destructor
        // cannot run in between. Composing happens before it and does not block the view.
        const std::lock_guard lock(inbox->mutex);
        if (NativeGridView *view = inbox->view)
            QMetaObject::invokeMethod(view, [view, key, result] { view->composed(key, result); }, Qt::QueuedConnection);
    });
}

void NativeGridView::composed(const NativeGridTile::ComposeKey &key, const QImage &image)
{
    ++m_compositions;
    bool adopted = false;
    // Results are matched by key and not by tile, since a tile may show something else by now.
    // Several tiles waiting for an equal key share one result.
    for (auto &[position, tile] : m_tiles) {
        if (tile->requested != key)
            continue;
        tile->requested.reset();
        // adoptComposed() stands on the left of the || so that it runs for each matching tile,
        // also after an earlier one has accepted.
        adopted = tile->tile.adoptComposed(key, image) || adopted;
    }
    if (adopted)
        viewport()->update();
}

void NativeGridView::configureTile(Tile &tile, const model::FrameItem &frame, const QRectF &rect)
{
    GridTileMotion &motion = *tile.motion;
    const std::optional<GridItemAttributes> item = m_coordinator.layout().attributes(tile.position);
    motion.setFrame(item ? item->frame : rect);
    motion.contentSize = item ? item->contentSize : rect.size();
    motion.radius = m_input->settings.cornerRadius;
    motion.inWindow = isVisible();
    // A new image for the same frame keeps a running entrance; another frame stops all motion.
    const std::optional<images::ImageRequest> &held = tile.binding->request();
    // Compared before configure() below hands the binding its new frame. With the same frame and
    // revision the motion is left alone, with a new revision of the same frame stopReflow(true)
    // runs, and with another frame stopReflow(false).
    const bool same = tile.binding->frameID() == frame.id;
    if (!(same && held && held->revision == frame.imageRevision))
        motion.stopReflow(same);
    tile.binding->configure(frame, rect.width(), displayScale(), true, m_coordinator.retainedImage(frame));
    motion.image = tile.binding->image();
    // visibleItem() reads the frame id and the image revision from the binding, so the coordinator
    // is told after the binding has been configured.
    m_coordinator.itemConfigured(visibleItem(tile));
    const GridSession &session = *m_input->session;
    const bool selected = session.isSelected(frame.id);
    const GridItemContent content = GridItemContent::of(frame, selected, m_input->settings.showTimecodes);
    NativeGridTile &look = tile.tile;
    look.radius = m_input->settings.cornerRadius;
    look.contentSize = rect.size();
    look.selected = selected;
    look.focused = session.focusedID() == frame.id;
    look.interactionEnabled = m_input->interactionEnabled && acceptsInteraction();
    // Captures the frame's id and not the tile, so a press goes to the frame this binding was made
    // for. It counts as a single click without modifiers.
    look.press = [this, id = frame.id] { m_controller->interaction().activate(id, GridModifiers{}, 1); };
    tile.accessibilityLabel = content.accessibilityLabel;
    tile.accessibilityValue = content.accessibilityValue;
    // Badge and timecode survive NativeGridTile::prepareForReuse(), so they are written on each
    // bind, also when there is none. Otherwise a recycled tile would show those of its former
    // frame.
    const QString symbol = GridItemContent::symbolName(content.badge);
    look.badge = symbol.isEmpty() ? std::nullopt : std::optional<QString>(symbol);
    look.setTimecode(content.timecode);
}

NativeGridView::Header &NativeGridView::headerFor(qsizetype section)
{
    auto found = m_headers.find(section);
    if (found != m_headers.end())
        return *found->second;
    std::unique_ptr<Header> header;
    if (!m_spareHeaders.empty()) {
        header = std::move(m_spareHeaders.back());
        m_spareHeaders.pop_back();
    } else {
        header = std::make_unique<Header>(m_icons, m_coordinator.motion().engine());
        // Connected once per header object. A header taken from the spare list still has this
        // connection, and a second one would repaint twice.
        connect(&header->view, &NativeGridHeader::changed, viewport(), [this] { viewport()->update(); });
    }
    return *m_headers.emplace(section, std::move(header)).first->second;
}

void NativeGridView::bindVisibleHeaders(const QRectF &band)
{
    const NativeJustifiedLayout &layout = m_coordinator.layout();
    std::vector<GridHeaderAttributes> wanted;
    // An empty band, as passed for a hidden grid, leaves the wanted list empty, so that the
    // headers go to the spare list below.
    if (!band.isEmpty() && layout.geometry())
        wanted = layout.elements(band).headers;
    // Takes the headers that stay out of m_headers first; what is left there has gone out of the
    // band. Keeping a header with its section lets its motion go on.
    std::unordered_map<qsizetype, std::unique_ptr<Header>> keep;
    for (const GridHeaderAttributes &attributes : wanted) {
        auto found = m_headers.find(attributes.section);
        if (found != m_headers.end()) {
            keep.emplace(attributes.section, std::move(found->second));
            m_headers.erase(found);
        }
    }
    for (auto &[section, header] : m_headers) {
        header->view.setOnScreen(false);
        header->view.prepareForReuse();
        header->motion->stop();
        m_spareHeaders.push_back(std::move(header));
    }
    m_headers = std::move(keep);
    const QList<model::SourceGroup> &groups = m_coordinator.groups();
    for (const GridHeaderAttributes &attributes : wanted) {
        // Sections index the coordinator's group list, and one outside the list is skipped because
        // it has no group to show.
        if (attributes.section < 0 || attributes.section >= groups.size())
            continue;
        Header &header = headerFor(attributes.section);
        header.view.setFrame(attributes.frame);
        configureHeader(header.view, groups.at(attributes.section));
        header.view.setOnScreen(true);
        header.motion->frame = attributes.frame;
        header.motion->inWindow = isVisible();
        header.motion->reducedMotion = m_input && (m_input->settings.reducedMotion || m_input->reducedMotion);
        // Comes last, after the motion has its frame, window state and motion setting from the
        // lines above.
        m_coordinator.headerConfigured(*header.motion, groups.at(attributes.section).id);
    }
}

void NativeGridView::configureHeader(NativeGridHeader &header, const model::SourceGroup &group)
{
    header.enabled = m_input && m_input->interactionEnabled && acceptsInteraction();
    const bool collapsed = m_input && m_input->session->collapsed().contains(group.id);
    const bool subtitles = m_input && m_input->settings.showSubtitles;
    const bool reducedMotion = m_input && (m_input->settings.reducedMotion || m_input->reducedMotion);
    const model::FrameItem *first = group.frames.isEmpty() ? nullptr : &group.frames.first();
    // The header keeps the action and may run it much later, so the view is held weakly. The
    // conditions are tested again on the click, as interaction may have been switched off since
    // the header was configured.
    QPointer<NativeGridView> self(this);
    header.configure(group, first, collapsed, subtitles, reducedMotion, [self, id = group.id] {
        if (!self || !self->m_input || !self->m_input->interactionEnabled || !self->acceptsInteraction())
            return;
        if (self->toggleGroup)
            self->toggleGroup(id);
    });
}

std::optional<qsizetype> NativeGridView::headerSectionAt(QPointF viewportPoint) const
{
    // Compares with the frames as drawn, so a header that is moving is hit where it appears. With
    // m_top at 1000, a point at y 300 in the viewport is y 1300 in the document.
    const QPointF document = viewportPoint + QPointF(0, m_top);
    for (const auto &[section, header] : m_headers)
        if (header->motion->drawnFrame().contains(document))
            return section;
    return std::nullopt;
}

std::vector<GridTileState> NativeGridView::visibleTiles() const
{
    std::vector<GridTileState> tiles;
    const NativeJustifiedLayout &layout = m_coordinator.layout();
    // Tests m_hidden and not the opacity: once hiding begins, the tiles are no longer reported,
    // although paintEvent() draws them until the fade ends.
    if (!layout.geometry() || m_hidden)
        return tiles;
    const GridFrames &frames = *layout.geometry()->frames();
    std::vector<qsizetype> positions;
    positions.reserve(m_tiles.size());
    for (const auto &[position, tile] : m_tiles)
        positions.push_back(position);
    // Sorted so that callers get layout order, whatever order the map yields.
    std::sort(positions.begin(), positions.end());
    tiles.reserve(positions.size());
    for (const qsizetype position : positions) {
        const std::optional<GridItemAttributes> item = layout.attributes(position);
        if (!item)
            continue;
        const Tile &tile = *m_tiles.at(position);
        GridTileState state;
        state.frameID = frames.id(position);
        // A tile with no reflow running is reported at its layout frame.
        state.drawnRect = tile.motion->reflowFrame().value_or(item->frame);
        state.stackingDepth = tile.motion->reflowStackingDepth();
        state.moving = tile.motion->isMoving();
        state.image = tile.binding->image();
        if (state.image->isNull())
            state.image.reset();
        if (const std::optional<QRectF> image = tile.motion->imageFrame(); image && !tile.tile.bitmapFrame().isEmpty())
            state.imageRect = *image;
        state.layoutOpacity = item->alpha;
        state.alpha = item->alpha;
        // The hand-off opacity replaces the layout's instead of multiplying it, just as
        // paintTile() does, while layoutOpacity keeps the original value.
        if (const auto handoff = m_handoff.constFind(state.frameID); handoff != m_handoff.constEnd()) {
            state.alpha = *handoff;
            state.hidden = *handoff <= 0;
        }
        tiles.push_back(std::move(state));
    }
    return tiles;
}

GridVisibleItem NativeGridView::visibleItem(const Tile &tile) const
{
    GridVisibleItem item;
    item.frameID = tile.binding->frameID().value_or(QString());
    item.tile = tile.motion;
    if (const std::optional<images::ImageRequest> &request = tile.binding->request())
        item.requestRevision = request->revision;
    return item;
}

std::vector<GridVisibleItem> NativeGridView::movingItems() const
{
    std::vector<GridVisibleItem> items;
    if (m_hidden)
        return items;
    // Returns the bound tiles that have a frame, in layout order, whether they are moving at the
    // moment or not.
    std::vector<const Tile *> tiles;
    tiles.reserve(m_tiles.size());
    for (const auto &[position, tile] : m_tiles)
        if (tile->binding->frameID())
            tiles.push_back(tile.get());
    std::sort(tiles.begin(), tiles.end(), [](const Tile *a, const Tile *b) { return a->position < b->position; });
    items.reserve(tiles.size());
    for (const Tile *tile : tiles)
        items.push_back(visibleItem(*tile));
    return items;
}

std::vector<GridVisibleHeader> NativeGridView::movingHeaders() const
{
    std::vector<GridVisibleHeader> headers;
    if (m_hidden)
        return headers;
    const QList<model::SourceGroup> &groups = m_coordinator.groups();
    // Headers are passed on by group id instead of section number, so one whose section is outside
    // the group list is left out.
    for (const auto &[section, header] : m_headers)
        if (section >= 0 && section < groups.size())
            headers.push_back(GridVisibleHeader{groups.at(section).id, header->motion});
    return headers;
}

std::vector<NativeGridView::Tile *> NativeGridView::drawingOrder()
{
    std::vector<Tile *> tiles;
    tiles.reserve(m_tiles.size());
    for (const auto &[position, tile] : m_tiles)
        tiles.push_back(tile.get());
    // Later tiles are painted over earlier ones: depth 0 comes before depth 2, and at equal depth
    // the lower position comes first.
    std::stable_sort(tiles.begin(), tiles.end(), [](const Tile *a, const Tile *b) {
        const double depthA = a->motion->reflowStackingDepth();
        const double depthB = b->motion->reflowStackingDepth();
        return depthA != depthB ? depthA < depthB : a->position < b->position;
    });
    return tiles;
}

void NativeGridView::motionFrame()
{
    viewport()->update();
    // Tiles can slide beneath a pointer that stands still and sends no events, so hover has to be
    // worked out again as they move.
    if (m_controller->hover().followsMovingTiles())
        m_controller->hover().refresh();
}

std::vector<GridHeaderState> NativeGridView::visibleHeaders() const
{
    std::vector<GridHeaderState> headers;
    if (m_hidden)
        return headers;
    headers.reserve(m_headers.size());
    for (const auto &[section, header] : m_headers)
        headers.push_back(GridHeaderState{section, header->motion->drawnFrame(), header->view.enabled, false});
    std::sort(headers.begin(), headers.end(),
              [](const GridHeaderState &a, const GridHeaderState &b) { return a.section < b.section; });
    return headers;
}

std::vector<NativeGridView::AccessibleElement> NativeGridView::accessibleElements() const
{
    using Kind = AccessibleElement::Kind;
    // Pairs each element with its origin in the layout, which is used for sorting alone. Sorting
    // by the drawn place would shuffle the reading order while tiles move.
    std::vector<std::pair<QPointF, AccessibleElement>> found;
    const NativeJustifiedLayout &layout = m_coordinator.layout();
    if (m_hidden || !layout.geometry() || !m_input)
        return {};
    const QRectF visible = unobscuredViewport();
    const QList<model::SourceGroup> &groups = m_coordinator.groups();
    const GridSession &session = *m_input->session;
    for (const auto &[section, header] : m_headers) {
        if (section < 0 || section >= groups.size())
            continue;
        AccessibleElement element;
        element.kind = Kind::header;
        element.id = groups.at(section).id;
        element.label = header->view.accessibilityLabel();
        const QRectF drawn = header->motion->drawnFrame();
        element.rect = drawn.translated(0, -m_top);
        element.enabled = header->view.enabled;
        element.onScreen = drawn.intersects(visible);
        element.collapsed = session.collapsed().contains(element.id);
        found.emplace_back(header->view.frame().topLeft(), std::move(element));
    }
    for (const auto &[position, tile] : m_tiles) {
        const std::optional<GridItemAttributes> item = layout.attributes(position);
        const std::optional<QString> &id = tile->binding->frameID();
        // Bound tiles with neither a layout entry nor a frame id to name them cannot be described
        // and are left out.
        if (!item || !id)
            continue;
        AccessibleElement element;
        element.id = *id;
        element.label = tile->accessibilityLabel;
        element.value = tile->accessibilityValue;
        const QRectF drawn = tile->motion->reflowFrame().value_or(item->frame);
        element.rect = drawn.translated(0, -m_top);
        element.selected = tile->tile.selected;
        element.focused = hasFocus() && tile->tile.focused;
        element.enabled = tile->tile.interactionEnabled;
        // Tiles in the prefetch band are listed as well, but marked as off screen, and so are
        // those the layout makes fully transparent.
        element.onScreen = drawn.intersects(visible) && item->alpha > 0;
        found.emplace_back(item->frame.topLeft(), std::move(element));
    }
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) {
        // Gives reading order: by top edge first and from left to right among equal ones.
        return a.first.y() != b.first.y() ? a.first.y() < b.first.y() : a.first.x() < b.first.x();
    });
    std::vector<AccessibleElement> elements;
    elements.reserve(found.size());
    for (auto &[origin, element] : found)
        elements.push_back(std::move(element));
    return elements;
}

std::optional<NativeGridView::AccessibleElement> NativeGridView::accessibleElement(AccessibleElement::Kind kind,
                                                                                   const QString &id) const
{
    for (AccessibleElement &element : accessibleElements())
        if (element.kind == kind && element.id == id)
            return std::move(element);
    return std::nullopt;
}

bool NativeGridView::pressAccessible(AccessibleElement::Kind kind, const QString &id)
{
    if (kind == AccessibleElement::Kind::header) {
        const QList<model::SourceGroup> &groups = m_coordinator.groups();
        for (const auto &[section, header] : m_headers) {
            // The id is looked up afresh instead of keeping a section number, which could point to
            // another group after the list changes. A disabled header answers false.
            if (section >= 0 && section < groups.size() && groups.at(section).id == id && header->view.enabled) {
                header->view.activate();
                return true;
            }
        }
        return false;
    }
    for (const auto &[position, tile] : m_tiles)
        if (tile->binding->frameID() == id)
            return tile->tile.performPress();
    return false;
}

QRectF NativeGridView::documentToWindow(const QRectF &rect) const
{
    // With the viewport at (200, 50) in the window and m_top at 1000, a rectangle at y 1100 in the
    // document ends up at y 150.
    const QPoint origin = viewport()->mapTo(window(), QPoint(0, 0));
    return rect.translated(QPointF(origin) - QPointF(0, m_top));
}

QRectF NativeGridView::documentToPreview(const QRectF &rect) const
{
    return rect.translated(0, -m_top);
}

void NativeGridView::setHandoffHidden(const QString &frameID, bool hidden, double alpha)
{
    // Just opacities below 1 are stored. A fully shown frame has no entry, so an empty table lets
    // paintTile() skip the lookup.
    if (hidden || alpha < 1)
        m_handoff.insert(frameID, hidden ? 0.0 : alpha);
    else
        m_handoff.remove(frameID);
    viewport()->update();
}

void NativeGridView::focusGrid()
{
    if (!hasFocus())
        setFocus(Qt::MouseFocusReason);
}

void NativeGridView::selectAll()
{
    m_controller->interaction().selectAll();
}

std::optional<GridPointerEvent> NativeGridView::pointerEvent(const QMouseEvent &event) const
{
    GridPointerEvent pointer;
    // Move events carry no button of their own, so the held buttons decide there. A move with just
    // the right button held therefore gives no pointer event.
    if (event.button() == Qt::LeftButton || (event.button() == Qt::NoButton && event.buttons() & Qt::LeftButton))
        pointer.button = GridButton::left;
    else if (event.button() == Qt::RightButton)
        pointer.button = GridButton::right;
    else
        return std::nullopt;
    pointer.position = event.position();
    pointer.modifiers = modifiersOf(event.modifiers());
    // Moves and releases carry the count of the last left press. For a new left press,
    // mousePressEvent() puts in the fresh count.
    pointer.clickCount = m_clickCount;
    return pointer;
}

void NativeGridView::mousePressEvent(QMouseEvent *event)
{
    std::optional<GridPointerEvent> pointer = pointerEvent(*event);
    if (!pointer) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    // Right presses do not advance the counter, so a right click between two left ones is not
    // counted as a click of its own.
    if (pointer->button == GridButton::left) {
        m_clickCount = m_clicks.press(seconds(m_clock), event->position());
        pointer->clickCount = m_clickCount;
    }
    m_headerPress = false;
    // A handled press ends here. An inherited one is accepted and, for the left button, remembered
    // for a header on release. An ignored one is remembered just when it lies on a header, and
    // like a viewer press it also goes to the base class.
    switch (m_controller->pointer().press(*pointer)) {
    case GridPointerInput::Route::handled:
        event->accept();
        return;
    case GridPointerInput::Route::inherited:
        m_headerPress = pointer->button == GridButton::left;
        event->accept();
        return;
    case GridPointerInput::Route::ignored:
        // Headers answer on their own whether they take the click.
        m_headerPress = pointer->button == GridButton::left && headerSectionAt(event->position());
        break;
    case GridPointerInput::Route::viewer:
        break;
    }
    QAbstractScrollArea::mousePressEvent(event);
}

// The second press of a double click counts on our own counter like any other.
void NativeGridView::mouseDoubleClickEvent(QMouseEvent *event)
{
    mousePressEvent(event);
}

void NativeGridView::mouseMoveEvent(QMouseEvent *event)
{
    // With no button held a move concerns hover alone; with one held it may be a drag or a
    // marquee, which the controller decides.
    if (event->buttons() == Qt::NoButton) {
        m_controller->hover().refresh(event->position());
        QAbstractScrollArea::mouseMoveEvent(event);
        return;
    }
    const std::optional<GridPointerEvent> pointer = pointerEvent(*event);
    if (pointer && m_controller->pointer().move(*pointer) == GridPointerInput::Route::handled) {
        event->accept();
        return;
    }
    QAbstractScrollArea::mouseMoveEvent(event);
}

void NativeGridView::mouseReleaseEvent(QMouseEvent *event)
{
    const std::optional<GridPointerEvent> pointer = pointerEvent(*event);
    // Cleared on each release, also when the controller takes it, so that an old header press
    // cannot activate something later.
    const bool headerPress = std::exchange(m_headerPress, false);
    if (pointer && m_controller->pointer().release(*pointer) == GridPointerInput::Route::handled) {
        m_controller->hover().refresh(event->position());
        event->accept();
        return;
    }
    if (headerPress && event->button() == Qt::LeftButton) {
        // The section is looked up again at the release point, so letting go away from the headers
        // activates nothing.
        if (const std::optional<qsizetype> section = headerSectionAt(event->position())) {
            m_headers.at(*section)->view.activate();
            event->accept();
            return;
        }
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void NativeGridView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        event->accept();
        return;
    }
    // The keypad modifier is left out so that it cannot spoil the exact comparison with Shift.
    const Qt::KeyboardModifiers held = event->modifiers() & ~Qt::KeypadModifier;
    const bool shiftF10 = event->key() == Qt::Key_F10 && held == Qt::ShiftModifier;
    const GridKeyPress press(keyOf(*event), modifiersOf(event->modifiers()), event->isAutoRepeat());
    // F10 has no GridKey of its own and maps to other, so the flag has to let it through. Keys
    // that are unknown or not taken go to the base class.
    if ((press.key != GridKey::other || shiftF10) && m_controller->pointer().keyPress(press, shiftF10)) {
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

// Hover lives only in the active window; leaving it also ends a press and a pinch.
bool NativeGridView::event(QEvent *event)
{
    if (event->type() == QEvent::WindowActivate)
        m_controller->setWindowActive(true);
    else if (event->type() == QEvent::WindowDeactivate)
        m_controller->setWindowActive(false);
    return QAbstractScrollArea::event(event);
}

bool NativeGridView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Leave) {
        // No position means that the pointer has left the grid.
        m_controller->hover().refresh(std::nullopt);
    } else if (event->type() == QEvent::NativeGesture) {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        using Phase = GridCoordinator::PinchPhase;
        bool taken = false;
        // Begin and end carry no zoom amount and pass 0. For other gestures, and when the
        // controller declines, the event stays unaccepted.
        switch (gesture->gestureType()) {
        case Qt::BeginNativeGesture:
            taken = m_controller->magnify(0, Phase::began, gesture->position());
            break;
        case Qt::ZoomNativeGesture:
            taken = m_controller->magnify(gesture->value(), Phase::changed, gesture->position());
            break;
        case Qt::EndNativeGesture:
            taken = m_controller->magnify(0, Phase::ended, gesture->position());
            break;
        default:
            break;
        }
        event->setAccepted(taken);
        return taken;
    }
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QPointF document = QPointF(help->pos()) + QPointF(0, m_top);
        const NativeJustifiedLayout &layout = m_coordinator.layout();
        if (layout.geometry()) {
            // The one unit square at the pointer finds candidate tiles; the badge test below then
            // decides.
            for (const qsizetype position : layout.hits(QRectF(document, QSizeF(1, 1)))) {
                const auto tile = m_tiles.find(position);
                const std::optional<GridItemAttributes> item = layout.attributes(position);
                if (tile == m_tiles.end() || !item)
                    continue;
                const NativeTimecodeBadge &badge = tile->second->tile.timeBadge();
                // The badge frame is relative to its tile: a badge at (8, 120) in a tile at (300,
                // 1000) covers the document from (308, 1120).
                if (!badge.isHidden() && badge.frame().translated(item->frame.topLeft()).contains(document)) {
                    // Plain text, never guessed as rich text.
                    QToolTip::showText(help->globalPos(), badge.toolTip().toHtmlEscaped(), viewport());
                    return true;
                }
            }
        }
        // Away from a badge a tip that is still showing is removed.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void NativeGridView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    // Comes before the early return because the viewport is marked opaque, so a hidden or empty
    // grid still needs its background painted.
    painter.fillRect(viewport()->rect(), palette().color(QPalette::Base));
    const NativeJustifiedLayout &layout = m_coordinator.layout();
    if (m_gridOpacity <= 0 || !layout.geometry() || !m_input)
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    const NativeJustifiedLayout::Elements elements = layout.elements(unobscuredViewport());
    const QPalette colours = palette();
    const double scale = displayScale();
    painter.setOpacity(m_gridOpacity);
    paintHighlight(painter, colours);
    // Headers lie at depth 0 with the resting tiles, which never overlap them;
    // moving tiles are lifted above both.
    painter.setOpacity(m_gridOpacity);
    // Brings the frames up to the current layout, which may have changed since the headers were
    // bound. The motion needs the frame to work out the drawn place.
    for (const GridHeaderAttributes &attributes : elements.headers) {
        const auto found = m_headers.find(attributes.section);
        if (found == m_headers.end())
            continue;
        found->second->view.setFrame(attributes.frame);
        found->second->motion->frame = attributes.frame;
    }
    const QRectF visible = unobscuredViewport();
    for (const auto &[section, header] : m_headers) {
        // paint() adds the header's own frame to the offset it is given, so that frame is taken
        // off first. With the frame at y 1000, drawn at 1040 and m_top at 900, the offset is -860
        // and the header appears at 140.
        const QRectF drawn = header->motion->drawnFrame();
        if (drawn.intersects(visible))
            header->view.paint(painter, drawn.topLeft() - header->view.frame().topLeft() - QPointF(0, m_top),
                               colours);
    }
    const GridFrames &frames = *layout.geometry()->frames();
    // Moving tiles draw where their content is now, the far-travelling ones above.
    for (Tile *tile : drawingOrder())
        paintTile(painter, *tile, frames.id(tile->position), colours, scale);
    paintRemovals(painter);
    // Tiles and removal snapshots leave their own opacity on the painter, so it is set back before
    // the marquee.
    painter.setOpacity(m_gridOpacity);
    paintMarquee(painter, colours);
}

void NativeGridView::paintTile(QPainter &painter, Tile &tile, const QString &id, const QPalette &colours,
                               double scale)
{
    const std::optional<GridItemAttributes> item = m_coordinator.layout().attributes(tile.position);
    if (!item)
        return;
    double alpha = item->alpha;
    // A frame in hand-off uses its stored opacity in place of the layout's. The motion's opacity
    // is multiplied in afterwards, so both still take effect.
    if (!m_handoff.isEmpty())
        alpha = m_handoff.value(id, alpha);
    GridTileMotion &motion = *tile.motion;
    // The motion gets the current layout frame before it is asked for its presentation, or it
    // would answer for the previous layout.
    motion.setFrame(item->frame);
    motion.contentSize = item->contentSize;
    const motion::LayerValues values = motion.presentation();
    alpha *= values.opacity;
    const QRectF drawn = motion.reflowFrame().value_or(item->frame);
    if (alpha <= 0 || !drawn.intersects(unobscuredViewport()))
        return;
    NativeGridTile &look = tile.tile;
    const std::optional<QString> &hovered = m_controller->hover().hoveredFrameID();
    look.image = tile.binding->image();
    look.contentSize = item->contentSize;
    look.hovered = hovered && *hovered == id;
    look.layout(item->frame.size(), colours, scale);
    // Layout may have changed the key since the tile was bound, for instance through another
    // palette or scale, so a new composition is requested from here as well.
    if (!look.hasComposed())
        requestCompose(tile);
    painter.setOpacity(alpha * m_gridOpacity);
    const QPointF origin = drawn.topLeft() - QPointF(0, m_top);
    // Until its composed image is back, a tile draws its image plainly.
    if (drawn.size() == item->frame.size()) {
        look.paint(painter, origin, false);
        return;
    }
    // Scaled about its centre: the drawn rectangle keeps the tile's proportions.
    painter.save();
    // Scaling the painter shrinks badges, border and corners along with the image: a 200×150 tile
    // drawn at 100×75 gets a factor of 0.5. The tile itself stays laid out at full size, so its
    // composed picture remains usable.
    painter.translate(origin);
    painter.scale(drawn.width() / item->frame.width(), drawn.height() / item->frame.height());
    look.paint(painter, QPointF(0, 0), false);
    painter.restore();
}

// Snapshots of deleted tiles shrink and fade above the tiles: the picture
// fitted into its frame, clipped to the rounded container.
void NativeGridView::paintRemovals(QPainter &painter) const
{
    const std::vector<std::shared_ptr<motion::Layer>> &layers = m_coordinator.motion().removalLayers();
    if (layers.empty())
        return;
    // Read once, so that the snapshots are all drawn for the same moment.
    const double now = m_coordinator.motion().engine().now();
    for (const std::shared_ptr<motion::Layer> &layer : layers) {
        const motion::LayerValues values = layer->presentation(now);
        if (values.opacity <= 0)
            continue;
        const QRectF frame = values.visualFrame().translated(0, -m_top);
        if (!frame.isValid() || !frame.intersects(viewport()->rect()))
            continue;
        const double factor = values.scale;
        painter.save();
        painter.setOpacity(values.opacity * m_gridOpacity);
        QPainterPath clip;
        clip.addRoundedRect(frame, values.cornerRadius * factor, values.cornerRadius * factor);
        painter.setClipPath(clip);
        for (const std::shared_ptr<motion::Layer> &picture : layer->sublayers) {
            if (picture->image.isNull())
                continue;
            // The picture's frame is relative to its container and shrinks with it: at factor 0.5
            // a picture at (10, 10) sized 100×60 lies 5 from the container's corner and measures
            // 50×30.
            const QRectF box(frame.topLeft() + picture->model.frame.topLeft() * factor,
                             picture->model.frame.size() * factor);
            const QSizeF fitted = QSizeF(picture->image.size()).scaled(box.size(), Qt::KeepAspectRatio);
            painter.drawImage(QRectF(box.center() - QPointF(fitted.width(), fitted.height()) / 2, fitted),
                              picture->image);
        }
        painter.restore();
    }
}

void NativeGridView::highlightChanged()
{
    // With reduced motion set in either the settings or the input, the highlight is told so along
    // with its new target.
    m_highlight.show(m_controller->hover().highlight(),
                     m_input && (m_input->settings.reducedMotion || m_input->reducedMotion));
    viewport()->update();
}

// The soft highlight of the group whose header is under the pointer, below the tiles.
void NativeGridView::paintHighlight(QPainter &painter, const QPalette &colours) const
{
    const double opacity = m_highlight.opacity();
    if (opacity <= 0 || m_highlight.frame().isEmpty())
        return;
    QColor fill = colours.color(QPalette::WindowText);
    // The fixed strength is multiplied by the fading opacity, so the highlight approaches
    // highlightAlpha and not full colour. The grid's own opacity is already on the painter.
    fill.setAlphaF(float(GridHover::highlightAlpha * opacity));
    QPainterPath path;
    path.addRoundedRect(m_highlight.frame().translated(0, -m_top), GridHover::highlightRadius,
                        GridHover::highlightRadius);
    painter.fillPath(path, fill);
}

void NativeGridView::paintMarquee(QPainter &painter, const QPalette &colours) const
{
    const std::optional<QRectF> rect = m_controller->pointer().marqueeRect();
    if (!rect)
        return;
    const QRectF onScreen = rect->translated(0, -m_top);
    QColor fill = colours.color(QPalette::Highlight);
    fill.setAlphaF(0.12f);
    painter.fillRect(onScreen, fill);
    painter.setPen(QPen(colours.color(QPalette::Highlight), 1));
    painter.setBrush(Qt::NoBrush);
    // Half a unit inwards puts the one wide line inside the rectangle instead of across its edge.
    painter.drawRect(onScreen.adjusted(0.5, 0.5, -0.5, -0.5));
}

} // namespace grid::ui
