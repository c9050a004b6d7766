#pragma once

#include "app/library/LibrarySession.h"

#include <QString>

namespace viewer {

// Whether the actions that move original files are available for a set of
// frames, and how the trash action is worded. The menus, the toolbar, the
// commands and the delete confirmation all ask here so that they agree.
namespace FrameMenuPolicy {

// The frames of a set of ids with what a menu shows of them, looked up once
// so that a menu can ask several questions of a large selection.
struct Selection
{
    library::FrameList frames; // in library order
    bool complete = false;     // not empty, and every id has a frame
    qsizetype unreadable = 0;  // frames whose original cannot be read
    qsizetype samples = 0;
};

// Main thread only. The rules themselves are the library session's
// (LibrarySession::canTrash and canAddFolder).
Selection select(const library::IdSet &ids, const library::LibrarySession &session);
bool canTrash(const library::IdSet &ids, const library::LibrarySession &session);
bool canAddFolder(const library::IdSet &ids, const library::LibrarySession &session);

// The frames of the ids in library order.
library::FrameList framesOf(const library::IdSet &ids, const library::LibrarySession &session);
// The current folder exists and has failed or is unavailable.
bool shownFolderBlocked(const library::LibrarySession &session);

// Pure: only the number of frames and their sample flags count.
QString trashMenuTitle(const library::FrameList &frames);
QString trashTitle(const library::FrameList &frames);
QString confirmationTitle(const library::FrameList &frames);
QString confirmationMessage(const library::FrameList &frames);

} // namespace FrameMenuPolicy

} // namespace viewer
