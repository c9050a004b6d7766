#include "app/window/ui/LibraryWindowRoot.h"

#include "app/grid/ui/NativeGridView.h"
#include "app/library/LibrarySession.h"
#include "app/shell/Preferences.h"
#include "app/shortcuts/ShortcutStore.h"
#include "app/window/ui/FileManagerReveal.h"
#include "app/window/ui/LibraryDetailPane.h"
#include "app/window/ui/LibraryGridHost.h"
#include "app/window/ui/LibrarySidebar.h"
#include "app/window/ui/LibraryToolbar.h"

#include <QHBoxLayout>
#include <QSplitter>

#include <algorithm>

namespace window::ui {

using shell::ShortcutCommand;

LibraryWindowRoot::LibraryWindowRoot(library::LibrarySession &session, shell::Preferences *preferences,
                                     grid::ui::GridServices services, QWidget *parent)
    : QWidget(parent), m_session(session), m_preferences(preferences)
{
    setObjectName(QStringLiteral("libraryContent"));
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
    m_detail = new LibraryDetailPane(session, preferences, services, m_splitter);
    m_detail->setMinimumWidth(LibraryWindowRoot::minimumWindowSize.width() - LibrarySidebar::minimumWidth);
    m_detail->onCloseInfo = [this] {
        if (!m_infoPresented)
            return false;
        setInfoPresented(false);
        return true;
    };
    m_detail->onGridKeyboardFocus = [this](bool focused) { m_gridKeyboardFocus = focused; };
    m_splitter->addWidget(m_sidebar);
    m_splitter->addWidget(m_detail);
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({LibrarySidebar::idealWidth, 900});
    layout->addWidget(m_splitter);

    LibrarySearchField *search = m_toolbar->searchField();
    connect(search, &LibrarySearchField::escapePressed, this, &LibraryWindowRoot::focusGrid);

    if (preferences)
        connect(preferences, &shell::Preferences::sidebarVisibleChanged, this, &LibraryWindowRoot::applySidebar);
    connect(&session, &library::LibrarySession::previewIDChanged, this, &LibraryWindowRoot::previewChanged);
    m_hadPreview = session.previewID().has_value();
    applySidebar();
}

LibraryWindowRoot::~LibraryWindowRoot()
{
    // The toolbar belongs to the window once placed; otherwise it goes with the root.
    if (!m_toolbar->parent())
        delete m_toolbar;
}

void LibraryWindowRoot::setShortcuts(const shortcuts::ShortcutStore *store)
{
    m_shortcuts = store;
    m_toolbar->setShortcuts(store);
}

bool LibraryWindowRoot::sidebarShown() const
{
    return (m_preferences ? m_preferences->sidebarVisible() : m_sidebarVisible) && !m_automaticallyHidden;
}

void LibraryWindowRoot::setSidebarVisible(bool visible)
{
    m_automaticallyHidden = false;
    if (m_preferences)
        m_preferences->setSidebarVisible(visible);
    else
        m_sidebarVisible = visible;
    applySidebar();
}

void LibraryWindowRoot::applySidebar()
{
    m_sidebar->setVisible(sidebarShown());
}

void LibraryWindowRoot::setInfoPresented(bool presented)
{
    m_infoPresented = presented;
    m_toolbar->setInfoPresented(presented);
}

void LibraryWindowRoot::previewChanged()
{
    const bool hasPreview = m_session.previewID().has_value();
    if (m_hadPreview && !hasPreview)
        m_automaticallyHidden = false;
    else if (!m_hadPreview && hasPreview)
        m_automaticallyHidden = m_preferences && m_preferences->hideSidebar() && m_preferences->sidebarVisible();
    m_hadPreview = hasPreview;
    applySidebar();
}

void LibraryWindowRoot::activateSearch()
{
    LibrarySearchField *search = m_toolbar->searchField();
    search->setFocus(Qt::ShortcutFocusReason);
    search->selectAll();
}

void LibraryWindowRoot::focusGrid()
{
    m_detail->gridHost()->grid()->view().setFocus(Qt::OtherFocusReason);
}

bool LibraryWindowRoot::folderBlocked() const
{
    const auto folder = m_session.currentFolder();
    using Kind = model::FolderStatus::Kind;
    return folder && (folder->status.kind == Kind::failed || folder->status.kind == Kind::unavailable);
}

// Until the window's command model lands: the commands this window offers
// today, under the guards that keep sheets and alerts exclusive.
bool LibraryWindowRoot::canRun(ShortcutCommand command) const
{
    if (!isEnabled() || m_session.showDeleteConfirmation() || m_session.showFolderPicker()
        || m_session.comparisonCaptureID() || m_session.notice())
        return false;
    const bool preview = m_session.previewID().has_value();
    const auto folder = m_session.currentFolder();
    switch (command) {
    case ShortcutCommand::addFolder:
    case ShortcutCommand::sidebar:
    case ShortcutCommand::info:
        return true;
    case ShortcutCommand::find:
    case ShortcutCommand::favoritesFilter:
    case ShortcutCommand::clearFilters:
        return !preview;
    case ShortcutCommand::refreshFolder:
        return folder && !folder->isSample && folder->status.kind != model::FolderStatus::Kind::indexing;
    case ShortcutCommand::reconnectFolder:
    case ShortcutCommand::removeFolder:
        return folder && !folder->isSample && folder->id != model::unsortedFolderID;
    case ShortcutCommand::revealFolder:
        return folder && folder->url.has_value();
    default:
        break;
    }
    if (folderBlocked())
        return false;
    switch (command) {
    case ShortcutCommand::favorite:
        return !const_cast<library::LibrarySession &>(m_session).actionFrames().isEmpty()
            && const_cast<library::LibrarySession &>(m_session).canFavoriteSelection() && !m_session.restoringConnections();
    case ShortcutCommand::zoomIn:
    case ShortcutCommand::zoomOut:
    case ShortcutCommand::fit:
        return !preview;
    default:
        return false;
    }
}

void LibraryWindowRoot::run(ShortcutCommand command)
{
    if (!canRun(command) || (m_shortcuts && m_shortcuts->recording()))
        return;
    const auto folder = m_session.currentFolder();
    switch (command) {
    case ShortcutCommand::addFolder:
        m_session.addFolder();
        break;
    case ShortcutCommand::find:
        activateSearch();
        break;
    case ShortcutCommand::sidebar:
        setSidebarVisible(!sidebarShown());
        break;
    case ShortcutCommand::info:
        setInfoPresented(!m_infoPresented);
        break;
    case ShortcutCommand::favoritesFilter:
        m_session.changeFavoritesFilter(!m_session.filters().favoritesOnly);
        break;
    case ShortcutCommand::clearFilters:
        m_session.clearFilters();
        break;
    case ShortcutCommand::favorite:
        m_session.favorite(m_session.actionIDs(), m_undoManager);
        break;
    case ShortcutCommand::refreshFolder:
        if (folder)
            m_session.refreshFolder(folder->id);
        break;
    case ShortcutCommand::reconnectFolder:
        if (folder)
            m_session.reconnectFolder(folder->id);
        break;
    case ShortcutCommand::removeFolder:
        if (folder)
            m_session.removeFolder(folder->id);
        break;
    case ShortcutCommand::revealFolder:
        if (folder && folder->url)
            revealInFileManager({folder->url->toQUrl()});
        break;
    case ShortcutCommand::zoomIn:
    case ShortcutCommand::zoomOut: {
        if (!m_preferences)
            break;
        const double current = m_preferences->gridZoom();
        // Zooming in never lowers a zoom stored above the usual range.
        const double next = command == ShortcutCommand::zoomIn
            ? std::max(current, std::min(current + 0.1, std::max(3.0, current)))
            : std::clamp(current - 0.1, 0.6, 3.0);
        m_preferences->setGridZoom(next);
        break;
    }
    case ShortcutCommand::fit:
        if (m_preferences)
            m_preferences->setGridZoom(1.0);
        break;
    default:
        break;
    }
}

shell::FrameActions LibraryWindowRoot::frameActions()
{
    shell::FrameActions actions;
    actions.copy = [this] {
        if (isEnabled())
            m_session.copyFrames();
    };
    actions.selectAll = [this] {
        if (m_gridKeyboardFocus && canRun(ShortcutCommand::find))
            m_session.selectAllFrames();
    };
    actions.clearSelection = [this] {
        if (!m_gridKeyboardFocus || !canRun(ShortcutCommand::find))
            return;
        m_session.setSelected({});
        m_session.setFocusedID(std::nullopt);
        m_session.setAnchorID(std::nullopt);
        m_session.scheduleSave();
    };
    actions.infoPresented = m_infoPresented;
    actions.canRun = [this](ShortcutCommand command) { return canRun(command); };
    actions.run = [this](ShortcutCommand command) { run(command); };
    return actions;
}

} // namespace window::ui
