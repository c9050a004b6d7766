/*
 * Checks how a chord, stored as a key number plus modifier bits, becomes a label, JSON or a Qt key
 * press and back again, and how the keyboard layout that supplies its characters is found. The
 * ShortcutChord tests hand a compiled layout, or null, straight to the chord, so the machine's own
 * keyboard does not matter. The KeyboardLayouts tests mostly work on the process-wide shared
 * object and on the DISPLAY and XKB_DEFAULT_LAYOUT variables. That state outlives a single test,
 * so revisions are compared with a value read at the start and changed variables are reset before
 * the test ends. Checks that need xkbcli, Xvfb or setxkbmap skip themselves where the tool is
 * absent.
 */
#include "app/preferences/KeyboardLayout.h"
#include "app/preferences/ShortcutChord.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include <set>
#include <thread>

namespace {

using namespace preferences;
namespace json = platform::json;

// Reports a layout that does not compile as a non-fatal failure, because gtest's fatal assertions
// cannot be used in a function that returns a value. The caller then goes on with a null pointer,
// so a test that needs the layout has to assert it.
std::shared_ptr<const KeyboardLayout> layout(const char *name, const char *variant = "")
{
    auto compiled = KeyboardLayout::fromNames({QString::fromLatin1(name), QString::fromLatin1(variant), {}, {}});
    if (!compiled)
        ADD_FAILURE() << "layout " << name << " does not compile";
    return compiled;
}

// Key 8 types C on the US layout. The order of the names does not follow the size of the bits:
// 2048 | 512 reads Alt+Shift, although Shift is the smaller bit.
TEST(ShortcutChord, LabelsNameEveryModifierCombinationInOneOrderJoinedByPlus)
{
    // Stored bits: Command 256 (Ctrl here), Shift 512, Option 2048 (Alt), Control 4096 (Super).
    const struct
    {
        std::int64_t modifiers;
        const char *label;
    } cases[] = {
        {0, "C"},
        {256, "Ctrl+C"},
        {2048, "Alt+C"},
        {512, "Shift+C"},
        {4096, "Super+C"},
        {256 | 2048, "Ctrl+Alt+C"},
        {256 | 512, "Ctrl+Shift+C"},
        {256 | 4096, "Ctrl+Super+C"},
        {2048 | 512, "Alt+Shift+C"},
        {2048 | 4096, "Alt+Super+C"},
        {512 | 4096, "Shift+Super+C"},
        {256 | 2048 | 512, "Ctrl+Alt+Shift+C"},
        {256 | 2048 | 4096, "Ctrl+Alt+Super+C"},
        {256 | 512 | 4096, "Ctrl+Shift+Super+C"},
        {2048 | 512 | 4096, "Alt+Shift+Super+C"},
        {256 | 2048 | 512 | 4096, "Ctrl+Alt+Shift+Super+C"},
        // Bits other than the four are kept in the chord but never named.
        {4096 | 1 | 128 | 65536 | (std::int64_t(1) << 40), "Super+C"},
    };
    const auto us = layout("us");
    for (const auto &c : cases) {
        EXPECT_EQ(ShortcutChord({8, c.modifiers}).label(us.get(), nullptr), QString::fromLatin1(c.label))
            << c.modifiers;
        // The free function gets the key's name ready-made and has to build the same prefix as the
        // chord's own label.
        EXPECT_EQ(chordLabel(c.modifiers, QStringLiteral("C")), QString::fromLatin1(c.label)) << c.modifiers;
    }
}

// The masks are sums of the modifier bits: 768 is 512 + 256, Ctrl+Shift, and 2304 is 2048 + 256,
// Ctrl+Alt. Shift is written out and leaves the character alone, so key 24 with 768 reads
// Ctrl+Shift+= and not Ctrl++.
TEST(ShortcutChord, LabelsOfTheDefaultChordsAsLinuxDesktopsWriteThem)
{
    const auto us = layout("us");
    const struct
    {
        std::uint16_t key;
        std::int64_t modifiers;
        const char *label;
    } cases[] = {
        {8, 4096, "Super+C"},      // the default capture chord
        {0, 768, "Ctrl+Shift+A"},  // Command-Shift-A
        {3, 2304, "Ctrl+Alt+F"},
        {24, 768, "Ctrl+Shift+="},
        {51, 0, "Backspace"},
        {51, 256, "Ctrl+Backspace"},
        {43, 256, "Ctrl+,"},
        {27, 256, "Ctrl+-"},
        {37, 0, "L"},
        {49, 512, "Shift+Space"},
        {122, 4096, "Super+F1"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ShortcutChord({c.key, c.modifiers}).label(us.get(), nullptr), QString::fromLatin1(c.label))
            << c.key << "/" << c.modifiers;
}

TEST(ShortcutChord, FunctionAndSpecialKeysIgnoreTheLayout)
{
    const struct
    {
        std::uint16_t key;
        const char *name;
    } cases[] = {
        {122, "F1"},  {120, "F2"},  {99, "F3"},   {118, "F4"},  {96, "F5"},  {97, "F6"},   {98, "F7"},
        {100, "F8"},  {101, "F9"},  {109, "F10"}, {103, "F11"}, {111, "F12"}, {105, "F13"}, {107, "F14"},
        {113, "F15"}, {106, "F16"}, {64, "F17"},  {79, "F18"},  {80, "F19"},  {90, "F20"},
        {36, "Return"}, {48, "Tab"}, {49, "Space"}, {51, "Backspace"}, {53, "Escape"}, {117, "Delete"},
        {123, "Left"}, {124, "Right"}, {125, "Down"}, {126, "Up"},
    };
    // French moves many letters and signs, so a name that wrongly came from the layout would be
    // likely to show here. The null layouts below prove that these names need no compiled keymap
    // at all.
    const auto fr = layout("fr");
    for (const auto &c : cases) {
        // The second mask, Super and Ctrl, shows that character() leaves modifiers out: F1 stays
        // F1, and only label() adds a prefix.
        for (const std::int64_t mask : {std::int64_t(0), std::int64_t(4096 | 256)}) {
            const ShortcutChord chord{c.key, mask};
            EXPECT_EQ(chord.character(nullptr, nullptr), QString::fromUtf8(c.name)) << c.key;
            EXPECT_EQ(chord.character(fr.get(), nullptr), QString::fromUtf8(c.name)) << c.key;
        }
    }
}

// The key number stands for a position on the keyboard and the layout decides what is printed
// there: position 12 gives A on French. Letters come out as capitals, while other keys show their
// unshifted sign, such as & for French key 18.
TEST(ShortcutChord, CharactersFollowTheLayout)
{
    const struct
    {
        const char *layout;
        const char *variant;
        std::uint16_t key;
        const char *character;
    } cases[] = {
        {"us", "", 8, "C"},
        {"us", "", 0, "A"},
        {"us", "", 27, "-"},
        {"us", "", 50, "`"},
        {"us", "", 10, "<"}, // the extra key of ISO keyboards
        {"us", "", 83, "1"}, // keypad keys print what they type with Num Lock on
        {"us", "", 65, "."},
        {"us", "", 67, "*"},
        {"us", "dvorak", 8, "J"},
        {"fr", "", 8, "C"},
        {"fr", "", 12, "A"},
        {"fr", "", 0, "Q"},
        {"fr", "", 18, "&"},
        {"fr", "", 46, ","},
        {"fr", "", 33, "^"}, // a dead key prints its accent
        {"de", "", 6, "Y"},
        {"de", "", 16, "Z"},
        {"de", "", 41, "Ö"},
        {"de", "", 27, "SS"}, // ß has a two-letter capital
        {"de", "", 50, "^"},
        {"de", "", 24, "´"},
    };
    for (const auto &c : cases) {
        const auto compiled = layout(c.layout, c.variant);
        // Without this stop, a null layout would make the next line compare against the "Key 8"
        // kind of fallback and hide the real cause.
        ASSERT_TRUE(compiled);
        // The expected text is read as UTF-8 because signs such as Ö and ´ take two bytes there;
        // reading them as Latin-1 would give two wrong characters.
        EXPECT_EQ(ShortcutChord({c.key, 4096}).character(compiled.get(), nullptr), QString::fromUtf8(c.character))
            << c.layout << "(" << c.variant << ") key " << c.key;
    }
}

// The layout is no part of a chord, so switching keyboards changes the printed text but neither
// the stored value nor what it equals.
TEST(ShortcutChord, SameChordOnAnotherLayoutPrintsDifferentlyAndStaysEqual)
{
    const auto us = layout("us");
    const auto dvorak = layout("us", "dvorak");
    const ShortcutChord capture{8, 4096};
    EXPECT_EQ(capture.label(us.get(), nullptr), QStringLiteral("Super+C"));
    EXPECT_EQ(capture.label(dvorak.get(), nullptr), QStringLiteral("Super+J"));
    EXPECT_EQ(capture, (ShortcutChord{8, 4096}));
}

// The name is looked for in the current layout, then in the ASCII-capable one, and last comes
// "Key" with the number. The modifiers stay in front in each case, as in Ctrl+Key 50.
TEST(ShortcutChord, KeysWithoutAPrintableNameFallBackToTheirNumber)
{
    const auto us = layout("us");
    const struct
    {
        const KeyboardLayout *current;
        const KeyboardLayout *asciiCapable;
        std::uint16_t key;
        std::int64_t modifiers;
        const char *label;
    } cases[] = {
        {nullptr, nullptr, 50, 256, "Ctrl+Key 50"},
        {nullptr, us.get(), 50, 256, "Ctrl+`"}, // the ASCII-capable layout stands in
        {us.get(), nullptr, 76, 0, "Key 76"}, // keypad Enter types a control character
        {us.get(), nullptr, 52, 0, "Key 52"}, // no such key
        {us.get(), nullptr, 4000, 0, "Key 4000"},
        {us.get(), nullptr, 115, 0, "Key 115"}, // Home prints nothing
    };
    for (const auto &c : cases)
        EXPECT_EQ(ShortcutChord({c.key, c.modifiers}).label(c.current, c.asciiCapable), QString::fromUtf8(c.label));
}

TEST(ShortcutChord, KeyNamesAgreeWithXkbcli)
{
    // An independent look-up: which key types each character at the first
    // level on each layout, according to xkbcli.
    const QString xkbcli = QStandardPaths::findExecutable(QStringLiteral("xkbcli"));
    if (xkbcli.isEmpty())
        GTEST_SKIP() << "xkbcli is not installed";
    const struct
    {
        const char *layout;
        const char *characters;
    } cases[] = {
        {"us", "acmz1=,./;'[]\\-"},
        {"fr", "aqzwm&é\"(-è_çà),;:!ù*"},
        {"de", "yzöäüß#+<,.-"},
    };
    // Picks the rows for layout 1, level 1 and an empty modifier list "[ ]", that is, keys that
    // type the character without any modifier. The only capture is the XKB keycode in the first
    // column. The pattern is anchored at both ends, which is why each line is trimmed before
    // matching.
    const QRegularExpression row(QStringLiteral("^(\\d+)\\s+\\S+\\s+1\\s+.*?\\s+1\\s+\\[ \\]$"));
    for (const auto &c : cases) {
        const auto compiled = layout(c.layout);
        ASSERT_TRUE(compiled);
        // Walking by QChar works because each character in the table fits one UTF-16 unit. It is
        // passed on as a decimal code point, so "a" goes out as 97.
        for (const QChar character : QString::fromUtf8(c.characters)) {
            QProcess process;
            process.start(xkbcli, {QStringLiteral("how-to-type"), QStringLiteral("--layout"), QString::fromLatin1(c.layout),
                                   QString::number(character.unicode())});
            ASSERT_TRUE(process.waitForFinished(30000));
            int found = 0;
            for (const QString &line : QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'))) {
                const auto match = row.match(line.trimmed());
                if (!match.hasMatch())
                    continue;
                // XKB keycodes are evdev codes plus 8: keycode 54 is evdev 46, KEY_C, which maps
                // to key 8. A key outside the chord table is skipped, since other keys may type
                // the same character.
                const auto key = keyForEvdevCode(match.captured(1).toUInt() - 8);
                if (!key)
                    continue;
                ++found;
                // Upper-casing goes through QString because ß becomes the two letters SS, which a
                // single QChar cannot hold.
                EXPECT_EQ(ShortcutChord({*key, 0}).character(compiled.get(), nullptr), QString(character).toUpper())
                    << c.layout << " key " << *key;
            }
            // Keeps the check from passing emptily when the output format changes and no row
            // matches any more.
            EXPECT_GT(found, 0) << c.layout << ": xkbcli names no key for " << QString(character).toStdString();
        }
    }
}

// Tries each 16-bit key number, so a duplicate or a one-way entry anywhere in the table is found.
TEST(ShortcutChord, TheKeyTableMapsBothWaysOneToOne)
{
    std::set<std::uint32_t> evdevCodes;
    int mapped = 0;
    // The counter is wider than the key type on purpose: a 16-bit one would wrap from 65535 to 0
    // and the loop would never end.
    for (std::uint32_t key = 0; key <= 0xFFFF; ++key) {
        const auto evdev = evdevCodeForKey(std::uint16_t(key));
        if (!evdev)
            continue;
        ++mapped;
        EXPECT_TRUE(evdevCodes.insert(*evdev).second) << "evdev " << *evdev << " is mapped twice";
        EXPECT_EQ(keyForEvdevCode(*evdev), std::uint16_t(key));
    }
    // A lower bound rather than an exact count lets the table grow, yet an emptied table, which
    // would pass the loop untouched, fails here.
    EXPECT_GT(mapped, 90);
    // The loop shows only that the two directions agree with each other; these fixed pairs tie the
    // table to the Linux key codes.
    EXPECT_EQ(evdevCodeForKey(8), std::uint32_t(KEY_C));
    EXPECT_EQ(evdevCodeForKey(51), std::uint32_t(KEY_BACKSPACE));
    EXPECT_EQ(evdevCodeForKey(117), std::uint32_t(KEY_DELETE));
    EXPECT_EQ(keyForEvdevCode(KEY_LEFTSHIFT), std::nullopt) << "modifier keys are not chord keys";
    EXPECT_EQ(keyForEvdevCode(0), std::nullopt);
}

// The scan codes are XKB keycodes, hence the + 8 on the Linux constants. Qt's Meta becomes 4096
// and its Control 256. Keypad and group-switch flags are dropped, so Ctrl+Shift with both of them
// still gives 768. A modifier key on its own gives no chord, and neither does 3, which lies below
// the offset of 8.
TEST(ShortcutChord, KeyPressesTranslateAtTheEdge)
{
    const struct
    {
        std::uint32_t scanCode;
        Qt::KeyboardModifiers modifiers;
        std::optional<ShortcutChord> chord;
    } cases[] = {
        {KEY_C + 8, Qt::MetaModifier, ShortcutChord{8, 4096}},
        {KEY_C + 8, Qt::ControlModifier, ShortcutChord{8, 256}},
        {KEY_F + 8, Qt::AltModifier | Qt::ControlModifier, ShortcutChord{3, 2304}},
        {KEY_EQUAL + 8, Qt::ShiftModifier | Qt::ControlModifier | Qt::KeypadModifier | Qt::GroupSwitchModifier,
         ShortcutChord{24, 768}},
        {KEY_F1 + 8, Qt::NoModifier, ShortcutChord{122, 0}},
        {KEY_LEFTSHIFT + 8, Qt::ShiftModifier, std::nullopt},
        {3, Qt::NoModifier, std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ShortcutChord::fromKeyPress(c.scanCode, c.modifiers), c.chord) << c.scanCode;
        if (c.chord) {
            // The way back must return the same key and modifiers, apart from the two flags that
            // the translation drops.
            EXPECT_EQ(c.chord->keyEvdevCode(), c.scanCode - 8);
            EXPECT_EQ(c.chord->qtModifiers(), c.modifiers & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier));
        }
    }
    EXPECT_NE(ShortcutChord::fromKeyPress(KEY_C + 8, Qt::MetaModifier), (ShortcutChord{8, 4096 | 65536}))
        << "a stored chord with further bits never matches a key press";
}

// Encoding writes the key before the modifiers, while decoding accepts either order and ignores
// members it does not know, such as "label".
TEST(ShortcutChord, JsonRoundTripAndRefusals)
{
    EXPECT_EQ(json::encode(ShortcutChord{8, 4096}.toJson()), R"({"key":8,"modifiers":4096})");
    // Covers the edges: the largest 16-bit key, a negative mask, and a mask with a bit beyond the
    // four modifiers, which has to survive storage unchanged.
    for (const ShortcutChord chord : {ShortcutChord{8, 4096}, ShortcutChord{0, 0}, ShortcutChord{65535, -1},
                                      ShortcutChord{51, 4096 | 65536}}) {
        const auto text = json::encode(chord.toJson());
        EXPECT_EQ(ShortcutChord::fromJson(json::parse(text)), chord) << text;
    }
    EXPECT_EQ(ShortcutChord::fromJson(json::parse(R"({"modifiers":4096,"key":8,"label":"x"})")),
              (ShortcutChord{8, 4096}));
    EXPECT_EQ(ShortcutChord::fromJson(json::parseOrdered(R"({"key":8,"modifiers":4096})")), (ShortcutChord{8, 4096}));

    // Bad input must throw instead of being bent into shape: 70000 cut to 16 bits would pass as
    // key 4464, 8.5 could be rounded and true read as 1. Missing members get no default either.
    for (const char *text : {R"({"key":70000,"modifiers":0})", R"({"key":8})", R"({"modifiers":0})",
                             R"({"key":-1,"modifiers":0})", R"({"key":"8","modifiers":0})",
                             R"({"key":8.5,"modifiers":0})", R"({"key":8,"modifiers":true})",
                             R"({"key":null,"modifiers":0})", "[8,4096]", "8"}) {
        EXPECT_THROW(ShortcutChord::fromJson(json::parse(text)), json::DecodingError) << text;
    }
}

// Both hashes use the same seed, since a different seed may change the result. Unequal chords are
// compared directly and not by hash, because hash collisions are allowed.
TEST(ShortcutChord, EqualChordsHashEqually)
{
    EXPECT_EQ(qHash(ShortcutChord{8, 4096}, 3), qHash(ShortcutChord{8, 4096}, 3));
    EXPECT_NE(ShortcutChord({8, 4096}), ShortcutChord({8, 256}));
    EXPECT_NE(ShortcutChord({8, 4096}), ShortcutChord({9, 4096}));
}

// Key 6 tells the layouts apart: it prints Y on German and Z on US. Each setLayouts call raises
// the revision by one, and label() without arguments reads whatever was set last.
TEST(KeyboardLayouts, ChangesRaiseTheRevision)
{
    auto &layouts = KeyboardLayouts::shared();
    QSignalSpy spy(&layouts, &KeyboardLayouts::changed);
    const qint64 before = layouts.revision();
    const auto de = layout("de");
    layouts.setLayouts(de);
    EXPECT_EQ(layouts.revision(), before + 1);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(ShortcutChord({6, 4096}).label(), QStringLiteral("Super+Y")) << "labels read the current layout";
    // With no current layout, the ASCII-capable one in the second argument supplies the character.
    layouts.setLayouts(nullptr, layout("us"));
    EXPECT_EQ(layouts.revision(), before + 2);
    EXPECT_EQ(ShortcutChord({6, 4096}).label(), QStringLiteral("Super+Z"));
    // Leaves the shared object without any layout; a later test that wants the desktop's has to
    // call followDesktop() first.
    layouts.setLayouts(nullptr);
    EXPECT_EQ(ShortcutChord({6, 4096}).label(), QStringLiteral("Super+Key 6"));
}

TEST(KeyboardLayouts, TheDesktopLayoutIsAskedForAgainUntilOneIsFound)
{
    const QByteArray display = qgetenv("DISPLAY");
    const auto restore = qScopeGuard([&] {
        qunsetenv("XKB_DEFAULT_LAYOUT");
        if (!display.isEmpty())
            qputenv("DISPLAY", display);
    });
    // With DISPLAY gone the layout is taken from XKB_DEFAULT_LAYOUT, which the test can switch at
    // will.
    qunsetenv("DISPLAY");
    qputenv("XKB_DEFAULT_LAYOUT", "no-such-layout");

    auto &layouts = KeyboardLayouts::shared();
    QSignalSpy spy(&layouts, &KeyboardLayouts::changed);
    const qint64 before = layouts.revision();
    layouts.followDesktop();
    EXPECT_EQ(layouts.revision(), before + 1);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(ShortcutChord({6, 4096}).label(), QStringLiteral("Super+Key 6")) << "no layout compiles";

    // No followDesktop() call comes in between: label() itself repeats the look-up as long as none
    // has succeeded.
    qputenv("XKB_DEFAULT_LAYOUT", "de");
    EXPECT_EQ(ShortcutChord({6, 4096}).label(), QStringLiteral("Super+Y")) << "a failed look-up is not remembered";
    qputenv("XKB_DEFAULT_LAYOUT", "us");
    EXPECT_EQ(ShortcutChord({6, 4096}).label(), QStringLiteral("Super+Y")) << "a layout found is kept until a change";
    layouts.followDesktop();
    EXPECT_EQ(ShortcutChord({6, 4096}).label(), QStringLiteral("Super+Z"));
    // Two calls of followDesktop() make two steps. The look-ups that label() set off in between,
    // including the one that found German, did not count as changes.
    EXPECT_EQ(layouts.revision(), before + 2);
}

TEST(KeyboardLayouts, TheActiveLayoutOfAKeymapWithSeveral)
{
    // The flag makes the context ignore the XKB_DEFAULT_* variables, so the names below alone
    // decide the keymap.
    xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    ASSERT_TRUE(context);
    xkb_rule_names names{};
    names.layout = "us,de";
    // Each call compiles a fresh keymap, because adopt() is handed one per layout object and the
    // test itself never releases them.
    const auto compile = [&] { return xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS); };
    const auto first = KeyboardLayout::adopt(compile(), 0);
    const auto second = KeyboardLayout::adopt(compile(), 1);
    // The context can go this early since each keymap holds its own reference to it.
    xkb_context_unref(context);
    ASSERT_TRUE(first && second);
    // One keymap holds both layouts and the index picks one: 0 is US and prints Z for key 6, 1 is
    // German and prints Y.
    EXPECT_EQ(ShortcutChord({6, 0}).character(first.get(), nullptr), QStringLiteral("Z"));
    EXPECT_EQ(ShortcutChord({6, 0}).character(second.get(), nullptr), QStringLiteral("Y"));
    EXPECT_EQ(second->activeLayoutName(), QStringLiteral("German"));
}

TEST(KeyboardLayouts, TheDesktopLayoutComesFromTheXServer)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString setxkbmap = QStandardPaths::findExecutable(QStringLiteral("setxkbmap"));
    if (xvfb.isEmpty() || setxkbmap.isEmpty())
        GTEST_SKIP() << "Xvfb or setxkbmap is not installed";
    QProcess server;
    // -noreset: the server keeps its keyboard settings when setxkbmap disconnects.
    server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp"), QStringLiteral("-noreset")});
    ASSERT_TRUE(server.waitForStarted(10000));
    // Also ends the server when a fatal assertion below leaves the test early.
    const auto stop = qScopeGuard([&] {
        server.terminate();
        server.waitForFinished(10000);
    });
    // With -displayfd 1 the server picks a free display and writes its number and a newline to
    // standard output, possibly in pieces. "99\n" becomes ":99". If nothing arrives in time, only
    // ":" is left and the size check stops the test.
    QByteArray number;
    while (!number.contains('\n') && server.waitForReadyRead(10000))
        number += server.readAllStandardOutput();
    const QString display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
    ASSERT_GT(display.size(), 1);

    // The trailing comma in the variant list gives nodeadkeys to German and no variant to US.
    ASSERT_EQ(QProcess::execute(setxkbmap, {QStringLiteral("-display"), display, QStringLiteral("-layout"),
                                            QStringLiteral("de,us"), QStringLiteral("-variant"),
                                            QStringLiteral("nodeadkeys,")}),
              0);
    const QByteArray previous = qgetenv("DISPLAY");
    qputenv("DISPLAY", display.toLatin1());
    const auto names = KeyboardLayout::namesFromDisplay();
    const auto desktop = KeyboardLayout::fromDesktop();
    // Put back before the assertions, which may return from the test and leave DISPLAY pointing at
    // a server that is about to stop.
    qputenv("DISPLAY", previous);

    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(names->layout, QStringLiteral("de,us"));
    EXPECT_EQ(names->variant, QStringLiteral("nodeadkeys,"));
    ASSERT_TRUE(desktop);
    // German comes first in the list, so it is the active layout and key 6 prints Y.
    EXPECT_EQ(ShortcutChord({6, 4096}).label(desktop.get(), nullptr), QStringLiteral("Super+Y"));
    EXPECT_EQ(ShortcutChord({50, 0}).label(desktop.get(), nullptr), QStringLiteral("^"));
}

// Both variables are reset before the first fatal assertion, so a failure cannot carry them over
// into later tests.
TEST(KeyboardLayouts, WithoutADisplayTheEnvironmentNamesTheLayout)
{
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    qputenv("XKB_DEFAULT_LAYOUT", "de");
    EXPECT_EQ(KeyboardLayout::namesFromDisplay(), std::nullopt);
    const auto desktop = KeyboardLayout::fromDesktop();
    qunsetenv("XKB_DEFAULT_LAYOUT");
    if (!display.isEmpty())
        qputenv("DISPLAY", display);
    ASSERT_TRUE(desktop);
    EXPECT_EQ(ShortcutChord({6, 0}).character(desktop.get(), nullptr), QStringLiteral("Y"));
}

} // namespace

namespace {

// The start reads the desktop's layout on a thread; whoever asks meanwhile
// gets that same layout, read once, and the revision stays where it was.
TEST(KeyboardLayouts, ALayoutReadInTheBackgroundIsTheOneEveryCallerGets)
{
    auto &layouts = KeyboardLayouts::shared();
    // Forgets any layout that an earlier test left behind, so that there is something to read in
    // the background.
    layouts.followDesktop();
    const auto restore = qScopeGuard([&] { layouts.followDesktop(); });
    // Taken after followDesktop(), which raises the revision itself; from here on it must not
    // move.
    const qint64 revision = layouts.revision();
    layouts.prepareInBackground();
    // Each thread writes only its own slot, and the slots are read after the joins, so the array
    // needs no lock.
    std::shared_ptr<const KeyboardLayout> seen[4];
    std::thread readers[3];
    for (int i = 0; i < 3; ++i)
        readers[i] = std::thread([&seen, &layouts, i] { seen[i] = layouts.current(); });
    seen[3] = layouts.current();
    // The joins come before the fatal assertion: returning while a thread is still joinable would
    // end the whole process.
    for (auto &reader : readers)
        reader.join();
    ASSERT_NE(seen[3], nullptr) << "the desktop's or the environment's keymap compiles";
    // Shared pointers compare by address, so this demands one and the same layout object and not
    // merely equal ones.
    for (const auto &each : seen)
        EXPECT_EQ(each, seen[3]);
    EXPECT_EQ(layouts.revision(), revision);
}

} // namespace
