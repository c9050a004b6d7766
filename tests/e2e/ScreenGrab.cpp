// quillmote_screengrab <window id> <output.png>
// Grabs a window of the current X display into a PNG and exits 0 when the
// image has content (more than one distinct colour), 3 when it is blank.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <set>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: quillmote_screengrab <window id> <output.png>\n");
        return 2;
    }
    bool ok = false;
    const WId window = QByteArray(argv[1]).toULongLong(&ok, 0);
    if (!ok) {
        std::fprintf(stderr, "not a window id: %s\n", argv[1]);
        return 2;
    }
    const QImage image = QGuiApplication::primaryScreen()->grabWindow(window).toImage();
    if (image.isNull() || !image.save(QString::fromLocal8Bit(argv[2]))) {
        std::fprintf(stderr, "cannot grab or save the window\n");
        return 2;
    }
    std::set<QRgb> colours;
    for (int y = 0; y < image.height() && colours.size() < 2; y += 4)
        for (int x = 0; x < image.width() && colours.size() < 2; x += 4)
            colours.insert(image.pixel(x, y));
    std::printf("%dx%d %s\n", image.width(), image.height(), colours.size() > 1 ? "content" : "blank");
    return colours.size() > 1 ? 0 : 3;
}
