/*
 * Builds the payload for frames dragged out of the library and reads frame ids back from a drop.
 * On the way out the files are checked first, and one unavailable file refuses the whole set
 * instead of being left out. On the way in the ids are filtered against the session.
 */
#include "app/viewer/FrameFileDrag.h"

#include <QFileInfo>

namespace viewer::FrameFileDrag {

QStringList unavailableFiles(const library::FrameList &frames, std::stop_token stop)
{
    QStringList unavailable;
    for (const model::FrameItem &frame : frames) {
        // The file checks below touch the disk, so a stop is looked for before each one; the names
        // found so far are returned.
        if (stop.stop_requested())
            break;
        const QUrl url = frame.url.toQUrl();
        const QFileInfo info(url.toLocalFile());
        if (!url.isLocalFile() || !info.isFile() || !info.isReadable())
            unavailable.append(url.fileName());
    }
    return unavailable;
}

std::unique_ptr<library::FrameMimeData> prepare(const library::FrameList &frames, QString &failure)
{
    return prepare(frames, unavailableFiles(frames), failure);
}

std::unique_ptr<library::FrameMimeData> prepare(const library::FrameList &frames, const QStringList &unavailable,
                                                QString &failure)
{
    if (!unavailable.isEmpty()) {
        failure = QStringLiteral("Could not drag these images because their files are unavailable or unreadable: ") +
                  unavailable.join(QStringLiteral(", "));
        return nullptr;
    }
    return std::make_unique<library::FrameMimeData>(frames, library::FrameMimeData::Purpose::drag);
}

std::optional<library::IdSet> droppedFrames(const QMimeData *data, const library::LibrarySession &session)
{
    const auto references = library::FrameMimeData::frameReferences(data);
    // Nothing here differs from an empty set, which means the references were read but the session
    // knows none of their ids.
    if (!references)
        return std::nullopt;
    library::IdSet known;
    for (const QString &id : *references)
        if (session.frameWithID(id))
            known.insert(id);
    return known;
}

} // namespace viewer::FrameFileDrag
