// The capture hot key through the desktop portal's GlobalShortcuts, the way a
// Wayland session has it: a fake portal on a private bus answers, presses and
// goes away.
#include "app/preferences/KeyboardLayout.h"
#include "app/shortcuts/GlobalCaptureShortcut.h"
#include "app/shortcuts/PortalShortcut.h"
#include "app/shortcuts/tests/FakeShortcutsPortal.h"

#include "platform/DesktopWording.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/SpinUntil.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

using preferences::KeyboardLayout;
using preferences::ShortcutChord;
using shortcuts::GlobalCaptureShortcut;
using Outage = GlobalCaptureShortcut::Outage;

// The names follow the keys of the desktop's keyboard, not the bits they stand for: the chord's
// command bit is Ctrl and its control bit is Super. So {kKeyC, kSuper} is a chord with the control
// bit, yet its trigger is LOGO+c and not CTRL+c.
constexpr std::int64_t kCtrl = ShortcutChord::command;
constexpr std::int64_t kShift = ShortcutChord::shift;
constexpr std::int64_t kAlt = ShortcutChord::option;
constexpr std::int64_t kSuper = ShortcutChord::control;
// Stored key codes name a position on the keyboard. With the us layout 8 gives c and 40 gives k,
// which the trigger strings below rely on.
constexpr std::uint16_t kKeyC = 8;
constexpr std::uint16_t kKeyK = 40;
// The limit for waits that are expected to succeed. settle() passes a much smaller one, because
// its condition never holds.
constexpr int kWait = 5000;

// Only the first of the four names is filled in. The result can be null, so the trigger table
// asserts on it before it dereferences the pointer.
std::shared_ptr<const KeyboardLayout> layout(const char *name)
{
    return KeyboardLayout::fromNames({QString::fromLatin1(name), {}, {}, {}});
}

// Each row pairs a chord and a layout with the string expected for the portal. Modifiers come out
// in a fixed order whatever the order of the bits: CTRL, ALT, SHIFT, LOGO, then the keysym name,
// as in CTRL+ALT+SHIFT+LOGO+1 for key 18 with all four.
TEST(PortalTrigger, ChordsInTheShortcutsFormat)
{
    // The rows keep raw pointers into these two layouts, so both shared pointers have to live as
    // long as the table.
    const auto us = layout("us");
    const auto de = layout("de");
    ASSERT_TRUE(us && de);
    struct Case
    {
        ShortcutChord chord;
        const KeyboardLayout *layout;
        // Empty where no trigger can be written for the key, which is how a caller tells that the
        // chord can't be bound.
        std::optional<QString> trigger;
    };
    const Case cases[] = {
        {{kKeyC, kSuper}, us.get(), QStringLiteral("LOGO+c")},
        // The base level: Shift is a modifier, not a capital.
        {{kKeyK, kCtrl | kShift}, us.get(), QStringLiteral("CTRL+SHIFT+k")},
        {{122, kCtrl | kAlt}, us.get(), QStringLiteral("CTRL+ALT+F1")},
        {{36, kSuper}, us.get(), QStringLiteral("LOGO+Return")},
        {{43, kCtrl}, us.get(), QStringLiteral("CTRL+comma")},
        {{18, kCtrl | kAlt | kShift | kSuper}, us.get(), QStringLiteral("CTRL+ALT+SHIFT+LOGO+1")},
        // The key where the layout has it, as the chord's label names it.
        {{6, kSuper}, de.get(), QStringLiteral("LOGO+y")},
        // No stored key code.
        {{52, kSuper}, us.get(), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chord.label(c.layout, nullptr).toStdString());
        EXPECT_EQ(shortcuts::portalTrigger(c.chord, *c.layout), c.trigger);
    }
}

// Puts a fake portal and the hot key under test on one private bus, each with a connection of its
// own. The hot key is made on first use, so a test decides whether the portal is there before or
// after it, or not at all.
class PortalHotKey : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test waits on a bus that
        // isn't there.
        ASSERT_FALSE(m_bus.address().isEmpty()) << "dbus-daemon did not start";
        // Fixes the layout, so that key code 8 gives c whatever the desktop running the tests is
        // set to.
        preferences::KeyboardLayouts::shared().setLayouts(layout("us"));
    }

    void TearDown() override
    {
        // The hot key goes first, so it sees neither the portal leave nor the layout change below.
        m_hotKey.reset();
        m_portal.reset();
        // The layouts are shared by the whole process. Without this the us layout would stay in
        // force for the tests that run later.
        preferences::KeyboardLayouts::shared().followDesktop();
    }

    // A portal process: its own connection, so that ending it drops the name.
    void startPortal(bool globalShortcuts = true)
    {
        // The counter gives portal1, portal2 and so on, so a portal started after another has
        // ended gets a fresh connection. The name is kept because endPortal() and settle() need
        // it.
        const QString name = QStringLiteral("portal%1").arg(++m_portals);
        m_portalConnection = name;
        m_portal = std::make_unique<FakeShortcutsPortal>(m_bus.connect(name), globalShortcuts);
    }

    void endPortal()
    {
        // The fake is destroyed while its connection is still open, then the connection is closed.
        // From here until the next startPortal() m_portal is null, so bound() must not be called.
        m_portal.reset();
        m_bus.disconnect(m_portalConnection);
    }

    // Made on the first call and again after m_hotKey.reset(), which is how the table tests get a
    // client that remembers nothing of the row before. The press count belongs to the fixture and
    // carries on.
    GlobalCaptureShortcut &hotKey()
    {
        if (!m_hotKey) {
            m_hotKey = std::make_unique<GlobalCaptureShortcut>(m_bus.connect(QStringLiteral("client")));
            m_hotKey->action = [this] { ++m_presses; };
        }
        return *m_hotKey;
    }

    // The portal was asked for this many bindings, and the last one is in force.
    bool bound(qsizetype bindings)
    {
        // Both halves are needed. The state alone could still be the one left by an earlier chord,
        // and the request alone says nothing about the answer. The count is that of the current
        // fake, so it begins again after a restart of the portal.
        return testsupport::spinUntil(
            [&] {
                return m_portal->bindings().size() >= bindings
                       && hotKey().portal()->state() == shortcuts::PortalShortcut::State::bound;
            },
            kWait);
    }

    static QString sentence(platform::DesktopSentence sentence) { return platform::desktopSentence(sentence); }

    // Lets every message in flight arrive: a round trip from the portal's
    // connection, then from the client's, then the events they brought.
    void settle()
    {
        // The name asked for doesn't matter, only the blocking call to the bus daemon. Messages on
        // one connection keep their order, so once the portal's call returns its earlier signals
        // have reached the daemon, and the client's reply then comes in behind them. A portal that
        // has ended is skipped.
        for (const QString &name : {m_portalConnection, QStringLiteral("client")})
            if (QDBusConnection connection(name); connection.isConnected())
                connection.interface()->isServiceRegistered(QStringLiteral("org.example.Nobody"));
        // The condition is never true, so this just runs the event loop up to the limit and hands
        // out what has arrived.
        testsupport::spinUntil([] { return false; }, 50);
    }

    // Declared first and so destroyed last: the portal and the hot key go while the bus still
    // exists.
    testsupport::PrivateSessionBus m_bus;
    std::unique_ptr<FakeShortcutsPortal> m_portal;
    QString m_portalConnection;
    int m_portals = 0;
    std::unique_ptr<GlobalCaptureShortcut> m_hotKey;
    int m_presses = 0;
};

TEST_F(PortalHotKey, BindsTheChordAsItsPreferredTrigger)
{
    startPortal();
    ASSERT_TRUE(hotKey().portal());
    EXPECT_TRUE(hotKey().isAvailable());
    // True means only that the chord was taken. The portal answers later, which is why bound() has
    // to follow.
    ASSERT_TRUE(hotKey().registerChord(kKeyK, kCtrl | kShift));
    ASSERT_TRUE(bound(1));

    const FakeShortcutsPortal::Binding &binding = m_portal->bindings().at(0);
    // In order: o is the session, a(sa{sv}) the shortcuts as an id with its properties, s the
    // parent window and the last a{sv} the options.
    EXPECT_EQ(binding.signature, QStringLiteral("oa(sa{sv})sa{sv}"));
    ASSERT_EQ(m_portal->sessions().size(), 1);
    EXPECT_EQ(binding.session, m_portal->sessions().at(0));
    ASSERT_EQ(binding.shortcuts.size(), 1);
    EXPECT_EQ(binding.shortcuts.at(0).first, QStringLiteral("capture"));
    EXPECT_EQ(binding.shortcuts.at(0).second.value(QStringLiteral("description")).toString(),
              QStringLiteral("Capture Frame"));
    EXPECT_EQ(binding.shortcuts.at(0).second.value(QStringLiteral("preferred_trigger")).toString(),
              QStringLiteral("CTRL+SHIFT+k"));
    EXPECT_EQ(binding.parentWindow, QString());
    EXPECT_EQ(hotKey().outage(), Outage::none);
    EXPECT_EQ(hotKey().registeredChord(), (ShortcutChord{kKeyK, kCtrl | kShift}));

    // The same chord again asks nothing more; another one binds in a new
    // session and the old one is closed.
    EXPECT_TRUE(hotKey().registerChord(kKeyK, kCtrl | kShift));
    ASSERT_TRUE(hotKey().registerChord(kKeyC, kSuper));
    ASSERT_TRUE(bound(2));
    EXPECT_EQ(m_portal->bindings().at(1).shortcuts.at(0).second.value(QStringLiteral("preferred_trigger")).toString(),
              QStringLiteral("LOGO+c"));
    // Two and not three: registering the same chord twice opened no session in between.
    EXPECT_EQ(m_portal->sessions().size(), 2);
    EXPECT_NE(m_portal->bindings().at(1).session, m_portal->bindings().at(0).session);
    // The closing is a message of its own and may arrive after the new binding, so it is waited
    // for.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !m_portal->closedSessions().isEmpty(); }, kWait));
    EXPECT_EQ(m_portal->closedSessions(), QStringList{m_portal->sessions().at(0)});
}

TEST_F(PortalHotKey, ActivatedAndDeactivatedArePressAndRelease)
{
    startPortal();
    ASSERT_TRUE(hotKey().registerChord(kKeyC, kSuper));
    ASSERT_TRUE(bound(1));
    const QString session = m_portal->sessions().at(0);
    settle();

    const QString activated = QStringLiteral("Activated");
    const QString deactivated = QStringLiteral("Deactivated");
    // Held: one press until the release; then the next press counts again.
    m_portal->send(activated, session, QStringLiteral("capture"));
    // A second Activated without a Deactivated must not count. If it did, the total would be 3
    // instead of 2 at the check after settle().
    m_portal->send(activated, session, QStringLiteral("capture"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return m_presses == 1; }, kWait));
    m_portal->send(deactivated, session, QStringLiteral("capture"));
    m_portal->send(activated, session, QStringLiteral("capture"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return m_presses == 2; }, kWait));

    // Another shortcut id, or another session's, is not ours.
    m_portal->send(deactivated, session, QStringLiteral("capture"));
    // The Deactivated just before has released the key, so a press would count again. That leaves
    // the foreign id and the foreign session as the only reasons for these two to be ignored.
    m_portal->send(activated, session, QStringLiteral("other"));
    m_portal->send(activated, QStringLiteral("/org/freedesktop/portal/desktop/session/1_99/t"), QStringLiteral("capture"));
    // Something that must not happen can't be waited for, so everything in flight is delivered
    // first and the count is read afterwards.
    settle();
    EXPECT_EQ(m_presses, 2);

    // Unregistered: the session is closed and a late Activated does nothing.
    hotKey().unregister();
    ASSERT_TRUE(testsupport::spinUntil([&] { return m_portal->closedSessions() == QStringList{session}; }, kWait));
    // Stands for a signal that was already on its way when the session was closed.
    m_portal->send(activated, session, QStringLiteral("capture"));
    settle();
    EXPECT_EQ(m_presses, 2);
    // Giving up the chord oneself is not an outage, so there is no cause to show.
    EXPECT_EQ(hotKey().outage(), Outage::none);
}

// Four ways for the portal to say no, which all have to end in the same outage. After each one the
// portal is made willing and the same chord is tried again.
TEST_F(PortalHotKey, ARefusalMakesItUnavailableWithTheDesktopsCause)
{
    struct Case
    {
        const char *name;
        // Response 0 is success; the rows use 1 for a cancel by the user and 2 for any other end.
        uint createResponse;
        uint bindResponse;
        // When false the bind succeeds, but its answer doesn't list the shortcut, and that has to
        // be treated as a refusal too.
        bool grants;
    };
    const Case cases[] = {
        {"bind cancelled by the user", 0, 1, true},
        {"bind ended otherwise", 0, 2, true},
        {"bound, but without the shortcut", 0, 0, false},
        {"session refused", 2, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startPortal();
        // Set before the first registerChord() of the row, so that the requests it leads to
        // already meet these answers.
        m_portal->createResponse = c.createResponse;
        m_portal->bindResponse = c.bindResponse;
        m_portal->bindGrantsShortcuts = c.grants;
        ASSERT_TRUE(hotKey().registerChord(kKeyC, kSuper));
        ASSERT_TRUE(testsupport::spinUntil([&] { return hotKey().outage() != Outage::none; }, kWait));
        EXPECT_EQ(hotKey().outage(), Outage::notGranted);
        EXPECT_EQ(shortcuts::outageCause(hotKey().outage()),
                  sentence(platform::DesktopSentence::captureShortcutNotGranted));
        // A refusal concerns this one request. The portal is still there, so the hot key stays
        // available and can be asked for again.
        EXPECT_TRUE(hotKey().isAvailable());

        // Choosing it again asks again.
        m_portal->createResponse = 0;
        m_portal->bindResponse = 0;
        m_portal->bindGrantsShortcuts = true;
        // Rows may differ in how many bind requests the fake has seen by now, so the next one is
        // counted from here.
        const qsizetype before = m_portal->bindings().size();
        ASSERT_TRUE(hotKey().registerChord(kKeyC, kSuper));
        ASSERT_TRUE(bound(before + 1));
        EXPECT_EQ(hotKey().outage(), Outage::none);
        // Dropped before the portal ends, so that the next row starts with a client that has
        // neither a binding nor an outage.
        m_hotKey.reset();
        endPortal();
    }
}

TEST_F(PortalHotKey, TheDesktopEndingTheSessionWithdrawsIt)
{
    startPortal();
    ASSERT_TRUE(hotKey().registerChord(kKeyC, kSuper));
    ASSERT_TRUE(bound(1));
    settle();
    m_portal->closeSession(m_portal->sessions().at(0));
    ASSERT_TRUE(testsupport::spinUntil([&] { return hotKey().outage() == Outage::notGranted; }, kWait));
    // The client must have let go of the session, so a signal that still carries its path is no
    // press.
    m_portal->send(QStringLiteral("Activated"), m_portal->sessions().at(0), QStringLiteral("capture"));
    settle();
    EXPECT_EQ(m_presses, 0);
}

TEST_F(PortalHotKey, WithoutThePortalThereAreNoGlobalShortcuts)
{
    struct Case
    {
        const char *name;
        bool portal;
    };
    for (const Case c : {Case{"no portal on the bus", false}, Case{"a portal without GlobalShortcuts", true}}) {
        SCOPED_TRACE(c.name);
        if (c.portal)
            startPortal(false);
        // Not known before the first answer: taken, then unavailable.
        ASSERT_TRUE(hotKey().registerChord(kKeyC, kSuper));
        // The absence shows up only with the first answer from the bus, so here it arrives as an
        // outage and not as a refusal.
        ASSERT_TRUE(testsupport::spinUntil([&] { return hotKey().outage() != Outage::none; }, kWait));
        EXPECT_EQ(hotKey().outage(), Outage::noGlobalShortcuts);
        EXPECT_EQ(shortcuts::outageCause(hotKey().outage()),
                  sentence(platform::DesktopSentence::captureShortcutNoGlobalShortcuts));
        // Known now: refused at once, with the same cause.
        EXPECT_FALSE(hotKey().isAvailable());
        // A different chord, so the refusal can't be a matter of the chord itself. A refusal at
        // once is read from lastRefusal(), a later loss from outage().
        EXPECT_FALSE(hotKey().registerChord(kKeyK, kSuper));
        EXPECT_EQ(hotKey().lastRefusal(), Outage::noGlobalShortcuts);
        m_hotKey.reset();
        if (c.portal)
            endPortal();
    }

    // No bus at all.
    GlobalCaptureShortcut disconnected{QDBusConnection(QStringLiteral("no such connection"))};
    // A connection name that was never opened gives a disconnected connection. There is nothing to
    // wait for, so the refusal comes with the call.
    EXPECT_FALSE(disconnected.registerChord(kKeyC, kSuper));
    EXPECT_EQ(disconnected.lastRefusal(), Outage::noGlobalShortcuts);
}

TEST_F(PortalHotKey, ThePortalGoingAwayAndComingBack)
{
    startPortal();
    ASSERT_TRUE(hotKey().registerChord(kKeyC, kSuper));
    ASSERT_TRUE(bound(1));
    settle();
    // Gone while the chord is held: no release will come.
    m_portal->send(QStringLiteral("Activated"), m_portal->sessions().at(0), QStringLiteral("capture"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return m_presses == 1; }, kWait));

    endPortal();
    ASSERT_TRUE(testsupport::spinUntil([&] { return hotKey().outage() != Outage::none; }, kWait));
    // Different from noGlobalShortcuts: the portal had been serving and then left, so it may come
    // back.
    EXPECT_EQ(hotKey().outage(), Outage::serviceStopped);
    EXPECT_EQ(shortcuts::outageCause(hotKey().outage()),
              sentence(platform::DesktopSentence::captureShortcutServiceStopped));

    // A new portal process: bound again with the same trigger, unasked.
    startPortal();
    // The new fake starts with an empty list, so its first binding is number 1 although the client
    // has bound before.
    ASSERT_TRUE(bound(1));
    EXPECT_EQ(m_portal->bindings().at(0).shortcuts.at(0).second.value(QStringLiteral("preferred_trigger")).toString(),
              QStringLiteral("LOGO+c"));
    EXPECT_EQ(hotKey().outage(), Outage::none);
    // The first press never got its Deactivated. The held state has to be dropped with the old
    // portal, or this press would pass for a repeat and the count would stay at 1.
    m_portal->send(QStringLiteral("Activated"), m_portal->sessions().at(0), QStringLiteral("capture"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return m_presses == 2; }, kWait));
}

TEST_F(PortalHotKey, AStoppedInstanceTakesNoChord)
{
    startPortal();
    hotKey().stop();
    EXPECT_FALSE(hotKey().isAvailable());
    EXPECT_FALSE(hotKey().registerChord(kKeyC, kSuper));
    // Never a chord without Ctrl or Super, nor one of a key without a keysym.
    GlobalCaptureShortcut other{QDBusConnection(QStringLiteral("client"))};
    // This instance shares the connection named client, which hotKey() opened above. Shift and Alt
    // alone aren't enough for a chord that works in the whole desktop.
    EXPECT_FALSE(other.registerChord(kKeyC, kShift | kAlt));
    EXPECT_FALSE(other.registerChord(52, kSuper));
    EXPECT_EQ(other.lastRefusal(), Outage::refused);
    settle();
    // All these chords were turned down before the portal was asked, so it never saw a session.
    EXPECT_TRUE(m_portal->sessions().isEmpty());
}

} // namespace
