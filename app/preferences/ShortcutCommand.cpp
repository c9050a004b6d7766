/*
 * Holds the fixed facts about each rebindable command in one table and answers the questions asked
 * about them: stored name, title, detail, group, factory chords and repeat behaviour. Going from a
 * command to its facts is a plain index by enum value through info(), so the rows must stand in
 * the order of the enum; going from a stored name to a command is a search. commandForChord()
 * finds the command for a pressed chord from bindings that the caller supplies, not from the table
 * itself. A separate list holds the read-only shortcuts, which are display text only and take no
 * part in that search.
 */
#include "app/preferences/ShortcutCommand.h"

#include "app/preferences/DesktopWording.h"
#include "platform/RawValue.h"

namespace preferences {
namespace {

// Short names for the mask bits keep the table rows readable. kCommand is the bit labelled "Ctrl"
// and kControl the one labelled "Super".
constexpr auto kCommand = ShortcutChord::command;
constexpr auto kShift = ShortcutChord::shift;
constexpr auto kOption = ShortcutChord::option;
constexpr auto kControl = ShortcutChord::control;

// One row of the command table; the initialisers below rely on this field order.
struct CommandInfo
{
    // Repeats the row's position as a value, so that a search by name can return the command
    // without computing it from an index.
    ShortcutCommand command;
    // Points to a string literal, so it stays valid for the whole run. It is also the text saved
    // for the command, so changing one orphans what was stored under it.
    const char *rawValue;
    QString title;
    QString detail;
    ShortcutGroup group;
    // May be empty: such a command starts without a shortcut, as the sidebar command does.
    QList<ShortcutChord> defaults;
    bool allowsRepeat;
};

// Built on the first call and kept for the rest of the run, so the desktop-dependent sentences are
// asked for once. A new command needs its row at the same position as its enumerator, a larger
// array size, and an entry in allShortcutCommands.
const std::array<CommandInfo, 25> &commandTable()
{
    using C = ShortcutCommand;
    using G = ShortcutGroup;
    // Sentences shared by several rows. They come before the table because its initialiser copies
    // them.
    static const auto selectionOrPreview = QStringLiteral("Applies to the selection, or the frame open in Preview.");
    static const auto zoomDetail = QStringLiteral("Adjusts Preview zoom or library thumbnail size.");
    static const auto addedFolderDetail =
        QStringLiteral("Available for an added folder; excludes Unsorted and samples.");
    // Each chord is a stored key code and a mask: {8, kControl} is key C with 4096, shown as
    // "Super+C". Feedback and find share key 3 and differ only in the mask, 2304 against 256. Zoom
    // in lists key 24 with and without Shift, so the chord works whether or not Shift is held.
    // Only the two zoom steps allow repeat.
    static const std::array<CommandInfo, 25> table{{
        {C::capture, "capture", QStringLiteral("Capture Frame"),
         QStringLiteral("Global \u00B7 Available while Quillmote is running."), G::app, {{8, kControl}}, false},
        {C::settings, "settings", QStringLiteral("Open Settings"), QStringLiteral("Opens Quillmote preferences."),
         G::app, {{43, kCommand}}, false},
        {C::feedback, "feedback", QStringLiteral("Send Feedback"),
         QStringLiteral("Send a bug report or an idea for Quillmote."), G::app, {{3, kOption | kCommand}}, false},
        {C::addFolder, "addFolder", QStringLiteral("Add Folder"),
         QStringLiteral("Choose a folder to add to the library."), G::library, {{45, kCommand}}, false},
        {C::find, "find", QStringLiteral("Find Frames"), QStringLiteral("Search the library while the grid is open."),
         G::library, {{3, kCommand}}, false},
        {C::sidebar, "sidebar", QStringLiteral("Toggle Sidebar"), QStringLiteral("Show or hide the library sidebar."),
         G::library, {}, false},
        {C::favoritesFilter, "favoritesFilter", QStringLiteral("Toggle Favorites Filter"),
         QStringLiteral("Show only favorites in the current library view."), G::library, {}, false},
        {C::clearFilters, "clearFilters", QStringLiteral("Clear Filters"),
         QStringLiteral("Reset library filters; keeps the search text."), G::library, {}, false},
        {C::favorite, "favorite", QStringLiteral("Toggle Favorite"), selectionOrPreview, G::frames, {{37, 0}}, false},
        {C::source, "source", QStringLiteral("Open Source"),
         QStringLiteral("Opens one link per selected source group, using its first selected frame in display "
                        "order. In Preview, opens the displayed frame."),
         G::frames, {{31, 0}}, false},
        {C::info, "info", QStringLiteral("Show/Hide Info"),
         QStringLiteral("Shows folder, selection, or preview information."), G::library, {{34, 0}}, false},
        {C::filmstrip, "filmstrip", QStringLiteral("Show/Hide Filmstrip"), QStringLiteral("Available in Preview."),
         G::preview, {{17, 0}}, false},
        {C::trash, "trash", QStringLiteral("Move to Trash"), selectionOrPreview, G::frames,
         {{51, 0}, {117, 0}, {51, kCommand}}, false},
        {C::compare, "compare", QStringLiteral("Compare Copies"),
         QStringLiteral("Available for a frame with other saved copies."), G::frames, {}, false},
        {C::revealFrame, "revealFrame", desktopSentence(DesktopSentence::revealFrameTitle), selectionOrPreview,
         G::frames, {{15, kShift | kCommand}}, false},
        {C::share, "share", QStringLiteral("Share Frame"), selectionOrPreview, G::frames, {}, false},
        {C::move, "move", QStringLiteral("Move to Folder"), selectionOrPreview, G::frames, {}, false},
        {C::zoomIn, "zoomIn", QStringLiteral("Zoom In"), zoomDetail, G::zoom,
         {{24, kShift | kCommand}, {24, kCommand}}, true},
        {C::zoomOut, "zoomOut", QStringLiteral("Zoom Out"), zoomDetail, G::zoom, {{27, kCommand}}, true},
        {C::fit, "fit", QStringLiteral("Fit Image / Reset Thumbnail Size"), zoomDetail, G::zoom, {{29, kCommand}},
         false},
        {C::actualSize, "actualSize", QStringLiteral("Actual Size"),
         QStringLiteral("Displays the frame at 100% in Preview."), G::preview, {{18, kCommand}}, false},
        {C::refreshFolder, "refreshFolder", QStringLiteral("Refresh Current Folder"),
         QStringLiteral("Available for a current folder outside the sample library."), G::folders, {}, false},
        {C::reconnectFolder, "reconnectFolder", QStringLiteral("Reconnect Current Folder"), addedFolderDetail,
         G::folders, {}, false},
        {C::removeFolder, "removeFolder", QStringLiteral("Remove Current Folder from Quillmote"), addedFolderDetail,
         G::folders, {}, false},
        {C::revealFolder, "revealFolder", desktopSentence(DesktopSentence::revealFolderTitle),
         desktopSentence(DesktopSentence::revealFolderDetail), G::folders, {}, false},
    }};
    return table;
}

const CommandInfo &info(ShortcutCommand command)
{
    // The enum value is the row number: capture is row 0 and trash is row 12. There is no range
    // check, so the argument must be a declared command.
    return commandTable()[std::size_t(command)];
}

} // namespace

QString toString(ShortcutGroup group)
{
    // There is no default branch, so a compiler that warns about switches can point out a group
    // added without a title.
    switch (group) {
    case ShortcutGroup::app:
        return QStringLiteral("Quillmote");
    case ShortcutGroup::library:
        return QStringLiteral("Library");
    case ShortcutGroup::frames:
        return QStringLiteral("Frames");
    case ShortcutGroup::preview:
        return QStringLiteral("Preview");
    case ShortcutGroup::zoom:
        return QStringLiteral("Zoom");
    case ShortcutGroup::folders:
        return QStringLiteral("Folders");
    }
    // Promises the compiler that the switch has returned. A number cast to ShortcutGroup that
    // matches no case would be undefined behaviour here.
    Q_UNREACHABLE();
}

std::optional<ShortcutGroup> shortcutGroupFromString(const QString &text)
{
    return platform::caseForRawValue(allShortcutGroups, text);
}

QString toString(ShortcutCommand command)
{
    return QString::fromLatin1(info(command).rawValue);
}

std::optional<ShortcutCommand> shortcutCommandFromString(const QString &text)
{
    // Compares the whole text exactly: "zoomIn" is found, "zoomin" and an empty string are not.
    for (const auto &entry : commandTable())
        if (text == QLatin1String(entry.rawValue))
            return entry.command;
    return std::nullopt;
}

QString title(ShortcutCommand command)
{
    return info(command).title;
}

QString detail(ShortcutCommand command)
{
    return info(command).detail;
}

ShortcutGroup group(ShortcutCommand command)
{
    return info(command).group;
}

QList<ShortcutChord> defaults(ShortcutCommand command)
{
    // Returned by value: a caller may edit its list without changing the table, and QList shares
    // its data until then, so the copy is cheap.
    return info(command).defaults;
}

bool allowsRepeat(ShortcutCommand command)
{
    return info(command).allowsRepeat;
}

QList<ShortcutCommand> commands(ShortcutGroup group)
{
    QList<ShortcutCommand> result;
    // Walking the list of commands gives declaration order even where a group's rows are not
    // adjacent: preview yields filmstrip, then actualSize.
    for (const auto command : allShortcutCommands)
        if (info(command).group == group)
            result.push_back(command);
    return result;
}

std::optional<ShortcutCommand> commandForChord(const ShortcutChord &chord,
                                               const std::function<QList<ShortcutChord>(ShortcutCommand)> &bindings)
{
    // bindings is called for one command after another until a list contains the chord, and must
    // not be an empty function. The comparison covers the whole mask: with the factory chords, {3,
    // 256} passes over feedback, whose mask is 2304, and gives find.
    for (const auto command : allShortcutCommands)
        if (bindings(command).contains(chord))
            return command;
    return std::nullopt;
}

platform::json::Json toJson(ShortcutCommand command)
{
    return info(command).rawValue;
}

ShortcutCommand shortcutCommandFromJson(const platform::json::Json &value)
{
    // Tested before the string is read, so that a number or null is reported by
    // throwTypeMismatch().
    if (!value.is_string())
        platform::json::throwTypeMismatch({}, "a string");
    const auto command = shortcutCommandFromString(QString::fromStdString(value.get<std::string>()));
    // throwInvalid() leaves by an exception, so the dereference below is reached only with a
    // command.
    if (!command)
        platform::json::throwInvalid({}, "a shortcut command");
    return *command;
}

const QList<ShortcutReference> &allShortcutReferences()
{
    constexpr std::int64_t ctrl = ShortcutChord::command;
    constexpr std::int64_t shift = ShortcutChord::shift;
    // Takes the key as text because some rows name no single key, such as "Arrows", yet they get
    // the same modifier names and order as real chords: ctrl | shift with "A" reads
    // "Ctrl+Shift+A".
    const auto keys = [](std::int64_t modifiers, const char *key) {
        return chordLabel(modifiers, QString::fromLatin1(key));
    };
    // Built on the first call, like the command table. Rows with two alternatives join two
    // finished labels with " / ", as in "Tab / Shift+Tab".
    static const QList<ShortcutReference> references{
        {keys(0, "Arrows"), QStringLiteral("Navigate Frames"),
         QStringLiteral("Grid: move focus. Preview: Left and Right open the adjacent frame.")},
        {keys(shift, "Arrows"), QStringLiteral("Extend Selection"), QStringLiteral("Available in the grid.")},
        {keys(ctrl, "Arrows"), QStringLiteral("Move Focus Only"),
         QStringLiteral("Moves focus without changing selection in the grid.")},
        {keys(ctrl, "Space"), QStringLiteral("Toggle Focused Selection"),
         desktopSentence(DesktopSentence::focusedSelectionDetail)},
        {keys(0, "Space") + QStringLiteral(" / ") + keys(0, "Return"), QStringLiteral("Open or Close Preview"),
         QStringLiteral("Opens the focused grid frame; closes Preview.")},
        {keys(0, "Escape"), QStringLiteral("Dismiss or Clear"),
         QStringLiteral("Closes Info first, then Preview; clears grid selection or cancels recording.")},
        {keys(0, "Tab") + QStringLiteral(" / ") + keys(shift, "Tab"), QStringLiteral("Move Keyboard Focus"),
         desktopSentence(DesktopSentence::keyboardFocusDetail)},
        {keys(ctrl, "C"), QStringLiteral("Copy"), QStringLiteral("Copies frames in the library, or text while editing.")},
        {keys(ctrl | shift, "A"), QStringLiteral("Clear Selection"), QStringLiteral("Clears the library selection.")},
        {keys(ctrl, "A"), QStringLiteral("Select All"),
         QStringLiteral("Selects frames in the library, or text while editing.")},
        {keys(ctrl, "X"), QStringLiteral("Cut"), desktopSentence(DesktopSentence::standardEditingDetail)},
        {keys(ctrl, "V"), QStringLiteral("Paste"), desktopSentence(DesktopSentence::standardEditingDetail)},
        {keys(ctrl, "Z"), QStringLiteral("Undo"), QStringLiteral("Undoes the last supported action.")},
        {keys(ctrl | shift, "Z"), QStringLiteral("Redo"),
         QStringLiteral("Repeats the last undone action, where supported.")},
        {keys(ctrl, "W"), QStringLiteral("Close Window"), QStringLiteral("Closes the active window.")},
        {keys(ctrl, "M"), QStringLiteral("Minimize Window"), QStringLiteral("Minimizes the active window.")},
        {keys(ctrl, "H"), QStringLiteral("Hide Quillmote"), QStringLiteral("Hides the app's windows.")},
        {keys(ctrl, "Q"), QStringLiteral("Quit Quillmote"), QStringLiteral("Quits Quillmote, including global capture.")},
    };
    return references;
}

} // namespace preferences
