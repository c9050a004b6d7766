#pragma once

#include "app/library/LibraryUsage.h"
#include "app/library/ThumbnailCache.h"

#include "app/model/BrowsingState.h"
#include "app/model/LibraryRecords.h"
#include "app/model/LibrarySnapshot.h"
#include "app/storage/FavoriteRecords.h"
#include "app/storage/FolderConnections.h"

#include "platform/Clock.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <cmath>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>

namespace platform {
class UndoManager;
class UserDefaults;
}
namespace storage {
class FileOperations;
class FolderCatalog;
class FolderWatcher;
class IndexBatchStream;
class PersonalStateStore;
struct FolderConnection;
struct MoveReceipt;
}

namespace library {

class FavoriteStep;
class TaskDone;

using FrameList = QList<model::FrameItem>;
using FolderList = QList<model::LibraryFolder>;
using OptionalDestination = std::optional<model::Destination>;
using StateMap = QHash<model::Destination, model::CollectionViewState>;
using RectMap = QHash<QString, QRectF>;
using IdSet = QSet<QString>;
using OptionalText = std::optional<QString>;
using OptionalDouble = std::optional<double>;
using OptionalUuid = std::optional<QUuid>;

// The frames a drag from one frame carries: that frame, then the other frames
// of the ordered selection when it is one of them. The selection is the one
// the session keeps, shared rather than copied; list() spells the frames out.
struct DragFrames
{
    model::FrameItem start;
    FrameList selection; // empty: the start frame alone
    FrameList list() const;
};

// An error of the library's maintenance actions: domain "Quillmote.Maintenance",
// code 1 (another library operation runs) or 2 (some folder did not end ready).
class MaintenanceError : public std::exception
{
public:
    static inline const QString domain = QStringLiteral("Quillmote.Maintenance");
    MaintenanceError(int code, QString message) : m_code(code), m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    int code() const { return m_code; }
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    int m_code;
    QString m_message;
    QByteArray m_utf8;
};

// A capture's id when the frame has provenance, else "local:" and the frame id;
// all saved copies of one capture share it.
QString frameFavoriteKey(const model::FrameItem &frame);

// Values compare as observers see them: a NaN always counts as changed and
// rectangles compare exactly (QRectF's own == is fuzzy).
bool sameValue(double a, double b);
bool sameValue(const OptionalDouble &a, const OptionalDouble &b);
bool sameValue(const QRectF &a, const QRectF &b);
bool sameValue(const RectMap &a, const RectMap &b);
template <typename T>
bool sameValue(const T &a, const T &b)
{
    return a == b;
}

// The live state of the library on the main thread: every indexed frame, the
// snapshot the window draws, the destination with its search, filters and
// remembered view states, selection, focus, the viewer and favorites.
//
// Observable properties notify only when a write changes the value, except
// collectionStates and snapshot, which notify on every write. The side effects
// of a write (rebuild requests, dropped lookup tables) run also when nothing
// notifies.
class LibrarySession : public QObject
{
    Q_OBJECT

    Q_PROPERTY(FrameList frames READ frames WRITE setFrames NOTIFY framesChanged)
    Q_PROPERTY(FolderList folders READ folders WRITE setFolders NOTIFY foldersChanged)
    Q_PROPERTY(QString defaultCaptureFolderID READ defaultCaptureFolderID WRITE setDefaultCaptureFolderID NOTIFY defaultCaptureFolderIDChanged)
    Q_PROPERTY(bool fileOperationBusy READ fileOperationBusy WRITE setFileOperationBusy NOTIFY fileOperationBusyChanged)
    Q_PROPERTY(bool restoringConnections READ restoringConnections WRITE setRestoringConnections NOTIFY restoringConnectionsChanged)
    Q_PROPERTY(OptionalDestination destination READ destination WRITE setDestination NOTIFY destinationChanged)
    Q_PROPERTY(StateMap collectionStates READ collectionStates WRITE setCollectionStates NOTIFY collectionStatesChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(model::LibraryFilters filters READ filters WRITE setFilters NOTIFY filtersChanged)
    Q_PROPERTY(model::FrameSort sort READ sort WRITE setSort NOTIFY sortChanged)
    Q_PROPERTY(double scrollOffset READ scrollOffset WRITE setScrollOffset NOTIFY scrollOffsetChanged)
    Q_PROPERTY(double scrollRestoreOffset READ scrollRestoreOffset WRITE setScrollRestoreOffset NOTIFY scrollRestoreOffsetChanged)
    Q_PROPERTY(QUuid scrollRestoreToken READ scrollRestoreToken WRITE setScrollRestoreToken NOTIFY scrollRestoreTokenChanged)
    Q_PROPERTY(IdSet selected READ selected WRITE setSelected NOTIFY selectedChanged)
    Q_PROPERTY(OptionalText focusedID READ focusedID WRITE setFocusedID NOTIFY focusedIDChanged)
    Q_PROPERTY(OptionalText anchorID READ anchorID WRITE setAnchorID NOTIFY anchorIDChanged)
    Q_PROPERTY(OptionalText previewID READ previewID WRITE setPreviewID NOTIFY previewIDChanged)
    Q_PROPERTY(double previewPresentation READ previewPresentation WRITE setPreviewPresentation NOTIFY previewPresentationChanged)
    Q_PROPERTY(bool previewReturnRequested READ previewReturnRequested WRITE setPreviewReturnRequested NOTIFY previewReturnRequestedChanged)
    Q_PROPERTY(QUuid previewReturnToken READ previewReturnToken WRITE setPreviewReturnToken NOTIFY previewReturnTokenChanged)
    Q_PROPERTY(bool previewReturnReady READ previewReturnReady WRITE setPreviewReturnReady NOTIFY previewReturnReadyChanged)
    Q_PROPERTY(bool previewReturnUnavailable READ previewReturnUnavailable WRITE setPreviewReturnUnavailable NOTIFY previewReturnUnavailableChanged)
    Q_PROPERTY(OptionalText originID READ originID WRITE setOriginID NOTIFY originIDChanged)
    Q_PROPERTY(QRectF originRect READ originRect WRITE setOriginRect NOTIFY originRectChanged)
    Q_PROPERTY(OptionalText previewHandoffID READ previewHandoffID WRITE setPreviewHandoffID NOTIFY previewHandoffIDChanged)
    Q_PROPERTY(OptionalDouble provisionalGridZoom READ provisionalGridZoom WRITE setProvisionalGridZoom NOTIFY provisionalGridZoomChanged)
    Q_PROPERTY(double imageZoom READ imageZoom WRITE setImageZoom NOTIFY imageZoomChanged)
    Q_PROPERTY(OptionalUuid fitRequest READ fitRequest WRITE setFitRequest NOTIFY fitRequestChanged)
    Q_PROPERTY(double fittedImageScale READ fittedImageScale WRITE setFittedImageScale NOTIFY fittedImageScaleChanged)
    Q_PROPERTY(IdSet collapsed READ collapsed WRITE setCollapsed NOTIFY collapsedChanged)
    Q_PROPERTY(RectMap cardRects READ cardRects WRITE setCardRects NOTIFY cardRectsChanged)
    Q_PROPERTY(bool showFolderPicker READ showFolderPicker WRITE setShowFolderPicker NOTIFY showFolderPickerChanged)
    Q_PROPERTY(IdSet indexingFolders READ indexingFolders WRITE setIndexingFolders NOTIFY indexingFoldersChanged)
    Q_PROPERTY(OptionalText reconnectingFolderID READ reconnectingFolderID WRITE setReconnectingFolderID NOTIFY reconnectingFolderIDChanged)
    Q_PROPERTY(OptionalText comparisonCaptureID READ comparisonCaptureID WRITE setComparisonCaptureID NOTIFY comparisonCaptureIDChanged)
    Q_PROPERTY(OptionalText notice READ notice WRITE setNotice NOTIFY noticeChanged)
    Q_PROPERTY(bool showDeleteConfirmation READ showDeleteConfirmation WRITE setShowDeleteConfirmation NOTIFY showDeleteConfirmationChanged)
    Q_PROPERTY(IdSet deleteIDs READ deleteIDs WRITE setDeleteIDs NOTIFY deleteIDsChanged)
    Q_PROPERTY(qint64 deletionRevision READ deletionRevision WRITE setDeletionRevision NOTIFY deletionRevisionChanged)
    Q_PROPERTY(IdSet deletedFrameIDs READ deletedFrameIDs WRITE setDeletedFrameIDs NOTIFY deletedFrameIDsChanged)
    Q_PROPERTY(OptionalText personalStateError READ personalStateError WRITE setPersonalStateError NOTIFY personalStateErrorChanged)
    Q_PROPERTY(model::LibrarySnapshot snapshot READ snapshot NOTIFY snapshotChanged)
    Q_PROPERTY(bool snapshotPending READ snapshotPending WRITE setSnapshotPending NOTIFY snapshotPendingChanged)

public:
    struct Options
    {
        // True for the user's library; false for a session that restores and
        // saves nothing (fixture mode).
        bool restoreSession = false;
        // With restoreSession false: the sample library is shown until the
        // user's first own change (a connected folder, a captured frame, a
        // file in the Unsorted inbox) turns the session into the user's
        // library, from then on saved like a restored one.
        bool becomesUserLibrary = false;
        // The user's library's store; absent: the shared one. A session that
        // restores nothing keeps its own state in a private in-memory store
        // (while it shows the samples, for one that becomes the user's library).
        storage::PersonalStateStore *personalState = nullptr;
        UsageRecorder *usage = nullptr;
        // Absent: the system clock.
        platform::Clock *clock = nullptr;
        // Absent: UserDefaults::standard().
        platform::UserDefaults *defaults = nullptr;
        // The sample frames shown by a session that restores nothing; absent:
        // the bundle's sample library.
        std::optional<FrameList> sampleFrames;
        // Absent: the standard locations (the cache root, the Unsorted inbox
        // and the file operations' journals).
        std::optional<QString> cacheRoot;
        std::optional<QString> unsortedLocation;
        std::optional<QString> operationsRoot;
    };

    explicit LibrarySession(Options options, QObject *parent = nullptr);
    ~LibrarySession() override;

    static constexpr int asynchronousRebuildThreshold = 1000;
    // Whether the defaults hold at least one usable folder connection.
    static bool hasSavedConnections(const platform::UserDefaults &defaults);
    // Whether the user has a library to restore: a saved connection, anything
    // in the Unsorted inbox, or a file operation journal left to finish.
    // Captures land in Unsorted without any connection, so a start that found
    // none of these shows the sample library and loses nothing.
    static bool hasStoredLibrary(const platform::UserDefaults &defaults, const QString &unsortedLocation,
                                 const QString &operationsRoot);

    const FrameList &frames() const { return m_frames; }
    const FolderList &folders() const { return m_folders; }
    const QString &defaultCaptureFolderID() const { return m_defaultCaptureFolderID; }
    bool fileOperationBusy() const { return m_fileOperationBusy; }
    bool restoringConnections() const { return m_restoringConnections; }
    const OptionalDestination &destination() const { return m_destination; }
    const StateMap &collectionStates() const { return m_collectionStates; }
    const QString &query() const { return m_query; }
    const model::LibraryFilters &filters() const { return m_filters; }
    const model::FrameSort &sort() const { return m_sort; }
    double scrollOffset() const { return m_scrollOffset; }
    double scrollRestoreOffset() const { return m_scrollRestoreOffset; }
    const QUuid &scrollRestoreToken() const { return m_scrollRestoreToken; }
    const IdSet &selected() const { return m_selected; }
    const OptionalText &focusedID() const { return m_focusedID; }
    const OptionalText &anchorID() const { return m_anchorID; }
    const OptionalText &previewID() const { return m_previewID; }
    double previewPresentation() const { return m_previewPresentation; }
    bool previewReturnRequested() const { return m_previewReturnRequested; }
    const QUuid &previewReturnToken() const { return m_previewReturnToken; }
    bool previewReturnReady() const { return m_previewReturnReady; }
    bool previewReturnUnavailable() const { return m_previewReturnUnavailable; }
    const OptionalText &originID() const { return m_originID; }
    const QRectF &originRect() const { return m_originRect; }
    const OptionalText &previewHandoffID() const { return m_previewHandoffID; }
    const OptionalDouble &provisionalGridZoom() const { return m_provisionalGridZoom; }
    double imageZoom() const { return m_imageZoom; }
    const OptionalUuid &fitRequest() const { return m_fitRequest; }
    double fittedImageScale() const { return m_fittedImageScale; }
    const IdSet &collapsed() const { return m_collapsed; }
    const RectMap &cardRects() const { return m_cardRects; }
    bool showFolderPicker() const { return m_showFolderPicker; }
    const IdSet &indexingFolders() const { return m_indexingFolders; }
    const OptionalText &reconnectingFolderID() const { return m_reconnectingFolderID; }
    const OptionalText &comparisonCaptureID() const { return m_comparisonCaptureID; }
    const OptionalText &notice() const { return m_notice; }
    bool showDeleteConfirmation() const { return m_showDeleteConfirmation; }
    const IdSet &deleteIDs() const { return m_deleteIDs; }
    qint64 deletionRevision() const { return m_deletionRevision; }
    const IdSet &deletedFrameIDs() const { return m_deletedFrameIDs; }
    const OptionalText &personalStateError() const { return m_personalStateError; }
    const model::LibrarySnapshot &snapshot() const { return m_snapshot; }
    bool snapshotPending() const { return m_snapshotPending; }

    void setFrames(const FrameList &value);
    void setFolders(const FolderList &value);
    void setDefaultCaptureFolderID(const QString &value);
    void setFileOperationBusy(bool value);
    void setRestoringConnections(bool value);
    void setDestination(const OptionalDestination &value);
    void setCollectionStates(const StateMap &value);
    void setQuery(const QString &value);
    void setFilters(const model::LibraryFilters &value);
    void setSort(const model::FrameSort &value);
    void setScrollOffset(double value);
    void setScrollRestoreOffset(double value);
    void setScrollRestoreToken(const QUuid &value);
    void setSelected(const IdSet &value);
    // Removes `removed` from the selection, then adds `added`, with one
    // selectedChanged when the selection changed. It costs the size of the
    // two sets rather than of the selection (plus one copy of the selection
    // while a copy of it is held elsewhere), so a marquee reports only what
    // changed.
    void applySelectionDelta(const IdSet &added, const IdSet &removed);
    void setFocusedID(const OptionalText &value);
    void setAnchorID(const OptionalText &value);
    void setPreviewID(const OptionalText &value);
    void setPreviewPresentation(double value);
    void setPreviewReturnRequested(bool value);
    void setPreviewReturnToken(const QUuid &value);
    void setPreviewReturnReady(bool value);
    void setPreviewReturnUnavailable(bool value);
    void setOriginID(const OptionalText &value);
    void setOriginRect(const QRectF &value);
    void setPreviewHandoffID(const OptionalText &value);
    void setProvisionalGridZoom(const OptionalDouble &value);
    void setImageZoom(double value);
    void setFitRequest(const OptionalUuid &value);
    void setFittedImageScale(double value);
    void setCollapsed(const IdSet &value);
    void setCardRects(const RectMap &value);
    void setShowFolderPicker(bool value);
    void setIndexingFolders(const IdSet &value);
    void setReconnectingFolderID(const OptionalText &value);
    void setComparisonCaptureID(const OptionalText &value);
    void setNotice(const OptionalText &value);
    void setShowDeleteConfirmation(bool value);
    void setDeleteIDs(const IdSet &value);
    void setDeletionRevision(qint64 value);
    void setDeletedFrameIDs(const IdSet &value);
    void setPersonalStateError(const OptionalText &value);
    void setSnapshotPending(bool value);

    bool persistent() const { return m_persistent; }
    // Shows the sample library and turns into the user's library at the
    // user's first own change.
    bool awaitsUserLibrary() const { return m_userState != nullptr && !m_persistent; }
    // From the sample library to the user's library: the samples go, Unsorted
    // is connected, and connections, favorites and browsing state are saved
    // from now on. Nothing for any other session.
    void becomeUserLibrary();
    bool hasActiveWrites() const;
    bool hasUsageRecorder() const { return m_analytics != nullptr; }
    std::optional<UsageOperation> beginUsageOperation();
    double scrollRestoreIssuedAt() const { return m_scrollRestoreIssuedAt; }
    ThumbnailCache &thumbnails() { return m_thumbnails; }
    storage::PersonalStateStore &personalState() { return *m_personalState; }
    // The store of the user's own library, also while the samples show (their
    // state stays in memory): favorites sync works on this one.
    storage::PersonalStateStore &userPersonalState() { return m_userState ? *m_userState : *m_personalState; }

    // Browsing state and destinations.
    void saveBrowsingState();
    void scheduleSave();
    void changeDestination(const OptionalDestination &previous);
    void searchChanged(const QString &previous);

    // Snapshot rebuilds and frames.
    // Requests a new snapshot: at once below asynchronousRebuildThreshold
    // frames, else on a worker, applied only while still current. The window
    // calls it when a relative date filter's day ends.
    void invalidateSnapshot(bool dataChanged, bool search);
    void mergeIndexedFrames(const FrameList &indexed);
    QCoro::Task<void> sortCanonicalFrames();
    FrameList relatedCopies(const QString &captureID);
    void compareCopies(const model::FrameItem &frame);
    // Completes when no rebuild is running in the background.
    QCoro::Task<void> waitForSnapshot();
    // The data revision the last applied snapshot was built for.
    qint64 dataRevision() const { return m_dataRevision; }
    qint64 requestRevision() const { return m_requestRevision; }

    // Selection, focus, navigation and preview.
    enum class Modifier { command = 1, shift = 2 };
    Q_DECLARE_FLAGS(Modifiers, Modifier)
    void activate(const model::FrameItem &frame, Modifiers modifiers, bool open);
    void extendSelection(const QString &id);
    void selectAllFrames();
    FrameList dragFrames(const model::FrameItem &start);
    DragFrames dragFrameSet(const model::FrameItem &start);
    void openPreview(const QString &id);
    void finishPreview();
    void navigate(int offset);
    std::optional<model::FrameItem> neighbor(int offset) const;
    void reconcileFocus();
    std::optional<model::FrameItem> activeFrame() const;
    IdSet actionIDs() const;
    FrameList actionFrames();
    // The frames of the ids in navigation order, one per source video that
    // has a playback link.
    FrameList sourceFrames(const IdSet &ids) const;
    // The frame of an id in `frames`, looked up by id; none when no frame has it.
    std::optional<model::FrameItem> frameWithID(const QString &id) const;
    // The frames of `frames` whose id is in ids, in frames order, looked up by
    // id rather than found by a scan of every frame.
    FrameList framesWithIDs(const IdSet &ids) const;
    std::optional<model::LibraryFolder> currentFolder() const;
    QString title() const;

    // Search, filters and usage reporting.
    void userSearchChanged();
    void submitSearchUsage();
    void changeFavoritesFilter(bool on);
    void changeSourceFilter(const QString &sourceID);
    void changeDateFilter(model::DateFilter date);
    void clearFilters();
    // Opens the frame's http(s) playback URL in the user's browser.
    void openSource(const model::FrameItem &frame);
    void dragStarted(const FrameList &frames);
    void beginFolderConnection(UsageFolderAction action);
    void finishFolderUsage(const QString &outcome, const QString &reason);
    bool folderPickerInFlight() const { return m_folderPickerInFlight; }

    // Favorites with undo.
    bool canFavoriteSelection();
    bool canFavorite(const IdSet &ids);
    void favorite(const IdSet &ids, platform::UndoManager *undoManager);
    void setFavorite(bool value, const IdSet &ids, platform::UndoManager *undoManager);
    void applyResolvedFavorites();
    QCoro::Task<void> reloadPersonalState();
    // Reloads once now and again on every change any store connection posts.
    void observePersonalState();
    // Completes when every favorite step queued so far has finished.
    QCoro::Task<void> waitForFavoriteWrites();

    // File-change barrier and capture destinations.
    bool beginFileChanges();
    void endFileChanges();
    void endFileChanges(const IdSet &refreshing);
    // Completes once the index runs and favorite writes that the last take
    // stopped have ended; at once when there is nothing to wait for.
    QCoro::Task<void> awaitFileBarrier();
    bool hasFileBarrier() const { return m_fileBarrier != nullptr; }
    FolderList captureDestinationCandidates(bool preferSelection, const QString &defaultFolderID) const;
    bool canReadOriginal(const model::FrameItem &frame) const;
    storage::FileOperations &fileOperations() { return *m_fileOperations; }

    // Moving frames with undo.
    struct UsageOrigin
    {
        std::optional<UsageOperation> operation;
    };
    bool canMove(const IdSet &ids, const QString &folderID) const;
    // What the frame rules read of a set of ids, counted frame by frame. The
    // selection's is kept and follows its changes (a delta costs its size);
    // another set's is kept until the ids, the frames or the folders change.
    struct FrameSetSummary
    {
        qsizetype ids = 0;
        qsizetype frames = 0; // ids that name a frame
        qsizetype samples = 0;
        qsizetype warned = 0;            // frames with a metadata warning
        qsizetype favorites = 0;
        qsizetype unreadable = 0;        // frames canReadOriginal refuses
        qsizetype unreadableSamples = 0; // of those, the samples
        QHash<QString, qsizetype> folders; // frames by folder id

        bool complete() const { return ids > 0 && frames == ids; }
        bool any() const { return frames > 0; }
        bool anySample() const { return samples > 0; }
        bool anyOrdinary() const { return frames > samples; }
        bool allReadable() const { return unreadable == 0; }
        bool ordinaryReadable() const { return unreadable == unreadableSamples; }
        // A favourite toggle of these frames removes them from the favourites.
        bool allFavorite() const { return frames > 0 && favorites == frames; }
    };
    const FrameSetSummary &frameSetSummary(const IdSet &ids) const;
    // The frame action policy: the frames can go to the Trash now (samples
    // are only removed), or could move into a folder connected now. Both need
    // ids that all name frames, a shown folder that is neither failed nor
    // unavailable, no active writes and readable originals; a sample may go to
    // the Trash but never into a new folder.
    bool canTrash(const IdSet &ids) const;
    bool canAddFolder(const IdSet &ids) const;
    // The action frames (actionFrames) counted as above: the kept selection
    // summary, or the previewed or focused frame.
    FrameSetSummary actionFramesSummary();
    // One of the action frames has a source link the browser may open; the
    // selection's answer is kept until it changes.
    bool actionSourceOpenable();
    bool moveFrames(const IdSet &ids, const QString &folderID, platform::UndoManager *undoManager,
                    std::optional<UsageOrigin> usageOrigin = std::nullopt);
    bool moveSamples(const IdSet &ids, const QString &folderID);

    // Copying and deleting frames.
    void copyFrames(const std::optional<IdSet> &ids = std::nullopt);
    void requestDelete(const std::optional<IdSet> &ids = std::nullopt);
    void confirmDelete();
    void removeSamples();
    // Writes file URLs to the clipboard; true when the clipboard took them.
    using ClipboardWriter = std::function<bool(const QList<QUrl> &)>;
    void setClipboardWriter(ClipboardWriter writer) { m_writeClipboard = std::move(writer); }

    // Folder connections.
    const QList<storage::FolderConnection> &connections() const { return m_connections; }
    QCoro::Task<std::optional<QString>> openFolder(QString path, bool navigate);
    void addFolder();
    void reconnectFolder(const QString &id);
    void moveFolders(const QList<int> &offsets, int toOffset);
    QCoro::Task<void> openVerificationFolder(QString path);
    void setFolderStatus(const QString &id, const model::FolderStatus &status);
    const QString &cacheRoot() const { return m_cacheRoot; }
    bool hasWatcher(const QString &id) const;
    bool hasCatalog(const QString &id) const;

    // Start-up restore and journal recovery.
    QCoro::Task<void> recoverPendingOperations();
    // Completes when the start-up restore has ended (at once without one).
    QCoro::Task<void> waitForRestore();

    // Folder indexing and change handling.
    void refreshFolder(const QString &id);
    void rebuildIndexes();
    QCoro::Task<QString> rebuildIndexesWithFeedback();
    // The folders whose cached indexes make up the library's: the connected
    // ones that are not unavailable (their frames are not shown either).
    QStringList indexedFolderIDs() const;
    // Completes when no index run, change task or recovery is left (tests,
    // benchmarks).
    QCoro::Task<void> waitForIndexing();
    const IdSet &pendingRefresh() const { return m_pendingRefresh; }
    const IdSet &interruptedFolders() const { return m_interruptedFolders; }
    bool isIndexRunning(const QString &id) const { return m_folderTasks.contains(id); }

    // Renaming and removing folders.
    bool canRenameFolder(const QString &id) const;
    QCoro::Task<void> renameFolder(QString id, QString name, bool captureBusy);
    void removeFolder(const QString &id);

    // What opens a URL; the desktop's handler unless replaced (tests).
    using UrlOpener = std::function<bool(const QUrl &)>;
    void setUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }

Q_SIGNALS:
    void framesChanged();
    void foldersChanged();
    void defaultCaptureFolderIDChanged();
    void fileOperationBusyChanged();
    void restoringConnectionsChanged();
    void destinationChanged();
    void collectionStatesChanged();
    void queryChanged();
    void filtersChanged();
    void sortChanged();
    void scrollOffsetChanged();
    void scrollRestoreOffsetChanged();
    void scrollRestoreTokenChanged();
    void selectedChanged();
    void focusedIDChanged();
    void anchorIDChanged();
    void previewIDChanged();
    void previewPresentationChanged();
    void previewReturnRequestedChanged();
    void previewReturnTokenChanged();
    void previewReturnReadyChanged();
    void previewReturnUnavailableChanged();
    void originIDChanged();
    void originRectChanged();
    void previewHandoffIDChanged();
    void provisionalGridZoomChanged();
    void imageZoomChanged();
    void fitRequestChanged();
    void fittedImageScaleChanged();
    void collapsedChanged();
    void cardRectsChanged();
    void showFolderPickerChanged();
    void indexingFoldersChanged();
    void reconnectingFolderIDChanged();
    void comparisonCaptureIDChanged();
    void noticeChanged();
    void showDeleteConfirmationChanged();
    void deleteIDsChanged();
    void deletionRevisionChanged();
    void deletedFrameIDsChanged();
    void personalStateErrorChanged();
    void snapshotChanged();
    void snapshotPendingChanged();
    // A background rebuild was applied or given up.
    void backgroundRebuildEnded();
    // The start-up restore ended.
    void restoreEnded();
    // An index run, change task or recovery ended.
    void folderWorkEnded();

private:
    // The background rebuild a grouped removal of frames starts, as the last
    // one cost; none below asynchronousRebuildThreshold.
    qint64 removalRebuildMs() const;
    template <typename T, typename U>
    bool setIfChanged(T &member, U &&value, void (LibrarySession::*changed)())
    {
        const bool differs = !sameValue(member, static_cast<const T &>(value));
        member = std::forward<U>(value);
        if (differs)
            Q_EMIT (this->*changed)();
        return differs;
    }
    template <typename T, typename U>
    void setAlways(T &member, U &&value, void (LibrarySession::*changed)())
    {
        member = std::forward<U>(value);
        Q_EMIT (this->*changed)();
    }

    void setSnapshot(model::LibrarySnapshot snapshot);
    model::CollectionViewState currentViewState() const;
    void restore(const model::CollectionViewState &state);
    void restoreBrowsingState();
    void renewScrollRestoreToken();
    QCoro::Task<void> rebuildInBackground(qint64 request, bool search, std::shared_ptr<std::stop_source> stop,
                                          FrameList frames, FolderList folders,
                                          std::shared_ptr<const model::LibraryIndex> cachedIndex,
                                          OptionalDestination destination,
                                          model::LibraryFilters filters, model::FrameSort sort, QString query,
                                          model::LibrarySnapshot previous, qint64 dataRevision);
    void applySnapshot(std::shared_ptr<const model::LibraryIndex> index, model::LibrarySnapshot snapshot,
                       qint64 dataRevision);
    const QHash<QString, qsizetype> &framePositions() const;
    const FrameList &orderedSelection();
    // Counts one id into a summary (sign 1) or out of it (sign -1).
    void countFrame(FrameSetSummary &summary, const QString &id, int sign) const;
    void countFrame(FrameSetSummary &summary, const model::FrameItem &frame, int sign) const;
    FrameSetSummary summarize(const IdSet &ids) const;
    // The selection was replaced as a whole.
    void selectionReplaced();
    // The frames, the folders or their readability changed.
    void dropFrameSummaries();
    // A folder as canReadOriginal sees it, by id (the first folder of an id).
    struct FolderRoot
    {
        bool readable = false; // neither restoring nor unavailable
        bool isSample = false;
        std::optional<QString> path; // standardized; absent without a URL
        QString urlPrefix;           // the URL text a file below it starts with
    };
    const QHash<QString, FolderRoot> &folderRoots() const;
    bool folderBlocksActions() const;

    // Stored state not seen by views, in the order of its declaration.

    FrameList m_frames;
    FolderList m_folders;
    QString m_defaultCaptureFolderID;
    bool m_fileOperationBusy = false;
    bool m_restoringConnections = false;
    OptionalDestination m_destination;
    StateMap m_collectionStates;
    QString m_query;
    model::LibraryFilters m_filters;
    model::FrameSort m_sort = model::FrameSort::source;
    double m_scrollOffset = 0;
    double m_scrollRestoreOffset = 0;
    QUuid m_scrollRestoreToken = QUuid::createUuid();
    double m_scrollRestoreIssuedAt = 0;
    struct BeforeSearch
    {
        double offset = 0;
        OptionalText focusedID;
    };
    std::optional<BeforeSearch> m_beforeSearch;
    IdSet m_selected;
    OptionalText m_focusedID;
    OptionalText m_anchorID;
    OptionalText m_previewID;
    double m_previewPresentation = 0;
    bool m_previewReturnRequested = false;
    QUuid m_previewReturnToken = QUuid::createUuid();
    bool m_previewReturnReady = false;
    bool m_previewReturnUnavailable = false;
    OptionalText m_originID;
    QRectF m_originRect;
    OptionalText m_previewHandoffID;
    OptionalDouble m_provisionalGridZoom;
    double m_imageZoom = 0;
    OptionalUuid m_fitRequest;
    double m_fittedImageScale = 1.0;
    IdSet m_collapsed;
    RectMap m_cardRects;
    bool m_showFolderPicker = false;
    IdSet m_indexingFolders;
    OptionalText m_reconnectingFolderID;
    OptionalText m_comparisonCaptureID;
    std::optional<QHash<QString, FrameList>> m_copiesIndex;
    OptionalText m_notice;
    bool m_showDeleteConfirmation = false;
    IdSet m_deleteIDs;
    qint64 m_deletionRevision = 0;
    IdSet m_deletedFrameIDs;
    ThumbnailCache m_thumbnails;
    storage::PersonalStateStore *m_personalState = nullptr;
    std::unique_ptr<storage::PersonalStateStore> m_ownedPersonalState;
    // The store a session showing the samples takes on when it becomes the
    // user's library; none for any other session.
    storage::PersonalStateStore *m_userState = nullptr;
    // Favorite writes not yet stored, by write id.
    QSet<QUuid> m_pendingFavorites;
    OptionalText m_personalStateError;
    struct FavoriteEdit
    {
        bool value = false;
        QUuid revision;
    };
    QHash<QString, storage::FavoriteRecord> m_resolvedFavorites;
    QHash<QString, FavoriteEdit> m_favoriteEdits;
    std::shared_ptr<std::stop_source> m_saveStop;
    model::LibrarySnapshot m_snapshot;
    bool m_snapshotPending = false;
    qint64 m_dataRevision = 0;
    qint64 m_requestRevision = 0;
    qint64 m_indexRevision = -1;
    // What the last applied background rebuild cost: the build on the worker
    // and applying it here.
    qint64 m_lastBackgroundRebuildMs = 0;
    // Shared with the builds that reuse it: an index is never copied.
    std::shared_ptr<const model::LibraryIndex> m_libraryIndex;
    std::shared_ptr<std::stop_source> m_snapshotStop;
    bool m_initialized = false;
    std::optional<FrameList> m_selectionCache;
    bool m_persistent = false;
    UsageRecorder *m_analytics = nullptr;
    mutable std::optional<QHash<QString, qsizetype>> m_framePositions;
    // The last other set's summary, with its ids.
    mutable std::optional<std::pair<IdSet, FrameSetSummary>> m_idsSummary;
    mutable std::optional<FrameSetSummary> m_selectionSummary;
    std::optional<bool> m_selectionSourceOpenable;
    mutable std::optional<QHash<QString, FolderRoot>> m_folderRoots;

    std::shared_ptr<std::stop_source> m_searchUsageStop;
    qint64 m_searchUsageGeneration = 0;
    qint64 m_searchUsageCounted = -1;
    std::optional<UsageOperation> m_searchUsage;
    std::optional<UsageOperation> m_folderUsage;
    UsageFolderAction m_folderUsageAction = UsageFolderAction::add;
    bool m_folderPickerInFlight = false;
    UrlOpener m_openUrl;

    struct FavoriteUndoTicket;
    std::shared_ptr<FavoriteStep> m_favoriteTail;
    // Counts errors set, so that a reload that began earlier never clears a newer one.
    quint64 m_personalStateErrorsSet = 0;
    QCoro::Task<void> runFavoriteWrite(std::shared_ptr<FavoriteStep> step, std::shared_ptr<FavoriteStep> previous,
                                       QUuid revision, QMap<QString, bool> edits,
                                       QPointer<platform::UndoManager> manager, bool value,
                                       std::optional<UsageOperation> operation);
    QCoro::Task<void> runFavoriteUndo(std::shared_ptr<FavoriteStep> step, std::shared_ptr<FavoriteStep> previous,
                                      std::shared_ptr<FavoriteUndoTicket> ticket, QUuid revision,
                                      std::shared_ptr<FavoriteUndoTicket> inverse);
    void registerFavoriteUndoTicket(std::shared_ptr<FavoriteUndoTicket> ticket, platform::UndoManager *manager);
    void undoFavorite(std::shared_ptr<FavoriteUndoTicket> ticket, platform::UndoManager *manager);

    QCoro::Task<void> commitSearchUsage(qint64 generation, std::shared_ptr<std::stop_source> stop);

    platform::Clock *m_clock = nullptr;
    platform::UserDefaults *m_defaults = nullptr;

    // Folders, files and the barrier.
    struct AccessedFolder;
    struct FolderRun;
    struct PreparedFolder;
    struct MoveTicket;
    QString m_cacheRoot;
    QString m_unsortedLocation;
    QList<storage::FolderConnection> m_connections;
    QHash<QString, std::shared_ptr<AccessedFolder>> m_accessedURLs;
    QHash<QString, std::shared_ptr<storage::FolderCatalog>> m_catalogs;
    // Every catalog made, also those an index run still holds after it left
    // m_catalogs: each is shut down before the personal state goes.
    std::vector<std::weak_ptr<storage::FolderCatalog>> m_madeCatalogs;
    QHash<QString, std::shared_ptr<storage::FolderWatcher>> m_watchers;
    QHash<QString, std::shared_ptr<FolderRun>> m_folderTasks;
    QHash<QString, std::shared_ptr<std::stop_source>> m_refreshTasks;
    IdSet m_interruptedFolders;
    IdSet m_pendingRefresh;
    std::shared_ptr<TaskDone> m_fileBarrier;
    std::unique_ptr<storage::FileOperations> m_fileOperations;
    std::shared_ptr<TaskDone> m_restoreDone;
    int m_recoveries = 0;
    ClipboardWriter m_writeClipboard;

    void dropLookups();
    void connect(const PreparedFolder &folder, const QString &id);
    void connectUnsortedPrepared(const std::optional<PreparedFolder> &folder, const QString &error);
    // Creates the inbox off the main thread and connects it; false when the
    // session went meanwhile.
    QCoro::Task<bool> connectUnsorted();
    // While the samples are shown: a file arriving in the inbox makes the
    // session the user's library.
    QCoro::Task<void> watchInboxForUserLibrary();
    void installWatcher(const QString &id, const QString &path);
    std::shared_ptr<storage::FolderCatalog> makeCatalog();
    void saveConnections();
    void folderChanged(const QString &id);
    QCoro::Task<void> runFolderChange(QString id, std::shared_ptr<std::stop_source> stop);
    QCoro::Task<void> runIndex(QString id, QString path, std::shared_ptr<storage::FolderCatalog> catalog,
                               std::shared_ptr<FolderRun> run);
    QCoro::Task<void> runBarrier(QList<std::shared_ptr<TaskDone>> runs, std::shared_ptr<FavoriteStep> favorites,
                                 std::shared_ptr<TaskDone> done);
    QCoro::Task<void> restoreConnections();
    QCoro::Task<void> runMove(FrameList moving, QString destination, QString folderID,
                              QPointer<platform::UndoManager> manager, std::optional<UsageOperation> operation);
    QCoro::Task<void> runUndoMove(std::shared_ptr<QList<storage::MoveReceipt>> receipts);
    QCoro::Task<void> runDeletion(FrameList items, QStringList orderedIDs);
    void applyDeletion(const IdSet &removed, const QStringList &orderedIDs);
    void removeFrames(const IdSet &ids);
};

} // namespace library

Q_DECLARE_OPERATORS_FOR_FLAGS(library::LibrarySession::Modifiers)
