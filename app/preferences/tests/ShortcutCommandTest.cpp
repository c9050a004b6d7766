/*
 * Pins down the app's shortcut commands as data: stored form, title, detail, group, factory chords
 * and repeat behaviour, along with the fixed list of reference rows. One expected table is walked
 * in step with the program's own command list, so order is checked together with content. That
 * order carries meaning, because a chord bound to two commands goes to the earlier one and each
 * group lists its commands in the same sequence. Other tests cover reading commands from text and
 * JSON, and finding a command by chord through a function that supplies the chords of each
 * command.
 */
#include "app/preferences/KeyboardLayout.h"
#include "app/preferences/ShortcutCommand.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QSet>

namespace {

using namespace preferences;
using C = ShortcutCommand;
using G = ShortcutGroup;
using ::testing::ElementsAre;
namespace json = platform::json;

// The stored forms key the users' overrides on disk: this table must never change.
struct Row
{
    C command;
    const char *rawValue;
    const char *title;
    const char *detail;
    G group;
    // The factory chords in order, written as a US layout prints them. Empty for a command that
    // starts without a chord.
    std::vector<const char *> usLabels;
    // The expected answer of allowsRepeat(), true for the two zoom steps alone.
    bool repeats;
};

// The rows must stand in the order of allShortcutCommands, since they are compared index by index.
// Groups are not unbroken runs here: info follows source, a frames command, yet belongs to the
// library group. The table is built on the first call and then shared by reference.
const std::vector<Row> &rows()
{
    // These three sentences are each used by several rows, and a later test counts their uses.
    static const char *kSelection = "Applies to the selection, or the frame open in Preview.";
    static const char *kZoom = "Adjusts Preview zoom or library thumbnail size.";
    static const char *kAddedFolder = "Available for an added folder; excludes Unsorted and samples.";
    static const std::vector<Row> table{
        {C::capture, "capture", "Capture Frame", "Global · Available while Quillmote is running.",
         G::app, {"Super+C"}, false},
        {C::settings, "settings", "Open Settings", "Opens Quillmote preferences.", G::app, {"Ctrl+,"}, false},
        {C::feedback, "feedback", "Send Feedback", "Send a bug report or an idea for Quillmote.",
         G::app, {"Ctrl+Alt+F"}, false},
        {C::addFolder, "addFolder", "Add Folder", "Choose a folder to add to the library.", G::library, {"Ctrl+N"}, false},
        {C::find, "find", "Find Frames", "Search the library while the grid is open.", G::library, {"Ctrl+F"}, false},
        {C::sidebar, "sidebar", "Toggle Sidebar", "Show or hide the library sidebar.", G::library, {}, false},
        {C::favoritesFilter, "favoritesFilter", "Toggle Favorites Filter",
         "Show only favorites in the current library view.",
         G::library, {}, false},
        {C::clearFilters, "clearFilters", "Clear Filters", "Reset library filters; keeps the search text.",
         G::library, {}, false},
        {C::favorite, "favorite", "Toggle Favorite", kSelection, G::frames, {"L"}, false},
        {C::source, "source", "Open Source",
         "Opens one link per selected source group, using its first selected frame in display order. "
         "In Preview, opens the displayed frame.",
         G::frames, {"O"}, false},
        {C::info, "info", "Show/Hide Info", "Shows folder, selection, or preview information.",
         G::library, {"I"}, false},
        {C::filmstrip, "filmstrip", "Show/Hide Filmstrip", "Available in Preview.", G::preview, {"T"}, false},
        {C::trash, "trash", "Move to Trash", kSelection, G::frames, {"Backspace", "Delete", "Ctrl+Backspace"}, false},
        {C::compare, "compare", "Compare Copies", "Available for a frame with other saved copies.",
         G::frames, {}, false},
        {C::revealFrame, "revealFrame", "Reveal Frame in File Manager", kSelection, G::frames, {"Ctrl+Shift+R"}, false},
        {C::share, "share", "Share Frame", kSelection, G::frames, {}, false},
        {C::move, "move", "Move to Folder", kSelection, G::frames, {}, false},
        {C::zoomIn, "zoomIn", "Zoom In", kZoom, G::zoom, {"Ctrl+Shift+=", "Ctrl+="}, true},
        {C::zoomOut, "zoomOut", "Zoom Out", kZoom, G::zoom, {"Ctrl+-"}, true},
        {C::fit, "fit", "Fit Image / Reset Thumbnail Size", kZoom, G::zoom, {"Ctrl+0"}, false},
        {C::actualSize, "actualSize", "Actual Size", "Displays the frame at 100% in Preview.",
         G::preview, {"Ctrl+1"}, false},
        {C::refreshFolder, "refreshFolder", "Refresh Current Folder",
         "Available for a current folder outside the sample library.",
         G::folders, {}, false},
        {C::reconnectFolder, "reconnectFolder", "Reconnect Current Folder", kAddedFolder, G::folders, {}, false},
        {C::removeFolder, "removeFolder", "Remove Current Folder from Quillmote", kAddedFolder, G::folders, {}, false},
        {C::revealFolder, "revealFolder", "Reveal Current Folder in File Manager",
         "Opens the current folder in the file manager.",
         G::folders, {}, false},
    };
    return table;
}

TEST(ShortcutCommand, TheTwentyFiveCommandsAsData)
{
    const auto us = KeyboardLayout::fromNames({QStringLiteral("us"), {}, {}, {}});
    ASSERT_TRUE(us);
    // Must be fatal, because the loop below indexes both lists with the same counter.
    ASSERT_EQ(allShortcutCommands.size(), rows().size());
    QSet<QString> titles;
    for (std::size_t i = 0; i < rows().size(); ++i) {
        const Row &row = rows()[i];
        const QString raw = QString::fromLatin1(row.rawValue);
        EXPECT_EQ(allShortcutCommands[i], row.command) << "declaration order is the search order: " << row.rawValue;
        EXPECT_EQ(toString(row.command), raw);
        EXPECT_EQ(shortcutCommandFromString(raw), row.command);
        EXPECT_EQ(group(row.command), row.group) << row.rawValue;
        EXPECT_EQ(allowsRepeat(row.command), row.repeats) << row.rawValue;
        // A command hashes like its stored text under the same seed.
        EXPECT_EQ(qHash(row.command, 11), qHash(raw, 11));
        QStringList labels;
        // Chords become text through an explicit US layout, so the result does not depend on the
        // keyboard of the machine.
        for (const ShortcutChord &chord : defaults(row.command))
            labels.push_back(chord.label(us.get(), nullptr));
        QStringList expected;
        for (const char *label : row.usLabels)
            expected.push_back(QString::fromUtf8(label));
        EXPECT_EQ(labels, expected) << row.rawValue;
        EXPECT_EQ(title(row.command), QString::fromUtf8(row.title));
        EXPECT_EQ(detail(row.command), QString::fromUtf8(row.detail));
        titles.insert(title(row.command));
    }
    // A title used twice would collapse in the set and leave fewer than 25.
    EXPECT_EQ(titles.size(), 25);
    // Labels show only what is printed, so a few commands are also pinned by key number and mask:
    // 51 is Backspace, 117 Delete, and 768 is Ctrl+Shift.
    EXPECT_THAT(defaults(C::trash), ElementsAre(ShortcutChord{51, 0}, ShortcutChord{117, 0}, ShortcutChord{51, 256}));
    EXPECT_THAT(defaults(C::zoomIn), ElementsAre(ShortcutChord{24, 768}, ShortcutChord{24, 256}));
    EXPECT_EQ(title(C::capture), QStringLiteral("Capture Frame"));
    EXPECT_EQ(detail(C::capture), QString::fromUtf8("Global · Available while Quillmote is running."));
}

// Counts how many commands carry each shared sentence. If one command's wording drifts by a single
// character, its count falls short.
TEST(ShortcutCommand, SharedDetailSentences)
{
    QHash<QString, int> uses;
    for (const auto command : allShortcutCommands)
        ++uses[detail(command)];
    EXPECT_EQ(uses.value(QStringLiteral("Applies to the selection, or the frame open in Preview.")), 5);
    EXPECT_EQ(uses.value(QStringLiteral("Adjusts Preview zoom or library thumbnail size.")), 3);
    EXPECT_EQ(uses.value(QStringLiteral("Available for an added folder; excludes Unsorted and samples.")), 2);
}

// Matching neither folds case nor trims spaces, and a display title is no substitute: "Capture
// Frame" names nothing, while "capture" would.
TEST(ShortcutCommand, OnlyExactStoredFormsNameACommand)
{
    for (const char *text : {"Capture", "CAPTURE", "Capture Frame", "revealfolder", " find", ""})
        EXPECT_EQ(shortcutCommandFromString(QString::fromLatin1(text)), std::nullopt) << text;

    // In JSON a command is a bare string. What the text look-up answers with nullopt becomes a
    // DecodingError here, as do numbers, null and arrays.
    EXPECT_EQ(shortcutCommandFromJson(json::parse(R"("revealFolder")")), C::revealFolder);
    EXPECT_EQ(json::encode(toJson(C::zoomIn)), R"("zoomIn")");
    for (const char *text : {R"("Reveal Current Folder in Finder")", R"("")", "3", "null", R"(["find"])"})
        EXPECT_THROW(shortcutCommandFromJson(json::parse(text)), json::DecodingError) << text;
}

// The six lists hold 3 + 6 + 7 + 2 + 3 + 4 = 25 commands, so each command appears in exactly one
// section.
TEST(ShortcutGroup, SectionsAndTheirCommandsInCommandOrder)
{
    const struct
    {
        G group;
        const char *title;
        std::vector<C> commands;
    } groups[] = {
        {G::app, "Quillmote", {C::capture, C::settings, C::feedback}},
        {G::library,
         "Library",
         {C::addFolder, C::find, C::sidebar, C::favoritesFilter, C::clearFilters, C::info}},
        {G::frames, "Frames", {C::favorite, C::source, C::trash, C::compare, C::revealFrame, C::share, C::move}},
        {G::preview, "Preview", {C::filmstrip, C::actualSize}},
        {G::zoom, "Zoom", {C::zoomIn, C::zoomOut, C::fit}},
        {G::folders, "Folders", {C::refreshFolder, C::reconnectFolder, C::removeFolder, C::revealFolder}},
    };
    ASSERT_EQ(allShortcutGroups.size(), std::size(groups));
    for (std::size_t i = 0; i < std::size(groups); ++i) {
        EXPECT_EQ(allShortcutGroups[i], groups[i].group);
        EXPECT_EQ(toString(groups[i].group), QString::fromLatin1(groups[i].title));
        EXPECT_EQ(shortcutGroupFromString(QString::fromLatin1(groups[i].title)), groups[i].group);
        // The sequence counts as well: info ends the library list because it is declared after the
        // other five.
        EXPECT_EQ(commands(groups[i].group), QList<C>(groups[i].commands.begin(), groups[i].commands.end()))
            << groups[i].title;
    }
    // A group is read back from its full section title only. A shortened title fails, and so does
    // the enumerator's name: the app group answers to "Quillmote", not "app".
    EXPECT_EQ(shortcutGroupFromString(QStringLiteral("Frame")), std::nullopt);
    EXPECT_EQ(shortcutGroupFromString(QStringLiteral("app")), std::nullopt);
}

// commandForChord asks the given function for the chords of each command, so the same search
// serves factory settings and user overrides.
TEST(ShortcutCommand, AChordBoundTwiceBelongsToTheEarlierCommand)
{
    const auto factory = [](C command) { return defaults(command); };
    EXPECT_EQ(commandForChord({51, 256}, factory), C::trash);
    EXPECT_EQ(commandForChord({24, 256}, factory), C::zoomIn);
    // Ctrl+C is no command of this table. The next chord is Super+C with one more bit set; the
    // mask has to match exactly, so it finds nothing.
    EXPECT_EQ(commandForChord({8, 256}, factory), std::nullopt);
    EXPECT_EQ(commandForChord({8, 4096 | 65536}, factory), std::nullopt);

    // The user gives Move to Trash's L to Toggle Favorite too, and Ctrl+, to Capture.
    const auto overridden = [](C command) -> QList<ShortcutChord> {
        if (command == C::trash)
            return {{37, 0}};
        if (command == C::capture)
            return {{43, 256}};
        return defaults(command);
    };
    // Key 37 is L, now bound to both favorite and trash; favorite is declared first and wins. In
    // the same way Ctrl+, goes to capture ahead of settings, which still has it as its factory
    // chord.
    EXPECT_EQ(commandForChord({37, 0}, overridden), C::favorite);
    EXPECT_EQ(commandForChord({43, 256}, overridden), C::capture);
    EXPECT_EQ(commandForChord({8, 4096}, overridden), std::nullopt) << "an override replaces the factory chords";
}

TEST(ShortcutReference, EighteenFixedRows)
{
    const auto &references = allShortcutReferences();
    // Fatal, because the expected arrays below have 18 entries each and are indexed by the size of
    // this list.
    ASSERT_EQ(references.size(), 18);
    QSet<QString> keys;
    for (const auto &reference : references)
        keys.insert(reference.keys);
    EXPECT_EQ(keys.size(), 18) << "keys identify the rows";

    // The three arrays run in parallel: entry i of each describes row i. Inserting or moving a row
    // means changing all three at the same place.
    const char *expectedKeys[] = {"Arrows", "Shift+Arrows", "Ctrl+Arrows", "Ctrl+Space", "Space / Return", "Escape",
                                  "Tab / Shift+Tab", "Ctrl+C", "Ctrl+Shift+A", "Ctrl+A", "Ctrl+X", "Ctrl+V", "Ctrl+Z",
                                  "Ctrl+Shift+Z", "Ctrl+W", "Ctrl+M", "Ctrl+H", "Ctrl+Q"};
    const char *expectedTitles[] = {"Navigate Frames", "Extend Selection", "Move Focus Only",
                                    "Toggle Focused Selection", "Open or Close Preview", "Dismiss or Clear",
                                    "Move Keyboard Focus", "Copy", "Clear Selection", "Select All", "Cut", "Paste",
                                    "Undo", "Redo", "Close Window", "Minimize Window", "Hide Quillmote",
                                    "Quit Quillmote"};
    const char *expectedDetails[] = {
        "Grid: move focus. Preview: Left and Right open the adjacent frame.",
        "Available in the grid.",
        "Moves focus without changing selection in the grid.",
        "Grid only, when the desktop does not intercept this combination.",
        "Opens the focused grid frame; closes Preview.",
        "Closes Info first, then Preview; clears grid selection or cancels recording.",
        "Navigate controls.",
        "Copies frames in the library, or text while editing.",
        "Clears the library selection.",
        "Selects frames in the library, or text while editing.",
        "Standard editing command, where supported.",
        "Standard editing command, where supported.",
        "Undoes the last supported action.",
        "Repeats the last undone action, where supported.",
        "Closes the active window.",
        "Minimizes the active window.",
        "Hides the app's windows.",
        "Quits Quillmote, including global capture.",
    };
    // Details may repeat, as they do for Cut and Paste, so rows are compared by position instead
    // of being looked up by text.
    for (qsizetype i = 0; i < references.size(); ++i) {
        EXPECT_EQ(references[i].keys, QString::fromUtf8(expectedKeys[i]));
        EXPECT_EQ(references[i].title, QString::fromUtf8(expectedTitles[i]));
        EXPECT_EQ(references[i].detail, QString::fromUtf8(expectedDetails[i])) << expectedTitles[i];
        EXPECT_FALSE(references[i].detail.contains(QStringLiteral("macOS"))) << expectedTitles[i];
    }
}

// Goes through the titles and details of all commands, so a new command that names Finder instead
// of the file manager is caught without a row of its own here.
TEST(ShortcutCommand, NoTextSendsTheUserToFinder)
{
    for (const auto command : allShortcutCommands) {
        EXPECT_FALSE(title(command).contains(QStringLiteral("Finder"))) << toString(command).toStdString();
        EXPECT_FALSE(detail(command).contains(QStringLiteral("Finder"))) << toString(command).toStdString();
    }
    EXPECT_EQ(title(C::revealFrame), QStringLiteral("Reveal Frame in File Manager"));
}

} // namespace
