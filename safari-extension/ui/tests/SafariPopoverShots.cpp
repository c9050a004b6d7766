// quillmote_safari_popover_shots --out DIR [--dark] [--scale N]
// Writes screenshots of the toolbar popover over a stand-in browser window:
// ready to capture with a shortcut, capturing, a screenshot offer, not
// connected, and a mode the application has not reported.
#include "safari-extension/ui/tests/PopupModelFake.h"

#include "app/ui-kit/ui/gallery/KitGalleryPalettes.h"
#include "safari-extension/ui/SafariPopupView.h"
#include "tests/support/ShotsArguments.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTest>

#include <cstdio>

namespace {

using safariextension::testing::PopupModelFake;
using safariextension::testing::PopupState;
using safariextension::ui::SafariPopupView;

// A browser window's top with the toolbar button, the popover hanging from it.
class ShotsBackdrop : public QWidget
{
public:
    static constexpr int toolbarHeight = 44;

    // The view gets an empty size callback, so nothing tells the backdrop when the view's height
    // changes; shotsSave() calls relayout() before each picture instead.
    explicit ShotsBackdrop(PopupModelFake &model) : m_view(new SafariPopupView(model, {}, this))
    {
        setAutoFillBackground(true);
        relayout();
    }

    void relayout()
    {
        m_view->move(width() - SafariPopupView::contentWidth - 24, toolbarHeight + 10);
        // A view up to 282 high fits the minimum of 360 (44 + 10 + 282 + 24); a taller one
        // stretches the backdrop.
        resize(560, std::max(360, toolbarHeight + 10 + m_view->height() + 24));
        // Has to follow resize(), because it reads width(): 560 - 340 - 24 puts the view at x 196,
        // and y is 54.
        m_view->move(width() - SafariPopupView::contentWidth - 24, toolbarHeight + 10);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette &colors = palette();
        // Judged from the palette in force, so the painted browser matches the view's own colours.
        const bool dark = colors.color(QPalette::Window).lightness() < 128;
        painter.fillRect(rect(), dark ? QColor(0x1e, 0x1e, 0x1e) : QColor(0xf2, 0xf2, 0xf2));
        painter.fillRect(QRect(0, 0, width(), toolbarHeight),
                         dark ? QColor(0x2c, 0x2c, 0x2e) : QColor(0xe4, 0xe4, 0xe6));
        // The page: a video frame.
        painter.fillRect(QRect(24, toolbarHeight + 24, width() - 48, height() - toolbarHeight - 48),
                         QColor(0x23, 0x3a, 0x5e));
        // The toolbar button the popover hangs from.
        const QRect button(width() - 24 - SafariPopupView::contentWidth / 2 - 14, 8, 28, 28);
        // At width 560 the button starts at x 352 and is 28 wide. Its middle, 366, is also the
        // panel's middle, 196 + 340 / 2.
        painter.setBrush(dark ? QColor(0x48, 0x48, 0x4a) : QColor(0xd0, 0xd0, 0xd4));
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(button, 6, 6);
        // The popover's panel and its arrow.
        const QRect panel = m_view->geometry();
        // A parent paints before its children, so the view's rows land on top of this panel.
        painter.setBrush(colors.color(QPalette::Window));
        painter.setPen(QPen(dark ? QColor(0x50, 0x50, 0x52) : QColor(0xc4, 0xc4, 0xc8), 1));
        // The 1-wide pen is centred on its path, so moving the path out by half a unit puts the
        // whole line just outside the view's rectangle.
        painter.drawRoundedRect(QRectF(panel).adjusted(-0.5, -0.5, 0.5, 0.5), 10, 10);
        const QPointF tip(button.center().x() + 0.5, button.bottom() + 4);
        const QPointF arrow[] = {tip, tip + QPointF(9, 9), tip + QPointF(-9, 9)};
        painter.setPen(Qt::NoPen);
        painter.drawPolygon(arrow, 3);
    }

private:
    SafariPopupView *m_view;
};

bool shotsSave(ShotsBackdrop &backdrop, const QString &folder, const QString &name)
{
    backdrop.relayout();
    // Runs the event loop for 50 ms, so that pending layout and paint events are handled before
    // the grab.
    QTest::qWait(50);
    // A folder that could not be created shows up here, as a failed save.
    const bool saved = backdrop.grab().save(folder + u'/' + name + QStringLiteral(".png"), "PNG");
    if (!saved)
        std::fprintf(stderr, "could not write %s\n", qPrintable(name));
    return saved;
}

} // namespace

int main(int argc, char **argv)
{
    // Read before QApplication is constructed, which removes the arguments it recognises from argc
    // and argv.
    const testsupport::ShotsArguments arguments = testsupport::shotsArguments(argc, argv);
    const QString out = arguments.out;
    const bool dark = arguments.dark;
    QApplication app(argc, argv);
    if (out.isEmpty()) {
        std::fprintf(stderr,
                     "usage: quillmote_safari_popover_shots --out DIR "
                     "[--dark] [--scale N]\n");
        return 2;
    }
    QDir().mkpath(out);
    // Set before any widget exists, so the view is built with the chosen colours.
    QApplication::setPalette(dark ? kitgallery::darkPalette() : kitgallery::lightPalette());

    PopupModelFake model;
    ShotsBackdrop backdrop(model);
    backdrop.show();
    bool ok = true;

    PopupState ready;
    ready.shortcut = QStringLiteral("⌃⇧F");
    ready.fallbackMode = QStringLiteral("automatic");
    model.set(ready);
    // `&=` still makes the call when `ok` is already false, so one failed picture does not stop
    // the rest; the exit code is then 1.
    ok &= shotsSave(backdrop, out, QStringLiteral("popover-ready"));

    PopupState capturing = ready;
    // Busy disables the capture button and the switch, changes the button's text to "Saving…" and
    // shows the status row with its indicator.
    capturing.busy = true;
    capturing.status = QStringLiteral("Capturing frame…");
    model.set(capturing);
    ok &= shotsSave(backdrop, out, QStringLiteral("popover-capturing"));

    PopupState offer = ready;
    offer.fallbackMode = QStringLiteral("ask");
    offer.status = QStringLiteral("This video blocks frame capture.");
    // With an offer and no capture running, refresh() hides the status row, so the status set
    // above does not appear in the picture.
    offer.offer = true;
    model.set(offer);
    ok &= shotsSave(backdrop, out, QStringLiteral("popover-offer"));

    // Starts from the defaults rather than from `ready`, so no shortcut is set. Disconnected with
    // no mode, the view shows the open button and a disabled switch without a note.
    PopupState away;
    away.connected = false;
    away.fallbackMode = std::nullopt;
    away.status = QStringLiteral("Open Quillmote to save video frames.");
    model.set(away);
    ok &= shotsSave(backdrop, out, QStringLiteral("popover-not-connected"));

    PopupState outdated;
    // Still connected by default, so the missing mode brings up the update note. The missing
    // target leaves the capture button visible but disabled.
    outdated.fallbackMode = std::nullopt;
    outdated.target = false;
    outdated.status = QStringLiteral("Quillmote can’t capture from private windows or pages "
                                     "that aren’t websites. "
                                     "Open the video in a regular Safari window.");
    model.set(outdated);
    ok &= shotsSave(backdrop, out, QStringLiteral("popover-no-target"));

    return ok ? 0 : 1;
}
