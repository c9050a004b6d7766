/*
 * Builds the frame viewer for one library window and connects its parts to that window. The
 * constructor makes the presentation first, because the view and the dock are both built on it,
 * then fills in their callbacks, which lead back to the session, the window state and the window's
 * commands. Later changes arrive as signals: phase and chrome go to the window root, reduced
 * motion to the view and the dock. Once registered with the root, the stage passes opening,
 * closing and focus requests on to the view and the presentation.
 */
#include "app/shell/ui/ViewerStage.h"

#include "app/grid/LibrarySessionGrid.h"
#include "app/grid/ui/NativeGridView.h"
#include "app/images/ImagePipeline.h"
#include "app/library/LibrarySession.h"
#include "app/preferences/Preferences.h"
#include "app/ui-kit/DesktopAppearance.h"
#include "app/viewer/ViewerPresentation.h"
#include "app/viewer/ui/InspectionView.h"
#include "app/viewer/ui/ViewerDock.h"
#include "app/window/LibraryWindowState.h"
#include "app/window/WindowCommands.h"
#include "app/window/ui/LibraryDetailPane.h"
#include "app/window/ui/LibraryGridHost.h"
#include "app/window/ui/LibraryWindowRoot.h"
#include "platform/Clock.h"


namespace shell {

ViewerStage::ViewerStage(library::LibrarySession &session, preferences::Preferences &preferences,
                         window::ui::LibraryWindowRoot &root)
    : QObject(&root)
    , m_session(session)
    , m_preferences(preferences)
    , m_root(root)
    , m_images(std::make_unique<grid::PipelineImageSource>(images::ImagePipeline::shared()))
{
    m_presentation = new viewer::ViewerPresentation(this);
    window::ui::LibraryDetailPane *detail = root.detail();
    m_view = new viewer::ui::InspectionView(session, *m_presentation, preferences, *m_images,
                                            std::make_shared<grid::LibrarySessionGrid>(session),
                                            platform::Clock::system(), detail);
    window::LibraryWindowState &state = root.state();
    grid::ui::NativeGridView &gridView = detail->gridHost()->grid()->view();
    // Goes through the shared top-level window: with the grid's viewport at (200, 50) there and
    // the view at (180, 50), the offset is (20, 0), and a rect at (10, 10) lands at (30, 10).
    // Worked out on each call, so it follows layout changes.
    m_view->mapFromGrid = [this, &gridView](const QRectF &rect) {
        QWidget *top = m_view->window();
        const QPoint origin = m_view->mapFrom(top, gridView.viewport()->mapTo(top, QPoint(0, 0)));
        return rect.translated(QPointF(origin));
    };
    m_view->onKeyboardFocus = [&state](bool focused) { state.setPreviewKeyboardFocus(focused); };
    m_view->prepareClose = [&state] { state.prepareClose(); };
    m_view->onClose = [this] {
        m_session.finishPreview();
        m_root.focusGrid();
    };
    m_view->infoPresented = [&state] { return state.infoPresented(); };
    m_view->hideInfo = [&state] { state.setInfoPresented(false); };

    m_dock = new viewer::ui::ViewerDock(session, *m_presentation, preferences, detail);
    m_dock->onHeightChange = [this](double height) { m_view->setDockHeight(height); };
    m_dock->onAction = [this](window::FrameShortcut shortcut) { m_root.commands().perform(shortcut); };
    // The inner call is the stage's own hook, not the dock's. It is looked up at the click, so it
    // may be assigned after construction.
    m_dock->capture = [this] {
        if (m_root.canRun(preferences::ShortcutCommand::capture))
            capture();
    };
    m_dock->interactionEnabled = [this] { return m_root.isEnabled(); };
    // Set once by hand, since the signal below reports later changes alone.
    m_dock->setCompact(detail->compactBottomControls());
    connect(detail, &window::ui::LibraryDetailPane::compactBottomControlsChanged, m_dock,
            &viewer::ui::ViewerDock::setCompact);
    m_view->setDockHeight(m_dock->contentHeight());

    root.setViewer(m_view, this);
    // Stacks the dock above its sibling widgets, so it has to come after the view is in place.
    m_dock->raise();
    // The toolbar ignores clicks while the viewer opens or closes.
    connect(m_presentation, &viewer::ViewerPresentation::phaseChanged, this, [this] {
        using Phase = viewer::ViewerPresentation::Phase;
        const Phase phase = m_presentation->phase();
        m_root.setViewerTransitioning(phase == Phase::opening || phase == Phase::closing);
    });
    connect(m_presentation, &viewer::ViewerPresentation::chromeShowsPreviewChanged, this,
            [this] { m_root.setViewerChromeShowsPreview(m_presentation->chromeShowsPreview()); });
    m_root.setViewerChromeShowsPreview(m_presentation->chromeShowsPreview());
    connect(&preferences, &preferences::Preferences::reducedMotionChanged, this, &ViewerStage::applyReducedMotion);
    connect(&kit::DesktopAppearance::shared(), &kit::DesktopAppearance::reduceMotionChanged, this,
            &ViewerStage::applyReducedMotion);
    applyReducedMotion();
}

ViewerStage::~ViewerStage() = default;

void ViewerStage::setShortcuts(const shortcuts::ShortcutStore *store)
{
    m_view->shortcuts = store;
    m_dock->setShortcuts(store);
}

bool ViewerStage::reducedMotion() const
{
    // Either source is enough: the preference cannot switch motion back on when the desktop asks
    // for less.
    return m_preferences.reducedMotion() || kit::DesktopAppearance::shared().reduceMotion();
}

void ViewerStage::applyReducedMotion()
{
    m_view->setReducedMotion(reducedMotion());
    m_dock->setReducedMotion(reducedMotion());
}

bool ViewerStage::prepareOpening(const std::optional<QImage> &image, const QRectF &rectInWindow)
{
    return m_view->prepareOpening(image, rectInWindow);
}

void ViewerStage::interruptClose(const QString &frameID)
{
    // Both answers are taken before the view is told, because interrupting the close can change
    // the phase and the previewed frame.
    const bool otherFrame = m_session.previewID() != frameID;
    const bool wasClosing = closing();
    m_view->interruptClose(frameID);
    // Applies when a close gives way to a different frame, say "b" while "a" is closing. The
    // sidebar is then hidden automatically if the preference asks for it and the sidebar is shown
    // at all; returning to the same frame leaves the flag alone.
    if (wasClosing && otherFrame)
        m_root.state().setAutomaticallyHidden(m_preferences.hideSidebar() && m_preferences.sidebarVisible());
}

bool ViewerStage::closing() const
{
    return m_presentation->phase() == viewer::ViewerPresentation::Phase::closing;
}

void ViewerStage::focusViewer()
{
    m_presentation->renewFocusRequest();
    m_view->layoutNow();
}

} // namespace shell
