/*
 * Manages selection, focus and preview, and decides which frames an action applies to. Clicks
 * enter through activate(), which changes the selection or opens the preview; navigate() moves the
 * focus and takes an open preview along. The action methods share one precedence: the previewed
 * frame, then the selection, then the focused frame. They resolve IDs against m_snapshot, whereas
 * frameWithID() searches m_frames. Results derived from the selection are cached, and
 * reconcileFocus() drops IDs that a finished snapshot no longer contains.
 */
#include "app/library/LibrarySession.h"

#include "app/model/WebLink.h"

#include <algorithm>

namespace library {

// Modifiers win over open, so a Command or Shift click never opens the preview. Command toggles
// one frame and moves the anchor there even when it deselects; Shift leaves an existing anchor in
// place, so repeated Shift clicks pivot around it.
void LibrarySession::activate(const model::FrameItem &frame, Modifiers modifiers, bool open)
{
    // Read before setFocusedID() overwrites it. With B focused and no anchor, a Shift click on E
    // anchors at B and selects B through E.
    const OptionalText previousFocus = m_focusedID;
    setFocusedID(frame.id);
    if (modifiers.testFlag(Modifier::command)) {
        if (m_selected.contains(frame.id))
            applySelectionDelta({}, {frame.id});
        else
            applySelectionDelta({frame.id}, {});
        setAnchorID(frame.id);
    } else if (modifiers.testFlag(Modifier::shift)) {
        if (!m_anchorID)
            setAnchorID(previousFocus.value_or(frame.id));
        extendSelection(frame.id);
    } else if (open) {
        openPreview(frame.id);
    } else {
        setSelected({frame.id});
        setAnchorID(frame.id);
    }
}

// Replaces the selection with the run between anchor and target, both included. With the anchor at
// position 5 and the target at 2, positions 2 to 5 are selected. A target outside the collection
// leaves the selection alone.
void LibrarySession::extendSelection(const QString &id)
{
    const auto target = m_snapshot.collectionPosition(id);
    if (!target)
        return;
    const QString anchor = m_anchorID.value_or(m_focusedID.value_or(id));
    // An anchor that has left the collection falls back to the target, which then is selected by
    // itself.
    const qint64 anchorPosition = m_snapshot.collectionPosition(anchor).value_or(*target);
    const qint64 low = std::min<qint64>(anchorPosition, *target);
    const qint64 high = std::max<qint64>(anchorPosition, *target);
    IdSet selected;
    for (qint64 i = low; i <= high; ++i)
        selected.insert(m_snapshot.collection().at(i).id);
    setSelected(selected);
}

// False when the destination has no folder behind it, as with recents or favorites.
bool LibrarySession::folderBlocksActions() const
{
    const auto folder = currentFolder();
    return folder && (folder->status.kind == model::FolderStatus::Kind::failed ||
                      folder->status.kind == model::FolderStatus::Kind::unavailable);
}

void LibrarySession::selectAllFrames()
{
    if (m_previewID || folderBlocksActions() || m_showDeleteConfirmation || m_showFolderPicker ||
        m_comparisonCaptureID)
        return;
    IdSet all;
    all.reserve(m_snapshot.collection().size());
    for (const model::FrameItem &frame : m_snapshot.collection())
        all.insert(frame.id);
    setSelected(all);
    scheduleSave();
}

// Builds the list on first use and returns a reference into the cache, so callers must not hold it
// past a change of selection or snapshot. IDs without a navigation position are skipped; the list
// can be shorter than m_selected.
const FrameList &LibrarySession::orderedSelection()
{
    if (!m_selectionCache) {
        // Positions are sorted, and each frame is copied once, into the list.
        std::vector<qsizetype> positions;
        positions.reserve(std::size_t(m_selected.size()));
        for (const QString &id : std::as_const(m_selected))
            if (const auto position = m_snapshot.navigationPosition(id))
                positions.push_back(*position);
        std::ranges::sort(positions);
        FrameList frames;
        frames.reserve(qsizetype(positions.size()));
        for (const qsizetype position : positions)
            frames.append(m_snapshot.navigation().at(position));
        m_selectionCache = std::move(frames);
    }
    return *m_selectionCache;
}

// Puts the dragged frame first and the others after it in their order: dragging b out of a, b, c
// gives b, a, c.
FrameList DragFrames::list() const
{
    FrameList frames;
    frames.reserve(std::max<qsizetype>(selection.size(), 1));
    frames.append(start);
    for (const model::FrameItem &frame : selection)
        if (frame.id != start.id)
            frames.append(frame);
    return frames;
}

// Dragging a frame outside the selection takes that frame alone and leaves the selection as it is.
DragFrames LibrarySession::dragFrameSet(const model::FrameItem &start)
{
    if (!m_selected.contains(start.id))
        return {start, {}};
    return {start, orderedSelection()};
}

FrameList LibrarySession::dragFrames(const model::FrameItem &start)
{
    return dragFrameSet(start).list();
}

void LibrarySession::openPreview(const QString &id)
{
    // Tested before setPreviewID() below, so only opening from a closed preview is recorded, not
    // replacing the frame in an open one.
    if (!m_previewID && m_analytics) {
        const model::FrameItem *found = m_snapshot.byID(id);
        if (found && !found->isSample)
            m_analytics->recordUser(UsageEvent::previewOpened(QStringLiteral("unknown")), UsageEntry::appAction);
    }
    setPreviewHandoffID(std::nullopt);
    setFitRequest(std::nullopt);
    setPreviewReturnUnavailable(false);
    setFocusedID(id);
    setOriginID(id);
    setOriginRect(m_cardRects.value(id));
    setPreviewReturnRequested(false);
    setPreviewReturnReady(false);
    setPreviewPresentation(0);
    setImageZoom(0);
    // Set last, so the focus, origin, zoom and return state already belong to the new preview when
    // its ID changes.
    setPreviewID(id);
}

void LibrarySession::finishPreview()
{
    setPreviewHandoffID(std::nullopt);
    setPreviewReturnUnavailable(false);
    // Has to happen before the preview ID is cleared, or the focus could not follow the frame
    // shown last.
    if (m_previewID)
        setFocusedID(m_previewID);
    setPreviewID(std::nullopt);
    setPreviewPresentation(0);
    setPreviewReturnRequested(false);
    setPreviewReturnReady(false);
}

// Steps from the previewed frame, or else the focused one, without wrapping: among 10 frames,
// index 9 with offset 1 gives 10 and so nothing. A reference that is not in the navigation order
// has no neighbor either.
std::optional<model::FrameItem> LibrarySession::neighbor(int offset) const
{
    const OptionalText reference = m_previewID ? m_previewID : m_focusedID;
    if (!reference)
        return std::nullopt;
    const auto position = m_snapshot.navigationPosition(*reference);
    if (!position)
        return std::nullopt;
    const qint64 index = *position + offset;
    if (index < 0 || index >= m_snapshot.navigation().size())
        return std::nullopt;
    return m_snapshot.navigation().at(index);
}

void LibrarySession::navigate(int offset)
{
    if (m_previewReturnRequested)
        return;
    const auto next = neighbor(offset);
    if (!next)
        return;
    setFocusedID(next->id);
    if (m_previewID)
        setPreviewID(next->id);
    setImageZoom(0);
}

void LibrarySession::reconcileFocus()
{
    // While a rebuild is pending, m_snapshot is still the old one and would judge the IDs wrongly.
    // applySnapshot() therefore clears the pending flag before calling here.
    if (m_snapshotPending)
        return;
    IdSet kept;
    for (const QString &id : std::as_const(m_selected))
        if (m_snapshot.contains(id))
            kept.insert(id);
    // Assigned directly, so selectionReplaced() and the signal follow by hand, even when no ID was
    // dropped.
    m_selected = kept;
    selectionReplaced();
    Q_EMIT selectedChanged();

    // With an empty collection this is no ID at all, which closes the preview and clears the focus
    // below.
    const OptionalText first =
        m_snapshot.collection().isEmpty() ? OptionalText() : OptionalText(m_snapshot.collection().first().id);
    if (m_previewID && !m_snapshot.contains(*m_previewID)) {
        setPreviewID(first);
        setPreviewReturnRequested(false);
        setPreviewReturnReady(false);
        setImageZoom(0);
    }
    if (m_focusedID && !m_snapshot.contains(*m_focusedID))
        setFocusedID(first);
}

std::optional<model::FrameItem> LibrarySession::activeFrame() const
{
    const OptionalText id = m_previewID ? m_previewID : m_focusedID;
    if (!id)
        return std::nullopt;
    const model::FrameItem *found = m_snapshot.byID(*id);
    if (!found)
        return std::nullopt;
    return *found;
}

// A previewed frame missing from the snapshot yields an empty set instead of falling through to
// the selection. Selected and focused IDs are returned without a snapshot lookup.
IdSet LibrarySession::actionIDs() const
{
    if (folderBlocksActions())
        return {};
    if (m_previewID)
        return m_snapshot.contains(*m_previewID) ? IdSet{*m_previewID} : IdSet{};
    if (!m_selected.isEmpty())
        return m_selected;
    if (m_focusedID)
        return {*m_focusedID};
    return {};
}

// Follows the precedence of actionIDs() but does not ask folderBlocksActions(), and leaves out
// frames that the snapshot cannot find.
FrameList LibrarySession::actionFrames()
{
    const auto known = [this](const QString &id) -> FrameList {
        const model::FrameItem *found = m_snapshot.byID(id);
        return found ? FrameList{*found} : FrameList{};
    };
    if (m_previewID)
        return known(*m_previewID);
    if (!m_selected.isEmpty())
        return orderedSelection();
    if (m_focusedID)
        return known(*m_focusedID);
    return {};
}

// An ID that the snapshot does not know leaves the summary at its defaults.
LibrarySession::FrameSetSummary LibrarySession::actionFramesSummary()
{
    // The previewed or focused frame as the snapshot shows it.
    const auto one = [this](const QString &id) {
        FrameSetSummary summary;
        if (const model::FrameItem *frame = m_snapshot.byID(id)) {
            summary.ids = 1;
            countFrame(summary, *frame, 1);
        }
        return summary;
    };
    if (m_previewID)
        return one(*m_previewID);
    if (!m_selected.isEmpty())
        return frameSetSummary(m_selected);
    if (m_focusedID)
        return one(*m_focusedID);
    return {};
}

bool LibrarySession::actionSourceOpenable()
{
    const auto openable = [this](const QString &id) {
        const model::FrameItem *frame = m_snapshot.byID(id);
        return frame && model::isOpenableWebURL(frame->sourcePlaybackURL());
    };
    if (m_previewID)
        return openable(*m_previewID);
    if (!m_selected.isEmpty()) {
        // Usually the first frame looked at answers.
        if (!m_selectionSourceOpenable)
            m_selectionSourceOpenable = std::ranges::any_of(std::as_const(m_selected), openable);
        return *m_selectionSourceOpenable;
    }
    return m_focusedID && openable(*m_focusedID);
}

// Returns one frame per source, the earliest in navigation order that has a playback URL. If
// places 3, 5 and 8 share a source and 3 has no URL, the result holds 5 alone.
FrameList LibrarySession::sourceFrames(const IdSet &ids) const
{
    // The ids' places in navigation order, rather than a walk over every frame.
    const model::FrameSequence &navigation = m_snapshot.navigation();
    std::vector<qsizetype> places;
    places.reserve(std::size_t(ids.size()));
    for (const QString &id : ids)
        if (const auto place = m_snapshot.navigationPosition(id))
            places.push_back(*place);
    std::ranges::sort(places);
    FrameList result;
    QSet<QString> sources;
    for (const qsizetype place : places) {
        const model::FrameItem &frame = navigation.at(place);
        if (sources.contains(frame.sourceID) || !frame.sourcePlaybackURL())
            continue;
        sources.insert(frame.sourceID);
        result.append(frame);
    }
    return result;
}

// Looks through all of the session's frames, so it also finds those that the current filters or
// query hide.
std::optional<model::FrameItem> LibrarySession::frameWithID(const QString &id) const
{
    const QHash<QString, qsizetype> &positions = framePositions();
    const auto position = positions.constFind(id);
    if (position == positions.cend())
        return std::nullopt;
    return m_frames.at(*position);
}

// Unsorted counts as a folder under its fixed ID; other kinds, and a folder no longer in
// m_folders, give nothing.
std::optional<model::LibraryFolder> LibrarySession::currentFolder() const
{
    if (!m_destination)
        return std::nullopt;
    QString id;
    switch (m_destination->kind) {
    case model::Destination::Kind::folder: id = m_destination->folderID; break;
    case model::Destination::Kind::unsorted: id = model::unsortedFolderID; break;
    default: return std::nullopt;
    }
    for (const model::LibraryFolder &folder : m_folders)
        if (folder.id == id)
            return folder;
    return std::nullopt;
}

QString LibrarySession::title() const
{
    if (!m_destination)
        return QStringLiteral("All folders");
    switch (m_destination->kind) {
    case model::Destination::Kind::recents: return QStringLiteral("Recents");
    case model::Destination::Kind::favorite: return QStringLiteral("Favorite");
    case model::Destination::Kind::unsorted: return QStringLiteral("Unsorted");
    case model::Destination::Kind::allFolders: return QStringLiteral("All folders");
    // Leaves the switch to look up the folder's own name, with "Folder" as the fallback when it is
    // not listed.
    case model::Destination::Kind::folder: break;
    }
    const auto folder = currentFolder();
    return folder ? folder->name : QStringLiteral("Folder");
}

} // namespace library
