// The Safari extension's visible-area screenshot of a 4K viewport (3840 × 2160
// pixels, a 1920 × 1080 point viewport at scale 2) with the video covering most
// of it: SafariScreenshot::crop (cut, 32 × 32 blank check, PNG, base64 and the
// frame record) against a plain QImage::copy + QImage::save as PNG of the same
// rectangle measured in the same run. The picture is a gradient with noise, so
// the PNG neither collapses nor stays raw. Medians of several rounds; prints
// one line.
//
//   quillmote_safari_screenshot_bench [rounds]   (default 7)

#include "bench/BenchTiming.h"
#include "safari-extension/SafariScreenshot.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QRandomGenerator>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

QImage screenshotBenchPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(2026);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const quint32 noise = random.generate();
            const int jitter = int(noise & 0x0f) - 8;
            line[x] = qRgb(qBound(0, x * 255 / width + jitter, 255), qBound(0, y * 255 / height + jitter, 255),
                           qBound(0, (x + y) * 255 / (width + height) + int((noise >> 4) & 0x1f) - 16, 255));
        }
    }
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const QImage screenshot = screenshotBenchPicture(3840, 2160);
    const safariextension::SafariViewport viewport{1920, 1080};
    safariextension::SafariGeometry geometry;
    geometry.x = 60.25;
    geometry.y = 90.5;
    geometry.width = 1800;
    geometry.height = 900;
    geometry.full = geometry.supported = geometry.ready = true;
    geometry.seconds = 12.5;
    const QRect rect = geometry.crop(viewport, screenshot.width(), screenshot.height());

    std::vector<double> crop, plain, blank;
    std::size_t pngBase64 = 0;
    qint64 plainBytes = 0;
    for (int round = 0; round < rounds; ++round) {
        crop.push_back(bench::milliseconds([&] {
            const bridge::ChromeFrame frame = safariextension::SafariScreenshot::crop(screenshot, geometry, viewport);
            pngBase64 = frame.png ? frame.png->size() : 0;
        }));
        plain.push_back(bench::milliseconds([&] {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            screenshot.copy(rect).save(&buffer, "PNG");
            plainBytes = png.size();
        }));
        const QImage cut = screenshot.copy(rect);
        blank.push_back(bench::milliseconds([&] {
            if (safariextension::SafariScreenshot::isBlank(cut))
                std::fprintf(stderr, "the picture counted as blank\n");
        }));
    }
    const double cropMs = bench::median(crop);
    const double plainMs = bench::median(plain);
    std::printf("safari_screenshot_crop_4k crop_w=%d crop_h=%d png_mb=%.2f base64_mb=%.2f seconds=%.4f "
                "plain_copy_save_seconds=%.4f ratio=%.2f blank_check_ms=%.2f rounds=%d load=%.2f\n",
                rect.width(), rect.height(), double(plainBytes) / (1024 * 1024), double(pngBase64) / (1024 * 1024),
                cropMs / 1000, plainMs / 1000, plainMs > 0 ? cropMs / plainMs : 0.0, bench::median(blank), rounds,
                bench::loadAverage());
    return 0;
}
