#pragma once

// The session's private records of connected folders and their work.

#include "app/library/LibrarySession.h"
#include "app/library/TaskDone.h"

#include "app/storage/FolderCatalog.h"

#include "platform/FolderBookmark.h"

namespace library {

// The access the session holds on a connected folder.
struct LibrarySession::AccessedFolder
{
    QString path;
    std::shared_ptr<platform::FolderBookmark::AccessHandle> handle;
};

// A folder made ready off the main thread: its path and an access handle
// (absent when it could not be opened).
struct LibrarySession::PreparedFolder
{
    QString path;
    std::shared_ptr<platform::FolderBookmark::AccessHandle> access;
};

// One running index run of a folder.
struct LibrarySession::FolderRun
{
    std::shared_ptr<std::stop_source> stop = std::make_shared<std::stop_source>();
    std::shared_ptr<TaskDone> done = std::make_shared<TaskDone>();
    std::shared_ptr<storage::IndexBatchStream> stream;

    void cancel()
    {
        stop->request_stop();
        if (stream)
            stream->terminate();
    }
};

// A path with "." and ".." segments and repeated slashes removed, without
// looking at the disk.
QString standardizedPath(const QString &path);
// The path of a local file URL, standardized.
QString standardizedPath(const model::Url &url);
// Whether `path` lies below `root` (a true prefix followed by "/").
bool liesBelow(const QString &path, const QString &root);
// The last path component.
QString lastComponent(const QString &path);

} // namespace library
