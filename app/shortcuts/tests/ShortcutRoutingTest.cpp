/*
 * Checks what becomes of a key press: it runs a command, is swallowed, goes to the focused widget
 * or is passed on. The store picks the route that belongs to the window in the KeyContext and asks
 * its callbacks. Those read and write the fixture's fields, so a test steers the outcome through
 * acceptsUnmodified and unavailable and reads it from ran and finds. While a command is being
 * recorded, the recorder gets the key before these rules, and route() gives a decision without
 * carrying it out.
 */
#include "app/shortcuts/tests/StoreFixture.h"

#include <QObject>

namespace shortcuts::testing {
namespace {

using Action = KeyDecision::Action;

// One window with a route that counts what it runs.
class RoutingTest : public StoreFixture
{
protected:
    void SetUp() override
    {
        WindowRoute route;
        route.window = &window;
        // The callbacks read the fields when they are called, so a test can change the conditions
        // after the route has been set.
        route.acceptsUnmodified = [this] { return acceptsUnmodified; };
        // Find has a callback of its own and doesn't go through run, so it is counted apart and
        // never shows up in ran.
        route.findInWindow = [this] { ++finds; };
        route.canRun = [this](ShortcutCommand command) { return !unavailable.contains(command); };
        route.run = [this](ShortcutCommand command) { ran.push_back(command); };
        store().setRoute(QUuid::createUuid(), route);
    }

public:
    // The plain case: no menu, sheet or text focus, but something has the focus. This part is
    // public because the lambdas in the table sit in a class derived from this one and reach the
    // members through a RoutingTest reference, which protected access would not allow.
    KeyContext inWindow() { return KeyContext{&window, false, false, false, true}; }

    QObject window;
    QObject otherWindow;
    bool acceptsUnmodified = true;
    QList<ShortcutCommand> unavailable;
    std::vector<ShortcutCommand> ran;
    int finds = 0;
};

// Each row starts from the plain context and changes one or two conditions. Consuming a key
// doesn't mean that something ran: a held L and a command that can't run are swallowed with
// nothing in ran.
TEST_F(RoutingTest, RulesTable)
{
    struct Case
    {
        const char *name;
        KeyPress press;
        // Gets the context and the fixture, since some conditions belong to the key press and
        // others to the window's route.
        std::function<void(KeyContext &, RoutingTest &)> setUp;
        KeyDisposition disposition;
        std::vector<ShortcutCommand> ran;
        int finds;
    };
    const auto none = [](KeyContext &, RoutingTest &) {};
    // L is favorite's default and has no modifier, so it yields to text fields, sheets and windows
    // that refuse such chords. Ctrl+F has one and still works from a text field.
    const KeyPress L{ShortcutChord{37, 0}};
    const KeyPress cmdF{ShortcutChord{3, cmd}};
    const Case cases[] = {
        {"L runs favorite", L, none, KeyDisposition::consume, {ShortcutCommand::favorite}, 0},
        {"L with a menu open goes to the menu", L, [](KeyContext &c, RoutingTest &) { c.menuOpen = true; },
         KeyDisposition::passOn, {}, 0},
        {"L in a text field is typed", L, [](KeyContext &c, RoutingTest &) { c.textFocus = true; },
         KeyDisposition::deliverToFocus, {}, 0},
        {"L in a sheet goes to its focus", L, [](KeyContext &c, RoutingTest &) { c.sheet = true; },
         KeyDisposition::deliverToFocus, {}, 0},
        {"L where the window takes no unmodified chords", L,
         [](KeyContext &, RoutingTest &t) { t.acceptsUnmodified = false; }, KeyDisposition::deliverToFocus, {}, 0},
        {"L with no focus at all is lost", L,
         [](KeyContext &c, RoutingTest &t) {
             // The window turns the key away and no widget could receive it, so the answer changes
             // from deliverToFocus to consume.
             t.acceptsUnmodified = false;
             c.hasFocus = false;
         },
         KeyDisposition::consume, {}, 0},
        {"L held down runs once", KeyPress{ShortcutChord{37, 0}, false, true}, none, KeyDisposition::consume, {}, 0},
        {"Ctrl+= held down zooms on every repeat", KeyPress{ShortcutChord{24, cmd}, false, true}, none,
         KeyDisposition::consume, {ShortcutCommand::zoomIn}, 0},
        {"Ctrl+comma held down does not repeat settings", KeyPress{ShortcutChord{43, cmd}, false, true}, none,
         KeyDisposition::consume, {}, 0},
        {"Ctrl+F runs the window's find", cmdF, none, KeyDisposition::consume, {}, 1},
        {"Ctrl+F from a text field still finds", cmdF, [](KeyContext &c, RoutingTest &) { c.textFocus = true; },
         KeyDisposition::consume, {}, 1},
        {"Ctrl+F with Caps Lock style extra bits ignored", KeyPress{ShortcutChord{3, cmd | 0x10000}}, none,
         KeyDisposition::consume, {}, 1},
        {"Ctrl+F held down finds once", KeyPress{ShortcutChord{3, cmd}, false, true}, none, KeyDisposition::consume,
         {}, 0},
        {"Ctrl+F with a sheet goes to the sheet's focus", cmdF, [](KeyContext &c, RoutingTest &) { c.sheet = true; },
         KeyDisposition::deliverToFocus, {}, 0},
        {"a command that cannot run is swallowed", L,
         [](KeyContext &, RoutingTest &t) { t.unavailable = {ShortcutCommand::favorite}; }, KeyDisposition::consume,
         {}, 0},
        {"the capture chord goes on", KeyPress{ShortcutChord{8, ctrl}}, none, KeyDisposition::passOn, {}, 0},
        {"an unbound chord goes on", KeyPress{ShortcutChord{11, 0}}, none, KeyDisposition::passOn, {}, 0},
        {"a key without a code goes on", KeyPress{}, none, KeyDisposition::passOn, {}, 0},
        {"a modifier alone goes on", KeyPress{ShortcutChord{71, 0}, true}, none, KeyDisposition::passOn, {}, 0},
        {"no key window", L, [](KeyContext &c, RoutingTest &) { c.window = nullptr; }, KeyDisposition::passOn, {}, 0},
        {"a window without a route", L, [](KeyContext &c, RoutingTest &t) { c.window = &t.otherWindow; },
         KeyDisposition::passOn, {}, 0},
        {"feedback from a text field runs", KeyPress{ShortcutChord{3, cmd | opt}},
         [](KeyContext &c, RoutingTest &) { c.textFocus = true; }, KeyDisposition::consume,
         {ShortcutCommand::feedback}, 0},
        {"feedback that cannot run is typed in a text field", KeyPress{ShortcutChord{3, cmd | opt}},
         [](KeyContext &c, RoutingTest &t) {
             // An unavailable feedback chord is left to the text field, unlike an unavailable
             // favorite, which is swallowed when no text has the focus.
             c.textFocus = true;
             t.unavailable = {ShortcutCommand::feedback};
         },
         KeyDisposition::deliverToFocus, {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // One fixture serves the whole table, so what a row has changed or counted must be undone
        // before the next row's setUp runs.
        ran.clear();
        finds = 0;
        acceptsUnmodified = true;
        unavailable.clear();
        KeyContext context = inWindow();
        c.setUp(context, *this);
        EXPECT_EQ(store().handle(c.press, context), c.disposition);
        EXPECT_EQ(ran, c.ran);
        EXPECT_EQ(finds, c.finds);
    }
}

TEST_F(RoutingTest, RecordingTakesTheKeys)
{
    struct Case
    {
        const char *name;
        KeyPress press;
        KeyDisposition disposition;
        bool stillRecording;
        // Sidebar has no chord by default, so an empty list means that nothing was recorded.
        QList<ShortcutChord> sidebar;
    };
    const Case cases[] = {
        {"Escape cancels, swallowed", KeyPress{ShortcutChord{53, 0}}, KeyDisposition::consume, false, {}},
        {"Tab leaves, goes on", KeyPress{ShortcutChord{48, 0}}, KeyDisposition::passOn, false, {}},
        {"a modifier alone is not recorded", KeyPress{ShortcutChord{71, 0}, true}, KeyDisposition::passOn, true, {}},
        {"a repeat is swallowed, not recorded", KeyPress{ShortcutChord{11, 0}, false, true}, KeyDisposition::consume,
         true, {}},
        {"a key without a code is swallowed", KeyPress{}, KeyDisposition::consume, true, {}},
        {"B is recorded", KeyPress{ShortcutChord{11, 0}}, KeyDisposition::consume, false, {{11, 0}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Also removes a chord recorded by an earlier row. Recording is started afterwards, as
        // each row may have ended it.
        ASSERT_TRUE(store().resetAll());
        store().setRecording(ShortcutCommand::sidebar);
        // Even with a menu-less, text-focused window the recorder wins.
        KeyContext context = inWindow();
        context.textFocus = true;
        EXPECT_EQ(store().handle(c.press, context), c.disposition);
        EXPECT_EQ(store().recording().has_value(), c.stillRecording);
        EXPECT_EQ(store().bindings(ShortcutCommand::sidebar), c.sidebar);
        // A recorded key must not run its command as well, nor may a key that cancels or leaves
        // the recorder.
        EXPECT_TRUE(ran.empty());
    }
}

TEST_F(RoutingTest, RouteIsPureAndRemovedRoutesNeverMatch)
{
    const KeyPress L{ShortcutChord{37, 0}};
    // Decides for the same press and context that handle() would act on, but leaves the callbacks
    // that do the work alone, as the empty ran shows.
    const auto decision = store().route(L, inWindow());
    EXPECT_EQ(decision.action, Action::run);
    EXPECT_EQ(decision.command, ShortcutCommand::favorite);
    EXPECT_TRUE(ran.empty());

    // SetUp made the id at random and didn't keep it; the fixture sets just one route, so the
    // first key is the right one.
    const QUuid id = store().routes().keys().first();
    store().removeRoute(id);
    EXPECT_EQ(store().handle(L, inWindow()), KeyDisposition::passOn);
}

} // namespace
} // namespace shortcuts::testing
