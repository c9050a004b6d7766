/*
 * Checks how shortcut overrides are encoded, loaded and repaired, and how the bindings in force
 * are shown as labels. An archive holds overrides only: a command without an entry has its
 * defaults, and one with an empty list has no chord. Constructing a ShortcutStore does the
 * loading, taking a version 1 archive as it is or building one from the older capture values, then
 * repairing clashes and writing back what changed. Tests of that step therefore fill the defaults
 * before they make the store. The labels follow the shared keyboard layout.
 */
#include "app/shortcuts/tests/StoreFixture.h"

#include "app/preferences/DesktopWording.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gmock/gmock.h>

namespace shortcuts::testing {
namespace {

using ::testing::ElementsAre;

// Lets a braced list stand inside the EXPECT macros, where the call's parentheses keep its commas
// from splitting the macro's arguments.
QList<ShortcutChord> chords(std::initializer_list<ShortcutChord> list)
{
    return QList<ShortcutChord>(list);
}

// Archive encoding and decoding -------------------------------------------

TEST(ShortcutArchiveTest, EncodesCompactJsonThatDecodesBack)
{
    ShortcutArchive archive;
    archive.setEntry(ShortcutCommand::capture, {ShortcutChord{1, 4352}});
    // An empty list has to survive as [], since leaving the entry out would give feedback its
    // default chord back.
    archive.setEntry(ShortcutCommand::feedback, {});
    const auto bytes = archive.encode();
    ASSERT_TRUE(bytes);
    // Compared byte for byte, so the order of the fields and the lack of spaces are part of the
    // format. 4352 is 4096 for ctrl plus 256 for cmd.
    EXPECT_EQ(*bytes, R"({"version":1,"overrides":{"capture":[{"key":1,"modifiers":4352}],"feedback":[]}})");
    EXPECT_EQ(ShortcutArchive::decode(*bytes), archive);
}

// Decoding judges the form and not the meaning. Another version, an unknown command or unknown
// modifier bits pass, while a missing field, a wrong type or a key outside 0 to 65535 rejects the
// whole archive.
TEST(ShortcutArchiveTest, DecodeTable)
{
    struct Case
    {
        const char *name;
        const char *json;
        bool decodes;
    };
    const Case cases[] = {
        {"valid", R"({"version":1,"overrides":{}})", true},
        {"other version still decodes", R"({"version":2,"overrides":{}})", true},
        {"extra top-level key ignored", R"({"version":1,"overrides":{},"extra":true})", true},
        {"unknown command kept", R"({"version":1,"overrides":{"teleport":[{"key":1,"modifiers":256}]}})", true},
        {"unknown modifier bits kept", R"({"version":1,"overrides":{"find":[{"key":3,"modifiers":65536}]}})", true},
        {"missing version", R"({"overrides":{}})", false},
        {"missing overrides", R"({"version":1})", false},
        {"version as text", R"({"version":"1","overrides":{}})", false},
        {"overrides not an object", R"({"version":1,"overrides":[]})", false},
        {"entry not an array", R"({"version":1,"overrides":{"find":{}}})", false},
        {"key above 16 bits", R"({"version":1,"overrides":{"find":[{"key":65536,"modifiers":256}]}})", false},
        {"negative key", R"({"version":1,"overrides":{"find":[{"key":-1,"modifiers":256}]}})", false},
        {"chord without modifiers", R"({"version":1,"overrides":{"find":[{"key":3}]}})", false},
        {"not json", "{version:1}", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ShortcutArchive::decode(c.json).has_value(), c.decodes) << c.name;

    const auto unknown =
        ShortcutArchive::decode(R"({"version":1,"overrides":{"teleport":[{"key":1,"modifiers":256}]}})");
    ASSERT_TRUE(unknown);
    // An unknown command has to come out again unchanged, or saving would lose entries this code
    // doesn't know.
    EXPECT_EQ(unknown->encode(), QByteArray(R"({"version":1,"overrides":{"teleport":[{"key":1,"modifiers":256}]}})"));
}

// Creation: load, legacy import and repairs ---------------------------------

using StoreInitTest = StoreFixture;

// Even with nothing to store the archive is written, so the next start finds version 1 and has no
// need to look at the older values.
TEST_F(StoreInitTest, FirstLaunchWritesAnEmptyVersionOneArchive)
{
    EXPECT_EQ(store().archive(), ShortcutArchive{});
    EXPECT_EQ(preferences().shortcutOverrides(), QByteArray(R"({"version":1,"overrides":{}})"));
    EXPECT_EQ(store().bindings(ShortcutCommand::capture), chords({{8, ctrl}}));
    // Creating the store reads the capture chord but doesn't register it.
    EXPECT_TRUE(globalRequests.empty());
}

TEST_F(StoreInitTest, LegacyCaptureChordImport)
{
    struct Case
    {
        const char *name;
        // Wider than a stored key code, so that the rows can hold values below 0 and above 65535.
        qint64 key;
        qint64 modifiers;
        // Empty where no override should result. That goes for key 8 with ctrl, with or without
        // cmd; adding shift makes it a chord of the user's own.
        std::optional<ShortcutChord> imported;
    };
    // The last row gives 65535 as modifiers. Only the four known bits are kept: 256, 512, 2048 and
    // 4096, which add up to 6912 or 0x1B00.
    const Case cases[] = {
        {"old default Control-C", 8, 4096, std::nullopt},
        {"Control-Command-C counts as the old default", 8, 4352, std::nullopt},
        {"Control-Command-S", 1, 4352, ShortcutChord{1, 4352}},
        {"Control-Shift-C is imported", 8, 4096 | 512, ShortcutChord{8, 4608}},
        {"negative key clamps to 0", -5, 4096, ShortcutChord{0, 4096}},
        {"large key clamps to 65535", 70000, 4096, ShortcutChord{65535, 4096}},
        {"unknown modifier bits dropped", 1, 65535, ShortcutChord{1, 0x1B00}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs fresh settings, because the import happens once, in the constructor. The
        // directory is declared first, so it outlives the settings that are kept in it.
        testsupport::TemporaryDirectory here;
        platform::UserDefaults defaults(here.filePath(QStringLiteral("d.json")));
        defaults.setValue(QStringLiteral("captureShortcutKey"), c.key);
        defaults.setValue(QStringLiteral("captureShortcutModifiers"), c.modifiers);
        preferences::Preferences preferences(defaults);
        ShortcutStore store(preferences);
        ShortcutArchive expected;
        if (c.imported)
            expected.setEntry(ShortcutCommand::capture, {*c.imported});
        EXPECT_EQ(store.archive(), expected);
        // The imported archive must also have been saved and not just held in memory.
        EXPECT_EQ(preferences.shortcutOverrides(), expected.encode());
    }
}

TEST_F(StoreInitTest, StoredArchiveIsKeptOrRebuilt)
{
    struct Case
    {
        const char *name;
        QByteArray stored;
        ShortcutArchive expected;
        // When false the stored bytes must be untouched. The first row puts modifiers before key,
        // an order that encoding again would not keep.
        bool rewritten;
    };
    ShortcutArchive zoomOnL;
    zoomOnL.setEntry(ShortcutCommand::zoomOut, {ShortcutChord{37, cmd}});
    // What the older values set in the loop, key 1 with 4352, turn into. The rows that fail to
    // load expect this and nothing else, so the zoomOut entry of the version 2 archive is gone.
    ShortcutArchive imported;
    imported.setEntry(ShortcutCommand::capture, {ShortcutChord{1, 4352}});
    ShortcutArchive unknownKept;
    // Written straight into the map, because setEntry() takes a ShortcutCommand and there is none
    // for this name.
    unknownKept.overrides[QStringLiteral("teleport")] = {ShortcutChord{1, 256}};
    const Case cases[] = {
        {"valid version 1 kept as stored", R"({"overrides":{"zoomOut":[{"modifiers":256,"key":37}]},"version":1})",
         zoomOnL, false},
        {"unknown command kept", R"({"version":1,"overrides":{"teleport":[{"key":1,"modifiers":256}]}})", unknownKept,
         false},
        {"version 2 rebuilt from the legacy keys", R"({"version":2,"overrides":{"zoomOut":[]}})", imported, true},
        {"undecodable rebuilt", "garbage", imported, true},
        {"key over 16 bits rebuilt", R"({"version":1,"overrides":{"find":[{"key":70000,"modifiers":256}]}})",
         imported, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TemporaryDirectory here;
        platform::UserDefaults defaults(here.filePath(QStringLiteral("d.json")));
        defaults.setValue(QStringLiteral("shortcutOverrides"), c.stored);
        // The older values are present in every row, so the rows that keep their archive also show
        // that it wins over them.
        defaults.setValue(QStringLiteral("captureShortcutKey"), 1);
        defaults.setValue(QStringLiteral("captureShortcutModifiers"), 4352);
        preferences::Preferences preferences(defaults);
        ShortcutStore store(preferences);
        EXPECT_EQ(store.archive(), c.expected);
        EXPECT_EQ(preferences.shortcutOverrides(), c.rewritten ? c.expected.encode() : std::optional(c.stored));
    }
}

// An override may hold a chord that is also the default of feedback, trash or revealFrame. If that
// command has no entry of its own, it gets one with the defaults still free. With Delete held by
// favorite, trash goes from {51, 117, cmd+51} to {117, cmd+51}. An entry that exists is left
// alone, even if it clashes.
TEST_F(StoreInitTest, RepairsAtCreation)
{
    struct Case
    {
        const char *name;
        std::map<ShortcutCommand, QList<ShortcutChord>> stored;
        std::map<ShortcutCommand, QList<ShortcutChord>> expected;
    };
    // The default chord of feedback. The next line has the three defaults of trash, in their
    // order, and the one of revealFrame.
    const ShortcutChord optCmdF{3, opt | cmd};
    const ShortcutChord del{51, 0}, fwdDel{117, 0}, cmdDel{51, cmd}, shiftCmdR{15, shift | cmd};
    const Case cases[] = {
        {"Option-Command-F held elsewhere unassigns feedback",
         {{ShortcutCommand::zoomIn, {optCmdF}}},
         {{ShortcutCommand::zoomIn, {optCmdF}}, {ShortcutCommand::feedback, {}}}},
        {"feedback with an entry is left alone",
         {{ShortcutCommand::zoomIn, {optCmdF}}, {ShortcutCommand::feedback, {optCmdF}}},
         {{ShortcutCommand::zoomIn, {optCmdF}}, {ShortcutCommand::feedback, {optCmdF}}}},
        {"Delete held by favorite: trash keeps the other two",
         {{ShortcutCommand::favorite, {del}}},
         {{ShortcutCommand::favorite, {del}}, {ShortcutCommand::trash, {fwdDel, cmdDel}}}},
        {"all three held: trash unassigned",
         {{ShortcutCommand::favorite, {del}}, {ShortcutCommand::info, {fwdDel}}, {ShortcutCommand::source, {cmdDel}}},
         {{ShortcutCommand::favorite, {del}},
          {ShortcutCommand::info, {fwdDel}},
          {ShortcutCommand::source, {cmdDel}},
          {ShortcutCommand::trash, {}}}},
        {"trash with an entry is left alone even when colliding",
         {{ShortcutCommand::favorite, {del}}, {ShortcutCommand::trash, {del}}},
         {{ShortcutCommand::favorite, {del}}, {ShortcutCommand::trash, {del}}}},
        {"Shift-Command-R held by move: revealFrame unassigned",
         {{ShortcutCommand::move, {shiftCmdR}}},
         {{ShortcutCommand::move, {shiftCmdR}}, {ShortcutCommand::revealFrame, {}}}},
        {"nothing to repair", {{ShortcutCommand::find, {{3, cmd | shift}}}}, {{ShortcutCommand::find, {{3, cmd | shift}}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ShortcutArchive stored, expected;
        for (const auto &[command, list] : c.stored)
            stored.setEntry(command, list);
        for (const auto &[command, list] : c.expected)
            expected.setEntry(command, list);
        testsupport::TemporaryDirectory here;
        platform::UserDefaults defaults(here.filePath(QStringLiteral("d.json")));
        defaults.setValue(QStringLiteral("shortcutOverrides"), *stored.encode());
        preferences::Preferences preferences(defaults);
        ShortcutStore store(preferences);
        EXPECT_EQ(store.archive(), expected);
        // The repair must have been saved too. The comparison decodes the bytes, so it doesn't
        // depend on how they were written.
        EXPECT_EQ(ShortcutArchive::decode(*preferences.shortcutOverrides()), expected);
    }
}

TEST_F(StoreInitTest, StoredBytesInTheSettingsFileAreVersionOneJsonForJq)
{
    const QString jq = QStandardPaths::findExecutable(QStringLiteral("jq"));
    if (jq.isEmpty())
        GTEST_SKIP() << "jq is not installed";
    ASSERT_TRUE(store().assign(ShortcutChord{1, ctrl | cmd}, ShortcutCommand::capture));
    // Makes sure the change is in the file before the file is read directly.
    defaults().flush();
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto root = platform::json::parseObject(file.readAll().toStdString());
    // Byte values sit in the settings file as base64 text under $data, so the archive has to be
    // unpacked before jq can read it.
    const auto base64 = root.at("shortcutOverrides").at("$data").get<std::string>();
    QProcess process;
    // With -e the exit code follows the result, 0 for true and not 0 for false or null, so both
    // the code and the output can be checked.
    process.start(jq, {QStringLiteral("-e"), QStringLiteral(".version==1 and .overrides.capture[0].key==1")});
    process.write(QByteArray::fromBase64(QByteArray::fromStdString(base64)));
    // jq reads until its input ends. With the channel left open it would not finish and the wait
    // below would run out.
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_EQ(process.readAllStandardOutput().trimmed(), "true");
}

TEST_F(StoreInitTest, BindingsAndCustomization)
{
    ASSERT_TRUE(store().clear(ShortcutCommand::favorite));
    EXPECT_TRUE(store().bindings(ShortcutCommand::favorite).isEmpty());
    // A command without a chord counts as customized, since the empty list is an override.
    EXPECT_TRUE(store().isCustomized(ShortcutCommand::favorite));
    EXPECT_FALSE(store().isCustomized(ShortcutCommand::trash));
    EXPECT_EQ(store().bindings(ShortcutCommand::trash), chords({{51, 0}, {117, 0}, {51, cmd}}));
}

TEST_F(StoreInitTest, LayoutChangeRaisesTheRevisionAndTellsTheOwner)
{
    // The store has to exist before the layout changes, or there would be nothing to count the
    // change.
    store();
    const qint64 before = store().layoutRevision();
    preferences::KeyboardLayouts::shared().setLayouts(preferences::KeyboardLayout::fromNames({QStringLiteral("de"), {}, {}, {}}));
    EXPECT_EQ(store().layoutRevision(), before + 1);
    EXPECT_EQ(captureChanges, 1);
    // Going back to the desktop's layout is a change like the other, so the revision rises and the
    // owner is told once more.
    preferences::KeyboardLayouts::shared().followDesktop();
    EXPECT_EQ(store().layoutRevision(), before + 2);
    EXPECT_EQ(captureChanges, 2);
}

// Labels --------------------------------------------------------------------

using StoreLabelTest = StoreFixture;

TEST_F(StoreLabelTest, LabelsGoThroughTheChordLabel)
{
    EXPECT_EQ(store().label(ShortcutCommand::capture), (ShortcutChord{8, ctrl}.label()));
    // A command with several chords shows them all in their order, joined by a slash with spaces
    // around it.
    const QString trash = ShortcutChord{51, 0}.label() + QStringLiteral(" / ") + ShortcutChord{117, 0}.label()
                          + QStringLiteral(" / ") + ShortcutChord{51, cmd}.label();
    EXPECT_EQ(store().label(ShortcutCommand::trash), trash);
    EXPECT_EQ(store().label(ShortcutCommand::sidebar), QString());
    // Without a chord the hint is the bare title, with no empty brackets after it.
    EXPECT_EQ(store().hint(ShortcutCommand::sidebar, QStringLiteral("Sidebar")), QStringLiteral("Sidebar"));
    const QString findHint = QStringLiteral("Find (") + ShortcutChord{3, cmd}.label() + QLatin1Char(')');
    EXPECT_EQ(store().hint(ShortcutCommand::find, QStringLiteral("Find")), findHint);
}

TEST_F(StoreLabelTest, ZoomInSpecialCaseOnlyWhileUncustomizedAndTheKeyIsEquals)
{
    const QString equals = ShortcutChord{24, cmd}.label();
    // The expected text is built by cutting off the last character, which is right only if that is
    // the equals sign.
    ASSERT_TRUE(equals.endsWith(u'='));
    // The chord with shift is shown by the plus it types. If the plain label reads Ctrl+=, the
    // whole becomes Ctrl++ / Ctrl+=.
    EXPECT_EQ(store().label(ShortcutCommand::zoomIn), equals.chopped(1) + QStringLiteral("+ / ") + equals);

    // One of the two default chords, now set as an override. The command counts as customized, so
    // its label is just that chord's.
    ASSERT_TRUE(store().assign(ShortcutChord{24, cmd}, ShortcutCommand::zoomIn));
    EXPECT_EQ(store().label(ShortcutCommand::zoomIn), equals);

    ASSERT_TRUE(store().restore(ShortcutCommand::zoomIn));
    // On a German layout the key prints "´": no special case.
    preferences::KeyboardLayouts::shared().setLayouts(preferences::KeyboardLayout::fromNames({QStringLiteral("de"), {}, {}, {}}));
    // Built after the layout has changed, since label() uses the layout in force when it is
    // called.
    const QString plain = ShortcutChord{24, shift | cmd}.label() + QStringLiteral(" / ") + ShortcutChord{24, cmd}.label();
    EXPECT_EQ(store().label(ShortcutCommand::zoomIn), plain);
}

// The stored code is a position: 6 prints Z on the first layout and Y on the German one. The
// binding isn't assigned again in between, so the label has to be worked out anew.
TEST_F(StoreLabelTest, KeyCodeSixFollowsTheLayout)
{
    ASSERT_TRUE(store().assign(ShortcutChord{6, ctrl}, ShortcutCommand::capture));
    EXPECT_TRUE(store().label(ShortcutCommand::capture).endsWith(u'Z'));
    preferences::KeyboardLayouts::shared().setLayouts(preferences::KeyboardLayout::fromNames({QStringLiteral("de"), {}, {}, {}}));
    EXPECT_TRUE(store().label(ShortcutCommand::capture).endsWith(u'Y'));
}

} // namespace
} // namespace shortcuts::testing
