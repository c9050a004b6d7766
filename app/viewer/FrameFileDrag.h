#pragma once

#include "app/library/FrameMimeData.h"
#include "app/library/LibrarySession.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stop_token>

namespace viewer {

// Frames dragged out of the library: one payload for file, image and
// library receivers, refused whole when a file is gone; and what the
// library's folder rows accept back.
namespace FrameFileDrag {

// The names of the frames' files that are unavailable: missing, not a
// regular file, or unreadable. Any thread; a stop ends the check early with
// an answer nobody should use.
QStringList unavailableFiles(const library::FrameList &frames, std::stop_token stop = {});

// The payload, or nothing with the sentence that names every unavailable
// file. Main thread.
std::unique_ptr<library::FrameMimeData> prepare(const library::FrameList &frames, QString &failure);
// The same for files already checked.
std::unique_ptr<library::FrameMimeData> prepare(const library::FrameList &frames, const QStringList &unavailable,
                                                QString &failure);

// The ids of a drop on a folder row: only a drag started in this process,
// and only ids the library still holds.
std::optional<library::IdSet> droppedFrames(const QMimeData *data, const library::LibrarySession &session);

} // namespace FrameFileDrag

} // namespace viewer
