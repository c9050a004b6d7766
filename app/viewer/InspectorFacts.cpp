/*
 * Reads file facts from the file system and turns frames and those facts into display texts. The
 * two read functions block on statx and take a stop token; the InspectorContent functions build
 * the request that the summary reader consumes and later format its result. A size that could not
 * be read is kept apart from a size of 0, so the texts can tell "Unavailable" from an empty file.
 */
#include "app/viewer/InspectorFacts.h"

#include "app/viewer/FrameContextMenu.h"

#include <QFile>
#include <QLocale>
#include <QMimeDatabase>
#include <QSet>

#include <numeric>

#include <fcntl.h>
#include <sys/stat.h>

namespace viewer {

namespace {

// What one statx call answered. A field stays false or empty when the file system did not report
// it.
struct FileStatus
{
    bool regular = false;
    bool directory = false;
    std::optional<qint64> size;
    std::optional<QDateTime> birth;
};

// Symbolic links are followed, so the facts are those of the link's target. Nothing is returned
// when the call itself fails, for instance on a missing file.
std::optional<FileStatus> status(const QString &path)
{
    struct statx buffer {};
    const QByteArray native = QFile::encodeName(path);
    if (::statx(AT_FDCWD, native.constData(), AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_SIZE | STATX_BTIME, &buffer) != 0)
        return std::nullopt;
    FileStatus result;
    // The kernel marks in stx_mask the fields it filled in. Without these tests an unreported size
    // would read as 0 and an unreported birth time as 1970, because the buffer starts zeroed.
    if (buffer.stx_mask & STATX_TYPE) {
        result.regular = S_ISREG(buffer.stx_mode);
        result.directory = S_ISDIR(buffer.stx_mode);
    }
    if (buffer.stx_mask & STATX_SIZE)
        result.size = qint64(buffer.stx_size);
    // Seconds and nanoseconds are joined into milliseconds: 5 s and 250000000 ns become 5250.
    if (buffer.stx_mask & STATX_BTIME)
        result.birth = QDateTime::fromMSecsSinceEpoch(qint64(buffer.stx_btime.tv_sec) * 1000 +
                                                      buffer.stx_btime.tv_nsec / 1000000);
    return result;
}

} // namespace

std::optional<FrameFileDetails> FrameFileDetails::read(const QString &path, std::stop_token stop)
{
    if (stop.stop_requested())
        return std::nullopt;
    const auto file = status(path);
    // The type lookup below may read the file's content, so directories, devices and pipes are
    // turned away first.
    if (!file || !file->regular)
        return std::nullopt;
    static const QMimeDatabase types;
    const QMimeType type = types.mimeTypeForFile(path);
    FrameFileDetails details;
    // The default type is the database's answer for content it does not recognise, so it is not
    // shown as a format.
    if (!type.isValid() || type.isDefault())
        details.format = QStringLiteral("Unavailable");
    else if (!type.preferredSuffix().isEmpty())
        details.format = type.preferredSuffix().toUpper();
    else
        details.format = type.comment().isEmpty() ? QStringLiteral("Unavailable") : type.comment();
    details.bytes = file->size;
    details.size = file->size ? InspectorContent::byteCount(*file->size) : QStringLiteral("Unavailable");
    return details;
}

std::optional<InspectorFileSummary> InspectorFileSummary::read(const Request &request, std::stop_token stop)
{
    InspectorFileSummary summary;
    for (const Request::File &file : request.files) {
        // A stop takes effect between files and discards the partial sum.
        if (stop.stop_requested())
            return std::nullopt;
        const auto facts = file.url.isLocalFile() ? status(file.url.toLocalFile()) : std::nullopt;
        // One unreadable file does not fail the whole summary: remote URLs, missing files and
        // directories are counted, and the rest are still added up.
        if (!facts || !facts->size || facts->directory)
            ++summary.unavailable;
        else
            summary.bytes += *facts->size;
    }
    // A folder that cannot be queried leaves the creation date empty and does not add to the
    // unavailable count.
    if (request.folder && request.folder->isLocalFile())
        if (const auto facts = status(request.folder->toLocalFile()))
            summary.created = facts->birth;
    return summary;
}

namespace InspectorContent {

library::FrameList frames(library::LibrarySession &session)
{
    if (session.previewID() || !session.selected().isEmpty())
        return session.actionFrames();
    return {};
}

ContentID contentID(const library::FrameList &frames)
{
    // An empty list also gives the summary.
    return frames.size() == 1 ? ContentID::frame : ContentID::summary;
}

QString readKey(const model::FrameItem &frame)
{
    return frame.url.toLocalFile() + QLatin1Char('#') + frame.imageRevision;
}

namespace {

// Shared by both frame containers. The revision goes into the request, so a changed image makes it
// compare unequal even when the path is the same.
template <typename Frames>
InspectorFileSummary::Request requestOf(const Frames &frames, const std::optional<QUrl> &folder)
{
    InspectorFileSummary::Request request;
    request.files.reserve(frames.size());
    for (const model::FrameItem &frame : frames)
        request.files.append({frame.url.toQUrl(), frame.imageRevision});
    request.folder = folder;
    return request;
}

// Skipping runs saves set insertions but does not affect the result: sources a, a, b, a insert a,
// b, a and count as 2.
template <typename Frames>
qsizetype sourceCountOf(const Frames &frames)
{
    QSet<QString> sources;
    const QString *last = nullptr;
    for (const model::FrameItem &frame : frames) {
        // Frames of one source mostly come in runs.
        if (last && *last == frame.sourceID)
            continue;
        sources.insert(frame.sourceID);
        last = &frame.sourceID;
    }
    return sources.size();
}

// Walks the folders rather than the frames to get the folder list's order. Different folders with
// the same name give one line, and a folder id that is not in the list gives none.
template <typename Frames>
QString folderNamesOf(const Frames &frames, const library::FolderList &folders)
{
    QSet<QString> used;
    for (const model::FrameItem &frame : frames)
        used.insert(frame.folderID);
    QStringList names;
    for (const model::LibraryFolder &folder : folders)
        if (used.contains(folder.id) && !folder.name.isEmpty() && !names.contains(folder.name))
            names.append(folder.name);
    return names.join(QLatin1Char('\n'));
}

} // namespace

InspectorFileSummary::Request request(const library::FrameList &frames, const std::optional<QUrl> &folder)
{
    return requestOf(frames, folder);
}

InspectorFileSummary::Request request(const model::FrameSequence &frames, const std::optional<QUrl> &folder)
{
    return requestOf(frames, folder);
}

model::FrameSequence sequence(library::FrameList frames)
{
    auto order = std::make_shared<std::vector<qsizetype>>(std::size_t(frames.size()));
    std::iota(order->begin(), order->end(), qsizetype(0));
    // The size has to be read before the list is moved into the sequence. The order built above is
    // the identity: 0, 1, 2 and so on.
    const qsizetype size = frames.size();
    return model::FrameSequence(std::move(frames), std::move(order), 0, size);
}

QString captureMethod(const model::FrameItem &frame)
{
    // An empty optional equals neither string below, so missing provenance ends as "Unknown", as
    // does an unlisted method.
    const auto method = frame.provenance ? frame.provenance->captureMethod : std::nullopt;
    if (method == QLatin1String("direct"))
        return QStringLiteral("Video frame");
    if (method == QLatin1String("screenshot"))
        return QStringLiteral("Screenshot");
    return QStringLiteral("Unknown");
}

bool approximateTime(const model::FrameItem &frame)
{
    return frame.provenance && frame.provenance->timestampAccuracy == QLatin1String("approximate");
}

QString videoPosition(const model::FrameItem &frame)
{
    // The timecode comes from the frame itself, while its accuracy comes from the provenance;
    // without provenance it is shown as exact.
    if (!frame.timecode)
        return QStringLiteral("Not saved");
    return approximateTime(frame) ? QStringLiteral("About ") + *frame.timecode : *frame.timecode;
}

QString dimensions(const model::FrameItem &frame)
{
    return QString::number(qint64(frame.pixelWidth)) + QStringLiteral(" × ") + QString::number(qint64(frame.pixelHeight)) +
           QStringLiteral(" pixels");
}

std::optional<QUrl> sourceLink(const model::FrameItem &frame)
{
    if (!frame.sourceURL)
        return std::nullopt;
    // The playback URL is preferred, and the link check runs on whichever URL was chosen.
    const auto playback = frame.sourcePlaybackURL();
    const QUrl link = (playback ? *playback : *frame.sourceURL).toQUrl();
    if (!FrameContextMenu::isOpenableLink(link))
        return std::nullopt;
    return link;
}

std::optional<QString> folderName(const model::FrameItem &frame, const library::FolderList &folders)
{
    for (const model::LibraryFolder &folder : folders)
        if (folder.id == frame.folderID)
            return folder.name;
    return std::nullopt;
}

qsizetype sourceCount(const library::FrameList &frames)
{
    return sourceCountOf(frames);
}

qsizetype sourceCount(const model::FrameSequence &frames)
{
    return sourceCountOf(frames);
}

QString folderNames(const library::FrameList &frames, const library::FolderList &folders)
{
    return folderNamesOf(frames, folders);
}

QString folderNames(const model::FrameSequence &frames, const library::FolderList &folders)
{
    return folderNamesOf(frames, folders);
}

QString count(qint64 value)
{
    return QLocale().toString(value);
}

QString byteCount(qint64 bytes)
{
    // SI units step by 1000, so 1500000 bytes read as 1.5 MB in an English locale.
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QString sizeText(const std::optional<InspectorFileSummary> &details)
{
    if (!details)
        return QStringLiteral("Calculating…");
    // A partial sum is still shown: with 5 MB read and one file missing the text is 5 MB, and
    // unavailableNote reports the gap. Readable files that are all empty show a size of 0, not
    // "Unavailable".
    if (details->unavailable < 1 || details->bytes != 0)
        return byteCount(details->bytes);
    return QStringLiteral("Unavailable");
}

std::optional<QString> unavailableNote(const std::optional<InspectorFileSummary> &details)
{
    if (!details || details->unavailable < 1)
        return std::nullopt;
    return QStringLiteral("Size unavailable for ") + count(details->unavailable) +
           (details->unavailable == 1 ? QStringLiteral(" frame.") : QStringLiteral(" frames."));
}

std::optional<QString> toolbarPosition(const model::FrameItem &frame)
{
    // Provenance without a timecode falls through to the frame's own, which gets no approximation
    // sign.
    if (frame.provenance)
        if (const auto timecode = frame.provenance->timecode())
            return frame.provenance->timestampAccuracy == QLatin1String("approximate")
                       ? QString(QChar(0x2248)) + QLatin1Char(' ') + *timecode
                       : *timecode;
    return frame.timecode;
}

QString toolbarPositionToolTip(const QString &position)
{
    // Accuracy is read back from the sign that toolbarPosition puts in front, so both functions
    // must use the same character.
    return position.startsWith(QChar(0x2248)) ? QStringLiteral("Approximate video position")
                                              : QStringLiteral("Video position");
}

} // namespace InspectorContent

} // namespace viewer
