#pragma once

#include <QString>

#include <optional>

namespace platform {

// The user's standard folders, honouring the XDG base-directory variables.
// Callers append the product's own relative names ("Quillmote/...").
namespace Paths {

// $XDG_DATA_HOME, else ~/.local/share: the stand-in for Application Support.
QString applicationSupportDirectory();
// $XDG_CACHE_HOME, else ~/.cache.
QString cachesDirectory();
// $XDG_CONFIG_HOME, else ~/.config.
QString configDirectory();
// $XDG_STATE_HOME, else ~/.local/state: window positions and other state
// worth keeping between runs but not worth a backup.
QString stateDirectory();
// $XDG_RUNTIME_DIR when set to an absolute path; nothing otherwise.
std::optional<QString> runtimeDirectory();
// $HOME, else the password database's home directory.
QString homeDirectory();
// Where a folder picker opens: the user's Pictures folder (as xdg-user-dirs
// names it) when it exists, else the home directory; never the process's
// working directory.
QString folderPickerDirectory();

// The application group's shared container: <runtime dir>/<group>.
// Nothing when there is no runtime dir or the group is not a plain name.
std::optional<QString> groupContainerDirectory(const QString &appGroup);

} // namespace Paths
} // namespace platform
