/*
 * Decides which shortcut commands are available and carries them out. run() asks canRun() and then
 * acts through the session, the window state or the services, handing info and filmstrip to
 * perform(), which makes its own checks. canRun() narrows in layers: feedback, modal state,
 * commands that work without a usable folder, then the folder's status and the frames. Sharing is
 * asynchronous: prepareShare() tests the files on a worker thread and publishes the result back on
 * this object's thread.
 */
#include "app/window/WindowCommands.h"

#include "app/preferences/Preferences.h"
#include "app/window/LibraryWindowState.h"
#include "app/window/WebLink.h"
#include "app/window/ZoomSteps.h"

#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace window {

using preferences::ShortcutCommand;

namespace {

// Other statuses, indexing among them, leave the frame commands available.
bool blocked(const model::FolderStatus &status)
{
    return status.kind == model::FolderStatus::Kind::failed || status.kind == model::FolderStatus::Kind::unavailable;
}

// Runs on a worker thread by default, so it works from its argument alone. An empty list counts as
// readable.
bool allReadable(const QStringList &paths)
{
    for (const QString &path : paths)
        if (!QFileInfo(path).isReadable())
            return false;
    return true;
}

} // namespace

WindowCommands::WindowCommands(WindowSession &session, LibraryWindowState &state, WindowServices services,
                               QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_state(state)
    , m_services(std::move(services))
{
    // The worker calls this function without testing it, so an unset one is replaced here.
    if (!m_services.filesReadable)
        m_services.filesReadable = allReadable;
}

WindowCommands::~WindowCommands()
{
    // Disconnecting first keeps the finished handler from running on an object being destroyed.
    // The wait then keeps the worker's check from outliving it.
    if (m_shareCheck) {
        m_shareCheck->disconnect(this);
        m_shareCheck->waitForFinished();
    }
}

QString WindowCommands::unavailableFilesNotice()
{
    return QStringLiteral(
        "Some selected files are unavailable. Reconnect their folders or download the originals before sharing.");
}

bool WindowCommands::modalShown() const
{
    // A share being prepared counts as modal. From prepareShare() until its result, canRun()
    // therefore refuses every command but feedback; afterwards the share URLs or the notice keep
    // it refusing until they are cleared.
    return !m_services.interactionEnabled() || m_session.showDeleteConfirmation() || m_session.showFolderPicker() ||
           m_session.comparisonCaptureID().has_value() || m_state.choosingMoveDestination() ||
           m_state.shareURLs().has_value() || m_state.preparingShare() || m_session.notice().has_value();
}

bool WindowCommands::folderBlocks() const
{
    // Having no current folder does not block; only a folder with a bad status does.
    const auto folder = m_session.currentFolder();
    return folder && blocked(folder->status);
}

std::optional<model::FrameItem> WindowCommands::shortcutFrame() const
{
    // The previewed frame wins over the focused one. The result can still be empty when the
    // session has no shown frame for that id.
    const auto id = m_session.previewID() ? m_session.previewID() : m_session.focusedID();
    if (!id)
        return std::nullopt;
    return m_session.shownFrame(*id);
}

bool WindowCommands::canMoveAny()
{
    if (m_session.hasActiveWrites())
        return false;
    const IdSet ids = m_session.actionIDs();
    // The same answer either way; the one look-up over all frames goes first,
    // before a look-up per folder.
    if (m_session.canAddFolder(ids))
        return true;
    for (const model::LibraryFolder &folder : m_session.folders())
        if (m_session.canMove(ids, folder.id))
            return true;
    return false;
}

bool WindowCommands::canRun(ShortcutCommand command)
{
    // Decided before the modal test, so feedback stays reachable while a dialog or notice is up.
    if (command == ShortcutCommand::feedback)
        return m_services.feedbackAvailable();
    if (modalShown())
        return false;

    // These commands are settled before folderBlocks(). Reconnecting in particular must be, or a
    // failed folder could not be reconnected with it. Commands not listed fall through to the
    // second switch.
    switch (command) {
    case ShortcutCommand::capture:
        return !m_services.captureBusy();
    case ShortcutCommand::settings:
    case ShortcutCommand::addFolder:
    case ShortcutCommand::sidebar:
    case ShortcutCommand::info:
        return true;
    // These three act on the grid and are refused while a frame is previewed. frameActions()
    // relies on this for its selection actions.
    case ShortcutCommand::find:
    case ShortcutCommand::favoritesFilter:
    case ShortcutCommand::clearFilters:
        return !m_session.previewID();
    case ShortcutCommand::refreshFolder: {
        const auto folder = m_session.currentFolder();
        return folder && !folder->isSample && folder->status.kind != model::FolderStatus::Kind::indexing;
    }
    case ShortcutCommand::reconnectFolder:
    case ShortcutCommand::removeFolder: {
        const auto folder = m_session.currentFolder();
        return folder && !folder->isSample && folder->id != model::unsortedFolderID;
    }
    case ShortcutCommand::revealFolder: {
        const auto folder = m_session.currentFolder();
        return folder && folder->url.has_value();
    }
    default:
        break;
    }

    if (folderBlocks())
        return false;

    switch (command) {
    case ShortcutCommand::favorite:
        return m_session.actionFramesSummary().any && m_session.canFavoriteSelection() &&
               !m_session.restoringConnections();
    case ShortcutCommand::source:
        return m_session.actionFramesSummary().anyOpenableSource;
    case ShortcutCommand::filmstrip:
    case ShortcutCommand::actualSize:
        return m_session.previewID().has_value() && shortcutFrame().has_value();
    case ShortcutCommand::trash:
        return m_session.canTrash(m_session.actionIDs());
    case ShortcutCommand::compare: {
        const auto frame = shortcutFrame();
        // Fewer than two related copies leave nothing to compare.
        return frame && frame->provenance && m_session.relatedCopies(frame->provenance->captureID).size() > 1;
    }
    case ShortcutCommand::revealFrame: {
        const auto frames = m_session.actionFramesSummary();
        return frames.any && !frames.anySample && frames.allReadable;
    }
    case ShortcutCommand::share:
        return m_session.actionFramesSummary().allReadable;
    case ShortcutCommand::move:
        return canMoveAny();
    // Zooming has no condition of its own here, yet it is refused in a failed or unavailable
    // folder because folderBlocks() has already been asked.
    case ShortcutCommand::zoomIn:
    case ShortcutCommand::zoomOut:
    case ShortcutCommand::fit:
        return true;
    default:
        return false;
    }
}

void WindowCommands::run(ShortcutCommand command)
{
    // Nothing runs while a shortcut is being recorded, even if the command is available. Asking
    // canRun() here also covers callers that did not ask beforehand.
    if (m_services.recordingShortcut() || !canRun(command))
        return;

    switch (command) {
    case ShortcutCommand::capture:
        m_services.capture();
        break;
    case ShortcutCommand::settings:
        m_services.openSettings();
        break;
    case ShortcutCommand::feedback:
        // The keyboard mark is made only when feedback is not visible yet, and before opening it,
        // so the mark is already set when openFeedback() is called.
        if (!m_services.feedbackVisible())
            m_services.markFeedbackFromKeyboard();
        m_services.openFeedback();
        break;
    case ShortcutCommand::addFolder:
        m_session.addFolder();
        break;
    case ShortcutCommand::find:
        if (!m_session.previewID())
            m_state.requestSearchActivation();
        break;
    case ShortcutCommand::sidebar:
        // Toggles what is actually shown, not the stored choice: a sidebar hidden for the viewer
        // counts as hidden, so the command asks for it to appear.
        m_state.setSidebarVisible(!m_state.sidebarShown(), m_services.reducedMotion());
        break;
    case ShortcutCommand::favoritesFilter:
        m_session.changeFavoritesFilter(!m_session.filters().favoritesOnly);
        break;
    case ShortcutCommand::clearFilters:
        m_session.clearFilters();
        break;
    case ShortcutCommand::favorite:
        m_session.favorite(m_session.actionIDs(), m_services.undoManager());
        break;
    case ShortcutCommand::source:
        // canRun() only asks for any openable source among the action frames, so each frame is
        // tested again before its source is opened.
        for (const model::FrameItem &frame : m_session.sourceFrames(m_session.actionIDs()))
            if (isOpenableWebURL(frame.sourcePlaybackURL()))
                m_session.openSource(frame);
        break;
    case ShortcutCommand::info:
        perform(FrameShortcut::info);
        break;
    case ShortcutCommand::filmstrip:
        perform(FrameShortcut::filmstrip);
        break;
    case ShortcutCommand::trash:
        m_session.requestDelete();
        break;
    case ShortcutCommand::compare:
        if (const auto frame = shortcutFrame())
            m_session.compareCopies(*frame);
        break;
    case ShortcutCommand::revealFrame: {
        QList<QUrl> urls;
        for (const model::FrameItem &frame : m_session.actionFrames())
            urls.append(frame.url.toQUrl());
        m_services.reveal(urls);
        break;
    }
    case ShortcutCommand::share:
        prepareShare();
        break;
    case ShortcutCommand::move:
        // The ids go in first because their setter sends no signal; listeners woken by the next
        // line then find them in place. They are a copy, so a later change of selection does not
        // alter what is moved.
        m_state.setPendingMoveIDs(m_session.actionIDs());
        m_state.setChoosingMoveDestination(true);
        break;
    case ShortcutCommand::zoomIn:
        zoom(1);
        break;
    case ShortcutCommand::zoomOut:
        zoom(-1);
        break;
    case ShortcutCommand::fit:
        zoom(0);
        break;
    case ShortcutCommand::actualSize:
        if (m_session.imageZoom() != 1.0)
            m_session.setImageZoom(1.0);
        break;
    case ShortcutCommand::refreshFolder:
        if (const auto folder = m_session.currentFolder())
            m_session.refreshFolder(folder->id);
        break;
    case ShortcutCommand::reconnectFolder:
        if (const auto folder = m_session.currentFolder())
            m_session.reconnectFolder(folder->id);
        break;
    case ShortcutCommand::removeFolder:
        if (const auto folder = m_session.currentFolder())
            m_session.removeFolder(folder->id);
        break;
    case ShortcutCommand::revealFolder:
        if (const auto folder = m_session.currentFolder(); folder && folder->url)
            m_services.reveal({folder->url->toQUrl()});
        break;
    }
}

// A step of 1 zooms in, -1 zooms out and 0 fits. Without a preview the step changes the stored
// grid zoom; with one it changes the image zoom of the session.
void WindowCommands::zoom(int step)
{
    if (!m_session.previewID()) {
        preferences::Preferences &preferences = m_state.preferences();
        preferences.setGridZoom(ZoomSteps::grid(preferences.gridZoom(), step));
        return;
    }
    if (step == 0) {
        // An image zoom of 0 means fitted. The request is sent even when the zoom is already 0,
        // where setting the value alone would be skipped.
        m_session.requestFit();
        if (m_session.imageZoom() != 0)
            m_session.setImageZoom(0);
        return;
    }
    const double next = ZoomSteps::image(m_session.imageZoom(), m_session.fittedImageScale(), step);
    if (next != m_session.imageZoom())
        m_session.setImageZoom(next);
}

void WindowCommands::perform(FrameShortcut shortcut)
{
    switch (shortcut) {
    case FrameShortcut::info:
        if (canRun(ShortcutCommand::info))
            m_state.setInfoPresented(!m_state.infoPresented());
        return;
    case FrameShortcut::favorite:
        if (canRun(ShortcutCommand::favorite))
            m_session.favorite(m_session.actionIDs(), m_services.undoManager());
        return;
    case FrameShortcut::openSource:
    case FrameShortcut::filmstrip:
        break;
    }
    // Only openSource and filmstrip get this far; info and favorite have returned above after
    // asking canRun().
    if (folderBlocks())
        return;
    const auto frame = shortcutFrame();
    if (!frame)
        return;
    // Opens the source of the one previewed or focused frame, whereas the source command in run()
    // goes through all action frames.
    if (shortcut == FrameShortcut::openSource) {
        if (isOpenableWebURL(frame->sourcePlaybackURL()))
            m_session.openSource(*frame);
        return;
    }
    if (!m_session.previewID())
        return;
    preferences::Preferences &preferences = m_state.preferences();
    // Emitted before the preference changes, so directly connected listeners know whether to
    // animate while the old visibility still holds.
    Q_EMIT filmstripToggled(!m_services.reducedMotion());
    preferences.setFilmstripVisible(!preferences.filmstripVisible());
}

void WindowCommands::closeInfo()
{
    m_state.setInfoPresented(false);
    m_services.focusViewer();
}

preferences::FrameActions WindowCommands::frameActions()
{
    // The callbacks may be kept longer than this object. The guarded pointer makes them do
    // nothing, or answer false, once it is gone.
    QPointer<WindowCommands> self(this);
    preferences::FrameActions actions;
    actions.copy = [self] {
        if (self && self->m_services.interactionEnabled())
            self->m_session.copyFrames();
    };
    actions.selectAll = [self] {
        // find is available exactly when nothing modal is shown and no frame is previewed, which
        // is the condition a selection change in the grid needs.
        if (self && self->m_state.gridKeyboardFocus() && self->canRun(ShortcutCommand::find))
            self->m_session.selectAllFrames();
    };
    actions.clearSelection = [self] {
        if (self && self->m_state.gridKeyboardFocus() && self->canRun(ShortcutCommand::find))
            self->m_session.clearSelection();
    };
    // A snapshot taken now, unlike the callbacks, which look at the state when called. After the
    // info column changes, a fresh set of actions is needed to reflect it.
    actions.infoPresented = m_state.infoPresented();
    actions.canRun = [self](ShortcutCommand command) { return self && self->canRun(command); };
    actions.run = [self](ShortcutCommand command) {
        if (self)
            self->run(command);
    };
    return actions;
}

void WindowCommands::prepareShare()
{
    // One check at a time: the watcher exists until its result is handled, and a second request in
    // between is ignored.
    if (m_shareCheck)
        return;
    const FrameList frames = m_session.actionFrames();
    std::optional<library::UsageOperation> usage;
    const bool anySample = std::any_of(frames.begin(), frames.end(), [](const auto &frame) { return frame.isSample; });
    // A single sample frame among several leaves the whole share without a usage operation.
    if (m_session.hasUsageRecorder() && !anySample)
        usage = m_session.beginUsageOperation();
    m_state.setPreparingShare(true);

    // Everything is collected up front, so the worker needs no access to the session and the
    // result concerns the frames chosen now, even if the selection changes meanwhile.
    QList<QUrl> urls;
    QStringList paths;
    for (const model::FrameItem &frame : frames) {
        urls.append(frame.url.toQUrl());
        paths.append(frame.url.toLocalFile());
    }
    m_shareCheck = std::make_unique<QFutureWatcher<bool>>();
    // Connected before setFuture(), so a check that finishes at once is not missed.
    connect(m_shareCheck.get(), &QFutureWatcher<bool>::finished, this, [this, frames, urls, usage] {
        const bool readable = m_shareCheck->result();
        // Releasing the pointer allows the next share. Deletion is deferred because the watcher is
        // still emitting the signal that runs this lambda, and deleting it here would destroy the
        // lambda's captures.
        m_shareCheck.release()->deleteLater();
        m_state.setPreparingShare(false);
        bool available = readable;
        // Readable files are not enough; the session must also accept each original. One refusal
        // settles it: if the second of three frames fails, the third is not asked.
        for (const model::FrameItem &frame : frames)
            available = available && m_session.canReadOriginal(frame);
        if (available) {
            // Stored before the URLs because only setShareURLs() sends a signal, so its listeners
            // already find the matching usage operation.
            m_state.setShareUsage(usage);
            m_state.setShareURLs(urls);
        } else {
            m_session.setNotice(unavailableFilesNotice());
        }
        // Sent after success and failure alike; the share URLs or the notice tell which it was.
        Q_EMIT sharePrepared();
    });
    // The function and the paths are copied into the task, so the worker does not touch this
    // object.
    m_shareCheck->setFuture(QtConcurrent::run([check = m_services.filesReadable, paths] { return check(paths); }));
}

} // namespace window
