// quillmote_onboarding_shots --out DIR [--dark] [--scale N]
// Writes screenshots of the onboarding screens as the sheet shows them: the
// card clipped to its rounded corners over a dimmed window.
#include "app/onboarding/ui/OnboardingArtworkView.h"
#include "app/onboarding/ui/OnboardingWelcome.h"
#include "app/ui-kit/ui/gallery/KitGalleryPalettes.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPainterPath>
#include <QTest>

#include <cstdio>

namespace {

bool save(QWidget &screen, const QString &folder, const QString &name)
{
    QTest::qWait(30);
    const QPixmap card = screen.grab();
    const double scale = card.devicePixelRatio();
    const int margin = 40;
    QImage sheet((QSizeF(screen.size() + QSize(2 * margin, 2 * margin)) * scale).toSize(),
                 QImage::Format_ARGB32_Premultiplied);
    sheet.setDevicePixelRatio(scale);
    sheet.fill(QColor(90, 90, 96));
    {
        QPainter painter(&sheet);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(margin, margin, screen.width(), screen.height()), 16, 16);
        painter.setClipPath(clip);
        painter.drawPixmap(margin, margin, card);
    }
    const bool saved = sheet.save(folder + u'/' + name + QStringLiteral(".png"), "PNG");
    if (!saved)
        std::fprintf(stderr, "could not write %s\n", qPrintable(name));
    return saved;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QString out;
    bool dark = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "--dark")
            dark = true;
        else if (arg == "--scale" && i + 1 < argc)
            qputenv("QT_SCALE_FACTOR", argv[++i]);
        else if (arg == "--out" && i + 1 < argc)
            out = QString::fromLocal8Bit(argv[++i]);
    }
    QApplication app(argc, argv);
    if (out.isEmpty()) {
        std::fprintf(stderr, "usage: quillmote_onboarding_shots --out DIR [--dark] [--scale N]\n");
        return 2;
    }
    QDir().mkpath(out);
    QApplication::setPalette(dark ? kitgallery::darkPalette() : kitgallery::lightPalette());
    const QString media = QStringLiteral(QUILLMOTE_ONBOARDING_MEDIA);
    onboarding::OnboardingArtworkRenderer renderer(
        [&](onboarding::OnboardingResource resource) { return std::optional(media + u'/' + fileName(resource)); });
    const QString suffix = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
    bool ok = true;

    onboarding::ui::OnboardingWelcome welcome(nullptr, [] {}, renderer);
    welcome.show();
    ok &= QTest::qWaitFor([&] { return welcome.artwork()->showsRendering(); }, 10'000);
    ok &= save(welcome, out, QStringLiteral("onboarding-welcome") + suffix);
    return ok ? 0 : 1;
}
