#include "app/capture/tests/CoordinatorFixture.h"

#include "app/capture/ui/BrowserConnectionGroup.h"
#include "app/capture/ui/BrowserConnectionRow.h"

#include <QImage>

#include <gtest/gtest.h>

namespace capture {
namespace {

using namespace Qt::StringLiterals;

int countPixels(const QImage &image, const std::function<bool(QColor)> &test)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += test(image.pixelColor(x, y)) ? 1 : 0;
    return count;
}

TEST(BrowserConnectionGroupWidget, ChromeAboveSafariAndTheBackgroundOnlyWhenAsked)
{
    coordinatortest::World world;
    QImage shown[2];
    for (const bool background : {false, true}) {
        BrowserConnectionGroup group(*world.coordinator, background);
        group.resize(430, group.sizeHint().height());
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
    EXPECT_LT(shown[1].pixelColor(6, 60).lightness(), 255);
    EXPECT_GT(shown[1].pixelColor(6, 60).lightness(), 245);
    // Outside the rounded corner nothing is drawn.
    EXPECT_EQ(shown[1].pixelColor(0, 0), QColor(Qt::white));
}

TEST(BrowserConnectionGroupWidget, WithoutSafariItsIconIsTheBlueSymbol)
{
    EXPECT_FALSE(OnboardingSafariIcon::applicationIcon());
    OnboardingSafariIcon icon;
    icon.resize(30, 30);
    QPalette palette = icon.palette();
    palette.setColor(QPalette::Window, Qt::white);
    icon.setPalette(palette);
    icon.setAutoFillBackground(true);
    const QImage image = icon.grab().toImage();
    const int blue = countPixels(image, [](QColor c) { return c.blue() > 200 && c.red() < 60 && c.green() < 160; });
    EXPECT_GT(blue, 40);
    // Nothing but blue and the background.
    EXPECT_EQ(countPixels(image, [](QColor c) { return c.red() > 150 && c.green() < 100; }), 0);
}

} // namespace
} // namespace capture
