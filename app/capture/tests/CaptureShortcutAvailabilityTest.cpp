// The capture hot key's availability as the coordinator reports it: a plain
// refusal, and the causes a desktop gives later through its portal.
#include "CoordinatorFixture.h"

#include "app/preferences/DesktopWording.h"
#include "app/shortcuts/GlobalCaptureShortcut.h"
#include "app/shortcuts/ShortcutStore.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/SpinUntil.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

namespace coordinatortest {
namespace {

using preferences::DesktopSentence;
using preferences::ShortcutChord;
using preferences::ShortcutCommand;

// The expected sentences come from the same lookup the application uses, so a change of wording
// there does not break these tests.
QString desktopWords(DesktopSentence which)
{
    return preferences::desktopSentence(which);
}

TEST(CaptureShortcutAvailability, APlainRefusalIsReportedWithoutACause)
{
    World world;
    shortcuts::ShortcutStore &store = world.coordinator->shortcuts();
    // The hook stands in for the desktop's registration: false means the chord was refused, and a
    // bool leaves no room for a reason.
    store.replaceGlobal = [](std::optional<ShortcutChord>) { return false; };
    world.coordinator->registerShortcut();
    EXPECT_TRUE(world.coordinator->shortcutUnavailable());
    // With no cause to give, the store falls back on its general sentence about the unavailable
    // shortcut.
    EXPECT_EQ(world.coordinator->shortcutUnavailableCause(), std::nullopt);
    EXPECT_EQ(store.captureUnavailable(), desktopWords(DesktopSentence::captureShortcutUnavailable));

    // The refusal must not stick: registering again with a hook that accepts clears both the
    // coordinator's flag and the store's sentence.
    store.replaceGlobal = [](std::optional<ShortcutChord>) { return true; };
    world.coordinator->registerShortcut();
    EXPECT_FALSE(world.coordinator->shortcutUnavailable());
    EXPECT_EQ(store.captureUnavailable(), std::nullopt);
}

TEST(CaptureShortcutAvailability, ThePortalsLaterAnswerMakesItUnavailableWithItsCause)
{
    // A Wayland session whose bus has no portal: that is known only once the
    // first request fails.
    testsupport::PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    shortcuts::GlobalCaptureShortcut hotKey{bus.connect(QStringLiteral("client"))};
    // The coordinator gets a bare pointer, so the hot key is declared before the world and is
    // destroyed after it.
    World world([&](CaptureCoordinator::Options &options) { options.hotKey = &hotKey; });
    shortcuts::ShortcutStore &store = world.coordinator->shortcuts();
    const QString cause = desktopWords(DesktopSentence::captureShortcutNoGlobalShortcuts);

    world.coordinator->registerShortcut();
    // The request is still on its way here, so registering alone must not report a failure. The
    // answer needs the event loop, hence the bounded spin that follows, up to 5000 ms.
    EXPECT_FALSE(world.coordinator->shortcutUnavailable());
    ASSERT_TRUE(testsupport::spinUntil([&] { return world.coordinator->shortcutUnavailable(); }, 5000));
    EXPECT_EQ(world.coordinator->shortcutUnavailableCause(), cause);
    EXPECT_EQ(store.captureUnavailable(), cause);

    // Known now: another chord is refused with the cause, and nothing changes.
    const ShortcutChord before = store.bindings(ShortcutCommand::capture).first();
    const ShortcutChord ctrlShiftS{1, ShortcutChord::command | ShortcutChord::shift};
    // The refused chord must leave the existing binding alone. The earlier binding is read before
    // the attempt, because comparing afterwards would otherwise prove nothing.
    EXPECT_FALSE(store.assign(ctrlShiftS, ShortcutCommand::capture));
    ASSERT_TRUE(store.failure());
    EXPECT_EQ(store.failure()->message, cause);
    EXPECT_EQ(store.bindings(ShortcutCommand::capture).first(), before);
    EXPECT_TRUE(world.coordinator->shortcutUnavailable());

    // Unassigned, nothing is missing.
    ASSERT_TRUE(store.clear(ShortcutCommand::capture));
    // A shortcut the user has cleared cannot be unavailable, so the flag, the cause and the
    // store's sentence go together.
    EXPECT_FALSE(world.coordinator->shortcutUnavailable());
    EXPECT_EQ(world.coordinator->shortcutUnavailableCause(), std::nullopt);
    EXPECT_EQ(store.captureUnavailable(), std::nullopt);
}

TEST(CaptureShortcutAvailability, WithoutASessionBusTheCauseIsKnownAtOnce)
{
    // A connection made from a name nobody registered is simply not connected, so there is no
    // reply to wait for and the checks below need no spinning.
    shortcuts::GlobalCaptureShortcut hotKey{QDBusConnection(QStringLiteral("no session bus"))};
    World world([&](CaptureCoordinator::Options &options) { options.hotKey = &hotKey; });
    world.coordinator->registerShortcut();
    EXPECT_TRUE(world.coordinator->shortcutUnavailable());
    EXPECT_EQ(world.coordinator->shortcutUnavailableCause(),
              desktopWords(DesktopSentence::captureShortcutNoGlobalShortcuts));
}

} // namespace
} // namespace coordinatortest
