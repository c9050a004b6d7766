#pragma once

#include "app/preferences/ShortcutCommand.h"

#include <QString>

namespace shortcuts {

class ShortcutStore;

// The filter of the Shortcuts settings list. The search text is trimmed and
// looked for as one string, ignoring case and diacritics; an empty search
// matches everything.
namespace search {

QString trimmed(const QString &search);
// Whether text contains needle, ignoring case and diacritics.
bool containsFolded(const QString &text, const QString &needle);
// A command matches on its title, detail, group title and current label.
bool matches(preferences::ShortcutCommand command, const ShortcutStore &store, const QString &search);
// A standard row matches on its title, detail and keys.
bool matches(const preferences::ShortcutReference &reference, const QString &search);

} // namespace search
} // namespace shortcuts
