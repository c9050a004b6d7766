#pragma once

#include "app/grid/GridFrames.h"
#include "app/grid/GridGeometry.h"
#include "app/grid/GridHitIndex.h"
#include "app/grid/GridImageRetention.h"
#include "app/grid/GridLayoutCache.h"
#include "app/grid/GridMotion.h"
#include "app/grid/GridSession.h"
#include "app/grid/GridSettings.h"
#include "app/grid/NativeJustifiedLayout.h"
#include "app/model/SampleLibrary.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace platform {
class Clock;
class Signposter;
} // namespace platform

namespace grid {

// The view side of the grid as the coordinator sees it: the scroll view with
// its document, in document coordinates (y down).
class GridViewHost
{
public:
    virtual ~GridViewHost() = default;

    // The usable width of the scroll view; 0 before it is placed.
    virtual double contentWidth() const = 0;
    // The visible part of the document; its top is the scroll offset.
    virtual QRectF unobscuredViewport() const = 0;
    // Moves the visible area's top to y; the host reports the move through boundsChanged().
    virtual void scrollTo(double y) = 0;
    virtual QSizeF documentSize() const = 0;
    virtual void setDocumentSize(QSizeF size) = 0;
    virtual void setGridHidden(bool hidden) = 0;
    // The layout's answers changed: lay out and repaint what is visible.
    virtual void layoutChanged() = 0;
    // Calls the tick with the eased progress, 0 to exactly 1, on every display refresh.
    virtual void startGroupAnimation(std::function<void(double)> tick) = 0;
    virtual void stopGroupAnimation() = 0;
    // A live scroll (a drag of the scroller, a kinetic scroll) is in progress.
    virtual bool isUserTracking() const { return false; }
    virtual bool inLiveResize() const { return false; }
    // The width the grid pane will have when an animated pane toggle ends.
    virtual std::optional<double> gridLayoutWidth() const { return std::nullopt; }
    // The pane around the grid animates a change of its presentation now.
    virtual bool gridResizeAnimationAllowed() const { return false; }
    // The divider beside the grid's pane is being dragged.
    virtual bool dividerDragging() const { return false; }
    // The thumbnail cells and group headers on screen, with their motion.
    virtual std::vector<GridVisibleItem> movingItems() const { return {}; }
    virtual std::vector<GridVisibleHeader> movingHeaders() const { return {}; }
};

// The inputs of one update of the grid.
struct GridInput
{
    GridSession *session = nullptr;
    GridSettings settings;
    std::optional<model::Destination> destination;
    bool visible = true;
    bool reducedMotion = false;
    bool interactionEnabled = true;
    // The window's record of its latest layout motion: a sidebar or inspector
    // toggle stamped with a deadline still ahead makes a width change glide.
    // A pinch stamps itself into it.
    model::LibraryMotionContext *motionContext = nullptr;
};

// What a publish decided about the change it applied; recorded for the motion
// code and for tests.
struct PublishDecision
{
    bool dataChanged = false;
    bool sameDestination = false;
    bool sameFilters = false;
    bool grew = false;
    bool deletion = false;
    bool removed = false;
    bool motionAllowed = false;
    bool dataMotion = false;
    bool reflow = false;
    bool viewChanged = false;
    bool identitiesChanged = false;
    bool animateGroups = false;
    friend bool operator==(const PublishDecision &, const PublishDecision &) = default;
};

// Holds all state of one grid: takes its inputs on every update, applies them
// once per event-loop turn, requests layouts (on the spot during a live
// resize, else on a pool thread), publishes them to the collection layout and
// keeps the scroll position anchored. Main thread only.
class GridCoordinator : public QObject
{
    Q_OBJECT

public:
    static constexpr double scrollSaveDelay = 0.12;
    static constexpr double userScrollQuietTime = 0.25;

    explicit GridCoordinator(platform::Clock &clock, QObject *parent = nullptr);
    ~GridCoordinator() override;

    void install(GridViewHost *host);
    // Tears the grid down: nothing queued or running applies any more.
    void stop();

    void update(const GridInput &input);
    void scheduleUpdate();

    // Viewport logic.
    void beginViewportResize();
    void finishViewportResize();
    bool updateDocumentFrame();
    void boundsChanged();
    void userScrolled();
    void setOffset(double offset, const QString &reason);
    void applyRestore();
    void recordViewport();
    bool canRecordViewport() const;
    bool userIsScrolling() const;
    bool permitsMotion() const;
    // A change of the grid's width is an animated sidebar or inspector toggle
    // whose motion runs.
    bool animatesInspectorToggle() const;
    // The user began dragging the inspector's divider: running motion ends
    // and the images on screen are pinned until the resize settles.
    void inspectorDirectResizeBegan();

    // Pinch zoom.
    static constexpr double minimumZoom = 0.6;
    static constexpr double maximumZoom = 3.0;
    enum class PinchPhase { began = 1, changed = 2, ended = 4, cancelled = 8 };
    Q_DECLARE_FLAGS(PinchPhases, PinchPhase)
    // The tile drawn under the pointer, in document coordinates.
    struct PointerTile
    {
        QString id;
        QRectF rect;
    };
    struct Pinch
    {
        double base = 1;
        double target = 1;
        GridGeometry::ZoomAnchor anchor;
        std::int64_t revision = 0;
        std::optional<model::Destination> destination;
        bool ending = false;
        bool cancelled = false;
    };
    // One magnify event; `point` is in the viewport (document x, y from the
    // viewport's top). False when the grid does not take it.
    bool magnifyGrid(double delta, PinchPhases phase, QPointF point, const std::optional<PointerTile> &tile = {});
    // Once the layout at the pinched zoom is shown: keeps the anchor under
    // the pointer and ends an ending pinch.
    void finishPinch();
    const std::optional<Pinch> &pinch() const { return m_pinch; }

    double layoutWidth() const;

    // Motion of tiles and headers, and the images kept across resizes and
    // animated changes.
    GridMotion &motion() { return m_motion; }
    const GridMotion &motion() const { return m_motion; }
    GridImageRetention &retention() { return m_retention; }
    const GridImageRetention &retention() const { return m_retention; }
    // The images the visible cells show now, for their frames' current revision.
    KeptImages visibleImages() const;
    void beginResizeImages(bool rebase);
    // After a settled layout: the kept images follow the viewport.
    void finishResizeImages();
    void clearResizeImages();
    // A cell was just given an image: keep it, then play its pending entrance.
    void imageAssigned(const GridVisibleItem &item);
    void retainAssignedImage(const GridVisibleItem &item);
    // The kept image a cell configured for the frame shows until its own arrives.
    std::optional<QImage> retainedImage(const model::FrameItem &frame) const;
    // A cell was configured for a frame: it joins a running pane reveal.
    void itemConfigured(const GridVisibleItem &item);
    // A header was configured for a group: it joins a running pane reveal.
    void headerConfigured(GridHeaderMotion &header, const QString &groupID);

    bool applying() const { return m_applying; }
    GridSession *session() const { return m_input ? m_input->session : nullptr; }
    // Seconds of the injected monotonic clock.
    double uptime() const;

    // The installed view side; none before install() and after stop().
    GridViewHost *host() const { return m_host; }
    // Tells the visible tiles to redraw from the session's state.
    void refreshVisibleItems() { Q_EMIT visibleItemsChanged(); }

    const NativeJustifiedLayout &layout() const { return m_layout; }
    const GridLayoutCache &layouts() const { return m_layouts; }
    const QList<model::SourceGroup> &groups() const { return m_groups; }
    const std::optional<GridLayoutCache::Key> &publishedKey() const { return m_publishedKey; }
    const std::optional<GridLayoutCache::Key> &requestedKey() const { return m_requestedKey; }
    const std::optional<PublishDecision> &lastDecision() const { return m_lastDecision; }
    int applyCount() const { return m_applyCount; }
    int publishCount() const { return m_publishCount; }
    bool hasPendingRestore() const { return m_pendingRestore.has_value(); }
    bool holdsResizeAnchor() const { return m_resizeAnchor.has_value(); }
    int inputGeneration() const { return m_inputGeneration; }
    bool gridHidden() const { return m_gridHidden; }
    const std::shared_ptr<const GridFrames> &frames() const { return m_frames; }

Q_SIGNALS:
    // After every apply of the inputs and every publish: visible items show new state.
    void visibleItemsChanged();
    void published();
    // The visible area moved or changed size while it may be recorded.
    void viewportChanged();
    // One event-loop turn after each change of the pinch: the zoom being
    // pinched, none when no pinch is in progress.
    void provisionalZoomChanged(std::optional<double> zoom);
    // A pinch ended: the zoom to store as the thumbnail size.
    void zoomCommitted(double zoom);

private:
    // A live resize of the window or a drag of the inspector's divider runs.
    bool paneResizing() const;
    struct PendingRestore
    {
        double offset = 0;
        int generation = 0;
    };
    struct ResizeAnchor
    {
        GridGeometry geometry;
        double offset = 0;
        std::int64_t revision = 0;
        int generation = 0;
    };

    void applyInput();
    void setPinch(std::optional<Pinch> pinch);
    bool pinchIsAbandonedBy(const GridInput &input) const;
    void requestLayout();
    QCoro::Task<void> requestInBackground(std::uint64_t request, std::shared_ptr<std::stop_source> stop,
                                          std::shared_ptr<const GridFrames> frames, QList<model::SourceGroup> groups,
                                          GridLayoutCache::Key key, std::optional<model::Destination> destination,
                                          int generation);
    void finishRequest(std::uint64_t request, const GridLayoutCache::Key &key,
                       const std::optional<model::Destination> &destination);
    bool requestIsCurrent(const GridLayoutCache::Key &key, const std::optional<model::Destination> &destination) const;
    void publish(const GridGeometry &geometry, const GridHitIndex &hitIndex, const QList<model::SourceGroup> &groups,
                 const GridLayoutCache::Key &key, int generation);
    void groupAnimationTick(double progress, const GridLayoutCache::Key &key, const GridGeometry &geometry,
                            const GridHitIndex &hitIndex);
    void afterLayout();
    std::shared_ptr<const GridFrames> framesFor(const model::LibrarySnapshot &snapshot);
    void settleLayout();
    GridImageRetention::ReleaseCheck resizeReleaseCheck() const;
    bool ownsCollection() const { return m_host != nullptr; }
    QCoro::Task<void> saveScrollLater(std::shared_ptr<std::stop_source> stop);

    platform::Clock &m_clock;
    GridViewHost *m_host = nullptr;
    GridImageRetention m_retention;
    GridMotion m_motion;
    std::optional<std::int64_t> m_imageRetentionRevision;
    bool m_resizeWasInspectorToggle = false;
    NativeJustifiedLayout m_layout;
    std::optional<GridInput> m_input;
    GridLayoutCache m_layouts;
    std::optional<GridLayoutCache::Key> m_requestedKey;
    std::optional<GridLayoutCache::Key> m_publishedKey;
    std::optional<std::optional<model::Destination>> m_requestedDestination;
    std::optional<std::optional<model::Destination>> m_publishedDestination;
    std::optional<QString> m_publishedQuery;
    std::optional<model::LibraryFilters> m_publishedFilters;
    std::optional<model::FrameSort> m_publishedSort;
    std::int64_t m_publishedTotalCount = 0;
    std::int64_t m_publishedDeletionRevision = 0;
    std::shared_ptr<std::stop_source> m_task;
    std::optional<std::uint64_t> m_layoutRequestID;
    std::uint64_t m_nextRequestID = 0;
    std::shared_ptr<std::stop_source> m_scrollSave;
    std::optional<QUuid> m_restoreToken;
    std::optional<PendingRestore> m_pendingRestore;
    std::optional<ResizeAnchor> m_resizeAnchor;
    std::optional<Pinch> m_pinch;
    int m_inputGeneration = 0;
    double m_lastUserScroll = -std::numeric_limits<double>::infinity();
    bool m_applying = false;
    bool m_attached = true;
    bool m_updateScheduled = false;
    bool m_gridHidden = false;
    bool m_firstGrid = false;
    QList<model::SourceGroup> m_groups;
    std::shared_ptr<const GridFrames> m_frames;
    std::int64_t m_framesRevision = -1;
    std::optional<PublishDecision> m_lastDecision;
    int m_applyCount = 0;
    int m_publishCount = 0;
};

} // namespace grid

Q_DECLARE_OPERATORS_FOR_FLAGS(grid::GridCoordinator::PinchPhases)
