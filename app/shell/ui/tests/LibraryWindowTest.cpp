/*
 * Checks the library window of a freshly started application and the icon taken from the test
 * bundle. The window test goes through QuillmoteApp, as a launch would, and asks for the window
 * twice. The icon test reads pixels at each size and needs no window.
 */
#include "app/shell/ui/ApplicationIcon.h"
#include "app/shell/ui/LibraryWindow.h"
#include "app/shell/ui/QuillmoteApp.h"
#include "platform/Bundle.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QScreen>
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
    // 1200 × 800, within the screen (the offscreen one is 800 × 800).
    EXPECT_EQ(window->size(), QSize(1200, 800).boundedTo(window->screen()->availableSize()));
    EXPECT_EQ(window->inspectorWidth(), 280);
    EXPECT_TRUE(window->isVisible());

    app.showLibraryWindow();
    EXPECT_EQ(app.libraryWindow(), window) << "the library window is single-instance";

    // A QLabel left at its default guesses from the text whether it is markup, so a title
    // containing tags could be rendered as such. Labels added to the window have to set plain text
    // explicitly.
    const auto labels = window->findChildren<QLabel *>();
    ASSERT_FALSE(labels.isEmpty());
    for (const QLabel *label : labels)
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST(ApplicationIcon, TheBundleCarriesTheIconInEverySizeTheThemeHas)
{
    const auto bundle = platform::Bundle::at(QStringLiteral(QUILLMOTE_TEST_BUNDLE_DIR));
    ASSERT_TRUE(bundle);
    const QIcon icon = shell::applicationIcon(*bundle);
    EXPECT_EQ(icon.availableSizes(), (QList<QSize>{{48, 48}, {128, 128}, {256, 256}}));
    for (const int size : {48, 128, 256}) {
        const QImage image = icon.pixmap(size).toImage();
        // The exact size is asserted first because the pixel positions below depend on it.
        ASSERT_EQ(image.size(), QSize(size, size));
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "the rounded corner is transparent at " << size;
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255) << "the middle is opaque at " << size;
    }
}

} // namespace
