#include "app/window/ui/LibraryWindowRoot.h"

#include "app/grid/ui/NativeGridView.h"
#include "app/library/LibrarySession.h"
#include "app/shell/Preferences.h"
#include "app/shortcuts/ShortcutStore.h"
#include "app/window/FileManagerReveal.h"
#include "app/window/InspectorColumnHost.h"
#include "app/window/LibraryWindowSession.h"
#include "app/window/LibraryWindowState.h"
#include "app/window/WindowCommands.h"
#include "app/window/ui/LibraryDetailPane.h"
#include "app/window/ui/LibraryGridHost.h"
#include "app/window/ui/LibrarySidebar.h"
#include "app/window/ui/LibraryToolbar.h"
#include "app/window/ui/WindowPresentations.h"

#include <QDeadlineTimer>
#include <QHBoxLayout>
#include <QSplitter>

namespace window::ui {

using shell::ShortcutCommand;

namespace {

double uptimeSeconds()
{
    return double(QDeadlineTimer::current().deadlineNSecs()) / 1e9;
}

void reveal(const QList<QUrl> &urls)
{
    auto *request = new window::FileManagerReveal();
    QObject::connect(request, &window::FileManagerReveal::finished, request, &QObject::deleteLater);
    request->reveal(urls);
}

} // namespace

LibraryWindowRoot::LibraryWindowRoot(library::LibrarySession &session, shell::Preferences &preferences,
                                     grid::ui::GridServices services, QWidget *parent)
    : QWidget(parent), m_session(session), m_preferences(preferences)
{
    setObjectName(QStringLiteral("libraryContent"));
    m_state = new window::LibraryWindowState(preferences, uptimeSeconds, this);
    m_windowSession = std::make_unique<window::LibraryWindowSession>(session);
    window::WindowServices windowServices;
    windowServices.interactionEnabled = [this] { return isEnabled(); };
    windowServices.reducedMotion = [this] { return m_preferences.reducedMotion(); };
    windowServices.captureBusy = [this] { return captureBusy(); };
    windowServices.recordingShortcut = [this] { return m_shortcuts && m_shortcuts->recording().has_value(); };
    windowServices.undoManager = [this] { return m_undoManager; };
    windowServices.reveal = reveal;
    m_commands = new window::WindowCommands(*m_windowSession, *m_state, windowServices, this);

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
    m_detail->setMinimumWidth(minimumWindowSize.width() - LibrarySidebar::minimumWidth);
    m_detail->onCloseInfo = [this] {
        if (!m_state->infoPresented())
            return false;
        m_commands->closeInfo();
        return true;
    };
    m_detail->onGridKeyboardFocus = [this](bool focused) { m_state->setGridKeyboardFocus(focused); };
    m_splitter->addWidget(m_sidebar);
    m_splitter->addWidget(m_detail);
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({LibrarySidebar::idealWidth, 900});
    layout->addWidget(m_splitter);

    m_presentations = new WindowPresentations(session, *m_windowSession, *m_state, this);
    m_presentations->undoManager = [this] { return m_undoManager; };
    m_presentations->captureBusy = [this] { return captureBusy(); };
    m_sidebar->onRename = [this](const model::LibraryFolder &folder) { m_presentations->rename(folder); };

    connect(m_toolbar->searchField(), &LibrarySearchField::escapePressed, this, &LibraryWindowRoot::focusGrid);
    connect(m_state, &window::LibraryWindowState::searchActivationChanged, this, &LibraryWindowRoot::activateSearch);
    connect(m_state, &window::LibraryWindowState::infoPresentedChanged, this,
            [this] { m_toolbar->setInfoPresented(m_state->infoPresented()); });
    connect(m_state, &window::LibraryWindowState::automaticallyHiddenChanged, this, &LibraryWindowRoot::applySidebar);
    connect(&preferences, &shell::Preferences::sidebarVisibleChanged, this, &LibraryWindowRoot::applySidebar);
    m_hadPreview = session.previewID().has_value();
    connect(&session, &library::LibrarySession::previewIDChanged, this, [this] {
        const bool hasPreview = m_session.previewID().has_value();
        m_state->previewChanged(m_hadPreview, hasPreview);
        m_hadPreview = hasPreview;
    });
    connect(&preferences, &shell::Preferences::reducedMotionChanged, this,
            [this] { m_state->reducedMotionChanged(m_preferences.reducedMotion()); });
    applySidebar();
}

LibraryWindowRoot::~LibraryWindowRoot()
{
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

void LibraryWindowRoot::setInspectorColumn(std::unique_ptr<window::InspectorColumnHost> host)
{
    if (m_inspector || !host)
        return;
    m_inspector = std::move(host);
    const int index = m_splitter->indexOf(m_detail);
    const int minimum = m_detail->minimumWidth();
    QWidget *wrapped = m_inspector->wrap(m_detail);
    wrapped->setMinimumWidth(minimum);
    m_splitter->insertWidget(index, wrapped);
    m_splitter->setStretchFactor(index, 1);
    m_inspector->widthCommitted = [this](double width) {
        m_inspectorWidth = width;
        onInspectorWidthCommitted(width);
    };
    m_inspector->closeRequested = [this] {
        if (m_state->infoPresented())
            m_commands->closeInfo();
    };
    connect(m_state, &window::LibraryWindowState::infoPresentedChanged, this, &LibraryWindowRoot::configureInspector);
    connect(&m_preferences, &shell::Preferences::reducedMotionChanged, this, &LibraryWindowRoot::configureInspector);
    configureInspector();
}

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

void LibraryWindowRoot::activateSearch()
{
    if (m_session.previewID())
        return;
    LibrarySearchField *search = m_toolbar->searchField();
    m_state->setSearchPresented(true);
    search->setFocus(Qt::ShortcutFocusReason);
    search->selectAll();
}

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

shell::FrameActions LibraryWindowRoot::frameActions()
{
    return m_commands->frameActions();
}

} // namespace window::ui
