#pragma once

#include <QString>

#include <optional>

// The freedesktop Trash: the home Trash for files on the volume of the data
// home, else "$topdir/.Trash/$uid" (when the administrator made a sticky
// ".Trash") or "$topdir/.Trash-$uid" of the file's own volume, so a file is
// never copied across volumes.
namespace storage::Trash {

// Writes "<name>.trashinfo" (created exclusively, synced) with the escaped
// original path and the deletion date, then moves the file into "files"
// without replacing anything; returns its path there. Throws
// std::system_error when the file cannot be trashed; it then stays where it is.
std::optional<QString> moveToTrash(const QString &path);

} // namespace storage::Trash
