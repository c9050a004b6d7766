#pragma once

#include <QStringList>

#include <optional>

// The folder subcommands of quillmote-storage; nothing when the arguments
// name none of them.
std::optional<int> runFolderCommand(const QStringList &arguments);
