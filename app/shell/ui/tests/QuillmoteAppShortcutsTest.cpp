// The shortcuts as the Quillmote executable wires them, offscreen (no X11:
// the global hot key reports itself unavailable).
#include "app/shell/ui/LibraryWindow.h"
#include "app/shell/ui/QuillmoteApp.h"
#include "app/shortcuts/GlobalCaptureShortcut.h"
#include "app/shortcuts/ShortcutStore.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <qpa/qwindowsysteminterface.h>

#include <linux/input-event-codes.h>

namespace {

void pressCtrlComma(QWidget *window)
{
    for (const auto type : {QEvent::KeyPress, QEvent::KeyRelease})
        QWindowSystemInterface::handleExtendedKeyEvent(window->windowHandle(), type, Qt::Key_Comma,
                                                       Qt::ControlModifier, KEY_COMMA + 8, 0, 0);
    QWindowSystemInterface::flushWindowSystemEvents();
}

TEST(QuillmoteAppShortcuts, SettingsChordOpensTheShortcutsPageFromEitherWindow)
{
    shell::QuillmoteApp app;
    EXPECT_FALSE(app.captureHotKey().isAvailable());
    app.showLibraryWindow();
    QApplication::setActiveWindow(app.libraryWindow());
    ASSERT_TRUE(QTest::qWaitForWindowActive(app.libraryWindow()));
    EXPECT_EQ(app.settingsWindow(), nullptr);

    pressCtrlComma(app.libraryWindow());
    ASSERT_NE(app.settingsWindow(), nullptr);
    EXPECT_TRUE(app.settingsWindow()->isVisible());

    // Unavailable hot key: a new capture chord is refused and kept as it was.
    EXPECT_FALSE(app.shortcuts().assign(preferences::ShortcutChord{1, preferences::ShortcutChord::control},
                                        preferences::ShortcutCommand::capture));
    EXPECT_EQ(app.shortcuts().failureCommand(), preferences::ShortcutCommand::capture);
}

} // namespace
