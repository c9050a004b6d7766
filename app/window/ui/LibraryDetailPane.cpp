/*
 * Stacks the grid, an optional viewer stage and two folder notices in the same rectangle, without
 * a layout. The session's folder and destination signals lead to one refresh, which derives from
 * the current folder's status which notice shows and whether the grid may take input. The notice
 * buttons act on the folder id remembered by that refresh. Resizing keeps all layers at full size
 * and reports when the pane crosses the compact width.
 */
#include "app/window/ui/LibraryDetailPane.h"

#include "app/grid/ui/NativeGridView.h"
#include "app/library/LibrarySession.h"
#include "app/window/ViewerPresenter.h"
#include "app/window/ui/ContentUnavailableView.h"
#include "app/window/ui/LibraryGridHost.h"
#include "app/window/ui/WindowWording.h"

#include <QPushButton>
#include <QResizeEvent>

namespace window::ui {

LibraryDetailPane::LibraryDetailPane(library::LibrarySession &session, preferences::Preferences *preferences,
                                     grid::ui::GridServices services, QWidget *parent)
    : QWidget(parent), m_session(session)
{
    setObjectName(QStringLiteral("libraryDetail"));
    m_gridHost = new LibraryGridHost(session, preferences, services, this);
    // The lambdas look up the callbacks when called, so the owner may replace onCloseInfo and
    // onGridKeyboardFocus after construction.
    m_gridHost->onEscape = [this] { return onCloseInfo(); };
    m_gridHost->onKeyboardFocus = [this](bool focused) { onGridKeyboardFocus(focused); };

    m_unavailable = new ContentUnavailableView(this);
    m_unavailable->setObjectName(QStringLiteral("folderUnavailable"));
    m_unavailable->setOpaque(true);
    connect(m_unavailable->button(), &QPushButton::clicked, this, [this] {
        // The id is empty while no folder is current, and the click then does nothing.
        if (!m_noticeFolderID.isEmpty())
            m_session.reconnectFolder(m_noticeFolderID);
    });

    m_unreadable = new ContentUnavailableView(this);
    m_unreadable->setObjectName(QStringLiteral("folderUnreadable"));
    m_unreadable->setOpaque(true);
    connect(m_unreadable->button(), &QPushButton::clicked, this, [this] {
        if (!m_noticeFolderID.isEmpty())
            m_session.refreshFolder(m_noticeFolderID);
    });

    connect(&session, &library::LibrarySession::foldersChanged, this, &LibraryDetailPane::refresh);
    connect(&session, &library::LibrarySession::destinationChanged, this, &LibraryDetailPane::refresh);
    refresh();
}

// Either argument may be null. Without a presenter the grid receives empty hooks, which replaces
// any earlier ones. The hooks hold the presenter as a plain pointer, so it must stay alive until
// they are replaced by another call.
void LibraryDetailPane::setViewer(QWidget *stage, window::ViewerPresenter *presenter)
{
    m_stage = stage;
    if (stage) {
        stage->setParent(this);
        stage->setGeometry(rect());
        stage->stackUnder(m_unavailable);
    }
    grid::ui::NativeLibraryGrid::ViewerHooks hooks;
    if (presenter) {
        hooks.onOpen = [presenter](const std::optional<QImage> &image, const QRectF &rect) {
            return presenter->prepareOpening(image, rect);
        };
        hooks.onInterruptClose = [presenter](const QString &id) { presenter->interruptClose(id); };
        hooks.canInterruptPreview = [presenter] { return presenter->closing(); };
    }
    m_gridHost->grid()->setViewerHooks(std::move(hooks));
    refresh();
}

bool LibraryDetailPane::folderBlocked() const
{
    const auto folder = m_session.currentFolder();
    if (!folder)
        return false;
    using Kind = model::FolderStatus::Kind;
    // The same two states that make refresh show a notice; keep both in step.
    return folder->status.kind == Kind::failed || folder->status.kind == Kind::unavailable;
}

ContentUnavailableView *LibraryDetailPane::notice() const
{
    // isVisibleTo ignores whether the pane itself is on screen, so the answer is right even before
    // the window is shown.
    if (m_unavailable->isVisibleTo(this))
        return m_unavailable;
    if (m_unreadable->isVisibleTo(this))
        return m_unreadable;
    return nullptr;
}

// Status is a single value, so at most one notice is visible. A notice's text is set only when it
// is about to show; a hidden one keeps its old text.
void LibraryDetailPane::refresh()
{
    using Kind = model::FolderStatus::Kind;
    const auto folder = m_session.currentFolder();
    const bool unavailable = folder && folder->status.kind == Kind::unavailable;
    const bool unreadable = folder && folder->status.kind == Kind::failed;
    // Set on every refresh, so a button acts on the folder that its notice describes.
    m_noticeFolderID = folder ? folder->id : QString();
    if (unavailable) {
        const bool inbox = folder->id == model::unsortedFolderID;
        // One sentence with the name in it, built in one pass.
        const QString description = inbox ? windowSentence(WindowSentence::unsortedUnavailable)
                                          : QStringLiteral("Reconnect ") + folder->name
                                                + QStringLiteral(" to restore access to its images.");
        m_unavailable->setContent(QStringLiteral("folder.badge.questionmark"), tr("Folder unavailable"), description);
        m_unavailable->setButton(inbox ? tr("Refresh") : tr("Reconnect…"), true);
    }
    if (unreadable) {
        m_unreadable->setContent(QStringLiteral("exclamationmark.folder"), tr("Could not read folder"), folder->status.text);
        m_unreadable->setButton(tr("Try Again"), false);
    }
    m_unavailable->setVisible(unavailable);
    m_unreadable->setVisible(unreadable);
    const bool blocked = unavailable || unreadable;
    grid::ui::NativeGridView &view = m_gridHost->grid()->view();
    // The grid stays in place beneath the notice, so it has to stop taking focus from Tab or
    // clicks, and mouse events must pass its host by.
    view.setFocusPolicy(blocked ? Qt::NoFocus : Qt::StrongFocus);
    m_gridHost->setAttribute(Qt::WA_TransparentForMouseEvents, blocked);
    // Raised on each refresh so that the notices stay above the grid and a stage added later.
    m_unavailable->raise();
    m_unreadable->raise();
    // The dock along the bottom edge goes while the folder is blocked.
    if (QWidget *dock = bottomControls())
        dock->setVisible(!blocked);
}

// Looked up by name on each call instead of being stored, so a dock added or removed at any time
// is handled. Only direct children count.
QWidget *LibraryDetailPane::bottomControls() const
{
    return findChild<QWidget *>(QStringLiteral("viewerDock"), Qt::FindDirectChildrenOnly);
}

void LibraryDetailPane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_gridHost->setGeometry(rect());
    if (m_stage)
        m_stage->setGeometry(rect());
    m_unavailable->setGeometry(rect());
    m_unreadable->setGeometry(rect());
    const bool compact = width() < compactWidth;
    // The first resize always reports, even when the pane is wide; afterwards only a crossing
    // does. A width of 649 is compact and 650 is not.
    if (!m_measured || compact != m_compact) {
        m_measured = true;
        // Stored before the signal, so a listener that calls compactBottomControls() gets the new
        // value.
        m_compact = compact;
        Q_EMIT compactBottomControlsChanged(compact);
    }
}

} // namespace window::ui
