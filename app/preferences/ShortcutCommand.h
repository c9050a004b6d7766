#pragma once

#include "app/preferences/ShortcutChord.h"
#include "platform/Json.h"

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <array>
#include <functional>
#include <optional>

namespace preferences {

// The sections of the shortcut settings. The stored form is the section title.
enum class ShortcutGroup { app, library, frames, preview, zoom, folders };

inline constexpr std::array allShortcutGroups{ShortcutGroup::app,     ShortcutGroup::library, ShortcutGroup::frames,
                                              ShortcutGroup::preview, ShortcutGroup::zoom,    ShortcutGroup::folders};

QString toString(ShortcutGroup group);
std::optional<ShortcutGroup> shortcutGroupFromString(const QString &text);

// The commands a user can invoke from the menus or the keyboard and rebind.
// The stored form (toString) keys the user's overrides: never rename a case.
// The declaration order is the search order for a pressed chord.
enum class ShortcutCommand {
    capture,
    settings,
    feedback,
    addFolder,
    find,
    sidebar,
    favoritesFilter,
    clearFilters,
    favorite,
    source,
    info,
    filmstrip,
    trash,
    compare,
    revealFrame,
    share,
    move,
    zoomIn,
    zoomOut,
    fit,
    actualSize,
    refreshFolder,
    reconnectFolder,
    removeFolder,
    revealFolder,
};

inline constexpr std::array allShortcutCommands{
    ShortcutCommand::capture,       ShortcutCommand::settings,        ShortcutCommand::feedback,
    ShortcutCommand::addFolder,     ShortcutCommand::find,            ShortcutCommand::sidebar,
    ShortcutCommand::favoritesFilter, ShortcutCommand::clearFilters,  ShortcutCommand::favorite,
    ShortcutCommand::source,        ShortcutCommand::info,            ShortcutCommand::filmstrip,
    ShortcutCommand::trash,         ShortcutCommand::compare,         ShortcutCommand::revealFrame,
    ShortcutCommand::share,         ShortcutCommand::move,            ShortcutCommand::zoomIn,
    ShortcutCommand::zoomOut,       ShortcutCommand::fit,             ShortcutCommand::actualSize,
    ShortcutCommand::refreshFolder, ShortcutCommand::reconnectFolder, ShortcutCommand::removeFolder,
    ShortcutCommand::revealFolder};

QString toString(ShortcutCommand command);
// Exactly one of the 25 stored forms, case-sensitive.
std::optional<ShortcutCommand> shortcutCommandFromString(const QString &text);

QString title(ShortcutCommand command);
QString detail(ShortcutCommand command);
ShortcutGroup group(ShortcutCommand command);
// The factory chords; the first is the menu's key equivalent.
QList<ShortcutChord> defaults(ShortcutCommand command);
// Whether a held, auto-repeating chord runs the command again.
bool allowsRepeat(ShortcutCommand command);

// The group's commands in command order.
QList<ShortcutCommand> commands(ShortcutGroup group);

// The first command, in declaration order, whose chords contain the chord;
// so a chord bound to two commands belongs to the earlier one.
std::optional<ShortcutCommand> commandForChord(const ShortcutChord &chord,
                                               const std::function<QList<ShortcutChord>(ShortcutCommand)> &bindings);

// A command is encoded as its stored form; any other string, or another JSON
// type, throws json::DecodingError.
platform::json::Json toJson(ShortcutCommand command);
ShortcutCommand shortcutCommandFromJson(const platform::json::Json &value);

inline size_t qHash(ShortcutCommand command, size_t seed = 0) noexcept
{
    return ::qHash(toString(command), seed);
}
inline size_t qHash(ShortcutGroup group, size_t seed = 0) noexcept
{
    return ::qHash(toString(group), seed);
}

// A fixed shortcut of the desktop or the library shown read-only beside the commands.
struct ShortcutReference
{
    QString keys;
    QString title;
    QString detail;

    bool operator==(const ShortcutReference &) const = default;
};

// The 18 rows, in the order shown.
const QList<ShortcutReference> &allShortcutReferences();

} // namespace preferences
