#include "app/shell/ui/DisplayAvailability.h"
#include "app/shell/ui/LibraryWindow.h"
#include "app/shell/ui/QuillmoteApp.h"

#include <gtest/gtest.h>

#include <QLabel>

namespace {

TEST(LibraryWindow, FirstLaunchShowsTheLibrarySceneAtItsDefaultSize)
{
    shell::QuillmoteApp app;
    app.showLibraryWindow();
    shell::LibraryWindow *window = app.libraryWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quillmote"));
    EXPECT_EQ(window->objectName(), QStringLiteral("library"));
    EXPECT_EQ(window->size(), QSize(1200, 800));
    EXPECT_TRUE(window->isVisible());

    app.showLibraryWindow();
    EXPECT_EQ(app.libraryWindow(), window) << "the library window is single-instance";

    const auto labels = window->findChildren<QLabel *>();
    ASSERT_FALSE(labels.isEmpty());
    for (const QLabel *label : labels)
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST(DisplayAvailability, ExplainsAMissingOrUnreachableDisplay)
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");

    qputenv("QT_QPA_PLATFORM", "offscreen");
    EXPECT_EQ(shell::displayProblem(), std::nullopt);

    qunsetenv("QT_QPA_PLATFORM");
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("DISPLAY");
    EXPECT_EQ(shell::displayProblem(),
              QStringLiteral("Quillmote cannot open its window because no graphical display is available "
                             "(DISPLAY is not set)."));
    qputenv("DISPLAY", ":4711");
    EXPECT_EQ(shell::displayProblem(),
              QStringLiteral("Quillmote cannot open its window because the display \":4711\" cannot be reached."));

    qputenv("QT_QPA_PLATFORM", platform);
    qputenv("DISPLAY", display);
    qputenv("WAYLAND_DISPLAY", wayland);
}

} // namespace
