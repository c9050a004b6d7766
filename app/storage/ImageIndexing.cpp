/*
 * Turns the statx values of a scanned file into a frame for the library, and opens the file only
 * when the cached index cannot supply its size and provenance. index() settles the suffix type,
 * the path below the root, the cached entry, the size, the provenance and the frame id, in that
 * order. The frame is returned, while index entries, pending occurrences, used ids and counters
 * collect in the FolderScanState shared by the calls of one scan. Look-up tables by suffix,
 * volume, revision and identity are filled on demand and never refreshed, so the scan context must
 * stay unchanged while an indexer uses it.
 */
#include "app/storage/ImageIndexing.h"

#include "app/storage/JPEGHeader.h"
#include "app/storage/LocalCache.h"

#include "app/model/PNGChunks.h"

#include "platform/Uuid.h"

#include <QUuid>

#include <cmath>

namespace storage {
namespace {

// A cached size that fails this test, such as 0 x 0 or NaN, is not reused: index() measures the
// file again.
bool usableSize(const CachedImageInfo &info)
{
    return std::isfinite(info.width) && std::isfinite(info.height) && info.width > 0 && info.height > 0;
}

} // namespace

// Has the signature of NonresidentCheck, so it can serve as the context's check; index() treats an
// empty check the same way.
bool ImageIndexer::isNonresident(const QString &, const platform::FileValues &)
{
    return false;
}

ImageIndexer::ContentType ImageIndexer::contentType(const QString &path) const
{
    // A dot before the last slash belongs to a directory: "/a.b/photo" has no suffix, while
    // "/a/.png" has "png".
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    const QString suffix = dot > slash ? path.mid(dot + 1) : QString();
    if (suffix.isEmpty())
        return ContentType::none;
    // The answer rests on the suffix alone, so the MIME database is asked once for each spelling;
    // "PNG" and "png" are two entries. The cast lets a const method fill the cache, so the indexer
    // itself must not be a const object.
    auto &types = const_cast<QHash<QString, ContentType> &>(m_typesBySuffix);
    if (const auto it = types.constFind(suffix); it != types.constEnd())
        return *it;
    // A made-up name matched by extension keeps this look-up away from the file's contents.
    const QMimeType type = m_mimeTypes.mimeTypeForFile(QStringLiteral("f.") + suffix, QMimeDatabase::MatchExtension);
    ContentType result = ContentType::none;
    if (type.isValid() && !type.isDefault()) {
        // A type named outside image/ still counts when one of its ancestors is an image type.
        bool isImage = type.name().startsWith(QLatin1String("image/"));
        for (const QString &ancestor : type.allAncestors())
            isImage = isImage || ancestor.startsWith(QLatin1String("image/"));
        if (isImage)
            result = type.inherits(QStringLiteral("image/png"))  ? ContentType::png
                : type.inherits(QStringLiteral("image/jpeg")) ? ContentType::jpeg
                                                              : ContentType::image;
    }
    // "Not an image" is remembered too, so a folder full of other files costs one look-up per
    // suffix.
    types.insert(suffix, result);
    return result;
}

std::optional<std::pair<double, double>> ImageIndexer::pixelSize(const QString &path, ContentType type,
                                                                 const HeaderSizeReader &otherSizes)
{
    // A PNG that cannot be measured ends here and never reaches `otherSizes`; a JPEG that cannot
    // be measured does go on to it.
    if (type == ContentType::png) {
        try {
            const auto [width, height] = model::PNGChunks::dimensions(path);
            return std::pair{double(width), double(height)};
        } catch (const std::exception &) {
            return std::nullopt;
        }
    }
    if (type == ContentType::jpeg)
        if (const auto size = JPEGHeader::pixelSize(path))
            return size;
    if (!otherSizes)
        return std::nullopt;
    const auto size = otherSizes(path);
    // Written as !(x > 0) so that NaN is refused along with zero and negative sides.
    if (!size || !(size->first > 0) || !(size->second > 0))
        return std::nullopt;
    return size;
}

const CachedImageInfo *ImageIndexer::cachedByRevision(const QString &revision)
{
    if (!m_context.cachedIndex || m_context.cachedIndex->empty())
        return nullptr;
    // The table points into the cached index, which must outlive it unchanged. When several paths
    // share a revision, the last in path order wins, as insert() replaces the earlier one.
    if (!m_byRevision) {
        m_byRevision.emplace();
        m_byRevision->reserve(qsizetype(m_context.cachedIndex->size()));
        for (const auto &[path, info] : *m_context.cachedIndex)
            m_byRevision->insert(info.revision, &info);
    }
    return m_byRevision->value(revision, nullptr);
}

const QList<FileOccurrence> *ImageIndexer::occurrencesWithIdentity(const QString &identity)
{
    // Occurrences stored without an identity are left out, so they cannot be found as moved files.
    // The table does not change after this, which keeps the returned pointers valid.
    if (!m_byIdentity) {
        m_byIdentity.emplace();
        for (const FileOccurrence &occurrence : std::as_const(m_context.occurrences))
            if (occurrence.fileIdentity)
                (*m_byIdentity)[*occurrence.fileIdentity].append(occurrence);
    }
    const auto group = m_byIdentity->constFind(identity);
    return group == m_byIdentity->constEnd() ? nullptr : &*group;
}

std::optional<QString> ImageIndexer::volume(const platform::FileValues &values)
{
    // A failed look-up is kept as well, so it is not repeated for the next file on the same
    // device.
    const std::uint64_t device = values.device();
    if (const auto it = m_volumes.constFind(device); it != m_volumes.constEnd())
        return *it;
    const auto uuid = platform::volumeUUID(values.deviceMajor, values.deviceMinor);
    m_volumes.insert(device, uuid);
    return uuid;
}

// Finds the id a file already has, or nothing when it counts as new. Example: "a.png" is stored
// with identity X, and the walk finds X at "b.png", which has no stored occurrence. If "a.png" is
// gone, "b.png" takes over its id; if "a.png" is still there, moved() gives nothing and the cached
// id is tried.
std::optional<QString> ImageIndexer::frameID(const QString &relativePath, const std::optional<QString> &identity,
                                             const std::optional<QString> &captureID, const CachedImageInfo *cached,
                                             bool nonresident)
{
    const auto pathIt = m_context.occurrences.constFind(relativePath);
    const FileOccurrence *pathOccurrence = pathIt == m_context.occurrences.constEnd() ? nullptr : &*pathIt;

    // The one stored occurrence with this identity whose file is gone from its
    // place: the file was renamed or moved within the folder. Looked up only
    // when nothing before it decides, as it costs a statx.
    const auto moved = [&]() -> const FileOccurrence * {
        if (!identity)
            return nullptr;
        const QList<FileOccurrence> *group = occurrencesWithIdentity(*identity);
        // With two or more stored occurrences of one identity it is unclear which one moved, so
        // none is taken.
        if (group && group->size() == 1
            && !platform::fileValues(m_context.root + u'/' + group->first().relativePath))
            return &group->first();
        return nullptr;
    };
    // Two absent values compare equal: a file with neither identity nor capture id still matches
    // an occurrence at its path that has neither.
    const bool pathMatches = pathOccurrence && pathOccurrence->fileIdentity == identity
        && pathOccurrence->captureID == captureID;
    const std::optional<QString> cachedID = cached ? cached->occurrenceID : std::nullopt;

    // A nonresident file keeps the id stored for its path even when the identity or capture id
    // differs.
    if (nonresident) {
        if (pathOccurrence)
            return pathOccurrence->id;
        if (cachedID)
            return cachedID;
        if (const FileOccurrence *occurrence = moved())
            return occurrence->id;
        return std::nullopt;
    }
    if (pathMatches)
        return pathOccurrence->id;
    if (const FileOccurrence *occurrence = moved())
        return occurrence->id;
    // If an occurrence is stored for this path but did not match, the file there has changed its
    // identity or capture id. The cached id is then passed over and the caller makes a new one.
    if (!pathOccurrence && cachedID)
        return cachedID;
    return std::nullopt;
}

std::optional<model::FrameItem> ImageIndexer::index(const QString &path, FolderScanState &state)
{
    return index(path, platform::fileValues(path), state);
}

std::optional<model::FrameItem> ImageIndexer::index(const QString &path,
                                                    const std::optional<platform::FileValues> &values,
                                                    FolderScanState &state)
{
    // Without values nothing can be said about the entry, so the scan counts as incomplete.
    // Entries that are not regular files or not images are passed over below without being
    // counted.
    if (!values) {
        ++state.skipped;
        state.incomplete = true;
        return std::nullopt;
    }
    if (!values->isRegularFile())
        return std::nullopt;
    const ContentType type = contentType(path);
    if (type == ContentType::none)
        return std::nullopt;
    // The walk never follows a link, so the path of a regular file is already
    // its resolved path.
    if (!path.startsWith(m_context.root) || path.size() <= m_context.root.size() + 1
        || path[m_context.root.size()] != u'/') {
        // With the root "/a/b", the path "/a/bc/x.png" passes startsWith() but has "c" where the
        // slash must be. The length is tested before the path is indexed at that position.
        ++state.skipped;
        return std::nullopt;
    }
    const QString relativePath = path.mid(m_context.root.size() + 1);

    const QString revision = LocalCache::imageRevision(LocalCache::resourceValues(*values));
    const bool nonresident = m_context.nonresident && m_context.nonresident(path, *values);
    const CachedImageInfo *cached = nullptr;
    if (m_context.cachedIndex) {
        const auto it = m_context.cachedIndex->find(relativePath);
        if (it != m_context.cachedIndex->end())
            cached = &it->second;
    }
    const auto pathIt = m_context.occurrences.constFind(relativePath);
    const FileOccurrence *pathOccurrence = pathIt == m_context.occurrences.constEnd() ? nullptr : &*pathIt;

    // Keeps what the library knows of a file that cannot be listed this time.
    const auto preserve = [&] {
        if (pathOccurrence)
            state.preservedIDs.insert(pathOccurrence->id);
        if (cached) {
            state.newIndex.insert_or_assign(relativePath, *cached);
            if (cached->occurrenceID)
                state.preservedIDs.insert(*cached->occurrenceID);
        }
    };

    // With no cached entry there is no size to reuse, and the file is not opened to get one. A
    // stored occurrence is preserved; without one the scan is marked incomplete.
    if (nonresident && !cached) {
        ++state.skipped;
        if (pathOccurrence)
            state.preservedIDs.insert(pathOccurrence->id);
        else
            state.incomplete = true;
        return std::nullopt;
    }

    // The entry of a nonresident file counts as current whatever its revision.
    const bool cacheCurrent = cached && (cached->revision == revision || nonresident);
    // A file renamed or moved within the folder keeps its revision (the same
    // inode, birth, date and size): its size and provenance come from the
    // entry under its old path, without opening it. Frame ids still follow
    // the entry at this path and the stored occurrences alone.
    const CachedImageInfo *movedEntry = cacheCurrent || nonresident ? nullptr : cachedByRevision(revision);
    // The cached entry is carried over with its old revision, so a changed file that cannot be
    // read now is tried again by a later scan.
    const auto unreadableImage = [&] {
        ++state.skipped;
        state.unreadableImages.append(relativePath);
        preserve();
    };
    // Keeps the entry of a file whose provenance cannot be read this time.
    const auto unreadableProvenance = [&] {
        // Unlike an unreadable image, this marks the scan incomplete and adds nothing to
        // unreadableImages.
        state.incomplete = true;
        ++state.skipped;
        if (cached) {
            state.newIndex.insert_or_assign(relativePath, *cached);
            if (cached->occurrenceID)
                state.preservedIDs.insert(*cached->occurrenceID);
        }
    };
    CachedImageInfo entry;
    entry.revision = revision;
    std::optional<model::ProvenanceRead> read;
    // Provenance and size are reused independently: an entry may hold one without the other, and
    // the file is then opened for what is lacking.
    if (cacheCurrent && cached->portable)
        read = *cached->portable;
    else if (movedEntry && movedEntry->portable)
        read = *movedEntry->portable;
    if (cacheCurrent && usableSize(*cached)) {
        // This copies the cached revision too, which for a nonresident file may differ from the
        // one computed above. The provenance, identity and occurrence id are set anew further
        // down.
        entry = *cached;
    } else if (movedEntry && usableSize(*movedEntry)) {
        entry.width = movedEntry->width;
        entry.height = movedEntry->height;
    } else if (!m_context.readPortable) {
        // One open for the size and the provenance.
        FileRead file;
        try {
            // An exception leaves file.size empty, so a failed read and a file that is no image
            // end the same way below.
            file = readFile(path, type, m_context.otherSizes);
        } catch (const std::exception &) {
        }
        if (!file.size) {
            unreadableImage();
            return std::nullopt;
        }
        entry.width = file.size->first;
        entry.height = file.size->second;
        if (!read)
            read = std::move(file.provenance);
    } else {
        const auto size = pixelSize(path, type, m_context.otherSizes);
        if (!size) {
            unreadableImage();
            return std::nullopt;
        }
        entry.width = size->first;
        entry.height = size->second;
    }

    const std::optional<QString> identity =
        FileOccurrence::identity(*values, platform::FileResourceValues{volume(*values), values->resourceIdentifier()});

    // Still empty when the size came from an entry without provenance, or when readPortable is set
    // and no provenance was cached. readFile() gets no size reader here, as its size would go
    // unused.
    if (!read) {
        try {
            read = m_context.readPortable ? m_context.readPortable(path) : readFile(path, type, {}).provenance;
        } catch (const std::exception &) {
            unreadableProvenance();
            return std::nullopt;
        }
    }
    entry.portable = *read;
    entry.fileIdentity = identity;
    const std::optional<model::FrameProvenance> &metadata = read->metadata;
    const std::optional<QString> captureID = metadata ? std::optional<QString>(metadata->captureID) : std::nullopt;

    // A new id only when none is known: value_or() would make one every time.
    std::optional<QString> knownID = frameID(relativePath, identity, captureID, cached, nonresident);
    QString id = knownID ? std::move(*knownID) : platform::lowercaseUuidString(QUuid::createUuid());
    // Two paths with one identity can both get the id of the same vanished occurrence from
    // frameID(). The first one walked keeps it and the next gets a fresh id, so that ids stay
    // unique within the scan.
    if (state.usedIDs.contains(id))
        id = m_context.folderID + QStringLiteral(":file:") + platform::uppercaseUuidString(QUuid::createUuid());
    state.usedIDs.insert(id);
    entry.occurrenceID = id;

    // An occurrence is queued only when it differs from the one stored for this path; a
    // nonresident file queues none.
    if (!nonresident
        && !(pathOccurrence && pathOccurrence->id == id && pathOccurrence->fileIdentity == identity
             && pathOccurrence->captureID == captureID))
        state.pendingOccurrences.append(FileOccurrence{id, m_context.folderID, relativePath, identity, captureID});

    std::optional<QString> warning = read->warning;
    if (!warning && m_context.legacyManifest && !metadata)
        warning = QString::fromUtf8(legacyMetadataWarning);
    if (warning)
        ++state.warningCount;

    model::FrameItem frame;
    frame.id = id;
    frame.folderID = m_context.folderID;
    frame.sourceID = metadata ? metadata->sourceID : QStringLiteral("imported-") + m_context.folderID;
    frame.title = metadata && metadata->title ? *metadata->title : QStringLiteral("Imported Images");
    frame.url = model::Url::fromLocalFile(path);
    // The size is taken here because `entry` is moved into newIndex at the end.
    frame.pixelWidth = entry.width;
    frame.pixelHeight = entry.height;
    if (metadata) {
        frame.timecode = metadata->timecode();
        frame.sourceURL = metadata->sourceURL;
        frame.added = metadata->capturedAt;
    } else if (values->hasBirthTime) {
        // Example: 1700000000 seconds and 500000000 nanoseconds give 1700000000.5.
        frame.added = model::Date::fromUnixSeconds(double(values->birthSeconds)
                                                   + double(values->birthNanoseconds) / 1e9);
    } else {
        frame.added = m_context.scanStart;
    }
    // Files with the same capture id share one favorite. Without a capture id the favorite hangs
    // on the frame id, and is lost to the file if frameID() fails to find its old id.
    const QString favoriteKey = captureID ? *captureID : QStringLiteral("local:") + id;
    const auto favorite = m_context.favorites.constFind(favoriteKey);
    frame.isFavorite = favorite != m_context.favorites.constEnd() && favorite->value;
    frame.isSample = false;
    frame.metadataID = captureID;
    frame.imageRevision = revision;
    frame.provenance = metadata;
    frame.metadataWarning = warning;

    // The walk goes mostly in path order: the end is the likely place.
    state.newIndex.insert_or_assign(state.newIndex.end(), relativePath, std::move(entry));
    return frame;
}

} // namespace storage
