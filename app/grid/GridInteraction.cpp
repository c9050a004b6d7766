/*
 * Translates clicks, keys and menu requests into changes of the library session and then has the
 * coordinator refresh the visible items. key() either moves the focus through navigate() or opens
 * the focused frame through activate(), the same path a click takes. When activation newly opens a
 * frame, handOff() gives its picture and window rectangle to the viewer, and resolveReturn() later
 * prepares the rectangle for the way back. The private helpers use the input and its session
 * unchecked, so their callers must have tested both.
 */
#include "app/grid/GridInteraction.h"

#include "app/grid/GridCoordinator.h"
#include "app/grid/GridSignposts.h"

#include "platform/Signposter.h"

#include <algorithm>

namespace grid {

namespace {

// Shared edges count as inside: a viewport from 0 to 600 contains a tile from 400 to 600, but not
// one from 401 to 601.
bool contains(const QRectF &outer, const QRectF &inner)
{
    return inner.left() >= outer.left() && inner.right() <= outer.right() && inner.top() >= outer.top()
        && inner.bottom() <= outer.bottom();
}

} // namespace

GridInteraction::GridInteraction(GridCoordinator &coordinator, GridInteractionHost &host)
    : m_coordinator(coordinator), m_host(host)
{
}

bool GridInteraction::pointerGate() const
{
    if (!m_input || !m_input->session || !m_input->interactionEnabled)
        return false;
    if (!m_input->session->previewID())
        return true;
    // With a preview open, an unset callback counts as a refusal.
    return m_input->canInterruptPreview && m_input->canInterruptPreview();
}

std::optional<QString> GridInteraction::hit(QPointF point) const
{
    std::vector<GridTileState> tiles = m_host.visibleTiles();
    const bool anyMoving = std::any_of(tiles.begin(), tiles.end(), [](const GridTileState &t) { return t.moving; });
    // At rest the layout's geometry answers. A single moving tile switches the whole test to the
    // drawn rectangles, because the layout then no longer tells where the pictures are.
    if (!anyMoving) {
        const NativeJustifiedLayout &layout = m_coordinator.layout();
        if (!layout.geometry())
            return std::nullopt;
        const std::vector<qsizetype> hits = layout.hits(QRectF(point, QSizeF(0.1, 0.1)));
        if (hits.empty())
            return std::nullopt;
        return layout.geometry()->frames()->id(hits.front());
    }
    // Frontmost first: higher depth, then the later child among equals.
    std::vector<std::size_t> order(tiles.size());
    // Indices start in reverse, and the stable sort keeps that order among equal depths: depths 0,
    // 1, 0 start as 2, 1, 0 and end as 1, 2, 0.
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = order.size() - 1 - i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return tiles[a].stackingDepth > tiles[b].stackingDepth; });
    for (std::size_t i : order) {
        const GridTileState &tile = tiles[i];
        if (tile.frameID.isEmpty() || tile.drawnRect.width() <= 0 || tile.drawnRect.height() <= 0)
            continue;
        if (tile.drawnRect.contains(point))
            return tile.frameID;
    }
    return std::nullopt;
}

bool GridInteraction::headerHit(QPointF point) const
{
    const std::vector<GridHeaderState> headers = m_host.visibleHeaders();
    const qsizetype groups = m_coordinator.groups().size();
    return std::any_of(headers.begin(), headers.end(), [&](const GridHeaderState &h) {
        // The enabled flag is not considered, so a disabled header still keeps the tiles under it
        // from being hovered.
        return h.section >= 0 && h.section < groups && h.rect.contains(point);
    });
}

// No current folder does not block input; a failed or unavailable one does. Requires a set input
// with a session.
bool GridInteraction::folderBlocksInput() const
{
    const std::optional<model::LibraryFolder> folder = m_input->session->currentFolder();
    if (!folder)
        return false;
    const auto kind = folder->status.kind;
    return kind == model::FolderStatus::Kind::failed || kind == model::FolderStatus::Kind::unavailable;
}

void GridInteraction::activate(const QString &id, GridModifiers modifiers, int clickCount)
{
    if (!m_input || !m_input->session || !m_input->interactionEnabled)
        return;
    library::LibrarySession &session = *m_input->session;
    const auto canInterrupt = [&] { return m_input->canInterruptPreview && m_input->canInterruptPreview(); };
    if (session.previewID() && !canInterrupt())
        return;
    const model::FrameItem *found = session.snapshot().byID(id);
    if (!found)
        return;
    // Copied so that the frame does not depend on the snapshot while the callbacks and session
    // writes below run.
    const model::FrameItem frame = *found;
    IntervalScope interval(QStringLiteral("ActivationToHandoff"));

    // Shift or command prevents opening whatever the click count; otherwise a double click opens,
    // and a single one does so with oneClickOpen.
    const bool open = !modifiers.shift && !modifiers.command && (clickCount >= 2 || m_input->oneClickOpen);
    if (session.previewID()) {
        if (!canInterrupt())
            return;
        if (open) {
            if (m_input->onInterruptClose)
                m_input->onInterruptClose(id);
            // If the clicked frame is still the previewed one after the callback, there is nothing
            // new to open.
            if (session.previewID() == id) {
                m_coordinator.refreshVisibleItems();
                return;
            }
        }
    }
    // Read after the callback, which may have ended the preview. If one is still open, the
    // activation below runs without a hand-off from the tile.
    const bool previewWasOpen = session.previewID().has_value();
    m_coordinator.recordViewport();
    // The card rectangle is written before session.activate(), so it is already in place when the
    // session handles the activation.
    if (const std::optional<QRectF> full = m_coordinator.layout().fullRect(id)) {
        library::RectMap rects = session.cardRects();
        rects.insert(id, rectInPreview(*full));
        session.setCardRects(rects);
    }
    library::LibrarySession::Modifiers flags;
    if (modifiers.command)
        flags |= library::LibrarySession::Modifier::command;
    if (modifiers.shift)
        flags |= library::LibrarySession::Modifier::shift;
    signposter().emitEvent(QStringLiteral("Activate"));
    session.activate(frame, flags, open);

    // A click that only selects ends here, because the session's preview is then not this frame.
    if (previewWasOpen || session.previewID() != id) {
        m_coordinator.refreshVisibleItems();
        return;
    }
    handOff(id);
}

void GridInteraction::handOff(const QString &id)
{
    library::LibrarySession &session = *m_input->session;
    std::optional<GridTileState> tile;
    for (GridTileState &candidate : m_host.visibleTiles())
        if (candidate.frameID == id)
            tile = std::move(candidate);

    // The picture on the tile is preferred over the thumbnail store, and whichever is found is put
    // into the store under this id.
    std::optional<QImage> image = tile ? tile->image : std::nullopt;
    if (!image || image->isNull())
        image = session.thumbnails().find(id);
    if (image && !image->isNull())
        session.thumbnails().insert(id, *image);

    QRectF rect;
    // The best known rectangle wins: the picture inside the tile, then the drawn tile, then the
    // layout's position. With none of them the viewer gets an empty rectangle.
    if (tile)
        rect = m_host.documentToWindow(tile->imageRect.value_or(tile->drawnRect));
    else if (const std::optional<QRectF> full = m_coordinator.layout().fullRect(id))
        rect = m_host.documentToWindow(*full);

    // Nothing is marked as handed off unless the viewer accepts, so a refusal leaves the tile
    // visible.
    if (!m_input->onOpen || !m_input->onOpen(image, rect))
        return;
    session.setPreviewHandoffID(id);
    // With reduced motion the tile stays visible at its layout opacity; otherwise it is hidden
    // with opacity 0.
    if (tile)
        m_host.setHandoffHidden(id, !m_input->reducedMotion, m_input->reducedMotion ? tile->layoutOpacity : 0.0);
}

bool GridInteraction::key(const GridKeyPress &press)
{
    if (!m_input || !m_input->session || !m_input->interactionEnabled || m_input->session->previewID())
        return false;
    if (folderBlocksInput())
        return false;
    library::LibrarySession &session = *m_input->session;
    switch (press.key) {
    case GridKey::left:
        return navigate({-1, 0}, press.modifiers);
    case GridKey::right:
        return navigate({1, 0}, press.modifiers);
    case GridKey::down:
        return navigate({0, 1}, press.modifiers);
    case GridKey::up:
        return navigate({0, -1}, press.modifiers);
    case GridKey::escape:
        // The window gets Escape first; if it uses the key, selection and focus stay as they are.
        if (m_input->onEscape && m_input->onEscape())
            return true;
        session.setSelected({});
        session.setFocusedID(std::nullopt);
        session.setAnchorID(std::nullopt);
        session.scheduleSave();
        m_coordinator.refreshVisibleItems();
        return true;
    case GridKey::returnKey:
    case GridKey::space:
    case GridKey::keypadEnter: {
        // Auto-repeat is refused, so holding the key down activates the frame once.
        if (press.autoRepeat || !session.focusedID())
            return false;
        const QString focused = *session.focusedID();
        // A click count of 2 opens the frame regardless of oneClickOpen, though shift or command
        // still turns this into a selection change.
        activate(focused, press.modifiers, 2);
        return true;
    }
    case GridKey::menu:
    case GridKey::other:
        return false;
    }
    return false;
}

bool GridInteraction::navigate(QPointF direction, GridModifiers modifiers)
{
    const std::optional<GridGeometry> &geometry = m_coordinator.layouts().current();
    if (!geometry)
        return false;
    library::LibrarySession &session = *m_input->session;
    const std::optional<QString> before = session.focusedID();
    std::optional<QString> target;
    if (before) {
        // Without a neighbor the target is the focused frame itself, and the steps below still
        // run: a plain arrow at the edge reduces the selection to nothing and resets the anchor.
        target = geometry->neighbor(*before, direction).value_or(*before);
    } else {
        // With no focus yet, the first frame in navigation order that has a place in the current
        // layout is taken, whatever the direction.
        for (const model::FrameItem &frame : session.snapshot().navigation())
            if (geometry->rect(frame.id)) {
                target = frame.id;
                break;
            }
        // No frame is laid out, so the key is consumed without any change.
        if (!target)
            return true;
    }
    // Shift extends from the anchor, which defaults to the frame focused before the move, so it
    // must be set before extendSelection(). Command moves the focus alone and leaves selection and
    // anchor untouched.
    if (modifiers.shift) {
        if (!session.anchorID())
            session.setAnchorID(before);
        session.extendSelection(*target);
    } else if (!modifiers.command) {
        session.setSelected({});
        session.setAnchorID(target);
    }
    session.setFocusedID(target);

    GridViewHost *view = m_coordinator.host();
    if (view) {
        if (const std::optional<QRectF> rect = geometry->rect(*target)) {
            const QRectF viewport = view->unobscuredViewport();
            // Scrolls only when some part of the target lies outside the viewport.
            if (!contains(viewport, *rect))
                m_coordinator.setOffset(geometry->revealingOffset(*target, viewport.height()),
                                        QStringLiteral("keyboard"));
        }
    }
    m_coordinator.refreshVisibleItems();
    return true;
}

// Does not go through pointerGate(), so an open preview does not block it; shortcut recording and
// an attached sheet do.
void GridInteraction::selectAll()
{
    if (!m_input || !m_input->session || !m_input->interactionEnabled)
        return;
    if (m_input->shortcutRecording && m_input->shortcutRecording())
        return;
    if (m_host.sheetAttached())
        return;
    m_input->session->selectAllFrames();
    m_coordinator.refreshVisibleItems();
}

bool GridInteraction::prepareContextMenu(const QString &id)
{
    if (!pointerGate())
        return false;
    if (m_input->shortcutRecording && m_input->shortcutRecording())
        return false;
    if (folderBlocksInput())
        return false;
    library::LibrarySession &session = *m_input->session;
    if (!session.snapshot().byID(id))
        return false;
    session.setFocusedID(id);
    // A frame that is already selected keeps the whole selection and its anchor, so with three
    // frames selected a menu over one of them leaves all three selected.
    if (!session.selected().contains(id)) {
        session.setSelected({id});
        session.setAnchorID(id);
    }
    m_host.focusGrid();
    m_coordinator.refreshVisibleItems();
    return true;
}

void GridInteraction::resolveReturn()
{
    if (!m_input || !m_input->session || !m_input->session->previewReturnRequested())
        return;
    // The published layout is not the requested one yet. The return request is left untouched, so
    // a later call can answer it.
    if (m_coordinator.requestedKey() != m_coordinator.publishedKey())
        return;
    const std::optional<GridGeometry> &geometry = m_coordinator.layouts().current();
    GridViewHost *view = m_coordinator.host();
    if (!geometry || !view)
        return;
    library::LibrarySession &session = *m_input->session;
    const std::optional<QString> preview = session.previewID();
    if (!preview)
        return;
    const std::optional<QRectF> rect = geometry->rect(*preview);
    // The previewed frame has no place in the shown layout, so the session is told that no return
    // rectangle exists.
    if (!rect) {
        session.setPreviewReturnUnavailable(true);
        return;
    }
    const QRectF viewport = view->unobscuredViewport();
    if (!contains(viewport, *rect))
        m_coordinator.setOffset(geometry->revealingOffset(*preview, viewport.height()),
                                QStringLiteral("preview-return"));
    // Converted after the scroll above, since the preview rectangle can depend on the scroll
    // offset.
    const QRectF origin = rectInPreview(*rect);
    if (!library::sameValue(session.originRect(), origin))
        session.setOriginRect(origin);
    // Set last, so the origin rectangle is already current when the session is marked ready.
    session.setPreviewReturnReady(true);
}

} // namespace grid
