/*
 * Builds the library window's content and connects its parts, mostly through callbacks and signals
 * instead of letting the children know each other. The constructor creates the shared state and
 * the command sink first, then the toolbar, panes, presentations and search, since the later ones
 * are handed the earlier ones. Afterwards commands from the toolbar travel through run and canRun
 * into the command sink, while state, session and preference signals come back to small methods
 * that recompute one part each from current values. The viewer, shortcuts, undo manager and
 * inspector column are supplied later through setters.
 */
#include "app/window/ui/LibraryWindowRoot.h"

#include "app/grid/ui/NativeGridView.h"
#include "app/library/LibrarySession.h"
#include "app/preferences/Preferences.h"
#include "app/shortcuts/ShortcutStore.h"
#include "app/ui-kit/DesktopAppearance.h"
#include "app/window/FileManagerReveal.h"
#include "app/window/InspectorColumnHost.h"
#include "app/window/LibraryWindowSession.h"
#include "app/window/LibraryWindowState.h"
#include "app/window/ViewerPresenter.h"
#include "app/window/WindowCommands.h"
#include "app/window/ui/LibraryDetailPane.h"
#include "app/window/ui/LibraryGridHost.h"
#include "app/window/ui/LibrarySidebar.h"
#include "app/window/ui/LibraryToolbar.h"
#include "app/window/ui/SharePicker.h"
#include "app/window/ui/ToolbarSearch.h"
#include "app/window/FrameShare.h"
#include "app/window/ui/WindowPresentations.h"
#include <QToolButton>
#include "app/window/SearchAnchor.h"

#include <QDeadlineTimer>
#include <QApplication>
#include <QHBoxLayout>
#include <QSplitter>

namespace window::ui {

using preferences::ShortcutCommand;

namespace {

// Reads Qt's monotonic clock, so a change of the wall clock doesn't disturb differences between
// two readings. Nanoseconds become seconds: 1,500,000,000 gives 1.5.
double uptimeSeconds()
{
    return double(QDeadlineTimer::current().deadlineNSecs()) / 1e9;
}

// The request has no parent and outlives this call; it frees itself through deleteLater once it
// reports finished. The connection is made before the request starts, so a finish reported right
// away is still caught.
void reveal(const QList<QUrl> &urls)
{
    auto *request = new window::FileManagerReveal();
    QObject::connect(request, &window::FileManagerReveal::finished, request, &QObject::deleteLater);
    request->reveal(urls);
}

} // namespace

// Both references are kept for the root's lifetime, so the session and the preferences must
// outlive it. Signals report only later changes, which is why the constructor ends by applying the
// current motion, sidebar and search state itself.
LibraryWindowRoot::LibraryWindowRoot(library::LibrarySession &session, preferences::Preferences &preferences,
                                     grid::ui::GridServices services, QWidget *parent,
                                     window::LibraryLifecycle::CacheAllowance cacheAllowance)
    : QWidget(parent), m_session(session), m_preferences(preferences)
{
    setObjectName(QStringLiteral("libraryContent"));
    // The session follows the window from its first moment: browsing state,
    // the default capture folder and the thumbnail cache's allowance.
    m_lifecycle = new window::LibraryLifecycle(session, preferences, std::move(cacheAllowance), this);
    // The lifecycle object is the connection's context, so the connection ends when that object
    // does.
    connect(qApp, &QGuiApplication::applicationStateChanged, m_lifecycle, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            m_lifecycle->sceneBecameActive();
    });
    m_state = new window::LibraryWindowState(preferences, uptimeSeconds, this);
    m_windowSession = std::make_unique<window::LibraryWindowSession>(session);
    window::WindowServices windowServices;
    // These callbacks read the root's members when called, not now. The viewer, shortcut store and
    // undo manager are still null at this point and may be set or replaced later without
    // rebuilding the commands.
    windowServices.interactionEnabled = [this] { return isEnabled(); };
    windowServices.reducedMotion = [this] { return m_preferences.reducedMotion(); };
    windowServices.captureBusy = [this] { return captureBusy(); };
    windowServices.recordingShortcut = [this] { return m_shortcuts && m_shortcuts->recording().has_value(); };
    windowServices.undoManager = [this] { return m_undoManager; };
    windowServices.reveal = reveal;
    windowServices.focusViewer = [this] {
        if (m_viewer)
            m_viewer->focusViewer();
    };
    m_commands = new window::WindowCommands(*m_windowSession, *m_state, windowServices, this);

    // Created without a parent because the window places it; the destructor deletes it if that
    // never happened.
    m_toolbar = new LibraryToolbar(session);
    m_toolbar->run = [this](ShortcutCommand command) { run(command); };
    m_toolbar->canRun = [this](ShortcutCommand command) { return canRun(command); };

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setObjectName(QStringLiteral("librarySplit"));
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setHandleWidth(1);
    m_sidebar = new LibrarySidebar(session, m_splitter);
    m_sidebar->undoManager = [this] { return m_undoManager; };
    m_sidebar->captureBusy = [this] { return captureBusy(); };
    m_detail = new LibraryDetailPane(session, &preferences, services, m_splitter);
    // Sidebar and detail pane at their minimum widths together come to the window's minimum of
    // 480, leaving aside the one-pixel handle.
    m_detail->setMinimumWidth(minimumWindowSize.width() - LibrarySidebar::minimumWidth);
    // The result tells the caller whether there was an open info pane to close; false means
    // nothing was done.
    m_detail->onCloseInfo = [this] {
        if (!m_state->infoPresented())
            return false;
        m_commands->closeInfo();
        return true;
    };
    m_detail->onGridKeyboardFocus = [this](bool focused) { m_state->setGridKeyboardFocus(focused); };
    // A sidebar toggle stamps the motion record before the grid's width
    // changes; the grid then glides its tiles to their new places.
    m_detail->gridHost()->grid()->setPaneMotion(&m_state->motionContext());
    m_splitter->addWidget(m_sidebar);
    m_splitter->addWidget(m_detail);
    // Extra width goes to the detail pane; the sidebar keeps its width when the window is resized.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({LibrarySidebar::idealWidth, 900});
    layout->addWidget(m_splitter);

    m_presentations = new WindowPresentations(session, *m_windowSession, *m_state, this);
    m_presentations->undoManager = [this] { return m_undoManager; };
    m_presentations->captureBusy = [this] { return captureBusy(); };
    // Forwards to the root's own moveToNewFolder at the time of the call, so the shell can assign
    // that after construction.
    m_presentations->moveToNewFolder = [this](const QSet<QString> &ids, std::function<void(bool)> done) {
        moveToNewFolder(ids, std::move(done));
    };
    m_sidebar->onRename = [this](const model::LibraryFolder &folder) { m_presentations->rename(folder); };
    m_share = new window::FrameShare(*m_state, {}, this);
    // The button is looked up through the toolbar each time it is asked for, not stored here.
    m_sharePicker = new SharePicker(session, *m_share, this,
                                    [this]() -> QWidget * { return m_toolbar->item(QStringLiteral("libraryShare")); }, this);

    m_toolbar->windowSession = m_windowSession.get();
    m_toolbar->undoManager = [this] { return m_undoManager; };
    // The toolbar has no use for the outcome, yet a real callable must be passed: the default
    // moveToNewFolder calls it at once with false.
    m_toolbar->moveToNewFolder = [this](const window::IdSet &ids) { moveToNewFolder(ids, [](bool) {}); };

    m_searchAnchor = new window::SearchAnchor(this);
    m_toolbarSearch = new ToolbarSearch(*m_searchAnchor, *m_toolbar, [this] { focusGrid(); }, this);
    // Selecting all the text lets the next typing replace the old query.
    m_searchAnchor->onActivate = [this] {
        LibrarySearchField *search = m_toolbar->searchField();
        search->setFocus(Qt::ShortcutFocusReason);
        search->selectAll();
        m_state->setSearchPresented(true);
    };
    m_searchAnchor->onDismiss = [this] { m_state->setSearchPresented(false); };
    connect(m_state, &window::LibraryWindowState::searchActivationChanged, this, &LibraryWindowRoot::updateSearch);
    for (const auto signal : {&library::LibrarySession::previewIDChanged, &library::LibrarySession::foldersChanged,
                              &library::LibrarySession::destinationChanged})
        connect(&session, signal, this, &LibraryWindowRoot::updateSearch);
    // This signal covers the whole application, so changes that neither leave nor enter the search
    // field are dropped first.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
        QWidget *field = m_toolbar->searchField();
        if (old != field && now != field)
            return;
        // The presented flag mirrors the field's focus.
        m_state->setSearchPresented(now == field);
        updateSearch();
    });
    connect(m_state, &window::LibraryWindowState::infoPresentedChanged, this,
            [this] { m_toolbar->setInfoPresented(m_state->infoPresented()); });
    connect(m_state, &window::LibraryWindowState::automaticallyHiddenChanged, this, &LibraryWindowRoot::applySidebar);
    connect(&preferences, &preferences::Preferences::sidebarVisibleChanged, this, &LibraryWindowRoot::applySidebar);
    // Taken before connecting, so the first change is reported with the right earlier value.
    // Opening a frame gives (false, true), stepping to another frame (true, true) and closing
    // (true, false).
    m_hadPreview = session.previewID().has_value();
    connect(&session, &library::LibrarySession::previewIDChanged, this, [this] {
        const bool hasPreview = m_session.previewID().has_value();
        m_state->previewChanged(m_hadPreview, hasPreview);
        m_hadPreview = hasPreview;
    });
    connect(&preferences, &preferences::Preferences::reducedMotionChanged, this,
            [this] { m_state->reducedMotionChanged(m_preferences.reducedMotion()); });
    // Either source is enough to reduce the title block's motion: the app's preference or the
    // desktop's setting. Both signals therefore lead here.
    const auto applyReducedMotion = [this] {
        m_toolbar->metadata()->setReducedMotion(m_preferences.reducedMotion()
                                                || kit::DesktopAppearance::shared().reduceMotion());
    };
    connect(&preferences, &preferences::Preferences::reducedMotionChanged, this, applyReducedMotion);
    connect(&kit::DesktopAppearance::shared(), &kit::DesktopAppearance::reduceMotionChanged, this, applyReducedMotion);
    applyReducedMotion();
    applySidebar();
    updateSearch();
}

LibraryWindowRoot::~LibraryWindowRoot()
{
    // Focus moves while the children go; nothing here may answer it any more.
    disconnect(qApp, nullptr, this, nullptr);
    m_share->detach();
    // Released in the body, while the members its callbacks use still exist.
    m_inspector.reset();
    // The toolbar belongs to the window once placed; otherwise it goes with the root.
    if (!m_toolbar->parent())
        delete m_toolbar;
}

void LibraryWindowRoot::setShortcuts(const shortcuts::ShortcutStore *store)
{
    m_shortcuts = store;
    m_toolbar->setShortcuts(store);
}

void LibraryWindowRoot::applySidebar()
{
    m_sidebar->setVisible(m_state->sidebarShown());
}

void LibraryWindowRoot::setViewer(QWidget *stage, window::ViewerPresenter *presenter)
{
    m_viewer = presenter;
    m_detail->setViewer(stage, presenter);
}

void LibraryWindowRoot::setViewerTransitioning(bool transitioning)
{
    m_toolbar->setTransitioning(transitioning);
}

// The toolbar must be told first, because updateSearch reads the chrome's side back from it.
void LibraryWindowRoot::setViewerChromeShowsPreview(bool shows)
{
    m_toolbar->setChromeShowsPreview(shows);
    updateSearch();
}

// Takes ownership of the first host only; a null one, or any given after the first, is ignored.
void LibraryWindowRoot::setInspectorColumn(std::unique_ptr<window::InspectorColumnHost> host)
{
    if (m_inspector || !host)
        return;
    m_inspector = std::move(host);
    // Position and minimum width are read before wrapping, while the detail pane is still the
    // splitter's own child. The wrapper then takes over its place, minimum and stretch; beside the
    // sidebar at 0, that place is 1.
    const int index = m_splitter->indexOf(m_detail);
    const int minimum = m_detail->minimumWidth();
    QWidget *wrapped = m_inspector->wrap(m_detail);
    wrapped->setMinimumWidth(minimum);
    m_splitter->insertWidget(index, wrapped);
    m_splitter->setStretchFactor(index, 1);
    // The width is stored before it is announced, so a listener that asks for inspectorWidth gets
    // the new value.
    m_inspector->widthCommitted = [this](double width) {
        m_inspectorWidth = width;
        onInspectorWidthCommitted(width);
    };
    m_inspector->closeRequested = [this] {
        if (m_state->infoPresented())
            m_commands->closeInfo();
    };
    connect(m_state, &window::LibraryWindowState::infoPresentedChanged, this, &LibraryWindowRoot::configureInspector);
    connect(&m_preferences, &preferences::Preferences::reducedMotionChanged, this, &LibraryWindowRoot::configureInspector);
    configureInspector();
}

// Does not call onInspectorWidthCommitted, which is kept for widths the inspector itself commits.
// A width set before there is a column is remembered and applied when one arrives.
void LibraryWindowRoot::setInspectorWidth(double width)
{
    m_inspectorWidth = width;
    configureInspector();
}

void LibraryWindowRoot::configureInspector()
{
    if (m_inspector)
        m_inspector->configure(m_state->infoPresented(), m_inspectorWidth, m_preferences.reducedMotion(), isEnabled());
}

bool LibraryWindowRoot::gridKeyboardFocus() const
{
    return m_state->gridKeyboardFocus();
}

// Recomputes everything from current values, so it can be called from any signal and in any order.
// Without a current folder nothing counts as blocked.
void LibraryWindowRoot::updateSearch()
{
    using Kind = model::FolderStatus::Kind;
    const auto folder = m_session.currentFolder();
    const bool blocked = folder && (folder->status.kind == Kind::failed || folder->status.kind == Kind::unavailable);
    const bool hidden = m_toolbar->chromeShowsPreview() || blocked || !isEnabled();
    // Visibility follows the chrome, but focus follows the previewed frame, and the two can
    // differ. If the chrome has turned back to the grid while a preview ID is still set, the field
    // is shown, yet acceptsFocus and focused are both false.
    const bool acceptsFocus = !m_session.previewID().has_value();
    const bool focused = !hidden && acceptsFocus && m_toolbar->searchField()->hasFocus();
    m_toolbar->setSearchHidden(hidden);
    m_searchAnchor->update(hidden, focused, acceptsFocus, m_state->searchActivation());
}

// Attaching waits for the show event, as the root may not be in its final window during
// construction. It runs at each show, not only the first.
void LibraryWindowRoot::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_toolbarSearch->attachToWindow();
}

void LibraryWindowRoot::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The enabled state decides whether the search field is hidden. Qt also sends this event when
    // a parent is disabled or enabled.
    if (event->type() == QEvent::EnabledChange)
        updateSearch();
}

// The presented flag is cleared directly, so it is also right when the search field did not hold
// the focus and no focus change concerns it.
void LibraryWindowRoot::focusGrid()
{
    m_state->setSearchPresented(false);
    m_detail->gridHost()->grid()->view().setFocus(Qt::OtherFocusReason);
}

bool LibraryWindowRoot::canRun(ShortcutCommand command)
{
    return m_commands->canRun(command);
}

void LibraryWindowRoot::run(ShortcutCommand command)
{
    m_commands->run(command);
}

preferences::FrameActions LibraryWindowRoot::frameActions()
{
    return m_commands->frameActions();
}

} // namespace window::ui
