#pragma once

#include "app/library/LibrarySession.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <stop_token>

namespace viewer {

// The facts of one frame's file that the info panel shows.
struct FrameFileDetails
{
    // "PNG", "JPEG", the type's description, or "Unavailable".
    QString format;
    // The size as shown, or "Unavailable".
    QString size;
    std::optional<qint64> bytes;

    friend bool operator==(const FrameFileDetails &, const FrameFileDetails &) = default;

    // Nothing when the file cannot be queried or is not a regular file.
    // Blocks: off the main thread only.
    static std::optional<FrameFileDetails> read(const QString &path, std::stop_token stop = {});
};

// The sizes of many files and the creation date of their folder.
struct InspectorFileSummary
{
    struct Request
    {
        struct File
        {
            QUrl url;
            QString revision;
            friend bool operator==(const File &, const File &) = default;
        };
        QList<File> files;
        std::optional<QUrl> folder;
        friend bool operator==(const Request &, const Request &) = default;
    };

    qint64 bytes = 0;
    qint64 unavailable = 0;
    // Only where the file system keeps a birth time.
    std::optional<QDateTime> created;

    friend bool operator==(const InspectorFileSummary &, const InspectorFileSummary &) = default;

    // Nothing only when stopped. Blocks: off the main thread only.
    static std::optional<InspectorFileSummary> read(const Request &request, std::stop_token stop = {});
};

// What the inspector column shows and the texts of its rows.
namespace InspectorContent {

enum class ContentID { frame, summary };

// The previewed frame or the selection; never the merely focused frame.
library::FrameList frames(library::LibrarySession &session);
ContentID contentID(const library::FrameList &frames);

// The key of a frame's file facts: path, "#", revision.
QString readKey(const model::FrameItem &frame);
InspectorFileSummary::Request request(const library::FrameList &frames, const std::optional<QUrl> &folder);
InspectorFileSummary::Request request(const model::FrameSequence &frames, const std::optional<QUrl> &folder);
// The frames of a list in their own order.
model::FrameSequence sequence(library::FrameList frames);

// Info panel rows.
QString captureMethod(const model::FrameItem &frame);
QString videoPosition(const model::FrameItem &frame);
bool approximateTime(const model::FrameItem &frame);
QString dimensions(const model::FrameItem &frame);
// The link of "Open source": only web addresses get one.
std::optional<QUrl> sourceLink(const model::FrameItem &frame);
std::optional<QString> folderName(const model::FrameItem &frame, const library::FolderList &folders);

// Summary rows.
qsizetype sourceCount(const library::FrameList &frames);
qsizetype sourceCount(const model::FrameSequence &frames);
// The folders of the frames in sidebar order, each once, one a line.
QString folderNames(const library::FrameList &frames, const library::FolderList &folders);
QString folderNames(const model::FrameSequence &frames, const library::FolderList &folders);
// Integers with the locale's grouping.
QString count(qint64 value);
// "Calculating…", the byte count, or "Unavailable".
QString sizeText(const std::optional<InspectorFileSummary> &details);
// "Size unavailable for 2 frames."; nothing below 1.
std::optional<QString> unavailableNote(const std::optional<InspectorFileSummary> &details);
QString byteCount(qint64 bytes);

// The preview toolbar's second line: the provenance's timecode ("≈ " before
// an approximate one), else the frame's own timecode, else nothing.
std::optional<QString> toolbarPosition(const model::FrameItem &frame);
// "Approximate video position" or "Video position".
QString toolbarPositionToolTip(const QString &position);

} // namespace InspectorContent

} // namespace viewer
