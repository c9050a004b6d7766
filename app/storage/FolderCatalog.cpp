/*
 * Scans a folder tree into frames and hands them over in batches. index() registers a channel,
 * posts the scan to the disk queue and returns the consumer's stream at once. There, scan()
 * resolves the root, loads stored state and the cached index, walks the files, then writes the
 * index and the start-up snapshot before the last batch goes out. The channel holds one batch, so
 * a slow consumer holds the scan back, and its stop source carries a cancellation to the walk. The
 * index in memory is used on the disk queue alone and so has no lock.
 */
#include "app/storage/FolderCatalog.h"

#include "app/storage/CatalogError.h"
#include "app/storage/FileOperations.h"
#include "app/storage/LocalCache.h"
#include "app/storage/PersonalStateStore.h"
#include "app/storage/StartupFolderSnapshot.h"

#include "app/model/ImageProvenanceCodec.h"

#include "platform/BlockingWait.h"
#include "platform/FileNames.h"
#include "platform/FileDescriptor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <memory>
#include <thread>
#include <unistd.h>

namespace storage {
namespace {

using Clock = std::chrono::steady_clock;

// A physical walk: links are never followed, names beginning with "." are
// never visited, and each folder's entries come in byte order of their names.
// Every entry that is not a folder reaches `visit` with its statx values, read
// relative to the open folder (nothing when statx failed). `checkStop` throws
// to end the walk; it is asked at every entry read, so a slow listing does not
// hold up a cancellation.
class FolderWalk
{
public:
    using Visit = std::function<void(const QString &path, const std::optional<platform::FileValues> &values)>;

    // Keeps references, not copies: the three std::function objects must outlive the walk. A
    // lambda passed here directly would become a temporary that is gone before walk() runs.
    FolderWalk(const Visit &visit, const std::function<void()> &onError, const std::function<void()> &checkStop)
        : m_visit(visit), m_onError(onError), m_checkStop(checkStop)
    {
    }

    // False when the root itself cannot be listed.
    bool walk(const QString &root)
    {
        // The root is opened without O_NOFOLLOW, unlike the folders below it; the caller passes a
        // path whose links are already resolved.
        platform::FileDescriptor descriptor(
            ::open(platform::encodeFileName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!descriptor.isValid())
            return false;
        return walkDirectory(std::move(descriptor), root);
    }

private:
    // False means that nothing of this folder was visited. A read error partway is reported
    // through onError instead, and the entries read until then are still visited, so one failure
    // is not counted twice. Each level of depth keeps its folder open during the recursion.
    bool walkDirectory(platform::FileDescriptor descriptor, const QString &path)
    {
        // Closed however the walk ends, a cancellation included.
        const std::unique_ptr<DIR, int (*)(DIR *)> listing(::fdopendir(descriptor.get()), &::closedir);
        DIR *directory = listing.get();
        if (!directory)
            return false;
        // The listing owns the descriptor from here on and closedir() closes it; without the
        // release it would be closed twice. When fdopendir() fails, the descriptor object still
        // owns it.
        descriptor.release();
        struct Entry
        {
            QByteArray name;
            unsigned char type;
        };
        std::vector<Entry> entries;
        for (;;) {
            m_checkStop();
            // readdir() returns null both at the end and on an error, and only errno tells them
            // apart, so it must be zero before each call.
            errno = 0;
            const dirent *entry = ::readdir(directory);
            if (!entry) {
                if (errno != 0)
                    m_onError();
                break;
            }
            // This also drops "." and "..", without which the walk would descend into itself and
            // its parent.
            if (entry->d_name[0] == '.')
                continue;
            entries.push_back({QByteArray(entry->d_name), entry->d_type});
        }
        std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
        const int directoryFD = ::dirfd(directory);
        for (const Entry &entry : entries) {
            const QString child = path + u'/' + platform::decodeFileName(entry.name);
            // One statx per entry that is not known to be a folder: it tells a
            // folder of unknown type apart and is what the visit needs.
            std::optional<platform::FileValues> values;
            // A link has type DT_LNK even when it points to a folder, so it goes to the visit and
            // is not descended into. Only DT_UNKNOWN, which some file systems report, needs the
            // statx values to decide.
            bool isDirectory = entry.type == DT_DIR;
            if (!isDirectory) {
                values = platform::fileValuesAt(directoryFD, entry.name.constData());
                isDirectory = entry.type == DT_UNKNOWN && values && values->isDirectory();
            }
            if (isDirectory) {
                m_checkStop();
                // O_NOFOLLOW makes the open fail if the folder was replaced by a link since it was
                // listed, which keeps the walk inside the tree.
                platform::FileDescriptor sub(::openat(directoryFD, entry.name.constData(),
                                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                // A subfolder that cannot be opened or listed counts as one error, and the walk
                // goes on with its siblings.
                if (!sub.isValid() || !walkDirectory(std::move(sub), child))
                    m_onError();
            } else {
                m_visit(child, values);
            }
        }
        return true;
    }

    const Visit &m_visit;
    const std::function<void()> &m_onError;
    const std::function<void()> &m_checkStop;
};

// A plain count that orders no other memory, so relaxed access is enough.
std::atomic<int> catalogsMade{0};

QString failureText(const std::exception_ptr &error)
{
    return describeFailure(error);
}

} // namespace

// With 15 skipped items of which 12 are unreadable images, the text has the images' headline, ten
// names, "and 2 more." and then "3 unreadable items were skipped."
std::optional<QString> scanSummary(const IndexBatch &last)
{
    constexpr qsizetype namesShown = 10;
    QStringList lines;
    if (last.warning)
        lines << *last.warning;
    const qsizetype images = last.unreadableImages.size();
    if (images > 0) {
        lines << (images == 1 ? QStringLiteral("1 file could not be read as an image (damaged, empty or not an image):")
                              : QString::number(images)
                          + QStringLiteral(" files could not be read as images (damaged, empty or not images):"));
        for (qsizetype i = 0; i < std::min(images, namesShown); ++i)
            lines << platform::displayFileName(last.unreadableImages[i]);
        if (images > namesShown)
            lines << QStringLiteral("and ") + QString::number(images - namesShown) + QStringLiteral(" more.");
    }
    // `skipped` includes the unreadable images, so they are taken off here to keep them from being
    // reported twice.
    const qsizetype others = last.skipped - images;
    if (others == 1)
        lines << QStringLiteral("1 unreadable item was skipped.");
    else if (others > 1)
        lines << QString::number(others) + QStringLiteral(" unreadable items were skipped.");
    if (lines.isEmpty())
        return std::nullopt;
    return lines.join(u'\n');
}

// --- IndexChannel ---

IndexChannel::Offer IndexChannel::offer(IndexBatch &batch)
{
    // Taken out under the lock but finished after it, so that whatever the wake-up sets off can
    // take the mutex itself. finish() and terminate() do the same.
    std::shared_ptr<QPromise<void>> waiter;
    {
        std::lock_guard lock(m_mutex);
        // Asked before the slot, so that a terminated channel with an untaken batch answers
        // `terminated` and the scan does not keep retrying. In both refusals the batch is left as
        // it was and can be offered again.
        if (m_stop.stop_requested())
            return Offer::terminated;
        if (m_slot)
            return Offer::full;
        m_slot = std::move(batch);
        waiter = std::exchange(m_waiter, nullptr);
    }
    if (waiter)
        waiter->finish();
    return Offer::enqueued;
}

// Leaves the slot alone: a batch still waiting there is handed out by next() before the end or the
// error.
void IndexChannel::finish(std::exception_ptr error)
{
    std::shared_ptr<QPromise<void>> waiter;
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_error = std::move(error);
        waiter = std::exchange(m_waiter, nullptr);
    }
    if (waiter)
        waiter->finish();
}

// Wakes a waiting consumer too, whose next() then throws IndexCancelled unless a batch or the end
// is there first. Calling it again, or after the scan has ended, does no harm.
void IndexChannel::terminate()
{
    std::shared_ptr<QPromise<void>> waiter;
    {
        std::lock_guard lock(m_mutex);
        m_stop.request_stop();
        waiter = std::exchange(m_waiter, nullptr);
    }
    if (waiter)
        waiter->finish();
}

// The order of the checks matters: a batch in the slot comes first, then the end or the error,
// then the cancellation. A wake-up carries no value, so the loop looks at the state again. There
// is room for one waiter, so a second call must not start while one is pending.
QCoro::Task<std::optional<IndexBatch>> IndexChannel::next()
{
    for (;;) {
        std::shared_ptr<QPromise<void>> waiter;
        {
            std::lock_guard lock(m_mutex);
            if (m_slot)
                co_return std::exchange(m_slot, std::nullopt);
            if (m_ended) {
                if (m_error)
                    std::rethrow_exception(m_error);
                co_return std::nullopt;
            }
            if (m_stop.stop_requested())
                throw IndexCancelled();
            // Registered under the same lock as the checks above; otherwise a batch offered in
            // between would find no waiter and the consumer would sleep on.
            waiter = std::make_shared<QPromise<void>>();
            waiter->start();
            m_waiter = waiter;
        }
        QFuture<void> future = waiter->future();
        co_await future;
    }
}

IndexBatchStream::~IndexBatchStream()
{
    // A moved-from stream has no channel.
    if (m_channel)
        m_channel->terminate();
}

// --- FolderCatalog ---

FolderCatalog::FolderCatalog(QString cacheRoot, PersonalStateStore &stateStore, NonresidentCheck nonresident,
                             ReadPortable readPortable, HeaderSizeReader otherSizes)
    : m_cacheRoot(std::move(cacheRoot)),
      m_stateStore(stateStore),
      m_nonresident(nonresident ? std::move(nonresident) : NonresidentCheck(&ImageIndexer::isNonresident)),
      m_readPortable(std::move(readPortable)),
      m_otherSizes(std::move(otherSizes)),
      m_now([] { return Clock::now(); }),
      m_diskQueue(QStringLiteral("Quillmote.catalog.disk"))
{
    catalogsMade.fetch_add(1, std::memory_order_relaxed);
    // Utility priority: scans yield to everything the user is waiting for.
    m_diskQueue.post([] { ::setpriority(PRIO_PROCESS, ::gettid(), 10); });
}

// Asks the scans to stop but does not wait here. The lock is released at the end of the body,
// before the members are destroyed.
FolderCatalog::~FolderCatalog()
{
    std::lock_guard lock(m_channelsMutex);
    for (const auto &weak : m_channels)
        if (const auto channel = weak.lock())
            channel->terminate();
}

void FolderCatalog::shutDown()
{
    {
        // Flag and stops share one lock with index(): a scan either registered its channel before
        // and is stopped here, or sees the flag and is not started.
        std::lock_guard lock(m_channelsMutex);
        m_shutDown = true;
        for (const auto &weak : m_channels)
            if (const auto channel = weak.lock())
                channel->terminate();
        m_channels.clear();
    }
    // A scan notices the stop at its next file, delivery or pause.
    m_diskQueue.waitForIdle();
}

int FolderCatalog::created()
{
    return catalogsMade.load(std::memory_order_relaxed);
}

model::ProvenanceRead FolderCatalog::readPortableDefault(const QString &path)
{
    return model::ImageProvenanceCodec::read(path);
}

IndexBatchStream FolderCatalog::index(const QString &folder, const QString &folderID)
{
    auto channel = std::make_shared<IndexChannel>();
    {
        std::lock_guard lock(m_channelsMutex);
        if (m_shutDown) {
            // Nothing is posted; the consumer's first next() throws IndexCancelled.
            channel->terminate();
            return IndexBatchStream(channel);
        }
        // Channels whose stream and scan are both gone are dropped, so the list does not grow with
        // every scan.
        std::erase_if(m_channels, [](const std::weak_ptr<IndexChannel> &weak) { return weak.expired(); });
        m_channels.push_back(channel);
    }
    // The strings are captured by value because the scan may run after the caller's are gone. Both
    // outcomes reach finish(), without which the consumer would wait forever.
    m_diskQueue.post([this, channel, folder, folderID] {
        try {
            scan(folder, folderID, *channel);
            channel->finish(nullptr);
        } catch (...) {
            channel->finish(std::current_exception());
        }
    });
    return IndexBatchStream(channel);
}

// Offers the same batch until it is taken or the scan is stopped. The batch is moved away only on
// success, so a retry still has its frames. The short sleep bounds how late a stop is noticed.
void FolderCatalog::deliver(IndexBatch &batch, IndexChannel &channel)
{
    const std::stop_token stop = channel.stopToken();
    for (;;) {
        if (stop.stop_requested())
            throw IndexCancelled();
        switch (channel.offer(batch)) {
        case IndexChannel::Offer::enqueued:
            return;
        case IndexChannel::Offer::terminated:
            throw IndexCancelled();
        case IndexChannel::Offer::full:
            std::this_thread::sleep_for(retryInterval);
            break;
        }
    }
}

// Runs on the disk queue and blocks it until the last batch is taken into the channel. A
// cancellation during the walk leaves the index file and the snapshot as they were, since both are
// written after it; occurrences saved with earlier batches stay saved.
void FolderCatalog::scan(const QString &folder, const QString &folderID, IndexChannel &channel)
{
    const std::stop_token stop = channel.stopToken();
    const std::function<void()> checkCancelled = [&] {
        if (stop.stop_requested())
            throw IndexCancelled();
    };

    checkCancelled();
    // 1. The root, with every link resolved.
    const QString root = QFileInfo(folder).canonicalFilePath();
    const auto rootValues = root.isEmpty() ? std::nullopt : platform::fileValues(root);
    // Listing a folder needs read permission and reaching its entries needs search permission,
    // hence both flags.
    if (!rootValues || !rootValues->isDirectory() || ::access(platform::encodeFileName(root).constData(), R_OK | X_OK) != 0)
        throw CatalogError(CatalogError::Kind::unavailable);

    // 2. What the store knows of the folder.
    ImageScanContext context;
    context.root = root;
    context.folderID = folderID;
    std::optional<QString> carriedWarning;
    // A failing store does not end the scan. Its error becomes the warning of the batches that
    // follow, and no save to the store is tried in this scan.
    try {
        PersonalSnapshot snapshot = platform::blockingWait(m_stateStore.snapshot(folderID));
        context.favorites = std::move(snapshot.favorites);
        context.occurrences = std::move(snapshot.occurrences);
    } catch (...) {
        carriedWarning = failureText(std::current_exception());
    }
    // 3. The old library manifest only matters by its presence.
    context.legacyManifest = platform::fileValues(root + QStringLiteral("/.quillmote/library.json")).has_value();
    // 4. The index cache, unless this folder's is in memory.
    if (!m_imageIndex || m_indexFolderID != folderID) {
        // Without a readable index file the scan starts from an empty index. One folder's index is
        // held at a time, so another folder's scan replaces it.
        m_imageIndex = readFolderIndexRecords(LocalCache::indexURL(m_cacheRoot, folderID))
                           .value_or(std::map<QString, CachedImageInfo>{});
        m_indexFolderID = folderID;
    }
    // A pointer into m_imageIndex: the index must not be replaced until the walk is over, which is
    // why the new one is collected in `state`.
    context.cachedIndex = &*m_imageIndex;
    // 5, 6.
    context.scanStart = model::Date::now();
    context.readPortable = m_readPortable;
    context.nonresident = m_nonresident;
    context.otherSizes = m_otherSizes;
    FolderScanState state;
    state.usedIDs.reserve(qsizetype(m_imageIndex->size()));
    ImageIndexer indexer(context);

    // Every frame found, in the lists handed over (shared, not copied).
    QList<QList<model::FrameItem>> delivered;
    QList<model::FrameItem> batch;
    // Sized once per batch: growing it moved every frame again.
    batch.reserve(firstBatchSize);
    bool deliveredOnce = false;
    Clock::time_point lastDelivery = m_now();

    // Saves the occurrences before the batch goes out, so that the store knows them by the time
    // the consumer sees the frames. After a failed save they stay pending and later saves are
    // skipped.
    const auto deliverBatch = [&] {
        IndexBatch delivery;
        if (!carriedWarning) {
            try {
                platform::blockingWait(m_stateStore.saveOccurrences(state.pendingOccurrences));
                state.pendingOccurrences.clear();
            } catch (...) {
                carriedWarning = failureText(std::current_exception());
            }
        }
        delivery.frames = batch;
        delivery.skipped = state.skipped;
        delivery.warning = carriedWarning;
        deliver(delivery, channel);
        // The exchange leaves a fresh empty list, so the reserve below does not touch the frames
        // just handed over.
        delivered.append(std::exchange(batch, {}));
        batch.reserve(batchSize);
        deliveredOnce = true;
        // Measured after deliver() returns, so time spent waiting for a slow consumer does not
        // make the next batch due.
        lastDelivery = m_now();
    };

    const FolderWalk::Visit visit = [&](const QString &path, const std::optional<platform::FileValues> &values) {
        checkCancelled();
        std::optional<model::FrameItem> frame = indexer.index(path, values, state);
        if (!frame)
            return;
        batch.append(std::move(*frame));
        // Asked only when a frame is added. If 5000 frames come faster than the interval, the
        // batches hold 128, 2048 and 2048, and the last one the remaining 776.
        const bool due = batch.size() >= (deliveredOnce ? batchSize : firstBatchSize)
            || m_now() - lastDelivery >= batchInterval;
        // No pause between full batches: the one-batch buffer holds the scan
        // back while the consumer is busy, and a consumer that keeps up is
        // not kept waiting.
        if (due)
            deliverBatch();
    };
    const std::function<void()> onError = [&] {
        ++state.skipped;
        state.incomplete = true;
    };

    // 7, 8.
    FolderWalk walk(visit, onError, checkCancelled);
    // The root fails before any visit, so no batch has gone out when this is thrown.
    if (!walk.walk(root))
        throw CatalogError(CatalogError::Kind::unavailable);

    // 9.
    checkCancelled();
    // The last batch has room for one warning: the count of images takes the place of a carried
    // store failure, and a failure of the final save below takes the place of the count.
    std::optional<QString> finalWarning = carriedWarning;
    if (state.warningCount >= 1)
        finalWarning = state.warningCount == 1
            ? QStringLiteral("1 image needs metadata migration or has incompatible provenance. The original has been "
                             "left unchanged.")
            : QString::number(state.warningCount)
                + QStringLiteral(" images need metadata migration or have incompatible provenance. Originals have "
                                 "been left unchanged.");
    // 10.
    if (!carriedWarning) {
        try {
            platform::blockingWait(m_stateStore.saveOccurrences(state.pendingOccurrences));
            state.pendingOccurrences.clear();
        } catch (...) {
            finalWarning = failureText(std::current_exception());
        }
    }
    // 11. Entries this scan could not see survive an incomplete scan.
    std::map<QString, CachedImageInfo> finalIndex = std::move(state.newIndex);
    // try_emplace keeps the new record where a path has both. After a complete scan the old
    // records are not merged, which is how deleted files leave the index.
    if (state.incomplete)
        for (const auto &[path, info] : *m_imageIndex)
            finalIndex.try_emplace(path, info);
    const QString indexPath = LocalCache::indexURL(m_cacheRoot, folderID);
    // Equal records are not enough: when the file itself is gone, it is written again.
    const bool unchanged = *m_imageIndex == finalIndex && platform::fileValues(indexPath).has_value();
    m_imageIndex = std::move(finalIndex);
    if (!unchanged) {
        CachedFolderIndex file;
        file.frameCount = std::int64_t(m_imageIndex->size());
        file.lastSync = model::Date::now();
        file.images = *m_imageIndex;
        // The index is a cache, so a failed write does not fail the scan; the new records stay in
        // memory.
        try {
            writeFolderIndex(indexPath, file);
        } catch (const std::exception &) {
        }
    }
    // 12. After a scan that could not see everything, the frames the library
    // keeps from before stay in the snapshot too, so that one file that is
    // skipped for good does not cost the folder its snapshot.
    delivered.append(batch);
    if (state.incomplete || !state.preservedIDs.isEmpty()) {
        QSet<QString> found;
        for (const QList<model::FrameItem> &part : std::as_const(delivered))
            for (const model::FrameItem &frame : part)
                found.insert(frame.id);
        QList<model::FrameItem> kept;
        // If the old snapshot has A, B and C, and the scan found A and preserves B, a complete
        // scan keeps B and drops C, while an incomplete one keeps both.
        for (model::FrameItem &frame : StartupFolderSnapshot::read(folderID, m_cacheRoot))
            if (!found.contains(frame.id) && (state.incomplete || state.preservedIDs.contains(frame.id)))
                kept.append(std::move(frame));
        delivered.append(std::move(kept));
    }
    StartupFolderSnapshot::saveParts(delivered, folderID, m_cacheRoot);
    // 13.
    IndexBatch last;
    // Sent even when no frame is left over, because `finished` marks the end. The index and
    // snapshot writes come first, so a consumer that acts on it does not run ahead of them.
    last.frames = std::move(batch);
    last.finished = true;
    last.skipped = state.skipped;
    last.warning = finalWarning;
    last.preservedIDs = state.preservedIDs;
    last.incomplete = state.incomplete;
    last.unreadableImages = std::move(state.unreadableImages);
    deliver(last, channel);
}

// Runs on the disk queue, so it waits its turn behind scans and does not take the index from under
// one. An index file that is already missing counts as removed.
QCoro::Task<void> FolderCatalog::invalidateIndexForMaintenance(QString folderID)
{
    return m_diskQueue.run([this, folderID] {
        const QByteArray indexPath = QFile::encodeName(LocalCache::indexURL(m_cacheRoot, folderID));
        if (::unlink(indexPath.constData()) != 0 && errno != ENOENT)
            throw std::system_error(errno, std::generic_category());
        // Reached only once the file is gone. It drops whichever folder's index is loaded, at the
        // cost of reading that one again; a failure to remove the snapshot is ignored.
        m_imageIndex.reset();
        ::unlink(QFile::encodeName(StartupFolderSnapshot::fileURL(folderID, m_cacheRoot)).constData());
    });
}

} // namespace storage
