#pragma once

#include <QStringList>

#include <optional>

// The file-operation subcommands of quillmote-storage; nothing when the
// arguments name none of them.
std::optional<int> runFileOperationCommand(const QStringList &arguments);
