/*
 * Keeps a map of file sizes and last uses beside the PNG files, with a running byte total that
 * trimming relies on. Storing and looking up add entries as files are written or found. The folder
 * listing touches no member, so it can be made apart and merged later; names trimmed in between
 * are remembered, so the merge does not bring them back. Storing and merging end in a trim, a
 * look-up does not.
 */
#include "app/images/ThumbnailDiskCache.h"

#include "app/storage/LocalCache.h"
#include "app/storage/LocalCacheUsage.h"

#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace images {
namespace {

timespec toTimespec(const model::Date &date)
{
    const double unix = date.unixSeconds();
    // Floor, not truncation, keeps the nanoseconds from going negative before 1970: -1.25 becomes
    // -2 seconds and 750,000,000 nanoseconds.
    double whole = std::floor(unix);
    timespec time {};
    time.tv_sec = time_t(whole);
    time.tv_nsec = long(std::lround((unix - whole) * 1e9));
    // Rounding can reach a full second, which tv_nsec may not hold, so it is carried over.
    if (time.tv_nsec >= 1'000'000'000) {
        time.tv_sec += 1;
        time.tv_nsec -= 1'000'000'000;
    }
    return time;
}

} // namespace

ThumbnailDiskCache::ThumbnailDiskCache(QString root, Now now) : m_root(std::move(root)), m_now(std::move(now))
{
    if (!m_now)
        m_now = [] { return model::Date::now(); };
}

QString ThumbnailDiskCache::fileName(const QString &key)
{
    return storage::LocalCache::digest(key) + QStringLiteral(".png");
}

QString ThumbnailDiskCache::folder() const
{
    return m_root + u'/' + QLatin1String(storage::LocalCache::thumbnailsFolder);
}

void ThumbnailDiskCache::store(const QByteArray &png, const QString &key)
{
    if (png.size() > m_allowance)
        return;
    const QString name = fileName(key);
    if (!QDir().mkpath(folder()))
        return;
    // A true result is an error; the entries and the total change only once the file is written.
    if (platform::writeFileAtomically(folder() + u'/' + name, png, 0600))
        return;
    m_removed.erase(name);
    // A replaced file's old size comes off first: 700 bytes over 500 add 200 to the total.
    if (const auto previous = m_entries.find(name); previous != m_entries.end())
        m_bytes -= previous->second.bytes;
    m_entries[name] = Entry{png.size(), m_now()};
    m_bytes += png.size();
    trim();
}

std::optional<QString> ThumbnailDiskCache::lookup(const QString &key)
{
    const QString name = fileName(key);
    const QString path = folder() + u'/' + name;
    const QByteArray native = QFile::encodeName(path);
    struct statx status {};
    if (statx(AT_FDCWD, native.constData(), AT_NO_AUTOMOUNT, STATX_SIZE | STATX_MTIME, &status) != 0) {
        // Deleted behind our back: its bytes are no longer on disk.
        if (errno == ENOENT)
            forget(name);
        return std::nullopt;
    }
    if (!(status.stx_mask & STATX_SIZE))
        return std::nullopt;
    auto found = m_entries.find(name);
    // A file the map does not know yet, such as one from an earlier run before the inventory is
    // merged, is adopted with its date on disk.
    if (found == m_entries.end()) {
        Entry entry{std::int64_t(status.stx_size), distantPast};
        if (status.stx_mask & STATX_MTIME)
            entry.lastUse = model::Date::fromUnixSeconds(double(status.stx_mtime.tv_sec)
                                                         + double(status.stx_mtime.tv_nsec) / 1e9);
        found = m_entries.emplace(name, entry).first;
        m_bytes += entry.bytes;
    }
    const model::Date now = m_now();
    // The date in memory moves only together with the file's, so frequent reads still refresh it
    // once the interval has passed.
    if (now.secondsSinceReferenceDate - found->second.lastUse.secondsSinceReferenceDate > touchInterval) {
        found->second.lastUse = now;
        const timespec times[2] = {toTimespec(now), toTimespec(now)};
        utimensat(AT_FDCWD, native.constData(), times, 0);
    }
    return path;
}

void ThumbnailDiskCache::forget(const QString &name)
{
    const auto found = m_entries.find(name);
    if (found == m_entries.end())
        return;
    m_bytes -= found->second.bytes;
    m_entries.erase(found);
}

void ThumbnailDiskCache::trim()
{
    std::int64_t budget = m_allowance - m_indexBytes;
    if (budget < 0) {
        // The index alone exceeds the allowance, so every thumbnail has to go.
        if (m_bytes <= 0)
            return;
        budget = 0;
    } else if (m_bytes <= budget) {
        return;
    }
    // Sorted as a copy, because the loop below erases from the map.
    std::vector<std::pair<QString, Entry>> order(m_entries.begin(), m_entries.end());
    std::stable_sort(order.begin(), order.end(), [](const auto &a, const auto &b) {
        return a.second.lastUse < b.second.lastUse;
    });
    const QString base = folder() + u'/';
    for (const auto &[name, entry] : order) {
        // A file already gone counts as deleted; any other failure keeps it.
        if (::unlink(QFile::encodeName(base + name).constData()) != 0 && errno != ENOENT)
            continue;
        m_entries.erase(name);
        m_bytes -= entry.bytes;
        m_removed.insert(name);
        if (m_bytes <= budget)
            return;
    }
}

std::error_code ThumbnailDiskCache::clear()
{
    std::error_code error;
    const std::filesystem::path path(QFile::encodeName(folder()).toStdString());
    if (std::filesystem::exists(path, error))
        std::filesystem::remove_all(path, error);
    // After a failure the entries stay, even if some files are already gone; a look-up that finds
    // one missing forgets it.
    if (error)
        return error;
    m_entries.clear();
    m_bytes = 0;
    m_removed.clear();
    return {};
}

ThumbnailDiskCache::Inventory ThumbnailDiskCache::inventory(const QString &root)
{
    Inventory inventory;
    for (auto &file : storage::LocalCache::listFolder(root + u'/' + QLatin1String(storage::LocalCache::thumbnailsFolder)))
        inventory.emplace(std::move(file.name), Entry{file.bytes, file.modification.value_or(distantPast)});
    return inventory;
}

void ThumbnailDiskCache::mergeInventory(const Inventory &inventory, std::int64_t indexBytes)
{
    // Entries already known win over the inventory's, which may be older.
    for (const auto &[name, entry] : inventory)
        if (!m_removed.contains(name))
            m_entries.emplace(name, entry);
    // Counted afresh, since emplace skips known names and adding the inventory's sizes would count
    // those twice.
    m_bytes = 0;
    for (const auto &[name, entry] : m_entries)
        m_bytes += entry.bytes;
    m_indexBytes = indexBytes;
    trim();
}

} // namespace images
