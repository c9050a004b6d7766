/*
 * Connects folders to the session, watches and indexes them, and keeps indexing and file
 * operations apart. connect() gives a folder its handle, catalog and watcher; refreshFolder()
 * starts a run whose batches runIndex() merges into the frames; a change on disk comes back to
 * refreshFolder() through folderChanged() after a short wait. beginFileChanges() cancels the runs
 * and sets m_fileOperationBusy; refreshes asked for meanwhile gather in m_pendingRefresh until
 * endFileChanges() clears the flag and starts them. Bookmarks and canonical paths are resolved on
 * worker threads, so the code after an await must check that the session, and often its state,
 * still holds.
 */
#include "app/library/FavoriteStep.h"
#include "app/library/FolderLinks.h"
#include "app/library/LibrarySession.h"

#include "app/model/NumberText.h"

#include "app/storage/CatalogError.h"
#include "app/storage/FileOperations.h"
#include "app/storage/FolderCatalog.h"
#include "app/storage/imagereader/ImageReaderSize.h"
#include "app/storage/FolderWatcher.h"
#include "app/storage/StartupFolderSnapshot.h"

#include "platform/FolderBookmark.h"
#include "platform/Log.h"
#include "platform/Signposter.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace library {

using namespace std::chrono_literals;

// Works on the text alone: dot segments and doubled slashes go, links stay. Code that must see
// through links uses canonicalOrStandard() instead.
QString standardizedPath(const QString &path)
{
    return path.isEmpty() ? path : QDir::cleanPath(path);
}

QString standardizedPath(const model::Url &url)
{
    return standardizedPath(url.toLocalFile());
}

// Expects standardized paths. The root is not below itself, and the added slash keeps "/a/bc" from
// counting as below "/a/b". The root "/" has its own case, since adding a slash would look for
// "//".
bool liesBelow(const QString &path, const QString &root)
{
    if (root == QStringLiteral("/"))
        return path.size() > 1 && path.startsWith(root);
    return path.startsWith(root + QLatin1Char('/'));
}

// Standardized first, because QFileInfo gives an empty name for a path that ends in a slash:
// "/a/b/" has to give "b".
QString lastComponent(const QString &path)
{
    return QFileInfo(standardizedPath(path)).fileName();
}

namespace {

const QString busyFileOperation = QStringLiteral("Wait for the current file operation to finish.");
const QString overlapMessage = QStringLiteral(
    "This folder overlaps an existing connection. Choose a separate folder, or remove the existing connection first.");
const QString waitForLibrary = QStringLiteral("Wait for the current library operation to finish, then try again.");

QString describe(const std::exception_ptr &error)
{
    return storage::describeFailure(error);
}

// The path with every link resolved; the standardized path when it does not exist.
QString canonicalOrStandard(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? standardizedPath(path) : canonical;
}

// A bookmark resolved off the main thread, with a handle on the folder and,
// for a stale bookmark, a fresh one (absent when it could not be made).
struct Resolution
{
    QString path;
    bool stale = false;
    std::shared_ptr<platform::FolderBookmark::AccessHandle> access;
    std::optional<QByteArray> freshBookmark;
    // The canonical form of the path the session had for the folder.
    QString knownCanonical;
};

// Gives nothing only when the bookmark cannot be resolved. A stale one that cannot be renewed
// still counts as resolved, without a fresh bookmark. With an empty `knownPath` the canonical form
// stays empty, as during the restore, which does not compare paths.
std::optional<Resolution> resolveBookmark(const QByteArray &bookmark, const QString &knownPath)
{
    Resolution result;
    try {
        const auto resolved = platform::FolderBookmark::resolve(bookmark);
        result.path = resolved.path;
        result.stale = resolved.isStale;
    } catch (const std::exception &) {
        return std::nullopt;
    }
    result.access = platform::FolderBookmark::startAccessing(result.path);
    if (result.stale) {
        try {
            result.freshBookmark = platform::FolderBookmark::create(result.path);
        } catch (const std::exception &) {
        }
    }
    if (!knownPath.isEmpty())
        result.knownCanonical = canonicalOrStandard(knownPath);
    return result;
}

qsizetype indexOfFolder(const FolderList &folders, const QString &id)
{
    for (qsizetype i = 0; i < folders.size(); ++i)
        if (folders[i].id == id)
            return i;
    return -1;
}

// Tells a folder that cannot be reached, shown as unavailable, from one whose indexing failed for
// another reason, shown as failed with its text.
bool isUnreachable(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const storage::CatalogError &catalogError) {
        return catalogError.kind() == storage::CatalogError::Kind::unavailable;
    } catch (const std::system_error &systemError) {
        const int code = systemError.code().value();
        // The errno values have this meaning only in these two categories; in another one the same
        // number could stand for anything.
        return systemError.code().category() == std::generic_category() || systemError.code().category() == std::system_category()
                   ? (code == EACCES || code == EPERM || code == ENOENT || code == ENOTDIR)
                   : false;
    } catch (...) {
        return false;
    }
}

} // namespace

// --- the barrier ---

bool LibrarySession::beginFileChanges()
{
    // Refuses instead of waiting, and leaves the session untouched when it does. Whoever gets true
    // owns the session and must give it back through endFileChanges().
    if (m_fileOperationBusy || m_restoringConnections)
        return false;
    setFileOperationBusy(true);
    QList<std::shared_ptr<TaskDone>> runs;
    QList<std::shared_ptr<FolderRun>> cancelled;
    // Both lists are filled before m_folderTasks is cleared, because the barrier has to wait for
    // these runs after the map has forgotten them.
    for (auto it = m_folderTasks.cbegin(); it != m_folderTasks.cend(); ++it) {
        runs.append(it.value()->done);
        cancelled.append(it.value());
    }
    // Remembers whose indexing was cut short, so that endFileChanges(refreshing) can start those
    // folders again even if the operation did not concern them.
    m_interruptedFolders = IdSet(m_folderTasks.keyBegin(), m_folderTasks.keyEnd());
    // The writes keep running; only the barrier waits for them now.
    const std::shared_ptr<FavoriteStep> favorites = m_pendingFavorites.isEmpty() ? nullptr : m_favoriteTail;
    m_pendingFavorites.clear();
    // Goes through the separate list, so a change to m_folderTasks during a cancel cannot upset
    // the loop.
    for (const auto &run : cancelled)
        run->cancel();
    m_folderTasks.clear();
    // A cancelled run returns without tidying the session, so its folder has to leave the indexing
    // set here. Otherwise refreshFolder() would take it for still running and do nothing.
    setIndexingFolders({});
    // The same object is the session's current barrier and the one runBarrier() finishes.
    // Operations wait on it in awaitFileBarrier().
    auto done = std::make_shared<TaskDone>();
    m_fileBarrier = done;
    runBarrier(std::move(runs), favorites, done);
    return true;
}

// Opens the barrier once all cancelled runs have ended and the favorite writes pending at the
// start are done. The runs are awaited in turn, but they were all cancelled beforehand and wind
// down side by side.
QCoro::Task<void> LibrarySession::runBarrier(QList<std::shared_ptr<TaskDone>> runs,
                                             std::shared_ptr<FavoriteStep> favorites, std::shared_ptr<TaskDone> done)
{
    for (const auto &run : runs)
        co_await awaitDone(run);
    // Checked first, because a step that is already done would not emit its signal again and the
    // wait would not end.
    if (favorites && !favorites->done)
        co_await qCoro(favorites.get(), &FavoriteStep::finished);
    done->finish();
}

// Holds its own pointer to the barrier, so that a reset of m_fileBarrier during the wait cannot
// take the object away.
QCoro::Task<void> LibrarySession::awaitFileBarrier()
{
    const std::shared_ptr<TaskDone> barrier = m_fileBarrier;
    co_await awaitDone(barrier);
}

// Releases the session and indexes every folder except samples again. The gathered refreshes can
// be dropped because this covers them. The busy flag goes first, as refreshFolder() only notes a
// request while it is set.
void LibrarySession::endFileChanges()
{
    setFileOperationBusy(false);
    m_fileBarrier.reset();
    m_pendingRefresh.clear();
    m_interruptedFolders.clear();
    // A copy, because refreshFolder() writes a new status and thereby replaces m_folders during
    // the loop.
    const FolderList folders = m_folders;
    for (const model::LibraryFolder &folder : folders)
        if (!folder.isSample)
            refreshFolder(folder.id);
}

// The narrower release: refreshes the given folders, those whose run the operation interrupted,
// and those that asked for a refresh in the meantime.
void LibrarySession::endFileChanges(const IdSet &refreshing)
{
    // Has to be put together before the two sets are cleared below.
    const IdSet targets = refreshing | m_interruptedFolders | m_pendingRefresh;
    setFileOperationBusy(false);
    m_fileBarrier.reset();
    m_pendingRefresh.clear();
    m_interruptedFolders.clear();
    const FolderList folders = m_folders;
    for (const model::LibraryFolder &folder : folders)
        if (!folder.isSample && targets.contains(folder.id))
            refreshFolder(folder.id);
}

// The order is the order of preference: the folder on show, if wanted, then the default one. The
// list can be empty, and it names a folder twice when both are the same.
FolderList LibrarySession::captureDestinationCandidates(bool preferSelection, const QString &defaultFolderID) const
{
    FolderList candidates;
    if (preferSelection)
        if (const auto current = currentFolder())
            candidates.append(*current);
    const auto fallback = std::ranges::find(std::as_const(m_folders), defaultFolderID, &model::LibraryFolder::id);
    if (fallback != m_folders.cend())
        candidates.append(*fallback);
    return candidates;
}

// Built on first use and kept until m_folderRoots is reset. Since `readable` and `path` are
// copies, a change of a folder's status or URL has to reset it, as setFolderStatus() does.
const QHash<QString, LibrarySession::FolderRoot> &LibrarySession::folderRoots() const
{
    if (!m_folderRoots) {
        QHash<QString, FolderRoot> roots;
        roots.reserve(m_folders.size());
        using Kind = model::FolderStatus::Kind;
        for (const model::LibraryFolder &folder : m_folders) {
            // With a repeated id the first folder counts, as it does in the searches through
            // m_folders elsewhere.
            if (roots.contains(folder.id))
                continue;
            FolderRoot root;
            root.readable = folder.status.kind != Kind::restoring && folder.status.kind != Kind::unavailable;
            root.isSample = folder.isSample;
            if (folder.url) {
                root.path = standardizedPath(*folder.url);
                // Only an absolute path gets a URL prefix. Without one canReadOriginal() skips its
                // quick test and compares paths.
                if (root.path->startsWith(QLatin1Char('/'))) {
                    root.urlPrefix = model::Url::fromLocalFile(*root.path).text();
                    // The closing slash makes the prefix end at a segment, so that a folder "a"
                    // does not match a URL in "ab". The root already ends in one.
                    if (!root.urlPrefix.endsWith(QLatin1Char('/')))
                        root.urlPrefix += QLatin1Char('/');
                }
            }
            roots.insert(folder.id, root);
        }
        m_folderRoots = std::move(roots);
    }
    return *m_folderRoots;
}

namespace {

bool isHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Whether the encoded path below a folder's URL names a file below it as
// written: plain path characters and escapes, no query or fragment, no "."
// or ".." segment and no escaped "." or "/" that could make one. Anything
// else is left to the full check.
bool plainRelativePath(QStringView rest)
{
    bool named = false;
    qsizetype segmentStart = 0;
    // Runs one step past the end and reads a slash there, so the last segment is tested like the
    // others: "a/.." is refused at i = 4, where the segment ".." closes.
    for (qsizetype i = 0; i <= rest.size(); ++i) {
        const char16_t c = i < rest.size() ? rest[i].unicode() : u'/';
        if (c == u'/') {
            const QStringView segment = rest.sliced(segmentStart, i - segmentStart);
            if (segment == u"." || segment == u"..")
                return false;
            named = named || !segment.isEmpty();
            segmentStart = i + 1;
            continue;
        }
        if (c == u'%') {
            // Two hex digits must follow the percent sign. In "%4" the size is 2, so i + 2 reaches
            // it at i = 0 and the text is refused before anything is read past its end.
            if (i + 2 >= rest.size() || !isHexDigit(rest[i + 1].unicode()) || !isHexDigit(rest[i + 2].unicode()))
                return false;
            const char16_t high = rest[i + 1].unicode();
            // Setting this bit turns "E" and "F" into lower case and leaves digits as they are, so
            // %2E and %2e are both caught as a dot, and %2F and %2f as a slash.
            const char16_t low = rest[i + 2].unicode() | 0x20;
            if (high == u'2' && (low == u'e' || low == u'f'))
                return false;
            i += 2;
            continue;
        }
        const bool alphanumeric = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        if (!alphanumeric && !QStringView(u"-._~!$&'()*+,;=:@").contains(QChar(c)))
            return false;
    }
    // False for an empty rest or one of slashes only, which name the folder itself and not a file
    // below it.
    return named;
}

} // namespace

// Judges by the folder's status and by the text of the paths; it does not look at the disk. A true
// result therefore does not promise that the file still exists. While connections are being
// restored nothing counts as readable.
bool LibrarySession::canReadOriginal(const model::FrameItem &frame) const
{
    if (m_restoringConnections)
        return false;
    const QHash<QString, FolderRoot> &roots = folderRoots();
    const auto folder = roots.constFind(frame.folderID);
    if (folder == roots.cend() || !folder->readable)
        return false;
    // A sample has to be in a sample folder; its URL does not matter.
    if (frame.isSample)
        return folder->isSample;
    if (!folder->path)
        return false;
    // Most frames' URLs spell their folder's URL out; those need no parsing.
    const QString &text = frame.url.text();
    if (!folder->urlPrefix.isEmpty() && text.startsWith(folder->urlPrefix) &&
        plainRelativePath(QStringView(text).sliced(folder->urlPrefix.size())))
        return true;
    // The full check for URLs the quick test left open, such as one with dot segments or another
    // spelling of the same path.
    return liesBelow(standardizedPath(frame.url), *folder->path);
}

// --- folder connections ---

bool LibrarySession::hasWatcher(const QString &id) const
{
    return m_watchers.value(id) != nullptr;
}

bool LibrarySession::hasCatalog(const QString &id) const
{
    return m_catalogs.contains(id);
}

// Replaces the status of one folder and brings along what depends on it; an unknown id is ignored.
// Every change between indexing, ready and failed comes through here, so the snapshot is touched
// only when the folder becomes unavailable or stops being so.
void LibrarySession::setFolderStatus(const QString &id, const model::FolderStatus &status)
{
    const qsizetype index = indexOfFolder(m_folders, id);
    if (index < 0)
        return;
    using Kind = model::FolderStatus::Kind;
    // An unavailable folder's frames are not shown: the snapshot follows.
    const bool reachabilityChanged =
        (m_folders[index].status.kind == Kind::unavailable) != (status.kind == Kind::unavailable);
    FolderList folders = m_folders;
    folders[index].status = status;
    // Set directly, so the caches are dropped and the signal is sent by hand: the roots hold
    // `readable`, and the summaries count unreadable frames.
    m_folders = folders;
    m_folderRoots.reset();
    dropFrameSummaries();
    // Every status write notifies, also an unchanged one.
    Q_EMIT foldersChanged();
    if (reachabilityChanged)
        invalidateSnapshot(true, false);
}

std::shared_ptr<storage::FolderCatalog> LibrarySession::makeCatalog()
{
    // GIF, WebP, BMP and the other formats Qt reads are measured through Qt.
    auto catalog = std::make_shared<storage::FolderCatalog>(m_cacheRoot, *m_personalState,
                                                            &storage::ImageIndexer::isNonresident,
                                                            storage::ReadPortable{}, &storage::imageReaderSize);
    // The list holds weak pointers and keeps no catalog alive. Clearing out the dead ones at each
    // new catalog keeps it from growing with every reconnect.
    std::erase_if(m_madeCatalogs, [](const std::weak_ptr<storage::FolderCatalog> &made) { return made.expired(); });
    m_madeCatalogs.push_back(catalog);
    return catalog;
}

void LibrarySession::saveConnections()
{
    if (m_persistent)
        storage::FolderConnections::save(m_connections, *m_defaults);
}

// The callback can outlive the session, hence the guarded pointer. When no watcher can be created
// the folder stays connected, and is indexed only when something else asks for a refresh.
void LibrarySession::installWatcher(const QString &id, const QString &path)
{
    QPointer<LibrarySession> self(this);
    auto watcher = storage::FolderWatcher::create(path, [self, id] {
        if (self)
            self->folderChanged(id);
    });
    if (watcher)
        m_watchers.insert(id, std::move(watcher));
}

// Gives a listed folder its handle, URL, catalog and watcher, in place of any it had. It does not
// index directly: recoverPendingOperations() ends in endFileChanges(), which refreshes the
// folders. During the restore that call is left out, because restoreConnections() recovers once
// for all folders.
void LibrarySession::connect(const PreparedFolder &prepared, const QString &id)
{
    // A folder removed while it was being prepared stays removed.
    if (std::ranges::find(std::as_const(m_folders), id, &model::LibraryFolder::id) == m_folders.cend())
        return;
    // 1.-2. The access handle was opened off the main thread.
    m_accessedURLs.remove(id);
    // The previous handle is already gone, so a folder whose new one could not be opened does not
    // keep one for its old path.
    if (prepared.access)
        m_accessedURLs.insert(id, std::make_shared<AccessedFolder>(AccessedFolder{prepared.path, prepared.access}));
    // 3.
    if (const qsizetype index = indexOfFolder(m_folders, id); index >= 0) {
        FolderList folders = m_folders;
        folders[index].url = model::Url::fromLocalFile(prepared.path);
        setFolders(folders);
        folders[index].name = lastComponent(prepared.path);
        setFolders(folders);
    }
    // 4.
    setFolderStatus(id, model::FolderStatus::restoring());
    // 5.
    if (const auto old = m_watchers.take(id))
        old->stop();
    // 6.
    m_catalogs.insert(id, makeCatalog());
    // 7.
    installWatcher(id, prepared.path);
    // 8.
    if (!m_restoringConnections)
        recoverPendingOperations();
}

void LibrarySession::connectUnsortedPrepared(const std::optional<PreparedFolder> &folder, const QString &error)
{
    if (!folder) {
        setFolderStatus(model::unsortedFolderID, model::FolderStatus::failed(QStringLiteral("Unsorted could not be opened: ") + error));
        return;
    }
    connect(*folder, model::unsortedFolderID);
}

// Gives false only when the session has gone. An inbox that could not be prepared still gives
// true, and shows as the failed status of the folder.
QCoro::Task<bool> LibrarySession::connectUnsorted()
{
    QPointer<LibrarySession> self(this);
    const QString location = m_unsortedLocation;
    struct Inbox
    {
        std::optional<PreparedFolder> folder;
        QString error;
    };
    QFuture<Inbox> preparing = QtConcurrent::run([location] {
        Inbox inbox;
        try {
            storage::UnsortedInbox::prepare(location);
            inbox.folder = PreparedFolder{location, platform::FolderBookmark::startAccessing(location)};
        } catch (...) {
            inbox.error = describe(std::current_exception());
        }
        return inbox;
    });
    const Inbox inbox = co_await preparing;
    if (!self)
        co_return false;
    connectUnsortedPrepared(inbox.folder, inbox.error);
    co_return true;
}

QCoro::Task<void> LibrarySession::watchInboxForUserLibrary()
{
    QPointer<LibrarySession> self(this);
    const QString location = m_unsortedLocation;
    QFuture<bool> preparing = QtConcurrent::run([location] {
        try {
            storage::UnsortedInbox::prepare(location);
            return true;
        } catch (const std::exception &) {
            return false;
        }
    });
    const bool prepared = co_await preparing;
    // Tested after the await, because meanwhile the user's library may have begun or Unsorted may
    // have got a watcher, which this one must not replace.
    if (!self || !prepared || !awaitsUserLibrary() || m_watchers.contains(model::unsortedFolderID))
        co_return;
    // Queued: the change ends this watcher, which must not go inside its own call.
    auto watcher = storage::FolderWatcher::create(location, [self] {
        if (self)
            QMetaObject::invokeMethod(
                self.data(), [self] { self->becomeUserLibrary(); }, Qt::QueuedConnection);
    });
    if (watcher)
        m_watchers.insert(model::unsortedFolderID, std::move(watcher));
}

// Returns the id of the new or reconnected folder, the id of the existing one when the path is
// already connected, and nothing when refused. There is one await, for the disk work. The checks
// and changes after it run without a pause and so see one state of the session.
QCoro::Task<std::optional<QString>> LibrarySession::openFolder(QString path, bool navigate)
{
    QPointer<LibrarySession> self(this);
    // The disk work first, off the main thread: the canonical paths of the
    // chosen folder and of every connected one, a bookmark and a handle.
    struct Prepared
    {
        QString canonical;
        QHash<QString, QString> connected;
        std::optional<QByteArray> bookmark;
        QString bookmarkError;
        std::shared_ptr<platform::FolderBookmark::AccessHandle> access;
    };
    // Copied for the worker, which must not read m_folders while the main thread may change it.
    QHash<QString, QString> known;
    for (const model::LibraryFolder &folder : std::as_const(m_folders))
        if (folder.url)
            known.insert(folder.id, folder.url->toLocalFile());
    QFuture<Prepared> future = QtConcurrent::run([path, known] {
        Prepared prepared;
        prepared.canonical = canonicalOrStandard(path);
        for (auto it = known.cbegin(); it != known.cend(); ++it)
            prepared.connected.insert(it.key(), canonicalOrStandard(it.value()));
        try {
            prepared.bookmark = platform::FolderBookmark::create(path);
        } catch (...) {
            prepared.bookmarkError = describe(std::current_exception());
        }
        prepared.access = platform::FolderBookmark::startAccessing(path);
        return prepared;
    });
    Prepared prepared = co_await future;
    if (!self)
        co_return std::nullopt;

    // 1.
    if (!m_folderPickerInFlight) {
        // Reached when no picker has begun an operation for this folder, so the action has to be
        // derived here from the id that is being reconnected.
        m_folderUsageAction = m_reconnectingFolderID ? UsageFolderAction::reconnect : UsageFolderAction::add;
        m_folderUsage = m_analytics ? m_analytics->beginOperation(UsageEntry::appAction) : std::nullopt;
    }
    // finishFolderUsage reports only a begun operation; step 1 begins one.
    const bool wasInFlight = m_folderPickerInFlight;
    m_folderPickerInFlight = true;
    const auto finishUsage = [&](const QString &outcome, const QString &reason) {
        finishFolderUsage(outcome, reason);
    };
    // 2.
    if (m_fileOperationBusy) {
        // Asked after the disk work and not before it, since a file operation can begin while that
        // is awaited.
        finishUsage(QStringLiteral("blocked"), QStringLiteral("busy"));
        setNotice(busyFileOperation);
        co_return std::nullopt;
    }
    // A folder connected while the samples show starts the user's library,
    // checked against Unsorted like any later connection.
    becomeUserLibrary();
    // 3.
    OptionalText reconnectID;
    if (navigate) {
        // The pending reconnect is used up here, so that the next folder opened is not taken for
        // it. A call that does not navigate leaves it for the one that does.
        reconnectID = m_reconnectingFolderID;
        setReconnectingFolderID(std::nullopt);
    }
    // 4. Canonical paths on both sides, so that dot segments and links
    // into a connected folder are recognised.
    const auto canonicalOf = [&](const model::LibraryFolder &folder) {
        // A folder that joined the list while the worker ran has no canonical path yet; its
        // standardized path is used instead.
        return prepared.connected.value(folder.id, standardizedPath(*folder.url));
    };
    for (const model::LibraryFolder &folder : std::as_const(m_folders)) {
        // The folder being reconnected is passed over, because it may come back at the same path.
        // An empty reconnectID equals no id.
        if (!folder.url || folder.id == reconnectID || canonicalOf(folder) != prepared.canonical)
            continue;
        const QString id = folder.id;
        if (navigate)
            setDestination(id == model::unsortedFolderID ? model::Destination::unsorted()
                                                         : model::Destination::folder(id));
        refreshFolder(id);
        // The folder was there already: it is shown and refreshed, and the usage operation ends
        // without an outcome.
        m_folderUsage.reset();
        m_folderPickerInFlight = false;
        co_return id;
    }
    Q_UNUSED(wasInFlight);
    // 5.
    for (const model::LibraryFolder &folder : std::as_const(m_folders)) {
        if (!folder.url || folder.id == reconnectID)
            continue;
        const QString existing = canonicalOf(folder);
        // Tested both ways. With "/p/a" connected, "/p" is refused because it contains it and
        // "/p/a/x" because it lies inside, while "/p/ab" passes. Nested folders would put the same
        // file in the library twice.
        if (liesBelow(existing, prepared.canonical) || liesBelow(prepared.canonical, existing)) {
            finishUsage(QStringLiteral("failed"), QStringLiteral("storageError"));
            setNotice(overlapMessage);
            co_return std::nullopt;
        }
    }
    // 7.
    const QString id = reconnectID ? *reconnectID : QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString name = lastComponent(path);
    // 8.
    if (!prepared.bookmark) {
        // Without a bookmark the restore would have nothing to find the folder by, so it is
        // refused before a connection is stored or listed.
        finishUsage(QStringLiteral("failed"), QStringLiteral("storageError"));
        setNotice(QStringLiteral("Could not keep access to this folder: ") + prepared.bookmarkError);
        co_return std::nullopt;
    }
    // 9.
    const storage::FolderConnection connection{id, name, *prepared.bookmark};
    // A reconnected folder keeps its id and its place in the saved order; only a new one goes to
    // the end.
    const auto existing = std::ranges::find(m_connections, id, &storage::FolderConnection::id);
    if (existing != m_connections.end())
        *existing = connection;
    else
        m_connections.append(connection);
    saveConnections();
    // 10.
    if (std::ranges::find(std::as_const(m_folders), id, &model::LibraryFolder::id) == m_folders.cend()) {
        // Has to happen before connect(), which ignores an id that is not in the list.
        FolderList folders = m_folders;
        folders.append(model::LibraryFolder{id, name, model::Url::fromLocalFile(path), false, model::FolderStatus::ready()});
        setFolders(folders);
    }
    // 11.
    connect(PreparedFolder{path, prepared.access}, id);
    // 12.
    if (navigate)
        setDestination(model::Destination::folder(id));
    // 13.
    finishUsage(QStringLiteral("succeeded"), QStringLiteral("none"));
    co_return id;
}

void LibrarySession::addFolder()
{
    beginFolderConnection(UsageFolderAction::add);
    // Cleared so that a reconnect that was given up does not turn the folder chosen next into its
    // replacement.
    setReconnectingFolderID(std::nullopt);
    setShowFolderPicker(true);
}

void LibrarySession::reconnectFolder(const QString &id)
{
    // Unsorted has a fixed location and nothing to choose, so it is only read again.
    if (id == model::unsortedFolderID) {
        refreshFolder(id);
        return;
    }
    beginFolderConnection(UsageFolderAction::reconnect);
    setReconnectingFolderID(id);
    setShowFolderPicker(true);
}

// The offsets count the folders without Unsorted, and `toOffset` is a gap in the order before the
// move. With A B C D, moving offset 0 to 3 leaves B and C before the gap and D after it, giving B
// C A D. One offset out of range refuses the whole move.
void LibrarySession::moveFolders(const QList<int> &offsets, int toOffset)
{
    FolderList connected;
    for (const model::LibraryFolder &folder : std::as_const(m_folders))
        if (folder.id != model::unsortedFolderID)
            connected.append(folder);
    if (offsets.isEmpty() || toOffset < 0 || toOffset > connected.size())
        return;
    for (const int offset : offsets)
        if (offset < 0 || offset >= connected.size())
            return;
    const QSet<int> moving(offsets.cbegin(), offsets.cend());
    FolderList moved;
    FolderList before;
    FolderList after;
    for (int i = 0; i < connected.size(); ++i) {
        if (moving.contains(i))
            moved.append(connected[i]);
        else if (i < toOffset)
            before.append(connected[i]);
        else
            after.append(connected[i]);
    }
    const FolderList reordered = before + moved + after;
    QStringList oldIDs;
    QStringList newIDs;
    for (qsizetype i = 0; i < connected.size(); ++i) {
        oldIDs << connected[i].id;
        newIDs << reordered[i].id;
    }
    // Dropping folders where they already are changes nothing, so nothing is announced or saved.
    if (oldIDs == newIDs)
        return;
    FolderList folders;
    qsizetype next = 0;
    // Unsorted keeps its place in the full list and the others fill the remaining places in their
    // new order. `next` cannot run over, since `reordered` has one entry for each of them.
    for (const model::LibraryFolder &folder : std::as_const(m_folders))
        folders.append(folder.id == model::unsortedFolderID ? folder : reordered[next++]);
    setFolders(folders);
    if (m_persistent) {
        m_connections = storage::FolderConnections::reordered(m_connections, newIDs);
        saveConnections();
    }
}

// Replaces all folders and frames by this one folder, so it is refused for a persistent session.
// The folder is listed before connect(), which needs to find it.
QCoro::Task<void> LibrarySession::openVerificationFolder(QString path)
{
    if (m_persistent)
        co_return;
    QPointer<LibrarySession> self(this);
    QFuture<std::shared_ptr<platform::FolderBookmark::AccessHandle>> future =
        QtConcurrent::run([path] { return platform::FolderBookmark::startAccessing(path); });
    auto access = co_await future;
    // Asked again, because the session may have become persistent during the await.
    if (!self || m_persistent)
        co_return;
    const QString id = QStringLiteral("portable-fixture");
    setFrames({});
    setFolders({model::LibraryFolder{id, QStringLiteral("Portable PNG verification"), model::Url::fromLocalFile(path),
                                     false, model::FolderStatus::ready()}});
    setDestination(model::Destination::folder(id));
    connect(PreparedFolder{path, access}, id);
}

// --- start-up restore and recovery ---

QCoro::Task<void> LibrarySession::waitForRestore()
{
    const std::shared_ptr<TaskDone> done = m_restoreDone;
    co_await awaitDone(done);
}

// Shows the cached frames first and only then resolves the bookmarks, one folder after another, so
// that a slow folder does not hold back the first view. Recovery comes last, when all folders that
// could be found are connected.
QCoro::Task<void> LibrarySession::restoreConnections()
{
    QPointer<LibrarySession> self(this);
    const std::shared_ptr<TaskDone> restoreDone = m_restoreDone;
    // Runs on every way out, also when the session has gone, so that waitForRestore() does not
    // wait for ever. It holds the object itself and not the session.
    const auto ended = qScopeGuard([restoreDone] { restoreDone->finish(); });
    // 1.
    platform::Signposter signposter(QStringLiteral("Startup"));
    auto interval = signposter.beginInterval(QStringLiteral("RestoreConnections"));
    // 2.-3.
    QStringList ids;
    for (const model::LibraryFolder &folder : std::as_const(m_folders))
        ids << folder.id;
    const QString cacheRoot = m_cacheRoot;
    QFuture<FrameList> cachedFuture = QtConcurrent::run([ids, cacheRoot] {
        FrameList cached;
        for (const QString &id : ids)
            cached += storage::StartupFolderSnapshot::read(id, cacheRoot);
        return cached;
    });
    const FrameList cached = co_await cachedFuture;
    if (!self)
        co_return;
    // 4.
    mergeIndexedFrames(cached);
    // 5.
    co_await reloadPersonalState();
    if (!self)
        co_return;
    // 6.
    co_await waitForSnapshot();
    if (!self)
        co_return;
    // 7.
    signposter.emitEvent(QStringLiteral("CachedCatalogReady"), QStringLiteral("items=%1").arg(cached.size()));
    // 8. Let the window draw the cached library.
    co_await QCoro::sleepFor(0ms);
    if (!self)
        co_return;
    // 9.
    const QList<storage::FolderConnection> saved = m_connections;
    // Goes over a copy, because m_connections can change during the awaits and is written in the
    // loop.
    for (const storage::FolderConnection &entry : saved) {
        QFuture<std::optional<Resolution>> resolving =
            QtConcurrent::run([bookmark = entry.bookmark] { return resolveBookmark(bookmark, {}); });
        const std::optional<Resolution> resolved = co_await resolving;
        if (!self)
            co_return;
        if (!resolved) {
            // The folder and its saved connection stay, so that the user can reconnect it later.
            setFolderStatus(entry.id, model::FolderStatus::unavailable());
            continue;
        }
        connect(PreparedFolder{resolved->path, resolved->access}, entry.id);
        if (resolved->stale && resolved->freshBookmark) {
            // Searched again after the await: a folder removed in the meantime must not get its
            // connection back.
            const auto position = std::ranges::find(m_connections, entry.id, &storage::FolderConnection::id);
            if (position != m_connections.end())
                *position = storage::FolderConnection{entry.id, lastComponent(resolved->path), *resolved->freshBookmark};
        }
    }
    // 10.
    if (!co_await connectUnsorted())
        co_return;
    // 11.
    storage::FolderConnections::save(m_connections, *m_defaults);
    // 12.
    setRestoringConnections(false);
    // The flag has to be down before the recovery below, because beginFileChanges() refuses while
    // it is set.
    Q_EMIT restoreEnded();
    // 13.
    co_await recoverPendingOperations();
    // 14.
    signposter.endInterval(interval);
}

// Finishes file operations that were left pending, and then refreshes all folders through
// endFileChanges(). When the session is busy it gives up without a word; the operation that holds
// it ends in a refresh of its own.
QCoro::Task<void> LibrarySession::recoverPendingOperations()
{
    QPointer<LibrarySession> self(this);
    // 1.
    if (!beginFileChanges())
        co_return;
    // Counted so that waitForIndexing() waits for the recovery too. The guard takes the count back
    // on every way out, as long as the session exists.
    ++m_recoveries;
    const auto counted = qScopeGuard([self] {
        if (self) {
            --self->m_recoveries;
            Q_EMIT self->folderWorkEnded();
        }
    });
    // 2.
    co_await awaitFileBarrier();
    if (!self)
        co_return;
    // 3.
    QStringList roots;
    QMap<QString, QString> rootMap;
    for (const model::LibraryFolder &folder : std::as_const(m_folders)) {
        if (!folder.url || rootMap.contains(folder.id))
            continue;
        rootMap.insert(folder.id, folder.url->toLocalFile());
        roots << folder.url->toLocalFile();
    }
    // 4.
    const QStringList messages = co_await m_fileOperations->recoverPortable(roots, rootMap);
    if (!self)
        co_return;
    // 5.
    if (!messages.isEmpty())
        setNotice(QStringLiteral("Some pending operations need attention:\n") + messages.join(QLatin1Char('\n')));
    // 6.
    endFileChanges();
}

// --- indexing ---

void LibrarySession::refreshFolder(const QString &id)
{
    // 1.
    if (m_fileOperationBusy) {
        // Indexing while files are being moved could list them halfway, so the request is only
        // noted for endFileChanges().
        m_pendingRefresh.insert(id);
        return;
    }
    // 2.
    if (m_indexingFolders.contains(id))
        return;
    // 3.
    const auto folder = std::ranges::find(std::as_const(m_folders), id, &model::LibraryFolder::id);
    if (folder == m_folders.cend() || !folder->url)
        return;
    // A folder that is listed but not connected has no catalog and is passed over.
    const std::shared_ptr<storage::FolderCatalog> catalog = m_catalogs.value(id);
    if (!catalog)
        return;
    const QString path = folder->url->toLocalFile();
    // 4.
    IdSet indexing = m_indexingFolders;
    indexing.insert(id);
    setIndexingFolders(indexing);
    setFolderStatus(id, model::FolderStatus::indexing());
    // 5.
    auto run = std::make_shared<FolderRun>();
    run->stream = std::make_shared<storage::IndexBatchStream>(catalog->index(path, id));
    // Entered before the run starts, because runIndex() goes ahead at once, up to its first
    // suspension, and endRun() compares this entry with its own run.
    m_folderTasks.insert(id, run);
    runIndex(id, path, catalog, run);
}

// Merges the batches as they arrive, so frames show up while the scan goes on. Only a batch marked
// finished settles the folder: frames that were not seen leave, the list is sorted, and the status
// and the indexing set get their final values.
QCoro::Task<void> LibrarySession::runIndex(QString id, QString path, std::shared_ptr<storage::FolderCatalog> catalog,
                                           std::shared_ptr<FolderRun> run)
{
    Q_UNUSED(path);
    QPointer<LibrarySession> self(this);
    // Finishes on every way out, since beginFileChanges() may have a barrier waiting for this run.
    // The capture keeps the catalog alive until then.
    const auto ended = qScopeGuard([run, catalog] { run->done->finish(); });
    // Whoever cancels a run has already put the session in order, and a newer run may own the
    // folder. A stopped run therefore returns without changing anything more.
    const auto stopped = [&] { return !self || run->stop->stop_requested(); };
    const auto endRun = [&] {
        // Removes the entry only if it is still this run's, not that of a later one for the same
        // folder.
        if (m_folderTasks.value(id) == run)
            m_folderTasks.remove(id);
        // Changes noted during the run get one further run, however many there were, because the
        // set holds the folder once.
        if (m_pendingRefresh.remove(id))
            refreshFolder(id);
        Q_EMIT folderWorkEnded();
    };
    QSet<QString> seen;
    std::exception_ptr failure;
    try {
        for (;;) {
            std::optional<storage::IndexBatch> batch = co_await run->stream->next();
            if (stopped())
                co_return;
            if (!batch)
                break;
            for (const model::FrameItem &frame : std::as_const(batch->frames))
                seen.insert(frame.id);
            // These ids come without frames but count as seen, so the frames already listed under
            // them are not dropped as gone.
            seen.unite(batch->preservedIDs);
            mergeIndexedFrames(batch->frames);
            if (!batch->finished)
                continue;
            // An incomplete scan cannot tell a deleted file from one it did not reach, so it
            // removes nothing.
            if (!batch->incomplete) {
                const bool gone = std::ranges::any_of(std::as_const(m_frames), [&](const model::FrameItem &frame) {
                    return frame.folderID == id && !seen.contains(frame.id);
                });
                if (gone) {
                    FrameList kept;
                    kept.reserve(m_frames.size());
                    for (const model::FrameItem &frame : std::as_const(m_frames))
                        if (frame.folderID != id || seen.contains(frame.id))
                            kept.append(frame);
                    setFrames(kept);
                }
            }
            co_await sortCanonicalFrames();
            if (stopped())
                co_return;
            if (std::ranges::find(std::as_const(m_folders), id, &model::LibraryFolder::id) == m_folders.cend())
                co_return;
            if (const std::optional<QString> summary = storage::scanSummary(*batch))
                setFolderStatus(id, model::FolderStatus::warning(*summary));
            else
                setFolderStatus(id, model::FolderStatus::ready());
            IdSet indexing = m_indexingFolders;
            indexing.remove(id);
            setIndexingFolders(indexing);
            if (m_destination == model::Destination::folder(id) || m_destination == model::Destination::allFolders())
                reconcileFocus();
        }
    } catch (const storage::IndexCancelled &) {
        // A cancelled run leaves without endRun(): the session was tidied by whoever cancelled it.
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (stopped())
        co_return;
    if (failure) {
        // Unavailable also takes the folder's frames out of the snapshot; failed keeps them on
        // show and carries the text of the error.
        if (isUnreachable(failure))
            setFolderStatus(id, model::FolderStatus::unavailable());
        else
            setFolderStatus(id, model::FolderStatus::failed(describe(failure)));
        // As after a success. A folder left in this set would have its later refreshes ignored.
        IdSet indexing = m_indexingFolders;
        indexing.remove(id);
        setIndexingFolders(indexing);
        if (m_destination == model::Destination::folder(id))
            setPreviewID(std::nullopt);
    }
    // Comes after the folder has left the indexing set, so that a noted refresh gets past the
    // check in refreshFolder().
    endRun();
}

// Gathers bursts of changes: each one stops the wait of the one before and starts its own. Changes
// at 0, 200 and 400 ms lead to a single refresh at about 900 ms.
void LibrarySession::folderChanged(const QString &id)
{
    if (const auto previous = m_refreshTasks.take(id))
        previous->request_stop();
    auto stop = std::make_shared<std::stop_source>();
    m_refreshTasks.insert(id, stop);
    runFolderChange(id, stop);
}

// After a quiet half second, checks whether the folder's bookmark now leads elsewhere, and either
// connects it there or indexes it again.
QCoro::Task<void> LibrarySession::runFolderChange(QString id, std::shared_ptr<std::stop_source> stop)
{
    QPointer<LibrarySession> self(this);
    const bool elapsed = co_await m_clock->sleep(500ms, stop->get_token());
    if (!elapsed || stop->stop_requested() || !self)
        co_return;
    // Removes the entry only while it is still this wait's own. A wait that was replaced returns
    // without calling this, since the entry then belongs to its successor.
    const auto finish = [&] {
        if (m_refreshTasks.value(id) == stop)
            m_refreshTasks.remove(id);
        Q_EMIT folderWorkEnded();
    };
    if (m_fileOperationBusy) {
        m_pendingRefresh.insert(id);
        finish();
        co_return;
    }
    // A folder without a saved connection has no bookmark to follow and goes straight to the
    // refresh.
    const auto connection = std::ranges::find(std::as_const(m_connections), id, &storage::FolderConnection::id);
    if (connection != m_connections.cend()) {
        const auto folder = std::ranges::find(std::as_const(m_folders), id, &model::LibraryFolder::id);
        const QString known = folder != m_folders.cend() && folder->url ? folder->url->toLocalFile() : QString();
        QFuture<std::optional<Resolution>> resolving =
            QtConcurrent::run([bookmark = connection->bookmark, known] { return resolveBookmark(bookmark, known); });
        const std::optional<Resolution> resolved = co_await resolving;
        if (!self || stop->stop_requested())
            co_return;
        // Asked a second time, because a file operation can have begun while the bookmark was
        // resolved, and connect() must not replace the catalog under it.
        if (m_fileOperationBusy) {
            m_pendingRefresh.insert(id);
            finish();
            co_return;
        }
        // Compared in canonical form: a folder connected through a link is
        // where its bookmark leads.
        if (resolved && resolved->path != resolved->knownCanonical) {
            // The folder has moved on disk. connect() starts a recovery that ends in a refresh, so
            // none is asked for here.
            connect(PreparedFolder{resolved->path, resolved->access}, id);
            if (resolved->stale && resolved->freshBookmark) {
                const auto entry = std::ranges::find(m_connections, id, &storage::FolderConnection::id);
                if (entry != m_connections.end()) {
                    *entry = storage::FolderConnection{id, lastComponent(resolved->path), *resolved->freshBookmark};
                    saveConnections();
                }
            }
            finish();
            co_return;
        }
    }
    // refreshFolder() ignores a folder that is being indexed, and the change could be missed by
    // the scan under way. Noting it makes endRun() start another run.
    if (m_indexingFolders.contains(id))
        m_pendingRefresh.insert(id);
    else
        refreshFolder(id);
    finish();
}

// Invalidates the index of each catalog and refreshes its folder, without waiting or reporting.
// The folders go side by side, and one that fails to be invalidated is refreshed all the same.
void LibrarySession::rebuildIndexes()
{
    QPointer<LibrarySession> self(this);
    for (auto it = m_catalogs.cbegin(); it != m_catalogs.cend(); ++it) {
        // The coroutine gets its values as parameters and not as captures: the lambda is a
        // temporary, and its captures would be gone when the coroutine resumes.
        [](QPointer<LibrarySession> self, QString id,
           std::shared_ptr<storage::FolderCatalog> catalog) -> QCoro::Task<void> {
            try {
                co_await catalog->invalidateIndexForMaintenance(id);
            } catch (...) {
            }
            if (!self || std::ranges::find(std::as_const(self->m_folders), id, &model::LibraryFolder::id) == self->m_folders.cend())
                co_return;
            if (self->m_indexingFolders.contains(id))
                self->m_pendingRefresh.insert(id);
            else
                self->refreshFolder(id);
        }(self, it.key(), it.value());
    }
}

// The rebuild for a caller who wants an answer: it returns a message when every target was indexed
// and throws MaintenanceError when it was refused or a folder was not. Unlike rebuildIndexes() it
// takes the folders in turn and waits for their runs.
QCoro::Task<QString> LibrarySession::rebuildIndexesWithFeedback()
{
    QPointer<LibrarySession> self(this);
    // 1.
    if (m_fileOperationBusy || m_restoringConnections || !m_indexingFolders.isEmpty())
        throw MaintenanceError(1, waitForLibrary);
    // 2.
    QList<std::pair<QString, std::shared_ptr<storage::FolderCatalog>>> targets;
    // The targets are fixed here with their own hold on the catalogs, as m_catalogs can change
    // during the awaits. They also let the report name a folder that was disconnected on the way.
    for (auto it = m_catalogs.cbegin(); it != m_catalogs.cend(); ++it) {
        const auto folder = std::ranges::find(std::as_const(m_folders), it.key(), &model::LibraryFolder::id);
        if (folder != m_folders.cend() && !folder->isSample)
            targets.append({it.key(), it.value()});
    }
    // 3.
    if (targets.isEmpty())
        co_return QStringLiteral("No connected folders to rebuild.");
    // 4.
    for (const auto &[id, catalog] : targets) {
        co_await catalog->invalidateIndexForMaintenance(id);
        if (!self)
            throw storage::IndexCancelled();
        if (m_indexingFolders.contains(id))
            m_pendingRefresh.insert(id);
        else
            refreshFolder(id);
    }
    // 5.
    const auto busy = [&] {
        // A pending refresh counts as busy as well, because it becomes another run as soon as the
        // present one ends.
        return std::ranges::any_of(targets, [&](const auto &target) {
            return m_indexingFolders.contains(target.first) || m_pendingRefresh.contains(target.first) ||
                   m_folderTasks.contains(target.first);
        });
    };
    while (busy()) {
        co_await m_clock->sleep(100ms);
        if (!self)
            throw storage::IndexCancelled();
    }
    // A folder that could not be reached has lost its cached index with
    // the rest: its frames are forgotten too, and come back with the folder.
    QSet<QString> unreachable;
    for (const auto &target : targets) {
        const auto folder = std::ranges::find(std::as_const(m_folders), target.first, &model::LibraryFolder::id);
        if (folder != m_folders.cend() && folder->status.kind == model::FolderStatus::Kind::unavailable)
            unreachable.insert(target.first);
    }
    if (!unreachable.isEmpty()
        && std::ranges::any_of(std::as_const(m_frames),
                               [&](const model::FrameItem &frame) { return unreachable.contains(frame.folderID); })) {
        FrameList kept;
        kept.reserve(m_frames.size());
        for (const model::FrameItem &frame : std::as_const(m_frames))
            if (!unreachable.contains(frame.folderID))
                kept.append(frame);
        setFrames(kept);
    }
    // 6. A folder with a warning (files that are not images, say) was
    // indexed all the same: its line is a note on the finished rebuild. Only
    // a folder that was not indexed makes the rebuild fail.
    QStringList lines;
    bool failed = false;
    for (const auto &target : targets) {
        const auto folder = std::ranges::find(std::as_const(m_folders), target.first, &model::LibraryFolder::id);
        if (folder == m_folders.cend()) {
            lines << QStringLiteral("A folder was disconnected during the rebuild.");
            failed = true;
            continue;
        }
        using Kind = model::FolderStatus::Kind;
        switch (folder->status.kind) {
        case Kind::ready:
            break;
        case Kind::restoring:
        // After the wait above, a folder still in one of these states was not indexed, so the
        // rebuild counts as failed.
        case Kind::indexing:
        case Kind::unavailable:
            lines << folder->name + QStringLiteral(" is unavailable. Reconnect it and try again.");
            failed = true;
            break;
        case Kind::failed:
            // Adds its line in the same way as a warning; the only difference is that it fails the
            // rebuild.
            failed = true;
            [[fallthrough]];
        case Kind::warning:
            lines << folder->name + QStringLiteral(": ") + folder->status.text;
            break;
        }
    }
    // 7.
    if (failed)
        throw MaintenanceError(2, lines.join(QLatin1Char('\n')));
    // 8.
    QString done = QStringLiteral("Library index rebuilt. Originals and metadata are unchanged.");
    if (!lines.isEmpty())
        done += QLatin1Char('\n') + lines.join(QLatin1Char('\n'));
    co_return done;
}

QStringList LibrarySession::indexedFolderIDs() const
{
    QStringList ids;
    for (const model::LibraryFolder &folder : m_folders)
        if (!folder.isSample && m_catalogs.contains(folder.id)
            && folder.status.kind != model::FolderStatus::Kind::unavailable)
            ids.append(folder.id);
    return ids;
}

// Polls until nothing is left to do. It counts the waits after a change on disk, recoveries, the
// restore and file operations besides the runs themselves, because each of these can still start a
// run.
QCoro::Task<void> LibrarySession::waitForIndexing()
{
    QPointer<LibrarySession> self(this);
    while (self && (!m_folderTasks.isEmpty() || !m_refreshTasks.isEmpty() || m_recoveries > 0 ||
                    m_restoringConnections || m_fileOperationBusy))
        co_await QCoro::sleepFor(5ms);
}

// --- renaming and removing ---

bool LibrarySession::canRenameFolder(const QString &id) const
{
    if (hasActiveWrites())
        return false;
    const auto folder = std::ranges::find(std::as_const(m_folders), id, &model::LibraryFolder::id);
    if (folder == m_folders.cend() || folder->isSample || id == model::unsortedFolderID || !folder->url)
        return false;
    // Only a folder whose indexing has settled may be renamed; one that is being restored or
    // indexed, has failed or is unavailable is refused.
    return folder->status.kind == model::FolderStatus::Kind::ready ||
           folder->status.kind == model::FolderStatus::Kind::warning;
}

// Renames the folder on disk and leads the connection, handle, frames and catalog over to the new
// path. An invalid name, a refusal and a failure on disk all reach the caller as exceptions.
QCoro::Task<void> LibrarySession::renameFolder(QString id, QString name, bool captureBusy)
{
    QPointer<LibrarySession> self(this);
    // 1.
    storage::FileOperations::validatedFolderName(name);
    // 2.
    const auto folder = std::ranges::find(std::as_const(m_folders), id, &model::LibraryFolder::id);
    // beginFileChanges() stands last on purpose: it claims the session, and a refusal after it
    // would leave the session busy.
    if (captureBusy || !canRenameFolder(id) || folder == m_folders.cend() || !folder->url || !beginFileChanges())
        throw storage::FileOperationError(QStringLiteral(
            "Wait for the current operation to finish and make sure the folder is available, then try again."));
    // 3.
    const QString oldPath = folder->url->toLocalFile();
    co_await awaitFileBarrier();
    if (!self)
        co_return;
    // 4.
    if (const auto watcher = m_watchers.take(id))
        watcher->stop();
    // A change noted under the old path must not run on and look for the folder there. The watcher
    // was stopped just before for the same reason: the rename itself would set it off.
    if (const auto change = m_refreshTasks.take(id))
        change->request_stop();
    // 5.
    storage::RenamedFolder renamed;
    try {
        renamed = co_await m_fileOperations->renameFolder(oldPath, id, name);
    } catch (...) {
        // Puts the watcher back on the old path and releases the session before the error goes on
        // to the caller. Without this the session would stay busy.
        if (self) {
            installWatcher(id, oldPath);
            endFileChanges();
        }
        throw;
    }
    if (!self)
        co_return;
    // 6.-8. Off the main thread: the new location and a handle on it.
    QFuture<PreparedFolder> resolving = QtConcurrent::run([renamed] {
        // Starts from the path the rename reported and prefers the one the bookmark leads to, when
        // it can be resolved.
        PreparedFolder prepared{renamed.url, {}};
        try {
            prepared.path = platform::FolderBookmark::resolve(renamed.connection.bookmark).path;
        } catch (const std::exception &) {
        }
        prepared.access = platform::FolderBookmark::startAccessing(prepared.path);
        return prepared;
    });
    const PreparedFolder moved = co_await resolving;
    if (!self)
        co_return;
    // 7.
    const auto entry = std::ranges::find(m_connections, id, &storage::FolderConnection::id);
    if (entry != m_connections.end()) {
        *entry = renamed.connection;
        saveConnections();
    }
    // 8.
    if (moved.access) {
        // Only replaced when a new handle was opened; otherwise the existing entry stays.
        m_accessedURLs.remove(id);
        m_accessedURLs.insert(id, std::make_shared<AccessedFolder>(AccessedFolder{moved.path, moved.access}));
    }
    // 9.
    if (const qsizetype index = indexOfFolder(m_folders, id); index >= 0) {
        FolderList folders = m_folders;
        folders[index].url = model::Url::fromLocalFile(moved.path);
        setFolders(folders);
        folders[index].name = renamed.connection.name;
        setFolders(folders);
    }
    // 10. Only frames that lie below the old root move with it; anything
    // else is left for the re-index.
    const QString oldRoot = standardizedPath(oldPath);
    const QString newRoot = standardizedPath(moved.path);
    FrameList frames = m_frames;
    for (model::FrameItem &frame : frames) {
        if (frame.folderID != id)
            continue;
        // With the old root "/p/old" and the new root "/p/new", the frame "/p/old/a/x.png" keeps
        // "/a/x.png" from position 6 on and becomes "/p/new/a/x.png". Under the root "/" the whole
        // path is kept, as its slash is needed.
        const QString framePath = standardizedPath(frame.url);
        if (liesBelow(framePath, oldRoot))
            frame.url = model::Url::fromLocalFile(newRoot + framePath.mid(oldRoot == QStringLiteral("/") ? 0 : oldRoot.size()));
    }
    setFrames(frames);
    // 11.
    m_catalogs.insert(id, makeCatalog());
    // 12.
    installWatcher(id, moved.path);
    // 13.
    saveBrowsingState();
    // 14.
    endFileChanges();
}

// Disconnects a folder and removes what the session holds for it: run, catalog, watcher, handle,
// connection, frames and saved view. Unsorted cannot be removed, and a running file operation
// refuses the request. The run is cancelled first, so that it adds no frames after they were taken
// out.
void LibrarySession::removeFolder(const QString &id)
{
    // 1.
    if (id == model::unsortedFolderID)
        return;
    // 2.
    if (m_fileOperationBusy) {
        setNotice(busyFileOperation);
        return;
    }
    // 3.1-3.2
    if (const auto run = m_folderTasks.take(id))
        run->cancel();
    // The cancelled run does not take its folder out of this set, so it is done here.
    if (m_indexingFolders.contains(id)) {
        IdSet indexing = m_indexingFolders;
        indexing.remove(id);
        setIndexingFolders(indexing);
    }
    // 3.3
    if (const auto catalog = m_catalogs.take(id)) {
        // Runs on by itself and keeps the catalog alive until it is done. It uses only its
        // parameters, so it does not matter whether the session still exists, and a failure is
        // ignored.
        [](std::shared_ptr<storage::FolderCatalog> catalog, QString id) -> QCoro::Task<void> {
            try {
                co_await catalog->invalidateIndexForMaintenance(id);
            } catch (...) {
            }
        }(catalog, id);
    }
    // 3.4-3.7
    if (const auto watcher = m_watchers.take(id))
        watcher->stop();
    if (const auto change = m_refreshTasks.take(id))
        change->request_stop();
    m_pendingRefresh.remove(id);
    m_accessedURLs.remove(id);
    // 3.8
    m_connections.removeIf([&](const storage::FolderConnection &connection) { return connection.id == id; });
    saveConnections();
    // 3.9
    FolderList folders = m_folders;
    folders.removeIf([&](const model::LibraryFolder &folder) { return folder.id == id; });
    setFolders(folders);
    // 3.10
    FrameList frames = m_frames;
    frames.removeIf([&](const model::FrameItem &frame) { return frame.folderID == id; });
    setFrames(frames);
    // 3.11
    if (m_defaultCaptureFolderID == id) {
        // New captures must not be sent to a folder that is gone, so the default falls back to
        // Unsorted, in the stored settings too when the session is persistent.
        setDefaultCaptureFolderID(model::unsortedFolderID);
        if (m_persistent)
            m_defaults->setValue(QStringLiteral("defaultCaptureFolderID"), model::unsortedFolderID);
    }
    // 3.12
    StateMap states = m_collectionStates;
    // remove() tells whether there was a saved state, so nothing is announced when the folder had
    // none.
    if (states.remove(model::Destination::folder(id)))
        setCollectionStates(states);
    // 3.13
    if (m_destination == model::Destination::folder(id))
        setDestination(model::Destination::allFolders());
    // 3.14-3.15
    reconcileFocus();
    saveBrowsingState();
    Q_EMIT folderWorkEnded();
}

} // namespace library
