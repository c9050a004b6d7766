/*
 * Shows one frame of the library enlarged over the grid and steers its opening, its moves to
 * neighbours and its flight back. Changes in the session, the preferences and the presentation
 * mostly queue layout(), which works out the image request, the fitted scale and the surface
 * inputs and pushes them to the canvas. Input runs the other way: the canvas passes it to the
 * gestures, which act on the session through Target, and the resulting signals lead back to
 * layout(). Images are decoded in coroutines that can outlast both their frame and this view, so
 * they check a stop source and a guarded pointer after each wait.
 */
#include "app/viewer/ui/InspectionView.h"

#include "app/grid/GridThumbnailBinding.h"
#include "app/library/LibrarySession.h"
#include "app/preferences/Preferences.h"
#include "app/shortcuts/ShortcutStore.h"
#include "app/viewer/FrameFileDrag.h"
#include "app/viewer/InspectionLayout.h"
#include "app/viewer/ui/CanvasView.h"
#include "app/viewer/ui/FilmstripView.h"
#include "app/viewer/ui/FrameDragPreview.h"
#include "app/viewer/ui/ImageCanvas.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace viewer::ui {

namespace {

using PresentationPhase = ViewerPresentation::Phase;

// A monotonic time in seconds, unaffected by changes to the wall clock: a reading of 1,500,000,000
// ns gives 1.5. The starting point is arbitrary, so only differences mean anything.
double uptimeSeconds()
{
    return double(QDeadlineTimer::current().deadlineNSecs()) / 1e9;
}

// Filmstrip slot: the strip's height, its margins and how far it sinks.
constexpr int filmstripSide = 20;
constexpr int filmstripBottom = 12;
constexpr double filmstripTravel = 112;

} // namespace

// What the gestures act on: this view and the library session.
class InspectionView::Target final : public InspectionTarget
{
public:
    explicit Target(InspectionView &view) : m_view(view), m_session(view.m_session) {}

    double imageZoom() const override { return m_session.imageZoom(); }
    void setImageZoom(double zoom) override
    {
        // Writing only a different zoom keeps gesture steps that end at the same value from
        // touching the session.
        if (m_session.imageZoom() != zoom)
            m_session.setImageZoom(zoom);
    }
    double fittedImageScale() const override { return m_session.fittedImageScale(); }
    std::optional<QSizeF> activePixelSize() const override
    {
        if (const std::optional<model::FrameItem> frame = m_session.activeFrame())
            return QSizeF(frame->pixelWidth, frame->pixelHeight);
        return std::nullopt;
    }
    bool hasNeighbor(int offset) const override { return m_session.neighbor(offset).has_value(); }
    void navigate(int offset) override { m_session.navigate(offset); }
    void show(const QString &frameID) override
    {
        // The focus is set first, so that whoever reacts to the change of preview finds the focus
        // already on the same frame.
        m_session.setFocusedID(frameID);
        m_session.setPreviewID(frameID);
    }
    // A new identifier makes each request differ from the last, so asking for a fit twice in a row
    // counts as two requests.
    void requestFit() override { m_session.setFitRequest(QUuid::createUuid()); }
    void cancelReturn() override { m_view.cancelReturn(); }
    void prepareReturn() override { m_view.prepareReturn(); }
    void close() override { m_view.close(); }

private:
    InspectionView &m_view;
    library::LibrarySession &m_session;
};

InspectionView::InspectionView(library::LibrarySession &session, ViewerPresentation &presentation,
                               preferences::Preferences &preferences, grid::GridImageSource &images,
                               std::shared_ptr<grid::GridThumbnailStore> thumbnails, platform::Clock &clock,
                               QWidget *parent)
    : QWidget(parent)
    , m_session(session)
    , m_presentation(presentation)
    , m_preferences(preferences)
    , m_images(images)
    , m_thumbnails(std::move(thumbnails))
{
    setObjectName(QStringLiteral("inspectionView"));
    setFocusPolicy(Qt::StrongFocus);
    mediaTime = uptimeSeconds;
    // The order matters from here on: the gestures take a reference to the target, and the binding
    // takes references to the surface and the canvas, so those have to exist first. The gestures
    // read mediaTime through a lambda, so a function assigned to it later takes effect.
    m_target = std::make_unique<Target>(*this);
    m_gestures = std::make_unique<InspectionGestures>(presentation, *m_target, [this] { return mediaTime(); });
    m_surface = new ViewerSurfaceModel(presentation, this);
    m_canvas = new CanvasView(clock, this);
    m_canvas->setObjectName(QStringLiteral("viewerCanvas"));
    m_canvas->setAccessibleName(tr("Frame image"));
    m_binding = new ImageCanvas(*m_surface, presentation, *m_canvas, this);
    m_filmstrip = new FilmstripView(images, m_thumbnails, this);
    m_filmstrip->setObjectName(QStringLiteral("viewerFilmstrip"));
    m_filmstrip->hide();
    m_filmstrip->canReadOriginal = [this](const model::FrameItem &frame) { return m_session.canReadOriginal(frame); };
    m_filmstrip->navigate = [this](const QString &id) { m_gestures->navigateTo(id); };

    m_canvas->onClick = [this] { m_gestures->imageClicked(); };
    m_canvas->onDismiss = [this] { close(); };
    m_canvas->onEscape = [this] { escape(); };
    m_canvas->navigate = [this](int offset) { m_gestures->navigateBy(offset); };
    m_canvas->onInput = [this](const ViewerInput &input) { m_gestures->handle(input, viewportRect()); };
    m_canvas->onImagePresented = [this] { imagePresented(); };
    m_canvas->makeContextMenu = [this](QWidget *parent) { return makeContextMenu(parent); };
    m_canvas->prepareFileDrag = [this] { return prepareFileDrag(); };
    m_canvas->fileDragPreview = [this] { return fileDragPreview(); };
    // Reduces the surface's visibility to 1 or 0 in the session and skips the write when the value
    // is already there.
    m_surface->onVisibility = [this](bool visible) {
        const double presentation = visible ? 1.0 : 0.0;
        if (m_session.previewPresentation() != presentation)
            m_session.setPreviewPresentation(presentation);
    };

    using Session = library::LibrarySession;
    connect(&session, &Session::previewIDChanged, this, &InspectionView::previewChanged);
    connect(&session, &Session::previewReturnUnavailableChanged, this, &InspectionView::returnUnavailableChanged);
    connect(&session, &Session::imageZoomChanged, this, [this] {
        // The gestures adapt to the new zoom at once, while the layout waits for the event loop,
        // so by then it sees their result.
        m_gestures->imageZoomChanged(viewportRect());
        scheduleLayout();
    });
    // These can arrive in bursts from a single action; scheduleLayout() folds them into one pass.
    for (auto signal : {&Session::snapshotChanged, &Session::focusedIDChanged, &Session::fittedImageScaleChanged,
                        &Session::fitRequestChanged, &Session::originRectChanged})
        connect(&session, signal, this, &InspectionView::scheduleLayout);
    connect(&preferences, &preferences::Preferences::filmstripVisibleChanged, this, &InspectionView::scheduleLayout);
    connect(&preferences, &preferences::Preferences::cornerRadiusChanged, this, &InspectionView::scheduleLayout);
    connect(&presentation, &ViewerPresentation::phaseChanged, this, &InspectionView::phaseChanged);
    connect(&presentation, &ViewerPresentation::chromeShowsPreviewChanged, this, &InspectionView::scheduleLayout);
    connect(m_surface, &ViewerSurfaceModel::changed, this, [this] {
        // The filmstrip follows the pose as the viewer grows or collapses.
        if (m_filmstrip->isVisible())
            scheduleLayout();
    });
    connect(qApp, &QApplication::focusChanged, this, &InspectionView::focusChanged);

    m_previewID = session.previewID();
    setVisible(false);
    // Gives the surface its first inputs before it is told that it is shown.
    layout();
    m_surface->shown();
    // Once when first shown, with the old value equal to the new.
    if (m_previewID)
        previewChanged();
}

InspectionView::~InspectionView()
{
    // The focus moves while the widget goes away: no report from a half-destroyed view.
    disconnect(qApp, nullptr, this, nullptr);
    // The coroutines share ownership of their stop source, so they still see the request after
    // this member is gone and end without touching the view.
    if (m_loading)
        m_loading->request_stop();
    if (m_neighbours)
        m_neighbours->request_stop();
}

void InspectionView::setDockHeight(double height)
{
    if (m_dockHeight == height)
        return;
    m_dockHeight = height;
    scheduleLayout();
}

// Also shortens a transition that is already running, so that the setting does not wait for the
// next one.
void InspectionView::setReducedMotion(bool reduced)
{
    if (m_reducedMotion == reduced)
        return;
    m_reducedMotion = reduced;
    m_gestures->reducedMotion = reduced;
    if (reduced)
        m_presentation.reduceActiveTransition();
    scheduleLayout();
}

// The area left for the image once the filmstrip and the dock have taken their share. Gestures,
// fitting and decoding use this same rectangle, so they agree on where the image may lie.
QRectF InspectionView::viewportRect() const
{
    return inspection::viewport(QSizeF(size()), m_preferences.filmstripVisible(), m_dockHeight);
}

QRectF InspectionView::fittedRect() const
{
    const std::optional<model::FrameItem> frame = m_session.activeFrame();
    return inspection::fittedRect(viewportRect(),
                                  frame ? std::optional<QSizeF>(QSizeF(frame->pixelWidth, frame->pixelHeight))
                                        : std::nullopt);
}

std::optional<QImage> InspectionView::thumbnail(const QString &frameID) const
{
    return m_thumbnails ? m_thumbnails->thumbnail(frameID) : std::nullopt;
}

// Queues at most one pass however often it is called before the event loop runs. Callers may
// therefore change several values in a row and still get one layout with the final state.
void InspectionView::scheduleLayout()
{
    if (m_layoutQueued)
        return;
    m_layoutQueued = true;
    QMetaObject::invokeMethod(this, &InspectionView::layout, Qt::QueuedConnection);
}

// Does not withdraw a pass that is already queued; that one still runs later and works from the
// state of that moment.
void InspectionView::layoutNow()
{
    layout();
}

void InspectionView::layout()
{
    // Cleared at the start, so that a change raised by the work below can queue another pass
    // instead of being swallowed.
    m_layoutQueued = false;
    const QRectF viewport = viewportRect();
    const std::optional<model::FrameItem> active = m_session.activeFrame();

    // The decode of the frame on screen, restarted only when its request changes.
    inspection::HeldRequest held;
    // Describes what m_pixels was last asked for, so that inspection::imageRequest can take it
    // into account when choosing the next request.
    held.frameID = m_pixels.frameID;
    held.imageKey = m_pixels.revision;
    held.requestedPixelSize = m_pixels.requestedPixelSize;
    const std::optional<images::ImageRequest> request = inspection::imageRequest(
        m_session.previewID().has_value(), active ? &*active : nullptr, m_session.imageZoom(), viewport,
        devicePixelRatioF(), held, active && m_session.canReadOriginal(*active));
    if (request != m_request) {
        m_request = request;
        // The old load is stopped before a new one starts; load() checks this before it writes to
        // m_pixels, so a late result cannot replace the new frame's image.
        if (m_loading)
            m_loading->request_stop();
        m_loading.reset();
        if (request && active)
            restartLoad(*active);
    }

    // The fitted scale, whenever the fitted rectangle changes.
    const QRectF fitted = fittedRect();
    // Setting the scale can raise fittedImageScaleChanged and queue another layout. That pass
    // finds m_fitted unchanged and leaves the scale alone, which ends the cycle.
    if (!m_fitted || *m_fitted != fitted) {
        m_fitted = fitted;
        if (active) {
            const double fit = inspection::fittedImageScale(fitted, active->pixelWidth, devicePixelRatioF());
            if (m_session.fittedImageScale() != fit)
                m_session.setFittedImageScale(fit);
        }
        m_gestures->clampPan(viewport);
    }

    // The frame on screen and its images.
    const std::optional<model::FrameItem> frame = active ? active : m_displayedFrame;
    std::optional<QImage> image;
    // Pixels are used only if they belong to this frame; otherwise its thumbnail stands in until
    // the decode arrives. The frame falls back to m_displayedFrame, which keeps the image on the
    // canvas when the session has no active frame any more.
    if (frame) {
        if (m_pixels.frameID == frame->id && m_pixels.image)
            image = m_pixels.image;
        else
            image = thumbnail(frame->id);
    }
    const auto neighbourImage = [this](int offset) -> std::optional<QImage> {
        const std::optional<model::FrameItem> neighbour = m_session.neighbor(offset);
        return neighbour ? thumbnail(neighbour->id) : std::nullopt;
    };
    m_canvas->setAccessibleName(m_displayedFrame ? m_displayedFrame->title : tr("Frame image"));
    m_canvas->setGeometry(rect());

    ViewerSurfaceModel::Inputs inputs;
    inputs.hasImage = image.has_value();
    // Each side is raised to at least 1, so a frame recorded as 0 by 600 counts as 1 by 600 and
    // does not yield an empty size.
    inputs.sourceSize = frame ? QSizeF(std::max(frame->pixelWidth, 1.0), std::max(frame->pixelHeight, 1.0))
                              : QSizeF(1, 1);
    inputs.viewport = viewport;
    // An empty origin stays a null rectangle; mapping it would give it a position that means
    // nothing.
    inputs.source = m_session.originRect().isEmpty() ? QRectF() : mapFromGrid(m_session.originRect());
    inputs.zoom = m_session.imageZoom();
    inputs.fitScale = m_session.fittedImageScale();
    inputs.radius = m_preferences.cornerRadius();
    inputs.reducedMotion = m_reducedMotion;
    inputs.fitRequest = m_session.fitRequest();
    // The images go first, so that when m_surface->update() raises its change signal the canvas
    // presents the new inputs together with the images that match them.
    m_binding->setImages(image, neighbourImage(-1), neighbourImage(1));
    m_surface->update(inputs);

    // The filmstrip slot: at the bottom, fading and sinking with the viewer's expansion.
    const bool strip = m_preferences.filmstripVisible() && m_presentation.phase() != PresentationPhase::grid;
    if (strip) {
        const double expansion = m_presentation.motion().pose().expansion;
        // At an expansion of 0.25 the strip sits lround(0.75 * 112) = 84 pixels lower, and at 1 it
        // is in place. With reduced motion it stays in place throughout.
        const int sink = m_reducedMotion ? 0 : int(std::lround((1 - expansion) * filmstripTravel));
        const int h = m_filmstrip->height();
        m_filmstrip->setGeometry(filmstripSide, height() - filmstripBottom - h + sink,
                                 std::max(width() - 2 * filmstripSide, 1), h);
        m_filmstrip->update(m_session.snapshot(), m_session.previewID());
        m_filmstrip->raise();
    } else if (m_filmstrip->isVisible()) {
        m_filmstrip->stop();
    }
    m_filmstrip->setVisible(strip);
}

// Starts the decode for m_request, which the caller must have set. The thumbnail goes in with the
// request as the first image. A cached image completes it immediately, and since layout() reads
// m_pixels after this call, it is shown in the same pass.
void InspectionView::restartLoad(const model::FrameItem &frame)
{
    m_displayedFrame = frame;
    const QUuid token =
        m_pixels.startRequest(frame.id, inspection::imageKey(frame), m_request->maxPixelSize, thumbnail(frame.id));
    const QString key = inspection::imageKey(frame);
    if (std::optional<QImage> cached = m_images.cachedImage(*m_request)) {
        // The size reported is the longer side, so a 3000 by 2000 image counts as 3000.
        m_pixels.complete(*cached, token, std::max<std::int64_t>(cached->width(), cached->height()));
        return;
    }
    m_loading = std::make_shared<std::stop_source>();
    // The returned task is dropped and the coroutine runs on by itself, so the stop source is the
    // handle left for cancelling it.
    load(*m_request, frame.id, key, token, m_loading);
}

// The arguments are taken by value because the coroutine goes on after restartLoad() has returned
// and its locals are gone.
QCoro::Task<void> InspectionView::load(images::ImageRequest request, QString frameID, QString key, QUuid token,
                                       std::shared_ptr<std::stop_source> stop)
{
    QPointer<InspectionView> self(this);
    QCoro::Task<std::optional<QImage>> loading = m_images.image(std::move(request), stop->get_token());
    std::optional<QImage> image = co_await std::move(loading);
    // The view may have been destroyed during the wait, so from here on members are reached
    // through self and not through this. The stop source is safe to read first, as the coroutine
    // holds its own share of it.
    if (stop->stop_requested() || !self)
        co_return;
    // Dropped for a frame no longer active, or a file that changed meanwhile.
    const std::optional<model::FrameItem> active = self->m_session.activeFrame();
    if (!active || active->id != frameID || inspection::imageKey(*active) != key)
        co_return;
    // A null image is treated like no image, so a failed decode completes the request with no
    // picture and size 0.
    if (image && image->isNull())
        image.reset();
    // Measured before the image is moved into complete() on the next line, after which it could no
    // longer be read.
    const std::int64_t pixelSize = image ? std::max<std::int64_t>(image->width(), image->height()) : 0;
    self->m_pixels.complete(std::move(image), token, pixelSize);
    self->scheduleLayout();
}

// Fetches images for the previous and the next frame one after the other, so that a step to either
// side has something to show. It passes on which thumbnails are already present and stops between
// two fetches as soon as the preview changes.
QCoro::Task<void> InspectionView::prepareNeighbors(std::shared_ptr<std::stop_source> stop)
{
    QPointer<InspectionView> self(this);
    // Captures this directly, which holds because the first wait comes later, in the loop.
    const auto cached = [this](const QString &id) { return thumbnail(id).has_value(); };
    const std::vector<inspection::NeighbourRequest> requests =
        inspection::neighbourRequests(m_session.neighbor(-1), m_session.neighbor(1), cached);
    for (const inspection::NeighbourRequest &neighbour : requests) {
        if (stop->stop_requested() || !self)
            co_return;
        // An image already cached needs no wait.
        std::optional<QImage> image = self->m_images.cachedImage(neighbour.request);
        if (!image) {
            QCoro::Task<std::optional<QImage>> loading = self->m_images.image(neighbour.request, stop->get_token());
            image = co_await std::move(loading);
        }
        if (stop->stop_requested() || !self)
            co_return;
        if (image && !image->isNull()) {
            self->m_session.thumbnails().insert(neighbour.frameID, *image);
            self->scheduleLayout();
        }
    }
}

void InspectionView::previewChanged()
{
    // Having the old and the new value side by side tells the cases apart: a first opening, a move
    // between frames, and the end of the preview.
    const std::optional<QString> old = std::exchange(m_previewID, m_session.previewID());
    const std::optional<QString> &current = m_previewID;

    // These fetches were meant for the neighbours of the old frame.
    if (m_neighbours)
        m_neighbours->request_stop();
    m_neighbours.reset();

    if (current) {
        const model::FrameItem *found = m_session.snapshot().byID(*current);
        m_displayedFrame = found ? std::optional<model::FrameItem>(*found) : std::nullopt;
        if (old && m_presentation.phase() != PresentationPhase::opening) {
            // From frame to frame.
            m_presentation.beginInteraction();
            // Each frame starts from a reset motion and does not inherit the pan or settling of
            // the one before.
            m_presentation.motion().reset();
            m_presentation.renewFocusRequest();
        } else {
            // Also reached when the preview changes while the viewer is still opening. In that
            // case open() is skipped, so the opening already under way goes on with the new frame.
            setVisible(true);
            raise();
            setFocus(Qt::OtherFocusReason);
            if (m_presentation.phase() == PresentationPhase::grid)
                m_presentation.open(m_reducedMotion);
        }
        m_neighbours = std::make_shared<std::stop_source>();
        prepareNeighbors(m_neighbours);
    } else {
        // Gives up the keyboard, so that keys no longer reach a view that is on its way out.
        if (hasFocus())
            clearFocus();
        m_presentation.deactivate();
        // During a closing flight the view has to stay visible; phaseChanged() hides it when the
        // grid phase is reached.
        if (m_presentation.phase() == PresentationPhase::grid)
            setVisible(false);
    }
    scheduleLayout();
}

void InspectionView::phaseChanged()
{
    if (m_presentation.phase() == PresentationPhase::grid) {
        // The next preview starts without a stale image.
        m_pixels = {};
        m_displayedFrame.reset();
        // With no request remembered, opening the same frame again differs from m_request in
        // layout() and starts a load.
        m_request.reset();
        if (m_loading)
            m_loading->request_stop();
        m_loading.reset();
        // A new preview may have been set before the old one finished closing; the view then stays
        // up for it.
        if (!m_session.previewID())
            setVisible(false);
    } else {
        setVisible(true);
    }
    scheduleLayout();
}

// Tells the session that the canvas now shows the previewed frame, once per frame. The write waits
// for the next turn of the event loop, outside the canvas's own callback, and is dropped if the
// preview has moved on by then.
void InspectionView::imagePresented()
{
    const std::optional<QString> id = m_session.previewID();
    if (!id || m_session.previewHandoffID() == id)
        return;
    QTimer::singleShot(0, this, [this, id] {
        if (m_session.previewID() == id)
            m_session.setPreviewHandoffID(id);
    });
}

// Seeds the canvas with the image at its place in the grid and starts the opening from there. It
// returns false only when the canvas declines the seed; with no running transition or no active
// frame it returns true without an animation.
bool InspectionView::prepareOpening(const std::optional<QImage> &image, const QRectF &rectInWindow)
{
    m_presentation.open(m_reducedMotion);
    // The canvas needs its size and viewport before it can seed the opening.
    if (!isVisible())
        setVisible(true);
    m_canvas->setGeometry(rect());
    m_canvas->setFitViewport(viewportRect());
    // From window to canvas coordinates: with the canvas at (0, 40) in the window, a tile at (100,
    // 240) lands at (100, 200).
    const QRectF rect = rectInWindow.translated(-QPointF(m_canvas->mapTo(window(), QPoint(0, 0))));
    if (!m_canvas->prepareOpening(image, rect, m_preferences.cornerRadius(), m_presentation.focusRequest()))
        return false;
    // Started here so that the running transition read next exists, and the canvas animation
    // shares its identifier and duration.
    if (const auto pending = m_presentation.pendingTransition())
        m_presentation.start(*pending);
    const std::optional<ViewerPresentation::Transition> running = m_presentation.runningTransition();
    if (!running)
        return true;
    const std::optional<model::FrameItem> frame = m_session.activeFrame();
    if (!frame)
        return true;
    CanvasAnimation animation;
    animation.id = running->id;
    animation.duration = running->duration;
    animation.reducedMotion = running->reducedMotion;
    animation.retargetsGeometry = true;
    animation.fadeOnly = false;
    m_canvas->startOpening(QSizeF(frame->pixelWidth, frame->pixelHeight), animation);
    return true;
}

// Called for a frame picked while the viewer is closing. If it is the frame in flight, the flight
// turns back to open; for another frame the old preview is finished off at once, which clears the
// way for the new one.
void InspectionView::interruptClose(const QString &frameID)
{
    if (m_presentation.phase() != PresentationPhase::closing)
        return;
    if (m_session.previewID() != frameID) {
        m_presentation.deactivate();
        m_session.finishPreview();
        return;
    }
    // Reports the rectangle on screen right now, so that the surface works from the image's
    // present place when the flight reverses.
    if (m_canvas->onRendered)
        m_canvas->onRendered(m_canvas->presentedImageFrame());
    if (m_session.previewReturnRequested())
        m_session.setPreviewReturnRequested(false);
    if (m_session.previewReturnReady())
        m_session.setPreviewReturnReady(false);
    if (m_session.previewReturnUnavailable())
        m_session.setPreviewReturnUnavailable(false);
    m_presentation.open(m_reducedMotion);
    if (const auto pending = m_presentation.pendingTransition())
        m_presentation.start(*pending);
}

// Acts as a toggle during the closing flight: a second call reopens the viewer. Without a preview
// it does nothing.
void InspectionView::close()
{
    if (!m_session.previewID())
        return;
    if (m_presentation.phase() == PresentationPhase::closing) {
        // Turns the flight back around.
        cancelReturn();
        m_presentation.open(m_reducedMotion);
        if (const auto pending = m_presentation.pendingTransition())
            m_presentation.start(*pending);
        return;
    }
    m_presentation.motion().clearSettlement();
    prepareClose();
    // prepareReturn() leaves early while a return is still marked as requested, so a leftover flag
    // has to be cleared here or this close would run with an old token.
    if (m_session.previewReturnRequested())
        m_session.setPreviewReturnRequested(false);
    if (m_session.previewReturnReady())
        m_session.setPreviewReturnReady(false);
    prepareReturn();
    animateClose();
}

// Works in two steps: with the info shown, the first Escape hides it and gives the focus back to
// the image, and the next one closes the viewer.
void InspectionView::escape()
{
    if (infoPresented()) {
        hideInfo();
        m_presentation.renewFocusRequest();
        scheduleLayout();
        return;
    }
    close();
}

// Gives no menu while the view is disabled, a shortcut is being recorded, the viewer is in flight,
// or the current folder has failed or is unavailable.
QMenu *InspectionView::makeContextMenu(QWidget *parent)
{
    const PresentationPhase phase = m_presentation.phase();
    if (!isEnabled() || (shortcuts && shortcuts->recording()) || phase == PresentationPhase::opening || phase == PresentationPhase::closing)
        return nullptr;
    if (const auto folder = m_session.currentFolder()) {
        using Kind = model::FolderStatus::Kind;
        if (folder->status.kind == Kind::failed || folder->status.kind == Kind::unavailable)
            return nullptr;
    }
    const std::optional<model::FrameItem> frame = m_session.activeFrame();
    if (!frame)
        return nullptr;
    return frameMenu ? frameMenu(frame->id, parent) : nullptr;
}

QMimeData *InspectionView::prepareFileDrag()
{
    const std::optional<model::FrameItem> frame = m_session.activeFrame();
    if (m_presentation.phase() == PresentationPhase::closing || !frame)
        return nullptr;
    QString failure;
    std::unique_ptr<library::FrameMimeData> data = FrameFileDrag::prepare({*frame}, failure);
    if (!data) {
        // The reason for the failure reaches the user as a notice, and the null result means no
        // drag.
        m_session.setNotice(failure);
        return nullptr;
    }
    // Ownership passes to the caller with the raw pointer.
    return data.release();
}

QImage InspectionView::fileDragPreview() const
{
    const std::optional<model::FrameItem> frame = m_session.activeFrame();
    if (!frame)
        return {};
    const auto image = [this](const QString &id) -> std::optional<QImage> {
        // Prefers the decoded pixels if they belong to this frame, else takes the thumbnail.
        if (m_pixels.frameID == id && m_pixels.image)
            return *m_pixels.image;
        return thumbnail(id);
    };
    return FrameDragPreview::snapshot({*frame}, image, devicePixelRatioF());
}

// Asks the grid for a place to which the frame can fly back. A collapsed group is expanded first,
// so that the frame's tile can be there to land on; remove() tells whether it was collapsed, which
// avoids rewriting an unchanged set. The new token sets this request apart from earlier ones.
void InspectionView::prepareReturn()
{
    if (m_session.previewReturnRequested())
        return;
    if (const std::optional<model::FrameItem> frame = m_session.activeFrame()) {
        library::IdSet collapsed = m_session.collapsed();
        if (collapsed.remove(frame->sourceID))
            m_session.setCollapsed(collapsed);
    }
    m_session.setPreviewReturnToken(QUuid::createUuid());
    m_session.setPreviewReturnRequested(true);
}

// Withdraws the request of prepareReturn() along with whatever answer it has received.
void InspectionView::cancelReturn()
{
    if (m_session.previewReturnUnavailable())
        m_session.setPreviewReturnUnavailable(false);
    if (m_session.previewReturnRequested())
        m_session.setPreviewReturnRequested(false);
    if (m_session.previewReturnReady())
        m_session.setPreviewReturnReady(false);
}

void InspectionView::animateClose()
{
    QPointer<InspectionView> self(this);
    // The completion can come after the view is destroyed, hence the guarded pointer in place of
    // this.
    m_presentation.close(m_reducedMotion, m_session.previewReturnUnavailable(), [self] {
        if (self)
            self->onClose();
    });
    if (const auto pending = m_presentation.pendingTransition())
        m_presentation.start(*pending);
}

// The grid can report that there is no place to return to after the flight has begun; the close is
// then issued again with that knowledge. In other phases the flag is left for animateClose() to
// read.
void InspectionView::returnUnavailableChanged()
{
    if (!m_session.previewReturnUnavailable() || m_presentation.phase() != PresentationPhase::closing)
        return;
    QPointer<InspectionView> self(this);
    m_presentation.close(m_reducedMotion, true, [self] {
        if (self)
            self->onClose();
    });
    scheduleLayout();
}

void InspectionView::focusChanged()
{
    QWidget *focus = QApplication::focusWidget();
    // The application reports every move of the focus, including those between children of this
    // view. Comparing with the last state passes on only the focus entering or leaving the view as
    // a whole; the view itself is tested separately because isAncestorOf() does not count it.
    const bool focused = focus && (focus == this || isAncestorOf(focus));
    if (m_focused == focused)
        return;
    m_focused = focused;
    onKeyboardFocus(focused);
}

void InspectionView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_canvas->setGeometry(rect());
    // Runs directly and not through the queue, so the image fits the new size within the same
    // event.
    layout();
}

// While the view itself holds the focus (the canvas decides for the keys it has).
void InspectionView::keyPressEvent(QKeyEvent *event)
{
    // Keys that a focused child ignored also arrive here and are passed on instead of being acted
    // on.
    if (!hasFocus()) {
        QWidget::keyPressEvent(event);
        return;
    }
    // The keypad flag is masked out, so Enter on the keypad, which carries it, still counts as
    // unmodified.
    const Qt::KeyboardModifiers held =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool modified = held != Qt::NoModifier;
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (modified) {
            QWidget::keyPressEvent(event);
            return;
        }
        // Holding the key must not repeat the action, since a second close() during the flight
        // would open the viewer again. The repeats are still accepted, so they go no further.
        if (!event->isAutoRepeat()) {
            if (event->key() == Qt::Key_Escape)
                escape();
            else
                close();
        }
        event->accept();
        return;
    case Qt::Key_Left:
    case Qt::Key_Right:
        // The arrows, unlike the keys above, also act on auto-repeat and with modifiers held, so
        // holding one steps through the frames.
        m_gestures->navigateBy(event->key() == Qt::Key_Left ? -1 : 1);
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace viewer::ui
