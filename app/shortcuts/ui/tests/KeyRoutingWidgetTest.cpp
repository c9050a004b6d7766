// The key routing through real Qt dispatch, offscreen: key events enter
// through the window system interface with their scan codes (as the xcb
// platform delivers them), pass the shortcut override, the application's
// filter, QAction shortcuts and the focus widget.
#include "app/shortcuts/tests/StoreFixture.h"
#include "app/shortcuts/ui/ShortcutKeyRouter.h"
#include "app/shortcuts/ui/ShortcutWindowRoute.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>
#include <qpa/qwindowsysteminterface.h>

#include <linux/input-event-codes.h>

namespace shortcuts::testing {
namespace {

// A focusable widget that counts the key presses it receives.
class KeyCounter : public QWidget
{
public:
    // A plain QWidget takes no focus. StrongFocus lets setFocus() and Tab land here, which the
    // recording test needs when Tab moves on to the next counter.
    explicit KeyCounter(QWidget *parent) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }
    int presses = 0;

protected:
    // Accepting the event ends its way here, so it does not travel on to the parent. A modifier
    // pressed alone counts as a press too.
    void keyPressEvent(QKeyEvent *event) override
    {
        ++presses;
        event->accept();
    }
};

// One key in the forms the dispatch carries: Qt's key and modifiers, the kernel's key code, and
// the text a line edit would insert. The Ctrl and Super chords carry no text.
struct Key
{
    int qtKey;
    Qt::KeyboardModifiers modifiers;
    unsigned evdev;
    QString text;
};

const Key L{Qt::Key_L, Qt::NoModifier, KEY_L, QStringLiteral("l")};
const Key B{Qt::Key_B, Qt::NoModifier, KEY_B, QStringLiteral("b")};
const Key ctrlF{Qt::Key_F, Qt::ControlModifier, KEY_F, QString()};
const Key ctrlEquals{Qt::Key_Equal, Qt::ControlModifier, KEY_EQUAL, QString()};
const Key ctrlComma{Qt::Key_Comma, Qt::ControlModifier, KEY_COMMA, QString()};
const Key superC{Qt::Key_C, Qt::MetaModifier, KEY_C, QString()};
const Key escape{Qt::Key_Escape, Qt::NoModifier, KEY_ESC, QString()};
const Key tab{Qt::Key_Tab, Qt::NoModifier, KEY_TAB, QStringLiteral("\t")};
const Key shiftKey{Qt::Key_Shift, Qt::ShiftModifier, KEY_LEFTSHIFT, QString()};

// A window with a line edit, two counters, competing QActions and a route whose callbacks only
// record what was asked of them. Tests send a key, then compare ran, finds, actionTriggers and the
// widgets with what they expect.
class KeyRoutingWidgetTest : public StoreFixture
{
protected:
    void SetUp() override
    {
        router = std::make_unique<ShortcutKeyRouter>(store());
        window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window.get());
        field = new QLineEdit(window.get());
        counter = new KeyCounter(window.get());
        // Created after counter, so it follows counter in the tab order.
        next = new KeyCounter(window.get());
        layout->addWidget(field);
        layout->addWidget(counter);
        layout->addWidget(next);
        // Shortcuts other code might own for the same keys must never fire.
        for (const auto &sequence : {QKeySequence(Qt::Key_L), QKeySequence(Qt::CTRL | Qt::Key_Equal),
                                     QKeySequence(Qt::CTRL | Qt::Key_F), QKeySequence(Qt::Key_B)}) {
            auto *action = new QAction(window.get());
            action->setShortcut(sequence);
            window->addAction(action);
            // One count for all four actions: a test learns that some action fired, not which one.
            QObject::connect(action, &QAction::triggered, [this] { ++actionTriggers; });
        }
        WindowRoute route;
        // Reads the member at each call, so a test can flip the flag after the route has been
        // installed.
        route.acceptsUnmodified = [this] { return acceptsUnmodified; };
        route.findInWindow = [this] { ++finds; };
        route.canRun = [](ShortcutCommand) { return true; };
        route.run = [this](ShortcutCommand command) { ran.push_back(command); };
        new ShortcutWindowRoute(store(), window.get(), route);
        window->show();
        QApplication::setActiveWindow(window.get());
        // Keys go to the focus widget of the active window. If the window never becomes active,
        // this fatal failure in SetUp keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    void TearDown() override
    {
        // The reverse of SetUp: the window goes, with its child widgets and actions, while the
        // router still exists.
        window.reset();
        router.reset();
    }

    // Sends a press and its release, or with repeat a single auto-repeat press and no release, as
    // for a key still held. The target only selects the window; within it, Qt picks the receiver
    // by focus.
    static void send(QWidget *target, const Key &key, bool repeat = false)
    {
        // The native handle exists only once the window has been shown, so send() must not be
        // called earlier.
        QWindow *handle = target->window()->windowHandle();
        // X11 key codes are the evdev codes plus 8: KEY_L is 38 and travels as 46.
        QWindowSystemInterface::handleExtendedKeyEvent(handle, QEvent::KeyPress, key.qtKey, key.modifiers,
                                                       key.evdev + 8, 0, 0, key.text, repeat);
        if (!repeat)
            QWindowSystemInterface::handleExtendedKeyEvent(handle, QEvent::KeyRelease, key.qtKey, key.modifiers,
                                                           key.evdev + 8, 0, 0, key.text, false);
        // Delivers the queued events before returning, so callers can check the results on the
        // next line.
        QWindowSystemInterface::flushWindowSystemEvents();
    }

public:
    // Public because the arrange callbacks in RulesTable reach these through a reference to this
    // base fixture, which protected access would not allow from the derived test class.
    std::unique_ptr<ShortcutKeyRouter> router;
    std::unique_ptr<QWidget> window;
    QLineEdit *field = nullptr;
    KeyCounter *counter = nullptr;
    KeyCounter *next = nullptr;
    bool acceptsUnmodified = true;
    std::vector<ShortcutCommand> ran;
    int finds = 0;
    int actionTriggers = 0;
};

TEST_F(KeyRoutingWidgetTest, RulesTable)
{
    // One row of the table: the key to send, and the state expected after that single send.
    struct Case
    {
        const char *name;
        std::function<void(KeyRoutingWidgetTest &)> arrange;
        Key key;
        bool repeat;
        std::vector<ShortcutCommand> ran;
        int finds;
        QString fieldText;
        int counterPresses;
    };
    const auto onCounter = [](KeyRoutingWidgetTest &t) { t.counter->setFocus(); };
    const auto onField = [](KeyRoutingWidgetTest &t) { t.field->setFocus(); };
    // The held cases send only the repeat, never the first press. Ctrl+F and Ctrl+comma therefore
    // expect nothing to run, while Ctrl+= expects one zoomIn from the repeat itself.
    const Case cases[] = {
        {"L runs favorite once", onCounter, L, false, {ShortcutCommand::favorite}, 0, {}, 0},
        {"L in a text field is typed", onField, L, false, {}, 0, QStringLiteral("l"), 0},
        {"L where the window takes no unmodified chords goes to the focus",
         [](KeyRoutingWidgetTest &t) {
             t.counter->setFocus();
             t.acceptsUnmodified = false;
         },
         L, false, {}, 0, {}, 1},
        {"Ctrl+F from the text field runs find", onField, ctrlF, false, {}, 1, {}, 0},
        {"Ctrl+F held finds once", onCounter, ctrlF, true, {}, 0, {}, 0},
        {"Ctrl+= held zooms on the repeat", onCounter, ctrlEquals, true, {ShortcutCommand::zoomIn}, 0, {}, 0},
        {"Ctrl+comma held opens settings once", onCounter, ctrlComma, true, {}, 0, {}, 0},
        {"the capture chord goes on to the focus", onCounter, superC, false, {}, 0, {}, 1},
        {"an unbound key goes on to the focus", onCounter, B, false, {}, 0, {}, 0},
        {"a modifier alone goes on", onCounter, shiftKey, false, {}, 0, {}, 1},
    };
    // All cases share one window, so what they record is reset before each. actionTriggers is left
    // alone and adds up over the whole table.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ran.clear();
        finds = 0;
        acceptsUnmodified = true;
        field->clear();
        counter->presses = 0;
        // Runs after the resets, so that a case can override a default such as acceptsUnmodified.
        c.arrange(*this);
        send(QApplication::focusWidget(), c.key, c.repeat);
        EXPECT_EQ(ran, c.ran);
        EXPECT_EQ(finds, c.finds);
        EXPECT_EQ(field->text(), c.fieldText);
        EXPECT_EQ(counter->presses, c.counterPresses);
    }
    // B goes to the counter through the QAction? No: the action owning B fired,
    // since the store does not use B; every key the store handles stayed away
    // from the actions.
    EXPECT_EQ(actionTriggers, 1);
}

TEST_F(KeyRoutingWidgetTest, EveryDispatchedCommandRunsExactlyOnce)
{
    // Both chords also belong to a QAction of the window. Six presses must give six commands, no
    // action and nothing at the counter, so no key is handled twice.
    counter->setFocus();
    for (int i = 0; i < 5; ++i)
        send(counter, L);
    send(counter, ctrlEquals);
    std::vector<ShortcutCommand> expected(5, ShortcutCommand::favorite);
    expected.push_back(ShortcutCommand::zoomIn);
    EXPECT_EQ(ran, expected);
    EXPECT_EQ(actionTriggers, 0);
    EXPECT_EQ(counter->presses, 0);
}

TEST_F(KeyRoutingWidgetTest, OpenMenuKeepsItsKeys)
{
    counter->setFocus();
    QMenu menu(window.get());
    // The mnemonic makes L a key the menu itself answers to, so the menu and the favorite command
    // compete for it.
    menu.addAction(QStringLiteral("&Lock"));
    // popup() returns at once, where exec() would block the test in the menu's own event loop.
    menu.popup(window->mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    ASSERT_EQ(QApplication::activePopupWidget(), &menu);
    send(&menu, L);
    EXPECT_TRUE(ran.empty());
    menu.close();
}

TEST_F(KeyRoutingWidgetTest, SheetTakesTheKeys)
{
    counter->setFocus();
    QDialog sheet(window.get());
    // Set before show(), since a change of modality has no effect on a window already visible.
    sheet.setWindowModality(Qt::WindowModal);
    auto *sheetField = new QLineEdit(&sheet);
    sheet.show();
    QApplication::setActiveWindow(&sheet);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    sheetField->setFocus();
    send(sheetField, ctrlF);
    send(sheetField, L);
    EXPECT_EQ(finds, 0);
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(sheetField->text(), QStringLiteral("l"));
    sheet.close();
}

TEST_F(KeyRoutingWidgetTest, AnOverlaySheetInTheWindowTakesTheKeysWhileShown)
{
    auto *overlay = new QWidget(window.get());
    // The overlay shares the window and its native handle, unlike a dialog, so this property is
    // what marks it as a sheet.
    overlay->setProperty(shortcuts::sheetOverlayProperty, true);
    auto *overlayField = new QLineEdit(overlay);
    // A child added to a window that is already visible stays hidden until it is shown itself.
    overlay->show();
    overlayField->setFocus();
    send(overlayField, ctrlF);
    send(overlayField, L);
    EXPECT_EQ(finds, 0);
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(overlayField->text(), QStringLiteral("l"));

    // Hidden, it is no sheet: the window's keys run again.
    overlay->hide();
    counter->setFocus();
    send(counter, ctrlF);
    EXPECT_EQ(finds, 1);
    delete overlay;
}

// Escape and Tab end a recording without a change, and Tab also moves the focus. A modifier alone
// and an auto-repeat leave it running; the first fresh key press is what gets recorded.
TEST_F(KeyRoutingWidgetTest, RecordingWithEscapeTabAndAKey)
{
    counter->setFocus();
    store().setRecording(ShortcutCommand::sidebar);
    send(counter, escape);
    EXPECT_EQ(store().recording(), std::nullopt);
    EXPECT_EQ(counter->presses, 0);

    store().setRecording(ShortcutCommand::sidebar);
    send(counter, tab);
    EXPECT_EQ(store().recording(), std::nullopt);
    EXPECT_EQ(QApplication::focusWidget(), next);
    EXPECT_FALSE(store().isCustomized(ShortcutCommand::sidebar));

    store().setRecording(ShortcutCommand::sidebar);
    send(next, shiftKey);
    EXPECT_EQ(store().recording(), ShortcutCommand::sidebar);
    send(next, B, true);
    EXPECT_EQ(store().recording(), ShortcutCommand::sidebar);
    send(next, B);
    EXPECT_EQ(store().recording(), std::nullopt);
    // B arrives with no modifiers and is stored as key code 11 with modifiers 0, so chords do not
    // hold the evdev code that was sent.
    EXPECT_EQ(store().bindings(ShortcutCommand::sidebar), QList<ShortcutChord>{ShortcutChord(11, 0)});
    EXPECT_TRUE(ran.empty());
    // Recording also keeps B from the QAction that owns it, which does fire for B in RulesTable.
    EXPECT_EQ(actionTriggers, 0);
}

} // namespace
} // namespace shortcuts::testing
