/*
 * Feeds one grid view from a library session, optional preferences and the desktop's motion
 * setting. Their change signals all lead to refresh, which queues a single pass that builds both
 * input structures from the state of that moment and hands them to the view. Changes made in the
 * grid go the other way: a committed zoom to the preferences, a toggled group to the session.
 * Viewer hooks and pane motion are kept as members, so each later pass carries them again, and
 * their setters also push the input concerned at once.
 */
#include "app/grid/ui/NativeLibraryGrid.h"

#include "app/grid/LibrarySessionGrid.h"
#include "app/grid/ui/NativeGridView.h"
#include "app/images/FaviconStore.h"
#include "app/images/ImagePipeline.h"
#include "app/library/LibrarySession.h"
#include "app/preferences/Preferences.h"
#include "app/ui-kit/DesktopAppearance.h"
#include "platform/Clock.h"

#include <QVBoxLayout>

namespace grid::ui {

// Hands on the store's own task instead of awaiting it, so this is a plain function and the moved
// arguments belong to the store's call.
QCoro::Task<std::optional<QImage>> FaviconIconSource::icon(QList<QUrl> candidates, std::stop_token token)
{
    return m_store.image(std::move(candidates), std::nullopt, std::move(token));
}

NativeLibraryGrid::NativeLibraryGrid(library::LibrarySession &session, preferences::Preferences *preferences,
                                     GridServices services, QWidget *parent)
    : QWidget(parent), m_session(session), m_preferences(preferences),
      m_sessionGrid(std::make_shared<LibrarySessionGrid>(session)),
      m_images(std::make_unique<PipelineImageSource>(services.pipeline ? *services.pipeline
                                                                       : images::ImagePipeline::shared())),
      m_icons(std::make_unique<FaviconIconSource>(services.favicons ? *services.favicons
                                                                    : images::FaviconStore::shared()))
{
    setObjectName(QStringLiteral("libraryGrid"));
    platform::Clock &clock = services.clock ? *services.clock : platform::Clock::system();
    // The view takes the image and icon sources by reference, so both are built in the initializer
    // list before it. The session adapter is shared with it.
    m_view = new NativeGridView(clock, *m_images, m_sessionGrid, *m_icons,
                                GridActions{services.drag, services.menu}, this);
    m_view->toggleGroup = [this](const QString &id) { toggleGroup(id); };
    // While the session has a preview ID, headers and tiles take no clicks.
    m_view->acceptsInteraction = [this] { return !m_session.previewID(); };
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);

    using Session = library::LibrarySession;
    // The braced list deduces one element type, so a signal can join it only if its parameters
    // match those of the others.
    for (auto signal : {&Session::snapshotChanged, &Session::selectedChanged, &Session::focusedIDChanged,
                        &Session::collapsedChanged, &Session::previewIDChanged, &Session::previewHandoffIDChanged,
                        &Session::previewReturnRequestedChanged, &Session::previewReturnTokenChanged,
                        &Session::deletionRevisionChanged, &Session::scrollRestoreTokenChanged,
                        &Session::snapshotPendingChanged, &Session::foldersChanged,
                        &Session::restoringConnectionsChanged, &Session::indexingFoldersChanged})
        connect(&m_session, signal, this, &NativeLibraryGrid::refresh);
    if (m_preferences) {
        using Preferences = preferences::Preferences;
        for (auto signal : {&Preferences::gridZoomChanged, &Preferences::spacingChanged,
                            &Preferences::showSubtitlesChanged, &Preferences::cornerRadiusChanged,
                            &Preferences::showTimecodesChanged, &Preferences::oneClickOpenChanged,
                            &Preferences::reducedMotionChanged})
            connect(m_preferences, signal, this, &NativeLibraryGrid::refresh);
    }
    connect(&kit::DesktopAppearance::shared(), &kit::DesktopAppearance::reduceMotionChanged, this,
            &NativeLibraryGrid::refresh);
    // Without preferences a committed zoom is dropped here, as there is nowhere to keep it.
    connect(&m_view->coordinator(), &GridCoordinator::zoomCommitted, this, [this](double zoom) {
        if (m_preferences)
            m_preferences->setGridZoom(zoom);
    });
    // The first inputs are set directly, not through refresh, so the view has them before the
    // event loop runs.
    m_view->setInput(input());
    m_view->setInteractionInput(interactionInput());
}

NativeLibraryGrid::~NativeLibraryGrid()
{
    // The view is a child widget and is deleted by the QWidget base, after the members of this
    // class. Its coordinator is stopped here, while the session adapter and the image source still
    // exist.
    m_view->coordinator().stop();
}

GridInput NativeLibraryGrid::input() const
{
    GridInput input;
    input.session = m_sessionGrid.get();
    if (m_preferences)
        input.settings = GridSettings::sanitized(m_preferences->gridZoom(), m_preferences->spacing(),
                                                 m_preferences->cornerRadius(), m_preferences->showSubtitles(),
                                                 m_preferences->showTimecodes(), m_preferences->oneClickOpen(),
                                                 m_preferences->reducedMotion());
    input.destination = m_session.destination();
    input.visible = true;
    // Only the desktop setting goes here, because the preference already travels inside the
    // settings. interactionInput has no settings and joins the two itself.
    input.reducedMotion = kit::DesktopAppearance::shared().reduceMotion();
    input.interactionEnabled = isEnabled();
    input.motionContext = m_motionContext;
    return input;
}

GridInteractionInput NativeLibraryGrid::interactionInput() const
{
    GridInteractionInput input;
    input.session = &m_session;
    input.interactionEnabled = isEnabled();
    input.oneClickOpen = m_preferences && m_preferences->oneClickOpen();
    input.reducedMotion =
        kit::DesktopAppearance::shared().reduceMotion() || (m_preferences && m_preferences->reducedMotion());
    // The hooks are empty functions until setViewerHooks has been called.
    input.onOpen = m_viewerHooks.onOpen;
    input.onInterruptClose = m_viewerHooks.onInterruptClose;
    input.canInterruptPreview = m_viewerHooks.canInterruptPreview;
    return input;
}

void NativeLibraryGrid::setViewerHooks(ViewerHooks hooks)
{
    m_viewerHooks = std::move(hooks);
    m_view->setInteractionInput(interactionInput());
}

// The context is not owned. Its pointer goes into this and each later input, so it has to stay
// valid as long as the grid is updated.
void NativeLibraryGrid::setPaneMotion(model::LibraryMotionContext *context, GridPaneSplit split)
{
    m_motionContext = context;
    m_view->setPaneSplit(std::move(split));
    m_view->setInput(input());
}

void NativeLibraryGrid::inspectorDirectResizeBegan()
{
    m_view->inspectorDirectResizeBegan();
}

// Several changes of one turn make one update.
void NativeLibraryGrid::refresh()
{
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    // The call is tied to this widget, so Qt drops it if the widget is destroyed first. The inputs
    // are read when it runs, not when the signal came.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the view is updated, so a change signalled during the update queues
            // another pass instead of being swallowed.
            m_refreshQueued = false;
            m_view->setInteractionInput(interactionInput());
            m_view->setInput(input());
        },
        Qt::QueuedConnection);
}

void NativeLibraryGrid::toggleGroup(const QString &id)
{
    QSet<QString> collapsed = m_session.collapsed();
    // remove tells whether the ID was there, so one call decides the direction: with {a, b}
    // collapsed, toggling a leaves {b}, and toggling c gives {a, b, c}.
    if (!collapsed.remove(id))
        collapsed.insert(id);
    m_session.setCollapsed(collapsed);
    m_session.scheduleSave();
}

} // namespace grid::ui
