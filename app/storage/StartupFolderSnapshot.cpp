/*
 * Stores the frames of one folder as a JSON file in the cache and reads them back. Saving writes
 * the text frame by frame, first only to compare it with the present file and then, if they
 * differ, to replace that file. Reading accepts a snapshot as a whole or gives an empty list, so a
 * damaged or foreign file looks to the caller like a missing one. The path comes from fileURL() in
 * both directions, so the same folder ID and cache root lead to the same file.
 */
#include "app/storage/StartupFolderSnapshot.h"

#include "app/storage/LocalCache.h"
#include "app/storage/RecordJsonWriter.h"

#include "platform/AtomicFile.h"
#include "platform/Json.h"
#include "platform/JsonText.h"

#include "platform/FileDescriptor.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace storage {
namespace {

namespace json = platform::json;

// Far above the snapshot of any real folder.
constexpr qint64 largestSnapshot = qint64(1) << 30;

bool positiveFinite(double value)
{
    // A NaN or an infinity fails the first test, zero and negative sizes the second.
    return std::isfinite(value) && value > 0;
}

// Keys in the order the object form sorts them: "frames", then "version".
// With `flush`, the text is handed over after every frame and at the end.
void writeSnapshot(const QList<QList<model::FrameItem>> &parts, std::string &text,
                   const std::function<void(std::string &)> &flush)
{
    text.append("{\"frames\":[");
    // The writer only appends to the text, so `flush` may empty it between frames.
    RecordJsonWriter writer(text);
    bool first = true;
    for (const QList<model::FrameItem> &frames : parts) {
        for (const model::FrameItem &frame : frames) {
            // The comma belongs to the frame that follows it, and `first` lives across the parts:
            // [a,b] and [a],[b] give the same text, and empty parts add nothing.
            if (!first)
                text.push_back(',');
            first = false;
            writer.frame(frame);
            if (flush)
                flush(text);
        }
    }
    text.append("],\"version\":");
    json::appendInteger(text, StartupFolderSnapshot::currentVersion);
    text.push_back('}');
    if (flush)
        flush(text);
}

std::string snapshotText(const QList<QList<model::FrameItem>> &parts)
{
    std::size_t frames = 0;
    for (const QList<model::FrameItem> &part : parts)
        frames += std::size_t(part.size());
    std::string text;
    // An estimate that saves reallocations: 1000 frames reserve 900,032 bytes. A longer text still
    // fits, as the string grows.
    text.reserve(frames * 900 + 32);
    writeSnapshot(parts, text, {});
    return text;
}

// Whether the file holds exactly the snapshot text of the frames. The text is
// made and compared a frame at a time, so an unchanged snapshot costs no copy
// of the whole text or file in memory.
bool fileHolds(const QString &path, const QList<QList<model::FrameItem>> &parts)
{
    const platform::FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    // A missing file ends here as "not the same", which makes saveParts() write it.
    if (!fd.isValid() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    std::vector<char> piece(64 * 1024);
    std::size_t at = 0;
    std::size_t end = 0;
    bool same = true;
    // The next bytes of the file; nothing at its end or on an error.
    const auto refill = [&] {
        for (;;) {
            const ssize_t count = ::read(fd.get(), piece.data(), piece.size());
            // A read interrupted by a signal is tried again and not taken for an error.
            if (count < 0 && errno == EINTR)
                continue;
            at = 0;
            end = count > 0 ? std::size_t(count) : 0;
            return count >= 0;
        }
    };
    std::string text;
    writeSnapshot(parts, text, [&](std::string &written) {
        std::string_view rest(written);
        while (same && !rest.empty()) {
            // The piece is used up. If the file has no more bytes while text remains, it is
            // shorter than the snapshot.
            if (at == end && (!refill() || end == 0)) {
                same = false;
                break;
            }
            // Compares what both sides have. With 900 bytes of text and 500 left in the piece, it
            // compares 500, refills and then compares the other 400.
            const std::size_t count = std::min(rest.size(), end - at);
            same = std::memcmp(piece.data() + at, rest.data(), count) == 0;
            at += count;
            rest.remove_prefix(count);
        }
        // Emptied even after a difference was found. The remaining frames are still written, only
        // no longer compared, so a number that cannot be encoded throws in any case.
        written.clear();
    });
    // The file ends where the text does.
    return same && at == end && refill() && end == 0;
}

} // namespace

QString StartupFolderSnapshot::fileURL(const QString &folderID, const QString &cacheRoot)
{
    return cacheRoot + u'/' + QLatin1String(LocalCache::startupFolder) + u'/' + LocalCache::digest(folderID)
        + QStringLiteral(".json");
}

// The tree form writes the version member, while the text form writes currentVersion.
json::Json StartupFolderSnapshot::toJson() const
{
    json::Json list = json::Json::array();
    for (const model::FrameItem &frame : frames)
        list.push_back(model::toJson(frame));
    return json::Json{{"version", version}, {"frames", std::move(list)}};
}

QByteArray StartupFolderSnapshot::encoded(const QList<model::FrameItem> &frames)
{
    const std::string text = snapshotText({frames});
    return QByteArray(text.data(), qsizetype(text.size()));
}

StartupFolderSnapshot StartupFolderSnapshot::fromJson(const json::Json &object)
{
    StartupFolderSnapshot snapshot;
    snapshot.version = json::required<std::int64_t>(object, "version");
    const auto list = object.find("frames");
    // A null list counts as missing. The version is passed on unchecked; read() compares it.
    if (list == object.end() || list->is_null())
        json::throwMissing("frames");
    if (!list->is_array())
        json::throwTypeMismatch("frames", "an array");
    for (const json::Json &frame : *list)
        snapshot.frames.append(model::frameItemFromJson(frame));
    return snapshot;
}

QList<model::FrameItem> StartupFolderSnapshot::read(const QString &folderID, const QString &cacheRoot)
{
    QByteArray bytes;
    // A true result means failure. The limit is 2^30 bytes, or 1 GiB.
    if (platform::readWholeFile(fileURL(folderID, cacheRoot), bytes, largestSnapshot))
        return {};
    std::optional<StartupFolderSnapshot> decoded =
        StartupFolderSnapshot::decoded(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    if (!decoded || decoded->version != currentVersion)
        return {};
    StartupFolderSnapshot &snapshot = *decoded;
    QSet<QString> ids;
    ids.reserve(snapshot.frames.size());
    for (const model::FrameItem &frame : std::as_const(snapshot.frames)) {
        // One repeated ID rejects the whole snapshot, and so does one frame below that is a
        // sample, belongs to another folder, is not a file or has no usable size.
        if (ids.contains(frame.id))
            return {};
        ids.insert(frame.id);
        if (frame.folderID != folderID || frame.isSample || frame.url.scheme() != QLatin1String("file")
            || !positiveFinite(frame.pixelWidth) || !positiveFinite(frame.pixelHeight))
            return {};
    }
    return std::move(snapshot.frames);
}

void StartupFolderSnapshot::save(const QList<model::FrameItem> &frames, const QString &folderID,
                                 const QString &cacheRoot)
{
    saveParts({frames}, folderID, cacheRoot);
}

// Failures end quietly, without a result for the caller.
void StartupFolderSnapshot::saveParts(const QList<QList<model::FrameItem>> &parts, const QString &folderID,
                                      const QString &cacheRoot)
{
    const QString path = fileURL(folderID, cacheRoot);
    if (!QDir().mkpath(cacheRoot + u'/' + QLatin1String(LocalCache::startupFolder)))
        return;
    std::string text;
    try {
        // An unchanged folder leaves its snapshot alone: no rewrite, no sync.
        if (fileHolds(path, parts))
            return;
        text = snapshotText(parts);
    } catch (const std::exception &) {
        // The text could not be made, and the file on disk stays as it was.
        return;
    }
    // The byte array borrows the text without a copy, so `text` must live until the write returns.
    platform::writeFileAtomically(path, QByteArray::fromRawData(text.data(), qsizetype(text.size())));
}

} // namespace storage
