#include "app/storage/StartupFolderSnapshot.h"

#include "app/storage/LocalCache.h"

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

// The compact text of model::toJson(frame), written straight out: the keys
// of each object in byte order, as the tree form sorts them.
class FrameWriter
{
public:
    explicit FrameWriter(std::string &out) : m_out(out) {}

    void frame(const model::FrameItem &f)
    {
        open();
        number("added", f.added.secondsSinceReferenceDate);
        if (f.faviconURL)
            text("faviconURL", f.faviconURL->text());
        text("folderID", f.folderID);
        text("id", f.id);
        text("imageRevision", f.imageRevision);
        boolean("isFavorite", f.isFavorite);
        boolean("isSample", f.isSample);
        if (f.metadataID)
            text("metadataID", *f.metadataID);
        if (f.metadataWarning)
            text("metadataWarning", *f.metadataWarning);
        number("pixelHeight", f.pixelHeight);
        number("pixelWidth", f.pixelWidth);
        if (f.provenance) {
            key("provenance");
            provenance(*f.provenance);
        }
        text("sourceID", f.sourceID);
        if (f.sourceURL)
            text("sourceURL", f.sourceURL->text());
        if (f.timecode)
            text("timecode", *f.timecode);
        text("title", f.title);
        text("url", f.url.text());
        close();
    }

private:
    void provenance(const model::FrameProvenance &p)
    {
        open();
        text("captureID", p.captureID);
        if (p.captureMethod)
            text("captureMethod", *p.captureMethod);
        number("capturedAt", p.capturedAt.secondsSinceReferenceDate);
        text("creatorTool", p.creatorTool);
        if (p.descriptionText)
            text("descriptionText", *p.descriptionText);
        integer("schemaVersion", p.schemaVersion);
        text("sourceID", p.sourceID);
        if (p.sourceURL)
            text("sourceURL", p.sourceURL->text());
        if (p.timestampAccuracy)
            text("timestampAccuracy", *p.timestampAccuracy);
        integer("timezoneOffsetSeconds", p.timezoneOffsetSeconds);
        if (p.title)
            text("title", *p.title);
        if (p.videoTimeSeconds)
            number("videoTimeSeconds", *p.videoTimeSeconds);
        close();
    }

    void open()
    {
        m_out.push_back('{');
        m_first = true;
    }
    void close()
    {
        m_out.push_back('}');
        m_first = false;
    }
    void key(const char *name)
    {
        if (!m_first)
            m_out.push_back(',');
        m_first = false;
        m_out.push_back('"');
        m_out.append(name);
        m_out.append("\":");
    }
    void text(const char *name, const QString &value)
    {
        key(name);
        m_utf8 = value.toUtf8();
        json::appendString(m_out, std::string_view(m_utf8.constData(), std::size_t(m_utf8.size())));
    }
    void number(const char *name, double value)
    {
        if (!std::isfinite(value))
            throw model::JsonEncodingError(std::string("The value of \"") + name + "\" is not a finite number.");
        key(name);
        json::appendNumber(m_out, value);
    }
    void integer(const char *name, std::int64_t value)
    {
        key(name);
        json::appendInteger(m_out, value);
    }
    void boolean(const char *name, bool value)
    {
        key(name);
        json::appendBoolean(m_out, value);
    }

    std::string &m_out;
    QByteArray m_utf8;
    bool m_first = true;
};

void appendFrame(std::string &out, const model::FrameItem &frame)
{
    FrameWriter(out).frame(frame);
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
    std::string text("{\"frames\":[");
    for (qsizetype i = 0; i < frames.size(); ++i) {
        if (i > 0)
            text.push_back(',');
        appendFrame(text, frames[i]);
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
    StartupFolderSnapshot snapshot;
    try {
        snapshot = fromJson(json::parseObject(std::string_view(bytes.constData(), std::size_t(bytes.size()))));
    } catch (const json::DecodingError &) {
        return {};
    }
    if (snapshot.version != currentVersion)
        return {};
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
    return snapshot.frames;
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
