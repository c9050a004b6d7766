// The kit gallery's screenshots, light and dark at scale 1 and 2, kept under
// the build's artifacts folder for CI.
#include "app/ui-kit/ui/gallery/KitGalleryPalettes.h"

#include <QDir>
#include <QImage>
#include <QProcess>

#include <gmock/gmock.h>

namespace {

// Runs the gallery program as a child process and checks the picture it writes for size,
// background and accent colour. Each Shot gives the file name, scheme and scale. screenshot()
// turns them into command-line arguments and loads the resulting PNG, and the test compares it
// with the palettes the gallery shares. A null image is how a failed run reaches the test.
struct Shot
{
    const char *name;
    bool dark;
    int scale;
};

void PrintTo(const Shot &s, std::ostream *os)
{
    *os << s.name;
}

class KitGallery : public testing::TestWithParam<Shot>
{
};

QImage screenshot(const Shot &shot)
{
    QDir().mkpath(QStringLiteral(KIT_ARTIFACTS));
    const QString file = QStringLiteral(KIT_ARTIFACTS "/%1.png").arg(QString::fromLatin1(shot.name));
    // Without this, a gallery that exits with 0 but writes nothing would pass on the picture of an
    // earlier run.
    QFile::remove(file);
    QStringList arguments{QStringLiteral("--scale"), QString::number(shot.scale), QStringLiteral("--screenshot"), file};
    if (shot.dark)
        arguments << QStringLiteral("--dark");
    QProcess gallery;
    gallery.setProcessChannelMode(QProcess::ForwardedChannels);
    gallery.start(QStringLiteral(KIT_GALLERY), arguments);
    // False from waitForFinished() covers a program that never started as well as one still
    // running after 60 s.
    if (!gallery.waitForFinished(60000) || gallery.exitCode() != 0)
        return {};
    return QImage(file);
}

TEST_P(KitGallery, ScreenshotIsWrittenAtItsScaleInItsScheme)
{
    const Shot shot = GetParam();
    const QImage image = screenshot(shot);
    ASSERT_FALSE(image.isNull()) << "the gallery wrote no screenshot";
    // Sizes are in physical pixels: at scale 2 the picture must be at least 1200 by 800.
    EXPECT_GE(image.width(), 600 * shot.scale);
    EXPECT_GE(image.height(), 400 * shot.scale);
    const QColor window = (shot.dark ? kitgallery::darkPalette() : kitgallery::lightPalette()).color(QPalette::Window);
    EXPECT_EQ(image.pixelColor(2, 2).rgb(), window.rgb()) << "the scheme's window colour";
    // The primary buttons' accent is on screen.
    const QRgb accent =
        (shot.dark ? kitgallery::darkPalette() : kitgallery::lightPalette()).color(QPalette::Highlight).rgb();
    bool found = false;
    // Samples every second column and row, and stops at the first exact match.
    for (int y = 0; y < image.height() && !found; y += 2)
        for (int x = 0; x < image.width() && !found; x += 2)
            found = image.pixel(x, y) == accent;
    EXPECT_TRUE(found);
}

INSTANTIATE_TEST_SUITE_P(Kit, KitGallery,
                         testing::Values(Shot{"kit-gallery-light-1x", false, 1}, Shot{"kit-gallery-dark-1x", true, 1},
                                         Shot{"kit-gallery-light-2x", false, 2}, Shot{"kit-gallery-dark-2x", true, 2}),
                         [](const auto &info) {
                             // GoogleTest names take no hyphens: "kit-gallery-dark-2x" becomes
                             // "kitgallerydark2x".
                             return QString::fromLatin1(info.param.name).remove(QLatin1Char('-')).toStdString();
                         });

} // namespace
