// The library window as Quillmote assembles it, on a real X server, driven by
// real key events from xdotool: the find chord focuses the search field,
// Escape gives the focus back to the grid, every chord of the window's
// commands runs its command once, and the window keeps its minimum size when
// the X window is made smaller.
#include "app/grid/ui/NativeGridView.h"
#include "app/grid/ui/NativeLibraryGrid.h"
#include "app/library/LibrarySession.h"
#include "app/preferences/KeyboardLayout.h"
#include "app/preferences/Preferences.h"
#include "app/shell/ui/LibraryWindow.h"
#include "app/shell/ui/MenuCommands.h"
#include "app/preferences/ShortcutCommand.h"
#include "app/shortcuts/ShortcutStore.h"
#include "app/shell/ui/QuillmoteApp.h"
#include "app/window/ui/LibraryDetailPane.h"
#include "app/window/ui/LibraryGridHost.h"
#include "app/window/ui/LibrarySidebar.h"
#include "app/window/ui/LibraryToolbar.h"
#include "app/window/ui/LibraryWindowRoot.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

namespace {

// Runs one xdotool command and blocks until it exits. The test's own event loop stands still
// meanwhile, so the key events are handled only afterwards, and callers have to wait for the
// effect with qWaitFor or a pause.
void xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    ASSERT_TRUE(process.waitForFinished(20'000)) << "xdotool " << arguments.join(QLatin1Char(' ')).toStdString();
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

// Every test gets its own application, with the window shown and active. The keyboard layouts and
// the standard defaults are shared by the process, so SetUp puts them in a known state before the
// application is built.
class LibraryWindowUnderX : public testing::Test
{
protected:
    std::unique_ptr<shell::QuillmoteApp> app;

    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs under Xvfb";
        preferences::KeyboardLayouts::shared().setLayouts(preferences::KeyboardLayout::fromNames({QStringLiteral("us"), {}, {}, {}}));
        QDir().mkpath(QStringLiteral(QUILLMOTE_TEST_ARTIFACTS));
        // The first-run setup is done: no setup sheet over the window.
        platform::UserDefaults::standard().setValue(QStringLiteral("onboarding.progress"), QStringLiteral("completed"));
        shell::QuillmoteApp::Options options;
        options.arguments = QStringList{QStringLiteral("Quillmote")};
        options.startBridge = [] {};
        app = std::make_unique<shell::QuillmoteApp>(std::move(options));
        app->showLibraryWindow();
        // xdotool sends its keys to whatever has the focus on the X server, so no test may press
        // one before this window is active.
        QApplication::setActiveWindow(window());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
        ASSERT_NE(content(), nullptr);
    }

    void TearDown() override
    {
        // The application is destroyed while the event loop can still run, and the short wait lets
        // the remaining events drain before the next test builds another.
        app.reset();
        QTest::qWait(50);
    }

    shell::LibraryWindow *window() const { return app->libraryWindow(); }
    window::ui::LibraryWindowRoot *content() const { return window()->content(); }
    // Looked up through the application on each call, so nothing here outlives the window. The
    // address serves only for comparison with the focus widget.
    QWidget *gridView() const { return &content()->detail()->gridHost()->grid()->view(); }

    void save(const QString &name)
    {
        QCoreApplication::processEvents();
        QTest::qWait(100);
        window()->screen()->grabWindow(window()->winId()).save(QStringLiteral(QUILLMOTE_TEST_ARTIFACTS "/") + name);
    }
};

TEST_F(LibraryWindowUnderX, findThenEscapeReturnsTheFocusToTheGrid)
{
    // The grid has the focus before the chord is sent, so both changes of focus below are real
    // changes.
    content()->focusGrid();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == gridView(); }));
    EXPECT_TRUE(content()->gridKeyboardFocus());

    // clearmodifiers releases modifier keys that are still held, so that only those named in the
    // chord take part.
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+f")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == content()->toolbar()->searchField(); }))
        << "the find chord focuses the search field";
    EXPECT_FALSE(content()->gridKeyboardFocus());

    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("zq")});
    library::LibrarySession &session = app->session();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.query() == QStringLiteral("zq"); }));
    // The query changes before the results do. The overlay is meaningful only when the snapshot
    // for the new query is no longer pending.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session.snapshotPending(); }));
    EXPECT_EQ(content()->detail()->gridHost()->overlay(), window::ui::LibraryGridHost::Overlay::emptyState);
    save(QStringLiteral("keys-search-active.png"));

    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == gridView(); }))
        << "Escape hands the focus back to the grid";
    EXPECT_TRUE(content()->gridKeyboardFocus());
}

TEST_F(LibraryWindowUnderX, theZoomChordsRunTheirCommandOnce)
{
    content()->focusGrid();
    preferences::Preferences &preferences = app->preferences();
    // Starting from exactly 1.0 makes the expected value known: one step gives 1.1, and a second
    // run of the command would move it well past the tolerance.
    preferences.setGridZoom(1.0);
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+equal")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return preferences.gridZoom() != 1.0; }));
    // The wait above ends at the first change, so a second run could still be on its way. This
    // pause gives it time to show.
    QTest::qWait(200);
    EXPECT_NEAR(preferences.gridZoom(), 1.1, 1e-9) << "one press, one step";
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+0")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return preferences.gridZoom() == 1.0; }));
}

TEST_F(LibraryWindowUnderX, theWindowKeepsItsMinimumSize)
{
    EXPECT_EQ(window()->minimumSize(), QSize(480, 560));
    // The resize goes to the X window by its id, past Qt's own setters, which would apply the
    // minimum themselves.
    const QString id = QString::number(window()->winId());
    xdotool({QStringLiteral("windowsize"), id, QStringLiteral("300"), QStringLiteral("300")});
    // Success means that the size does not drop, so there is no change to wait for and a fixed
    // pause has to do.
    QTest::qWait(300);
    QCoreApplication::processEvents();
    EXPECT_GE(window()->width(), 480);
    EXPECT_GE(window()->height(), 560);
    save(QStringLiteral("keys-minimum-size.png"));
}

// The xdotool name of a chord ("ctrl+shift+equal"); empty for a key this
// table does not know.
QString xdotoolChord(const preferences::ShortcutChord &chord)
{
    // The chord is first turned into a Qt key, then into the key name xdotool expects, and the
    // modifiers are put in front. A chord without an equivalent gives an empty string, just like
    // an unknown key.
    const auto equivalent = shell::keyEquivalent(chord);
    if (!equivalent)
        return {};
    const int key = equivalent->key;
    QString name;
    // Qt's codes for letters run in sequence, so Key_C is two past Key_A and gives c. The name is
    // lower case because an upper-case one would make xdotool add Shift on its own.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        name = QChar(u'a' + (key - Qt::Key_A));
    else if (key >= Qt::Key_0 && key <= Qt::Key_9)
        name = QChar(u'0' + (key - Qt::Key_0));
    else if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        name = QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
    else {
        // These are X keysym names and their case counts: BackSpace is written with two capitals.
        static const QHash<int, QString> named{
            {Qt::Key_Comma, QStringLiteral("comma")},         {Qt::Key_Period, QStringLiteral("period")},
            {Qt::Key_Equal, QStringLiteral("equal")},         {Qt::Key_Plus, QStringLiteral("plus")},
            {Qt::Key_Minus, QStringLiteral("minus")},         {Qt::Key_Backspace, QStringLiteral("BackSpace")},
            {Qt::Key_Delete, QStringLiteral("Delete")},       {Qt::Key_Space, QStringLiteral("space")},
            {Qt::Key_Return, QStringLiteral("Return")},       {Qt::Key_Left, QStringLiteral("Left")},
            {Qt::Key_Right, QStringLiteral("Right")},         {Qt::Key_Up, QStringLiteral("Up")},
            {Qt::Key_Down, QStringLiteral("Down")},           {Qt::Key_BracketLeft, QStringLiteral("bracketleft")},
            {Qt::Key_BracketRight, QStringLiteral("bracketright")}};
        // A key missing from the table yields an empty string, which the check below passes on to
        // the caller.
        name = named.value(key);
    }
    if (name.isEmpty())
        return {};
    QStringList parts;
    const Qt::KeyboardModifiers modifiers = chord.qtModifiers();
    if (modifiers & Qt::ControlModifier)
        parts << QStringLiteral("ctrl");
    if (modifiers & Qt::AltModifier)
        parts << QStringLiteral("alt");
    if (modifiers & Qt::ShiftModifier)
        parts << QStringLiteral("shift");
    if (modifiers & Qt::MetaModifier)
        parts << QStringLiteral("super");
    // The key comes last, after its modifiers: Ctrl, Shift and Equal become ctrl+shift+equal.
    parts << name;
    return parts.join(u'+');
}

TEST_F(LibraryWindowUnderX, everyChordOfTheWindowsCommandsRunsItOnce)
{
    QList<preferences::ShortcutCommand> ran;
    preferences::FrameActions actions;
    // Every command is reported as available, so none is held back because nothing is selected.
    // Running one only records it and changes nothing in the library.
    actions.canRun = [](preferences::ShortcutCommand) { return true; };
    actions.run = [&ran](preferences::ShortcutCommand command) { ran.push_back(command); };
    window()->setFrameActions(actions);
    content()->focusGrid();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == gridView(); }));

    int pressed = 0;
    // The commands and chords come from the application's own tables, so a newly bound command is
    // covered without a change here, as long as xdotoolChord can name its key.
    for (const auto command : preferences::allShortcutCommands) {
        if (preferences::group(command) == preferences::ShortcutGroup::app)
            continue;
        for (const auto &chord : app->shortcuts().bindings(command)) {
            const QString keys = xdotoolChord(chord);
            ASSERT_FALSE(keys.isEmpty()) << "no xdotool name for " << chord.label().toStdString();
            // Cleared before each press, so that a command left over from the previous chord
            // cannot satisfy the wait.
            ran.clear();
            xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
            EXPECT_TRUE(QTest::qWaitFor([&] { return !ran.isEmpty(); }, 5'000)) << keys.toStdString();
            QTest::qWait(100);
            // Comparing the whole list catches a wrong command and a repeated one alike; the pause
            // before it leaves time for the repeat to arrive.
            EXPECT_EQ(ran, QList<preferences::ShortcutCommand>{command})
                << preferences::toString(command).toStdString() << " " << keys.toStdString();
            ++pressed;
        }
    }
    // Guards against passing with few or no bindings, when the loop above would check next to
    // nothing.
    EXPECT_GT(pressed, 10);
}

} // namespace
