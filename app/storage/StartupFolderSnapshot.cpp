#include "app/storage/StartupFolderSnapshot.h"

#include "app/storage/LocalCache.h"
#include "app/storage/RecordJsonWriter.h"

#include "platform/AtomicFile.h"
#include "platform/Json.h"
#include "platform/JsonText.h"

#include <QDir>
#include <QSet>

#include <cmath>

namespace storage {
namespace {

namespace json = platform::json;

// Far above the snapshot of any real folder.
constexpr qint64 largestSnapshot = qint64(1) << 30;

bool positiveFinite(double value)
{
    return std::isfinite(value) && value > 0;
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
    // Keys in the order the object form sorts them: "frames", then "version".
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
    json::appendInteger(text, currentVersion);
    text.push_back('}');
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
    QByteArray bytes;
    try {
        bytes = encoded(frames);
    } catch (const std::exception &) {
        return;
    }
    // An unchanged folder leaves its snapshot alone: no rewrite, no sync.
    QByteArray existing;
    if (!platform::readWholeFile(path, existing, bytes.size() + 1) && existing == bytes)
        return;
    platform::writeFileAtomically(path, bytes);
}

} // namespace storage
