#pragma once

#include "app/preferences/ShortcutChord.h"
#include "app/preferences/ShortcutCommand.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>

namespace shortcuts {

// The user's chord overrides as stored in the preference "shortcutOverrides":
// {"version":1,"overrides":{"capture":[{"key":1,"modifiers":4352}],"feedback":[]}}.
// A command without an entry uses its defaults; an empty entry is unassigned.
// Entries under keys that name no command are kept and written back unchanged.
struct ShortcutArchive
{
    static constexpr std::int64_t currentVersion = 1;

    std::int64_t version = currentVersion;
    std::map<QString, QList<preferences::ShortcutChord>> overrides;

    bool operator==(const ShortcutArchive &) const = default;

    bool hasEntry(preferences::ShortcutCommand command) const;
    // The entry, or nothing when the command has none.
    std::optional<QList<preferences::ShortcutChord>> entry(preferences::ShortcutCommand command) const;
    // The command's chords: its entry, else its defaults.
    QList<preferences::ShortcutChord> bindings(preferences::ShortcutCommand command) const;
    void setEntry(preferences::ShortcutCommand command, QList<preferences::ShortcutChord> chords);
    void removeEntry(preferences::ShortcutCommand command);

    // Compact JSON; nothing when the archive cannot be encoded.
    std::optional<QByteArray> encode() const;
    // Nothing unless both "version" and "overrides" decode; other top-level keys
    // are ignored. The version is not checked here.
    static std::optional<ShortcutArchive> decode(const QByteArray &bytes);
};

} // namespace shortcuts
