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
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace storage {
namespace {

namespace json = platform::json;

// Far above the snapshot of any real folder.
constexpr qint64 largestSnapshot = qint64(1) << 30;

bool positiveFinite(double value)
{
    return std::isfinite(value) && value > 0;
}

// Keys in the order the object form sorts them: "frames", then "version".
std::string snapshotText(const QList<model::FrameItem> &frames)
{
    std::string text;
    text.reserve(std::size_t(frames.size()) * 900 + 32);
    text.append("{\"frames\":[");
    RecordJsonWriter writer(text);
    for (qsizetype i = 0; i < frames.size(); ++i) {
        if (i > 0)
            text.push_back(',');
        writer.frame(frames[i]);
    }
    text.append("],\"version\":");
    json::appendInteger(text, StartupFolderSnapshot::currentVersion);
    text.push_back('}');
    return text;
}

// Whether the file holds exactly these bytes; read a piece at a time, so an
// unchanged snapshot costs no second copy of it in memory.
bool fileHolds(const QString &path, std::string_view bytes)
{
    const platform::FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!fd.isValid() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)
        || std::uint64_t(status.st_size) != bytes.size())
        return false;
    char piece[64 * 1024];
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        const ssize_t count = ::read(fd.get(), piece, std::min(sizeof piece, bytes.size() - offset));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0 || std::memcmp(piece, bytes.data() + offset, std::size_t(count)) != 0)
            return false;
        offset += std::size_t(count);
    }
    return true;
}

} // namespace

QString StartupFolderSnapshot::fileURL(const QString &folderID, const QString &cacheRoot)
{
    return cacheRoot + u'/' + QLatin1String(LocalCache::startupFolder) + u'/' + LocalCache::digest(folderID)
        + QStringLiteral(".json");
}

json::Json StartupFolderSnapshot::toJson() const
{
    json::Json list = json::Json::array();
    for (const model::FrameItem &frame : frames)
        list.push_back(model::toJson(frame));
    return json::Json{{"version", version}, {"frames", std::move(list)}};
}

QByteArray StartupFolderSnapshot::encoded(const QList<model::FrameItem> &frames)
{
    const std::string text = snapshotText(frames);
    return QByteArray(text.data(), qsizetype(text.size()));
}

StartupFolderSnapshot StartupFolderSnapshot::fromJson(const json::Json &object)
{
    StartupFolderSnapshot snapshot;
    snapshot.version = json::required<std::int64_t>(object, "version");
    const auto list = object.find("frames");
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
    const QString path = fileURL(folderID, cacheRoot);
    if (!QDir().mkpath(cacheRoot + u'/' + QLatin1String(LocalCache::startupFolder)))
        return;
    std::string text;
    try {
        text = snapshotText(frames);
    } catch (const std::exception &) {
        return;
    }
    // An unchanged folder leaves its snapshot alone: no rewrite, no sync.
    if (fileHolds(path, text))
        return;
    platform::writeFileAtomically(path, QByteArray::fromRawData(text.data(), qsizetype(text.size())));
}

} // namespace storage
