#pragma once

#include <QLoggingCategory>
#include <QString>

namespace platform::log {

// The subsystem that prefixes every category: the executable's bundle
// identifier. Set it once at start-up, before the first category() call.
void setSubsystem(const QString &subsystem);
QString subsystem();

// The logging category "<subsystem>.<name>", created once and kept for the life
// of the process. Thread-safe. Warnings and errors are on; info, debug and the
// signposts are off unless logging rules turn them on.
const QLoggingCategory &category(const char *name);

// A category with an exact name, for the few that use the bare prefix.
const QLoggingCategory &namedCategory(const QString &fullName);

} // namespace platform::log
