/*
 * Holds the library grid and lays one of two overlays over it when there are no frames: a busy bar
 * while folders are being restored or indexed, otherwise an explanation of the emptiness. Session
 * signals all run the same refresh, which picks the overlay from the session's present state. An
 * event filter on the grid view passes focus changes and Escape to callbacks. The same filter
 * watches paints of the grid's viewport and the empty view until the first settled content has
 * been drawn, then emits one signpost.
 */
#include "app/window/ui/LibraryGridHost.h"

#include "platform/Signposter.h"

#include "app/grid/ui/NativeGridView.h"
#include "app/library/LibrarySession.h"
#include "app/window/ui/ContentUnavailableView.h"

#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace window::ui {

namespace {

// The three texts handed to ContentUnavailableView::setContent; symbol is a symbol name, not an
// image.
struct EmptyState
{
    QString title;
    QString description;
    QString symbol;
};

// Search and filters are tested first, because they can hide frames that do exist: an active query
// in Favorites says "No matching frames", not "No favorites yet". Only then does the destination
// choose the wording.
EmptyState emptyStateFor(const library::LibrarySession &session, const std::optional<model::Destination> &destination)
{
    using Kind = model::Destination::Kind;
    const QString photo = QStringLiteral("photo.on.rectangle");
    const QString nothingYet = QObject::tr("No frames here yet");
    if (!session.query().isEmpty() || session.filters().isActive())
        return {QObject::tr("No matching frames"), QObject::tr("Try a different search or clear your filters."), photo};
    if (!destination)
        return {nothingYet, QStringLiteral("Capture a frame from a video to start your library."), photo};
    switch (destination->kind) {
    case Kind::favorite:
        return {QObject::tr("No favorites yet"), QObject::tr("Add a frame to Favorites to find it here."),
                QStringLiteral("heart")};
    case Kind::recents:
    case Kind::allFolders:
        return {nothingYet, QStringLiteral("Capture a frame from a video to start your library."), photo};
    case Kind::unsorted:
        return {nothingYet, QStringLiteral("Capture a frame or move frames here to organize later."), photo};
    case Kind::folder:
        return {nothingYet, QStringLiteral("Capture a frame or move frames into this folder."), photo};
    }
    // Reached only if kind holds none of the values handled above.
    return {nothingYet, QStringLiteral("Capture a frame from a video to start your library."), photo};
}

} // namespace

LibraryGridHost::LibraryGridHost(library::LibrarySession &session, preferences::Preferences *preferences,
                                 grid::ui::GridServices services, QWidget *parent)
    : QWidget(parent), m_session(session)
{
    setObjectName(QStringLiteral("libraryGridHost"));
    m_grid = new grid::ui::NativeLibraryGrid(session, preferences, services, this);
    // Two objects are watched because focus and key events arrive at the view itself while
    // painting happens on its viewport.
    m_grid->view().installEventFilter(this);
    m_grid->view().viewport()->installEventFilter(this);
    m_grid->view().setFocusPolicy(Qt::StrongFocus);

    m_progress = new QWidget(this);
    m_progress->setObjectName(QStringLiteral("libraryProgress"));
    auto *progressColumn = new QVBoxLayout(m_progress);
    progressColumn->addStretch();
    auto *bar = new QProgressBar(m_progress);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(160);
    progressColumn->addWidget(bar, 0, Qt::AlignHCenter);
    // Three full stops, as written.
    auto *label = new QLabel(QStringLiteral("Reading image information..."), m_progress);
    label->setTextFormat(Qt::PlainText);
    label->setForegroundRole(QPalette::PlaceholderText);
    progressColumn->addWidget(label, 0, Qt::AlignHCenter);
    progressColumn->addStretch();
    // Both overlays cover the whole grid, so they let the mouse through to it.
    m_progress->setAttribute(Qt::WA_TransparentForMouseEvents);

    m_empty = new ContentUnavailableView(this);
    m_empty->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_empty->installEventFilter(this);

    // The signals can share one list because their member pointers have the same type; a signal
    // with other parameters needs its own connect.
    for (const auto signal : {&library::LibrarySession::snapshotChanged, &library::LibrarySession::queryChanged,
                              &library::LibrarySession::filtersChanged,
                              &library::LibrarySession::restoringConnectionsChanged,
                              &library::LibrarySession::indexingFoldersChanged,
                              &library::LibrarySession::snapshotPendingChanged})
        connect(&session, signal, this, &LibraryGridHost::refresh);
    // Sets the first overlay, since no signal need arrive after construction.
    refresh();
}

// Frames win over progress: with 3 frames in the collection and a folder still indexing, the grid
// shows and the busy bar does not. The empty state appears only when nothing is being restored or
// indexed.
void LibraryGridHost::refresh()
{
    const model::LibrarySnapshot &snapshot = m_session.snapshot();
    if (!snapshot.collection().isEmpty())
        m_overlay = Overlay::none;
    else if (m_session.restoringConnections() || !m_session.indexingFolders().isEmpty())
        m_overlay = Overlay::progress;
    else
        m_overlay = Overlay::emptyState;

    if (m_overlay == Overlay::emptyState) {
        const EmptyState state = emptyStateFor(m_session, snapshot.destination());
        m_empty->setContent(state.symbol, state.title, state.description);
    }
    m_progress->setVisible(m_overlay == Overlay::progress);
    m_empty->setVisible(m_overlay == Overlay::emptyState);
    // Painted again once no snapshot is pending, for the first-content signpost.
    if (!m_contentPainted)
        (m_overlay == Overlay::emptyState ? static_cast<QWidget *>(m_empty) : m_grid->view().viewport())->update();
    // At most one overlay is visible, so the order of the two raises does not matter; both must
    // lie above the grid.
    m_progress->raise();
    m_empty->raise();
}

void LibraryGridHost::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_grid->setGeometry(rect());
    m_progress->setGeometry(rect());
    m_empty->setGeometry(rect());
}

bool LibraryGridHost::eventFilter(QObject *watched, QEvent *event)
{
    // The grid's first paint of what the view has to show, its frames or the
    // empty state, once no snapshot is pending: a "Grid" signpost.
    if (!m_contentPainted && event->type() == QEvent::Paint
        && (watched == m_grid->view().viewport() || watched == m_empty)) {
        // Taken now and captured by value, so the signpost reports the count at the time of this
        // paint even if the collection changes before it is emitted.
        const qsizetype shown = m_session.snapshot().collection().size();
        const bool settled = !m_session.snapshotPending();
        // A viewport paint with 0 frames does not count, and neither does a paint of the empty
        // view once the overlay has changed. Until one counts, refresh keeps requesting another
        // paint.
        if (settled && (watched == m_empty ? m_overlay == Overlay::emptyState : shown > 0)) {
            m_contentPainted = true;
            // Watched only for this signpost.
            m_grid->view().viewport()->removeEventFilter(this);
            m_empty->removeEventFilter(this);
            // Queued because the filter runs before the widget has painted; the signpost is
            // emitted from the event loop after this paint event. With the host as context, the
            // call is dropped if the host is destroyed first.
            QMetaObject::invokeMethod(
                this,
                [shown] {
                    platform::Signposter(QStringLiteral("Grid"))
                        .emitEvent(QStringLiteral("FirstGridContent"), QString::number(shown) + QStringLiteral(" frames"));
                },
                Qt::QueuedConnection);
        }
    }
    if (watched == &m_grid->view()) {
        switch (event->type()) {
        case QEvent::FocusIn:
            onKeyboardFocus(true);
            break;
        case QEvent::FocusOut:
            onKeyboardFocus(false);
            break;
        case QEvent::KeyPress:
            // onEscape is asked only for Escape without modifiers. When it returns true the key is
            // consumed here; when it returns false the grid receives Escape as usual.
            if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape
                && static_cast<QKeyEvent *>(event)->modifiers() == Qt::NoModifier && onEscape())
                return true;
            break;
        default:
            break;
        }
    }
    // Paint and focus events are only observed and go on to the widget.
    return QWidget::eventFilter(watched, event);
}

} // namespace window::ui
