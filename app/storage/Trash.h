#pragma once

#include <QString>

#include <optional>

// The freedesktop Trash.
namespace storage::Trash {

// Moves the file to the Trash of its volume (or the home Trash) with its
// .trashinfo; returns its path there. Throws std::system_error when the file
// cannot be trashed; it then stays where it is.
std::optional<QString> moveToTrash(const QString &path);

} // namespace storage::Trash
