#pragma once

#include <QString>

// The paths this process is about to change in the user's folders, noted
// before each publish, removal or move to the Trash, so that the folder
// watcher can tell its own changes from the user's.
namespace storage::SelfChangeLedger {

void note(const QString &path);
// Whether the path was noted within the last `withinMilliseconds`; the note is
// kept, as one change may raise several events.
bool contains(const QString &path, qint64 withinMilliseconds = 5000);

} // namespace storage::SelfChangeLedger
