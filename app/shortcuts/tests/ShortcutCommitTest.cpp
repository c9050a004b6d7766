/*
 * Checks how a change of shortcuts is judged, stored and passed on. The two tables ask reserved()
 * and validate() without changing anything; the commit tests then change the fixture's store and
 * compare the stored bytes, the requests made to the global hot key and the number of capture
 * changes reported. For the capture command the hot key has to accept the chord before anything is
 * written, so a refusal leaves both sides as they were. In stored form cmd is 256 and ctrl is
 * 4096, hence 4352 for both together.
 */
#include "app/shortcuts/tests/StoreFixture.h"

#include "app/preferences/DesktopWording.h"

namespace shortcuts::testing {
namespace {

using preferences::DesktopSentence;
using preferences::desktopSentence;

QString reservedSentence()
{
    return desktopSentence(DesktopSentence::shortcutReserved);
}

// reserved() looks at the chord alone, without a store. Space, Return, the arrows and Escape are
// reserved here whatever modifiers the row has, while for letters and digits the exact set counts:
// key 12 is reserved with cmd, with cmd and shift or with cmd and opt, but free with cmd and ctrl.
TEST(ReservedChordTest, Table)
{
    struct Case
    {
        const char *name;
        ShortcutChord chord;
        bool reserved;
    };
    const Case cases[] = {
        {"Space alone", {49, 0}, true},
        {"Return with Ctrl", {36, cmd}, true},
        {"Left arrow with everything", {123, cmd | ctrl | opt | shift}, true},
        {"keypad Enter", {76, 0}, true},
        {"Page Down with Shift", {121, shift}, true},
        {"Escape", {53, 0}, true},
        {"Ctrl+Q (Command-Q)", {12, cmd}, true},
        {"Shift-Command-Q", {12, cmd | shift}, true},
        {"Option-Command-Q", {12, cmd | opt}, true},
        {"Control-Command-Q", {12, cmd | ctrl}, false},
        {"Q alone", {12, 0}, false},
        {"Control-Q", {12, ctrl}, false},
        {"Command-C", {8, cmd}, true},
        {"Control-Command-A", {0, cmd | ctrl}, false},
        {"Command-grave", {50, cmd}, true},
        {"Shift-Command-4", {21, cmd | shift}, true},
        {"Control-Shift-Command-4", {21, cmd | shift | ctrl}, true},
        {"Command-4", {21, cmd}, false},
        {"Shift-Command-G", {5, cmd | shift}, true},
        {"Shift-Command-period", {47, cmd | shift}, true},
        {"Control-Command-F", {3, cmd | ctrl}, true},
        {"Control-Shift-Command-F", {3, cmd | ctrl | shift}, true},
        {"Command-F", {3, cmd}, false},
        {"Control-F", {3, ctrl}, false},
        {"Option-Command-F", {3, cmd | opt}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ShortcutStore::reserved(c.chord), c.reserved) << c.name;
}

using ValidateTest = StoreFixture;

// The rules apply in order: the modifier that capture needs, then reserved chords, then chords
// held by another command. Space alone breaks the first two for capture and is reported for the
// missing modifier.
TEST_F(ValidateTest, Table)
{
    struct Case
    {
        const char *name;
        ShortcutCommand command;
        ShortcutChord chord;
        // Empty means the chord is accepted.
        std::optional<ShortcutFailure> failure;
    };
    // The second member names the command that already holds the chord. It stays empty when a rule
    // and not another command is the reason.
    const auto needsModifier = ShortcutFailure{desktopSentence(DesktopSentence::captureShortcutNeedsModifier), {}};
    const auto reserved = ShortcutFailure{reservedSentence(), {}};
    const Case cases[] = {
        {"capture C alone", ShortcutCommand::capture, {8, 0}, needsModifier},
        {"capture Shift-Option-C", ShortcutCommand::capture, {8, shift | opt}, needsModifier},
        {"capture Space alone: the modifier rule comes first", ShortcutCommand::capture, {49, 0}, needsModifier},
        {"capture Control-S", ShortcutCommand::capture, {1, ctrl}, std::nullopt},
        {"favorite Command-Q", ShortcutCommand::favorite, {12, cmd}, reserved},
        {"favorite Shift-Command-Q", ShortcutCommand::favorite, {12, cmd | shift}, reserved},
        {"favorite Control-Command-Q", ShortcutCommand::favorite, {12, cmd | ctrl}, std::nullopt},
        {"info Space", ShortcutCommand::info, {49, 0}, reserved},
        {"info Up with Command", ShortcutCommand::info, {126, cmd}, reserved},
        {"info L held by favorite", ShortcutCommand::info, {37, 0},
         ShortcutFailure{QStringLiteral("Already assigned to Toggle Favorite."), ShortcutCommand::favorite}},
        {"favorite keeps its own L", ShortcutCommand::favorite, {37, 0}, std::nullopt},
        {"sidebar Command-= held by zoomIn's second chord", ShortcutCommand::sidebar, {24, cmd},
         ShortcutFailure{QStringLiteral("Already assigned to Zoom In."), ShortcutCommand::zoomIn}},
        {"zoomOut unmodified letter", ShortcutCommand::zoomOut, {45, 0}, std::nullopt},
    };
    // No row assigns anything, so each is judged against the default bindings and their order
    // doesn't matter.
    for (const auto &c : cases)
        EXPECT_EQ(store().validate(c.chord, c.command), c.failure) << c.name;
}

using CommitTest = StoreFixture;

// Follows one accepted capture chord through the places it has to reach: the hot key, the archive
// and the older single-chord preferences.
TEST_F(CommitTest, CaptureChangeMovesTheHotKeyFirstThenStoresAndMirrors)
{
    store();
    ASSERT_TRUE(store().assign(ShortcutChord{1, ctrl | cmd}, ShortcutCommand::capture));
    // Exactly one request: creating the store asks for none, and the change asks once.
    EXPECT_EQ(globalRequests, (std::vector<std::optional<ShortcutChord>>{ShortcutChord{1, ctrl | cmd}}));
    EXPECT_EQ(captureChanges, 1);
    EXPECT_EQ(store().bindings(ShortcutCommand::capture), QList<ShortcutChord>{ShortcutChord(1, ctrl | cmd)});
    EXPECT_EQ(preferences().shortcutOverrides(),
              QByteArray(R"({"version":1,"overrides":{"capture":[{"key":1,"modifiers":4352}]}})"));
    // Besides the archive the chord is written to the separate key, modifiers and label values,
    // which have to agree with it.
    EXPECT_EQ(preferences().captureShortcutKey(), 1);
    EXPECT_EQ(preferences().captureShortcutModifiers(), 4352);
    EXPECT_EQ(preferences().captureShortcutLabel(), (ShortcutChord{1, ctrl | cmd}.label()));
}

TEST_F(CommitTest, RefusedRegistrationLeavesStoreAndSystemUnchanged)
{
    // Creating the store writes an empty archive on first launch, so it must exist before the
    // bytes are taken for the comparison.
    store();
    const auto bytesBefore = preferences().shortcutOverrides();
    acceptGlobal = false;
    EXPECT_FALSE(store().assign(ShortcutChord{1, ctrl}, ShortcutCommand::capture));
    EXPECT_EQ(store().failure(),
              (ShortcutFailure{desktopSentence(DesktopSentence::captureShortcutNotRegistered), std::nullopt}));
    EXPECT_EQ(store().failureCommand(), ShortcutCommand::capture);
    EXPECT_EQ(store().archive(), ShortcutArchive{});
    EXPECT_EQ(preferences().shortcutOverrides(), bytesBefore);
    // Still 8 and 4096, the default Control-C, because the mirror is written only after the hot
    // key has accepted.
    EXPECT_EQ(preferences().captureShortcutKey(), 8);
    EXPECT_EQ(preferences().captureShortcutModifiers(), 4096);
    EXPECT_EQ(captureChanges, 0);
    EXPECT_EQ(global, std::nullopt);

    // The next successful change clears the failure.
    acceptGlobal = true;
    // The same chord as before, so the only difference is that the hot key now accepts it.
    EXPECT_TRUE(store().assign(ShortcutChord{1, ctrl}, ShortcutCommand::capture));
    EXPECT_EQ(store().failure(), std::nullopt);
    EXPECT_EQ(store().failureCommand(), std::nullopt);
}

TEST_F(CommitTest, ValidationRefusalTouchesNothingElse)
{
    store();
    // L belongs to favorite by default. The clash is found before the hot key or the archive is
    // touched; failureCommand() is the command being changed, while the failure itself names the
    // holder.
    EXPECT_FALSE(store().assign(ShortcutChord{37, 0}, ShortcutCommand::info));
    EXPECT_EQ(store().failure(),
              (ShortcutFailure{QStringLiteral("Already assigned to Toggle Favorite."), ShortcutCommand::favorite}));
    EXPECT_EQ(store().failureCommand(), ShortcutCommand::info);
    EXPECT_TRUE(globalRequests.empty());
    EXPECT_FALSE(store().isCustomized(ShortcutCommand::info));
}

TEST_F(CommitTest, OtherCommandsLeaveTheHotKeyAlone)
{
    store();
    // Key 24 with cmd is already one of zoomIn's default chords. A command's own chords don't
    // clash with it, so the assignment succeeds.
    ASSERT_TRUE(store().assign(ShortcutChord{24, cmd}, ShortcutCommand::zoomIn));
    EXPECT_TRUE(globalRequests.empty());
    EXPECT_EQ(captureChanges, 0);
}

TEST_F(CommitTest, UnassigningCaptureUnregistersAndKeepsTheLegacyMirror)
{
    store();
    ASSERT_TRUE(store().assign(ShortcutChord{1, ctrl}, ShortcutCommand::capture));
    ASSERT_TRUE(store().clear(ShortcutCommand::capture));
    // An empty chord is the request to unregister.
    EXPECT_EQ(globalRequests.back(), std::nullopt);
    EXPECT_TRUE(store().bindings(ShortcutCommand::capture).isEmpty());
    // The older values have kept 1 and 4096, the last chord in use, instead of returning to the
    // default key 8.
    EXPECT_EQ(preferences().captureShortcutKey(), 1);
    EXPECT_EQ(preferences().captureShortcutModifiers(), 4096);
    EXPECT_EQ(preferences().captureShortcutLabel(), (ShortcutChord{1, ctrl}.label()));
    EXPECT_EQ(captureChanges, 2);
}

TEST_F(CommitTest, ResetAlwaysRegistersTheDefaultAndValidatesEverything)
{
    store();
    // Nothing was customized, and the default chord is registered all the same. A reset therefore
    // also brings back a hot key that the system had lost.
    ASSERT_TRUE(store().resetAll());
    EXPECT_EQ(globalRequests, (std::vector<std::optional<ShortcutChord>>{ShortcutChord{8, ctrl}}));
    EXPECT_EQ(captureChanges, 1);

    // An archive whose own chords clash is refused as a whole, naming the
    // command whose chord failed.
    ShortcutArchive clash;
    // The archive has just this one entry. It clashes with favorite's default L, so validation has
    // to look at the bindings that result and not only at the overrides.
    clash.setEntry(ShortcutCommand::sidebar, {ShortcutChord{37, 0}});
    // No command is given, so the one reported has to come from the entry that failed.
    EXPECT_FALSE(store().commit(clash, std::nullopt));
    EXPECT_EQ(store().failureCommand(), ShortcutCommand::sidebar);
    EXPECT_EQ(store().failure()->conflict, ShortcutCommand::favorite);
    EXPECT_EQ(store().archive(), ShortcutArchive{});
}

TEST_F(CommitTest, RestoreFailsWhenAnotherOverrideHoldsADefault)
{
    store();
    // Frees L so that sidebar can take it. Restoring favorite would then put L on two commands,
    // which is why it is refused.
    ASSERT_TRUE(store().clear(ShortcutCommand::favorite));
    ASSERT_TRUE(store().assign(ShortcutChord{37, 0}, ShortcutCommand::sidebar));
    EXPECT_FALSE(store().restore(ShortcutCommand::favorite));
    EXPECT_EQ(store().failure(),
              (ShortcutFailure{QStringLiteral("Already assigned to Toggle Sidebar."), ShortcutCommand::sidebar}));
    EXPECT_EQ(store().failureCommand(), ShortcutCommand::favorite);
}

TEST_F(CommitTest, HotKeyUnavailableBeforeTheOwnerWiresIt)
{
    // Stands for an owner that can't register yet. Only capture depends on this callback, so
    // zoomIn can still be changed below.
    store().replaceGlobal = [](std::optional<ShortcutChord>) { return false; };
    EXPECT_FALSE(store().assign(ShortcutChord{1, ctrl}, ShortcutCommand::capture));
    EXPECT_EQ(store().failureCommand(), ShortcutCommand::capture);
    EXPECT_TRUE(store().assign(ShortcutChord{24, cmd}, ShortcutCommand::zoomIn));
}

TEST_F(CommitTest, RecordTable)
{
    struct Case
    {
        const char *name;
        ShortcutCommand command;
        ShortcutChord chord;
        // Serves two checks: recording goes on exactly when the chord was refused, so a failure is
        // expected in the same rows.
        bool stillRecording;
        QList<ShortcutChord> bindings;
    };
    const Case cases[] = {
        {"capture C alone keeps recording", ShortcutCommand::capture, {8, 0}, true, {{8, ctrl}}},
        {"capture Control-S", ShortcutCommand::capture, {1, ctrl}, false, {{1, ctrl}}},
        {"Delete unassigns", ShortcutCommand::find, {51, 0}, false, {}},
        {"Command-Delete is a chord, held by trash", ShortcutCommand::find, {51, cmd}, true, {{3, cmd}}},
        {"reserved keeps recording", ShortcutCommand::info, {49, 0}, true, {{34, 0}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Puts back the defaults, so that a chord recorded in one row can't clash in the next.
        ASSERT_TRUE(store().resetAll());
        store().setRecording(c.command);
        store().record(c.chord);
        EXPECT_EQ(store().recording().has_value(), c.stillRecording);
        EXPECT_EQ(store().failure().has_value(), c.stillRecording);
        EXPECT_EQ(store().bindings(c.command), c.bindings);
    }
    store().setRecording(std::nullopt);
    // With no command recording the chord is dropped. Capture still has 8 with ctrl from the reset
    // in the last row.
    store().record(ShortcutChord{1, ctrl});
    EXPECT_EQ(store().bindings(ShortcutCommand::capture), QList<ShortcutChord>{ShortcutChord(8, ctrl)});
}

TEST_F(CommitTest, RestoreAndClearEndRecording)
{
    store().setRecording(ShortcutCommand::find);
    // The cleared command is not the one being recorded; the recording ends even so.
    ASSERT_TRUE(store().clear(ShortcutCommand::zoomOut));
    EXPECT_EQ(store().recording(), std::nullopt);
    store().setRecording(ShortcutCommand::find);
    ASSERT_TRUE(store().restore(ShortcutCommand::zoomOut));
    EXPECT_EQ(store().recording(), std::nullopt);
    EXPECT_FALSE(store().isCustomized(ShortcutCommand::zoomOut));
}

} // namespace
} // namespace shortcuts::testing
