/*
 * Follows a directory tree through one inotify descriptor and reports changes as a delayed
 * callback. create() watches the root at once and leaves the rest of the tree to the walker
 * thread; the main thread then reads events, posts a walk for each new directory and starts the
 * timer. Both threads use the table from watch descriptor to path, under its mutex. Stopping has
 * to end the walker before the descriptor is closed.
 */
#include "app/storage/FolderWatcher.h"

#include "app/storage/FileOperations.h"
#include "app/storage/SelfChangeLedger.h"

#include "platform/Log.h"
#include "platform/MainThread.h"

#include <QFile>
#include <QPointer>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace storage {
namespace {

const QLoggingCategory &watcherLog()
{
    return platform::log::category("folders");
}

// IN_CLOSE_WRITE reports a rewritten file when its writer closes it, not at each write. IN_ONLYDIR
// and IN_DONT_FOLLOW refuse a path that has meanwhile become a file or a symbolic link.
constexpr std::uint32_t directoryMask = IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM
    | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

} // namespace

std::shared_ptr<FolderWatcher> FolderWatcher::create(const QString &root, std::function<void()> onChange)
{
    platform::assertMainThread("FolderWatcher::create");
    // The descriptor must not block: readEvents() reads until nothing is left, and a blocking read
    // would then hang the main thread.
    const int descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor < 0) {
        qCWarning(watcherLog()) << "No folder watcher for" << root << ":" << strerror(errno);
        return nullptr;
    }
    auto *watcher = new FolderWatcher(root, descriptor, std::move(onChange));
    // Destroyed on the main thread wherever the last reference drops.
    std::shared_ptr<FolderWatcher> shared(watcher, [](FolderWatcher *object) {
        if (platform::isMainThread())
            delete object;
        else
            platform::runOnMainThread([object] { delete object; });
    });
    // The root is watched before returning, so that a folder that cannot be watched gives no
    // watcher at all.
    watcher->addWatch(root, true);
    if (watcher->m_rootWatch < 0)
        return nullptr;
    // The raw pointer stays valid inside the job because the destructor calls stop(), which waits
    // for the walker.
    watcher->m_walker->post([watcher, root] { watcher->watchTree(root); });
    return shared;
}

FolderWatcher::FolderWatcher(QString root, int descriptor, std::function<void()> onChange)
    : m_root(std::move(root)),
      m_descriptor(descriptor),
      m_onChange(std::move(onChange)),
      m_walker(std::make_unique<platform::SerialExecutor>(QStringLiteral("Quillmote.watcher.walk")))
{
    m_notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readEvents(); });
    m_coalescing.setSingleShot(true);
    m_coalescing.setInterval(latency);
    connect(&m_coalescing, &QTimer::timeout, this, [this] {
        if (m_onChange && isRunning())
            m_onChange();
    });
}

FolderWatcher::~FolderWatcher()
{
    stop();
}

void FolderWatcher::stop()
{
    // A descriptor of -1 marks a stopped watcher, so the destructor does nothing more after an
    // explicit stop().
    if (m_descriptor < 0)
        return;
    // Set before the wait below; otherwise the main thread would sit through the rest of a long
    // walk.
    m_stopping = true;
    m_coalescing.stop();
    m_notifier->setEnabled(false);
    // The walker adds watches through the descriptor: let it end first.
    m_walker->waitForIdle();
    ::close(std::exchange(m_descriptor, -1));
    std::lock_guard lock(m_watchesMutex);
    m_watches.clear();
}

void FolderWatcher::waitForWatches()
{
    // A new directory whose event has not been read yet has no walk posted, so this does not wait
    // for it.
    m_walker->waitForIdle();
}

int FolderWatcher::watchCount() const
{
    std::lock_guard lock(m_watchesMutex);
    return int(m_watches.size());
}

void FolderWatcher::addWatch(const QString &directory, bool isRoot)
{
    // For a directory that is already watched, inotify returns the same descriptor. Walking a tree
    // twice therefore adds no second entry, and a directory renamed within the tree gets its new
    // path here.
    const int watch = ::inotify_add_watch(m_descriptor, QFile::encodeName(directory).constData(), directoryMask);
    if (watch < 0) {
        // ENOSPC means the user's watch limit is used up and is logged once per watcher. Other
        // failures, such as a directory removed since it was listed, pass silently.
        if (errno == ENOSPC && !m_limitLogged.exchange(true))
            qCWarning(watcherLog()) << "The limit of folder watches is reached; parts of" << m_root
                                     << "are not watched.";
        return;
    }
    std::lock_guard lock(m_watchesMutex);
    m_watches.insert(watch, directory);
    if (isRoot)
        m_rootWatch = watch;
}

// A physical walk that skips hidden names, like the scan.
void FolderWatcher::watchTree(const QString &directory)
{
    if (m_stopping)
        return;
    // The watch comes before the listing: a subdirectory created in between is then seen by the
    // listing, by an event or by both. The other way round it could be missed.
    if (directory != m_root)
        addWatch(directory, false);
    const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    // On success the stream owns fd and closedir() closes it, so only the failure path closes it
    // by hand.
    DIR *listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return;
    }
    // The names are collected first and the listing closed before descending, so a deep tree does
    // not hold one open descriptor per level.
    QStringList children;
    // stop() waits for this walk on the main thread: it ends at the next entry.
    while (const dirent *entry = m_stopping ? nullptr : ::readdir(listing)) {
        // This also drops "." and "..", which would make the walk recurse without end.
        if (entry->d_name[0] == '.')
            continue;
        unsigned char type = entry->d_type;
        // Some file systems do not give the type in the entry, so it is looked up without
        // following links.
        if (type == DT_UNKNOWN) {
            struct stat status {};
            if (::fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode))
                type = DT_DIR;
        }
        if (type == DT_DIR)
            children.append(directory + u'/' + QFile::decodeName(entry->d_name));
    }
    ::closedir(listing);
    for (const QString &child : std::as_const(children))
        watchTree(child);
}

bool FolderWatcher::counts(const QString &path) const
{
    const QString staging = u'/' + FileOperations::stagingName;
    // With a staging name S, both /a/S and /a/S/b are left out, while /a/Sx still counts.
    if (path.contains(staging + u'/') || path.endsWith(staging))
        return false;
    return !SelfChangeLedger::contains(path);
}

void FolderWatcher::readEvents()
{
    if (m_descriptor < 0)
        return;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t length = ::read(m_descriptor, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        // Zero bytes or an error, normally EAGAIN once the queue is empty, ends the reading.
        if (length <= 0)
            return;
        processEvents(QByteArrayView(buffer, length));
    }
}

void FolderWatcher::processEvents(QByteArrayView bytes)
{
    bool changed = false;
    bool rewalk = false;
    qsizetype offset = 0;
    while (offset + qsizetype(sizeof(inotify_event)) <= bytes.size()) {
        inotify_event event;
        // The bytes may come from any buffer, so the header is copied out instead of being read in
        // place.
        std::memcpy(&event, bytes.data() + offset, sizeof event);
        const qsizetype next = offset + qsizetype(sizeof event) + qsizetype(event.len);
        // A record is the fixed header plus event.len bytes of name: 16 and 16 put the next one 32
        // bytes further on. A record cut short ends the loop.
        if (next > bytes.size())
            break;
        // The name is padded with zero bytes up to event.len, which must not end up in the path.
        const QByteArray name(bytes.data() + offset + sizeof event, qstrnlen(bytes.data() + offset + sizeof event, event.len));
        offset = next;

        // An overflow belongs to no watch, so it is handled before the table is consulted.
        if (event.mask & IN_Q_OVERFLOW) {
            changed = true;
            rewalk = true;
            continue;
        }
        QString directory;
        {
            std::lock_guard lock(m_watchesMutex);
            directory = m_watches.value(event.wd);
            // The kernel sends this once a watch is gone, so its entry is dropped.
            if (event.mask & IN_IGNORED) {
                m_watches.remove(event.wd);
                continue;
            }
        }
        if (event.wd == m_rootWatch && (event.mask & (IN_MOVE_SELF | IN_DELETE_SELF | IN_UNMOUNT))) {
            changed = true;
            continue;
        }
        if (directory.isEmpty())
            continue;
        // An event about the watched directory itself carries no name.
        const QString path = name.isEmpty() ? directory : directory + u'/' + QFile::decodeName(name);
        if (!counts(path))
            continue;
        if (name.startsWith('.'))
            continue;
        changed = true;
        // Entries may have been created inside before the watch exists, so the new directory is
        // walked and not just watched.
        if ((event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO)))
            m_walker->post([this, path] { watchTree(path); });
    }
    if (rewalk)
        m_walker->post([this] { watchTree(m_root); });
    // A running timer is not restarted, so steady activity cannot put off the call: events at 0,
    // 100 and 250 ms give one call at about 300 ms.
    if (changed && !m_coalescing.isActive())
        m_coalescing.start();
}

} // namespace storage
