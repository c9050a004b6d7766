/*
 * Tests the group that stacks the Chrome row, a divider and the Safari row, against a real
 * coordinator in a fixture world. The tests change what the world reports about the browsers, then
 * read the widgets' visibility, order and texts, or grab the widget and check pixels. Changes to
 * Safari reach the group through the world's availability notice, while the Chrome facts are set
 * before the group is built. The last test draws the Safari icon by itself.
 */
#include "app/capture/tests/CoordinatorFixture.h"

#include "app/capture/ui/BrowserConnectionGroup.h"
#include "app/capture/ui/BrowserConnectionRow.h"
#include "platform/Bundle.h"
#include "tests/support/TemporaryDirectory.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace capture {
namespace {

using namespace Qt::StringLiterals;

// Counts the pixels that pass the test, so a drawing can be checked by its amount of a colour and
// not by exact positions.
int countPixels(const QImage &image, const std::function<bool(QColor)> &test)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += test(image.pixelColor(x, y)) ? 1 : 0;
    return count;
}

// A Safari stand-in that is there.
std::optional<SafariConnection::Availability> safariPresent()
{
    return SafariConnection::Availability{.installed = true, .supported = true, .configured = true};
}

// An engaged optional holding the default values, which is not the same as nullopt. The row reads
// it as "Safari not installed".
std::optional<SafariConnection::Availability> safariAbsent()
{
    return SafariConnection::Availability{};
}

TEST(BrowserConnectionGroupWidget, ChromeAboveSafariAndTheBackgroundOnlyWhenAsked)
{
    coordinatortest::World world;
    world.safariAvailability = safariPresent;
    // Indexed by the bool of the loop: 0 holds the picture without the background, 1 the one with
    // it.
    QImage shown[2];
    for (const bool background : {false, true}) {
        BrowserConnectionGroup group(*world.coordinator, background);
        group.resize(430, group.sizeHint().height());
        // A white fill under the group gives the pixel checks a known base, whatever the desktop's
        // theme is.
        group.setAutoFillBackground(true);
        QPalette palette = group.palette();
        palette.setColor(QPalette::Window, Qt::white);
        palette.setColor(QPalette::WindowText, Qt::black);
        group.setPalette(palette);
        group.show();
        EXPECT_LT(group.chromeRow()->geometry().bottom(), group.safariRow()->geometry().top());
        EXPECT_EQ(group.chromeRow()->objectName(), u"connection.chrome"_s);
        shown[background] = group.grab().toImage();
    }
    // A point inside the rounded shape, away from the rows' own drawing.
    EXPECT_EQ(shown[0].pixelColor(6, 60), QColor(Qt::white));
    // The background is a faint tint: together the two bounds accept a lightness from 246 to 254,
    // darker than white but only just.
    EXPECT_LT(shown[1].pixelColor(6, 60).lightness(), 255);
    EXPECT_GT(shown[1].pixelColor(6, 60).lightness(), 245);
    // Outside the rounded corner nothing is drawn.
    EXPECT_EQ(shown[1].pixelColor(0, 0), QColor(Qt::white));
}

TEST(BrowserConnectionGroupWidget, SafarisRowShowsOnlyWhileASafariIsThere)
{
    coordinatortest::World world;
    BrowserConnectionGroup group(*world.coordinator, true);
    group.show();
    EXPECT_TRUE(group.chromeRow()->isVisible());
    EXPECT_FALSE(group.safariRow()->isVisible()) << "this desktop has no Safari of its own";
    EXPECT_FALSE(group.divider()->isVisible());

    // The stand-in appears and goes; the news alone redraws the group.
    const struct
    {
        // Present, absent, present again: the third step shows that the row comes back after it
        // has been hidden.
        bool installed;
        const char *status;
    } steps[] = {
        {true, "Connection not confirmed"}, {false, "Safari not installed"}, {true, "Connection not confirmed"}};
    for (const auto &step : steps) {
        SCOPED_TRACE(step.status);
        // Swapping the function tells nobody. The group is expected to change on the notice in the
        // next line, with no call made on the group itself.
        world.safariAvailability = step.installed ? safariPresent : safariAbsent;
        world.safari.noteAvailabilityChanged();
        EXPECT_EQ(group.safariRow()->isVisible(), step.installed);
        EXPECT_EQ(group.divider()->isVisible(), step.installed);
        EXPECT_EQ(group.safariRow()->statusLabel()->text(), QString::fromUtf8(step.status));
    }
    // The last step left Safari present, so the divider is shown and its geometry can be compared.
    EXPECT_LT(group.chromeRow()->geometry().bottom(), group.divider()->geometry().top());
}

TEST(BrowserConnectionGroupWidget, WithoutAStoreLinkChromesRowTellsWhereTheBundledExtensionIs)
{
    testsupport::TemporaryDirectory folder;
    const QString app = folder.filePath(u"Quillmote.app"_s);
    const QString extension = app + u"/Contents/Resources/DevelopmentExtension"_s;
    // A folder with a manifest holding just an empty object is enough here for the extension to be
    // found in the bundle.
    QDir().mkpath(extension);
    QFile manifest(extension + u"/manifest.json"_s);
    ASSERT_TRUE(manifest.open(QIODevice::WriteOnly));
    manifest.write("{}");
    manifest.close();
    // Declared before the world because the openFolder callback keeps a reference to it.
    QStringList opened;
    coordinatortest::World world([&](CaptureCoordinator::Options &options) {
        options.bundle = platform::Bundle::at(app);
        options.desktop.openFolder = [&](const QString &path) {
            opened.append(path);
            // Plays a file manager that refuses, which the second half of the test relies on.
            return false;
        };
    });
    world.chromeInstalled = true;
    world.chromeRunning = true;
    BrowserConnectionGroup group(*world.coordinator, true);
    group.show();
    BrowserConnectionRow *chrome = group.chromeRow();
    EXPECT_EQ(chrome->statusLabel()->text(), u"Waiting for connection"_s);
    EXPECT_EQ(chrome->primaryButton()->text(), u"Install"_s);
    ASSERT_TRUE(chrome->detailLabel()->isVisible());
    EXPECT_TRUE(chrome->detailLabel()->text().endsWith(u"select that folder: "_s + extension));
    // Install already opens this folder, so a separate folder button would repeat it.
    EXPECT_FALSE(chrome->developmentFolderButton()->isVisible());

    // The file manager refuses: the row says so, with the path, and Install stays.
    chrome->primaryButton()->click();
    // Exactly one request, for the extension's own folder and not for the bundle around it.
    EXPECT_EQ(opened, QStringList{extension});
    EXPECT_EQ(chrome->statusLabel()->text(), u"Setup needs attention"_s);
    EXPECT_EQ(chrome->detailLabel()->text(),
              u"The extension folder could not be opened. Open it in the file manager: "_s + extension);
    EXPECT_TRUE(chrome->detailLabel()->isVisible());
    EXPECT_EQ(chrome->primaryButton()->text(), u"Install"_s);
}

TEST(BrowserConnectionGroupWidget, WithoutSafariItsIconIsTheBlueSymbol)
{
    // A precondition for the rest: the drawn symbol is looked for where no application icon is
    // found.
    EXPECT_FALSE(OnboardingSafariIcon::applicationIcon());
    OnboardingSafariIcon icon;
    icon.resize(30, 30);
    QPalette palette = icon.palette();
    palette.setColor(QPalette::Window, Qt::white);
    icon.setPalette(palette);
    icon.setAutoFillBackground(true);
    const QImage image = icon.grab().toImage();
    // Saturated blue alone is counted; the paler blends at antialiased edges fail the red or green
    // limit once they come near white. Of the 900 logical pixels, more than 40 must pass.
    const int blue = countPixels(image, [](QColor c) { return c.blue() > 200 && c.red() < 60 && c.green() < 160; });
    EXPECT_GT(blue, 40);
    // Nothing but blue and the background.
    EXPECT_EQ(countPixels(image, [](QColor c) { return c.red() > 150 && c.green() < 100; }), 0);
}

} // namespace
} // namespace capture
