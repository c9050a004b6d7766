// The notification panel and the offer card on a real X server (Xvfb).

#include "app/capture/ui/CaptureNotificationPanel.h"
#include "app/capture/ui/CaptureSavedBadge.h"
#include "app/capture/ui/ScreenshotOfferCard.h"
#include "app/preferences/SettingValues.h"
#include "app/ui-kit/DesktopAppearance.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdlib>

namespace {

using capture::CaptureBadgeKind;
using capture::CaptureBadgePanelContent;
using capture::CaptureBadgeSequence;
using capture::CaptureNotificationPanel;
using capture::CaptureSavedBadge;
using capture::ScreenshotOffer;
using capture::ScreenshotOfferCard;
using capture::ToastRequest;

// Asks the xprop tool for one window property, so the answer is what the X server holds and not
// what Qt believes. It blocks for up to 30 seconds. If the tool fails the text is empty, and the
// callers' contains checks then fail.
QString xprop(WId window, const char *property)
{
    QProcess process;
    process.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), QString::fromLatin1(property)});
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

TEST(CaptureNotificationPanel, ScreenIndexPrefersTheScreenUnderTheMouse)
{
    // Two monitors side by side: x 0 to 1279 is index 0 and x 1280 to 3199 is index 1, so the
    // point (1500, 10) gives 1. The fallback index is used only when no frame holds the point. An
    // index of 5 is past this list and gives 0, and an empty list gives no index at all.
    const QList<QRect> two{QRect(0, 0, 1280, 1024), QRect(1280, 0, 1920, 1080)};
    struct Case
    {
        const char *name;
        QPoint point;
        QList<QRect> frames;
        int fallback;
        std::optional<int> expected;
    } cases[] = {
        {"second screen", QPoint(1500, 10), two, 0, 1},
        {"outside every screen takes the main one", QPoint(-50, -50), two, 1, 1},
        {"a main screen not listed takes the first", QPoint(-50, -50), two, 5, 0},
        {"no screens", QPoint(0, 0), {}, 0, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CaptureNotificationPanel::screenIndex(c.point, c.frames, c.fallback), c.expected) << c.name;
}

TEST(CaptureNotificationPanel, PlacementHangsBelowTheTopAndPinsToTheLeftEdge)
{
    // The middle of this area is x = 1280 + 960 = 2240. A 440 wide panel therefore starts at 2240
    // - 220 = 2020, and an inset of 22 puts it at y = 28 + 22 = 50.
    const QRect visible(1280, 28, 1920, 1052);
    EXPECT_EQ(CaptureNotificationPanel::placement(visible, QSize(440, 88), 22), QPoint(1280 + 960 - 220, 50));
    EXPECT_EQ(CaptureNotificationPanel::placement(visible, QSize(300, 60), 0), QPoint(1280 + 960 - 150, 28))
        << "the badge sits flush against the top";
    // 2240 - 150.5 is 2089.5, which rounds up to 2090.
    EXPECT_EQ(CaptureNotificationPanel::placement(visible, QSize(301, 60), 0).x(), 2090) << "odd widths round to the middle";
    // Centring would give 2240 - 1250 = 990, left of the screen, so x is held at the left edge,
    // 1280.
    EXPECT_EQ(CaptureNotificationPanel::placement(visible, QSize(2500, 88), 22).x(), 1280) << "wider than the screen";
    // The inset asks for y = 22, but a 90 high panel in a 100 high area fits only down to y = 10.
    EXPECT_EQ(CaptureNotificationPanel::placement(QRect(0, 0, 800, 100), QSize(400, 90), 22).y(), 10)
        << "never below the bottom edge";
}

TEST(CaptureNotificationPanel, ToastsFloatStickyWithoutTakingFocus)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs under Xvfb";
    QWidget window;
    window.setWindowTitle(QStringLiteral("Library"));
    window.resize(300, 200);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // The X server's input focus, as another program sees it.
    const auto inputFocus = [] {
        QProcess process;
        process.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")});
        process.waitForFinished(30000);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    };
    // The window manager or server grants focus some time after activateWindow, so the test polls,
    // at most 200 times with 5 ms between. The later focus checks mean nothing unless the library
    // window really had the focus first.
    for (int attempt = 0; attempt < 200 && inputFocus() != QString::number(window.winId()); ++attempt)
        QTest::qWait(5);
    ASSERT_EQ(inputFocus(), QString::number(window.winId())) << "the library window has the focus";

    capture::PanelToastPresenter presenter;
    ToastRequest badge;
    badge.kind = ToastRequest::Kind::badge;
    badge.width = 1920;
    badge.height = 1080;
    badge.ignoresMouseEvents = true;
    badge.sizesToContent = true;
    presenter.present(badge);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(presenter.panel()));
    EXPECT_EQ(inputFocus(), QString::number(window.winId())) << "a badge takes no focus";

    ToastRequest text;
    text.message = QStringLiteral("A capture is already in progress.");
    presenter.present(text);
    auto *panel = presenter.panel();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    EXPECT_EQ(panel->contentSize(), QSize(440, 88));
    EXPECT_FALSE(panel->isActiveWindow());
    // Qt's own idea of the focus and the server's are checked separately, since one can change
    // without the other.
    EXPECT_NE(QApplication::focusWindow(), panel->windowHandle());
    EXPECT_EQ(inputFocus(), QString::number(window.winId())) << "a text toast takes no focus";

    // The skip leaves the test at this point, so it comes after the focus and size checks, which
    // do not need xprop.
    if (QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty())
        GTEST_SKIP() << "xprop is not installed";
    const QString state = xprop(panel->winId(), "_NET_WM_STATE");
    EXPECT_TRUE(state.contains(QStringLiteral("_NET_WM_STATE_STICKY"))) << state.toStdString();
    EXPECT_TRUE(state.contains(QStringLiteral("_NET_WM_STATE_ABOVE"))) << state.toStdString();
    const QString type = xprop(panel->winId(), "_NET_WM_WINDOW_TYPE");
    // The "= " in front ties the match to the first entry of the list xprop prints, the window
    // type that is preferred over those after it.
    EXPECT_TRUE(type.contains(QStringLiteral("= _NET_WM_WINDOW_TYPE_UTILITY"))) << type.toStdString();
    presenter.close();
    EXPECT_FALSE(presenter.panel());
}

QImage solid(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// --- the panel's shape, with and without a compositing manager -------------------

const QColor backdropColour(255, 0, 255);

// The limits leave some room around pure magenta (255, 0, 255) for small colour changes on the way
// to the screen. A darkened backdrop with red at 230 or less no longer counts.
bool isBackdrop(const QColor &pixel)
{
    return pixel.red() > 230 && pixel.green() < 25 && pixel.blue() > 230;
}

// drawnPanel takes black as a panel that is not painted yet, so a point checked as inside must not
// be black by design.
bool isBlack(const QColor &pixel)
{
    return pixel.red() < 10 && pixel.green() < 10 && pixel.blue() < 10;
}

// A bright window behind the panel, so that what shows through is visible.
struct Backdrop
{
    // Covers the whole primary screen and waits until it is exposed, because the panels shown
    // later are judged by what they let through. The check is an EXPECT since the fatal ASSERT
    // macros return a value-less return, which a constructor cannot use with them.
    Backdrop()
    {
        widget.setWindowTitle(QStringLiteral("Backdrop"));
        QPalette palette = widget.palette();
        palette.setColor(QPalette::Window, backdropColour);
        widget.setPalette(palette);
        widget.setAutoFillBackground(true);
        widget.setGeometry(QGuiApplication::primaryScreen()->geometry());
        widget.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
        widget.installEventFilter(&presses);
    }
    // Counts the clicks the X server hands to the backdrop.
    struct Presses : QObject
    {
        int count = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            // The comparison adds 1 for a press and 0 for anything else. Returning false lets the
            // event go on to the widget. The filter is declared before the widget, so it is still
            // alive while the widget is destroyed.
            count += event->type() == QEvent::MouseButtonPress;
            return false;
        }
    } presses;
    QWidget widget;
};

// A real click through the X server at a point of the screen.
void clickOnScreen(QPoint point)
{
    // The click goes through the server, which picks the window that receives it, so this also
    // tests which window lies under the point. An event sent by QTest would go straight to a
    // chosen widget and skip that. The call waits for xdotool to finish and leaves the pointer
    // where it clicked.
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(point.x()),
                                                  QString::number(point.y()), QStringLiteral("click"),
                                                  QStringLiteral("1")});
}

// Keeps the part of the case name before the first colon and turns spaces into dashes. "saved
// badge: the room around the card" with the prefix "with-compositor-" becomes
// "with-compositor-saved-badge". Names that differ only after the colon give the same file, so
// only one such case may save its picture.
QString artifactName(const char *prefix, const char *caseName)
{
    return QString::fromLatin1(prefix)
           + QString::fromLatin1(caseName).section(QLatin1Char(':'), 0, 0).replace(QLatin1Char(' '), QLatin1Char('-'));
}

// Grabs the screen at the panel's place rather than the panel itself, so the picture holds
// whatever shows through or around it. Points in the image are thus points in the panel, shadow
// margins included.
QImage screenAround(const QWidget *panel)
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, panel->x(), panel->y(), panel->width(), panel->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// Waits until the panel's centre is drawn on screen; bounded by tries, not time.
QImage drawnPanel(const QWidget *panel, QPoint inside)
{
    // Pauses 10 ms before each of up to 200 grabs, so events run and painting can happen. If the
    // point never shows a drawn colour, the last picture is returned and the caller's own checks
    // report what was there.
    QImage image;
    for (int attempt = 0; attempt < 200; ++attempt) {
        QTest::qWait(10);
        image = screenAround(panel);
        if (!image.isNull() && !isBackdrop(image.pixelColor(inside)) && !isBlack(image.pixelColor(inside)))
            return image;
    }
    return image;
}

void saveArtifact(const QWidget *panel, const QString &name)
{
    QDir().mkpath(QStringLiteral(QUILLMOTE_TEST_ARTIFACTS));
    // Takes in 40 pixels on each side and 30 above and below, so the picture shows the panel's
    // edges against the backdrop.
    const QRect around = panel->geometry().adjusted(-40, -30, 40, 30);
    QGuiApplication::primaryScreen()
        ->grabWindow(0, around.x(), around.y(), around.width(), around.height())
        .save(QStringLiteral(QUILLMOTE_TEST_ARTIFACTS "/") + name + QStringLiteral(".png"));
}

// One panel to show and the points to sample on it. The points are functions of the panel because
// some depend on its size. outside and inside count from the panel's corner, shadow margins
// included, while fill counts from the content's corner and goes through inContent once a shadow
// is there.
struct ShapeCase
{
    const char *name;
    ToastRequest request;
    // Points in the panel: one outside the drawn surface, one on it.
    std::function<QPoint(const QWidget *)> outside;
    std::function<QPoint(const QWidget *)> inside;
    // The point lies on the card's own edge, which moves under a compositor.
    bool onMovingCard = false;
    // A point of the plain fill (no text, no picture), in the content.
    std::function<QPoint(const QWidget *)> fill = nullptr;
    // Whether the panel casts a shadow of its own.
    bool shadow = false;
};

// Moves a point of the content into panel coordinates. Without a compositor the margins are zero
// and the point stays as it is, which is why that test uses the fill point directly.
QPoint inContent(const CaptureNotificationPanel *panel, QPoint point)
{
    return point + QPoint(panel->shadowMargins().left(), panel->shadowMargins().top());
}

std::vector<ShapeCase> shapeCases()
{
    ToastRequest text;
    text.message = QStringLiteral("Quillmote couldn’t save the frame.");
    ToastRequest badge;
    badge.kind = ToastRequest::Kind::badge;
    badge.width = 1920;
    badge.height = 1080;
    // The blue is neither magenta nor black, so a drawn thumbnail cannot be taken for the backdrop
    // or for an unpainted panel.
    badge.thumbnail = solid(QSize(160, 90), QColor(0, 160, 255));
    badge.ignoresMouseEvents = true;
    badge.sizesToContent = true;
    badge.topInset = 0;
    ToastRequest offer;
    offer.kind = ToastRequest::Kind::offer;
    offer.sizesToContent = true;
    offer.answer = [](ScreenshotOffer::Action, bool) {};
    const auto corner = [](const QWidget *) { return QPoint(1, 1); };
    const auto centre = [](const QWidget *panel) { return panel->rect().center(); };
    // One pixel in from the corner of the card's bounding box, yet outside its rounded shape. With
    // a radius of 18 the arc's centre is at (18, 18), and (1, 1) lies about 24 away from it, so
    // the backdrop must show there.
    const auto cardCorner = [](const QWidget *) {
        return QPoint(CaptureBadgePanelContent::horizontalMargin + 1, CaptureBadgePanelContent::verticalMargin + 1);
    };
    const auto textFill = [](const QWidget *) { return QPoint(30, 44); };
    const auto offerFill = [](const QWidget *) { return QPoint(8, 60); };
    // Three pixels into the card's left edge at half height. The picture starts 6 pixels in, so
    // this point meets only the fill.
    const auto cardFill = [](const QWidget *panel) {
        return QPoint(CaptureBadgePanelContent::horizontalMargin + 3, panel->height() / 2);
    };
    // Fields left out take their defaults: the badge cases expect no shadow, and the rounded
    // corner case has no fill point to check.
    return {
        {"text toast", text, corner, centre, false, textFill, true},
        {"saved badge: the room around the card", badge, corner, centre, false, cardFill},
        {"saved badge: the card's rounded corner", badge, cardCorner, centre, true},
        {"offer card", offer, corner, centre, false, offerFill, true},
    };
}

TEST(CaptureNotificationPanel, WithoutACompositorThePanelIsCutToWhatItDraws)
{
    // The whole test rests on this. With a compositor running the panel would blend instead of
    // being cut, and the checks below would not apply.
    ASSERT_FALSE(CaptureNotificationPanel::compositingActive()) << "the test display runs no compositing manager";
    Backdrop backdrop;
    for (const ShapeCase &c : shapeCases()) {
        capture::PanelToastPresenter presenter;
        presenter.present(c.request);
        auto *panel = presenter.panel();
        ASSERT_TRUE(panel) << c.name;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel)) << c.name;
        EXPECT_FALSE(panel->mask().isEmpty()) << c.name;
        // Waits for the drawn panel first, then reads every point from this one picture, so the
        // points belong to the same moment.
        const QImage image = drawnPanel(panel, c.inside(panel));
        const QColor outside = image.pixelColor(c.outside(panel));
        EXPECT_TRUE(isBackdrop(outside)) << c.name << ": the window behind shows, not " << outside.name().toStdString();
        const QColor inside = image.pixelColor(c.inside(panel));
        EXPECT_FALSE(isBackdrop(inside) || isBlack(inside)) << c.name << ": " << inside.name().toStdString();
        EXPECT_TRUE(panel->shadowMargins().isNull()) << c.name << ": no shadow without a compositor";
        if (c.fill) {
            // The material cannot be blended: it comes out as the solid window
            // colour, not darkened by its own alpha.
            const QColor fill = image.pixelColor(c.fill(panel));
            const QColor window = panel->palette().color(QPalette::Window);
            // Adds up the differences of the three channels, so being one step off in each still
            // passes as rounding.
            EXPECT_LE(std::abs(fill.red() - window.red()) + std::abs(fill.green() - window.green())
                          + std::abs(fill.blue() - window.blue()),
                      3)
                << c.name << ": " << fill.name().toStdString() << " for " << window.name().toStdString();
        }
        // The corner case shares its file name with the other badge case and would overwrite its
        // picture.
        if (!c.onMovingCard)
            saveArtifact(panel, artifactName("without-compositor-", c.name));
        presenter.close();
    }
}

TEST(CaptureNotificationPanel, UnderACompositorThePanelIsTranslucent)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xcompmgr")).isEmpty())
        GTEST_SKIP() << "xcompmgr is not installed";
    ASSERT_FALSE(CaptureNotificationPanel::compositingActive());
    Backdrop backdrop;
    QProcess compositor;
    compositor.start(QStringLiteral("xcompmgr"), {});
    ASSERT_TRUE(compositor.waitForStarted());
    // A started process is not yet a working compositor. The test waits, at most 500 times 10 ms,
    // until compositing is reported as active, since a panel presented earlier could still take
    // the cut-out path.
    for (int attempt = 0; attempt < 500 && !CaptureNotificationPanel::compositingActive(); ++attempt)
        QTest::qWait(10);
    ASSERT_TRUE(CaptureNotificationPanel::compositingActive()) << "xcompmgr took the selection";

    for (const ShapeCase &c : shapeCases()) {
        // With a compositor the badge springs into place, so a point on the card's edge has no
        // fixed position to sample.
        if (c.onMovingCard)
            continue;
        capture::PanelToastPresenter presenter;
        presenter.present(c.request);
        auto *panel = presenter.panel();
        ASSERT_TRUE(panel) << c.name;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel)) << c.name;
        EXPECT_TRUE(panel->mask().isEmpty()) << c.name << ": the compositor blends the corners";
        const QImage image = drawnPanel(panel, c.inside(panel));
        EXPECT_TRUE(isBackdrop(image.pixelColor(c.outside(panel)))) << c.name;
        // Checks both ways: a case marked with a shadow must have margins, and one without must
        // have none.
        EXPECT_EQ(panel->shadowMargins().isNull(), !c.shadow) << c.name;
        // The content, not the shadow's room, hangs from the top of the screen.
        ASSERT_TRUE(panel->presentationScreen) << c.name;
        // The panel is larger than its content by the shadow margins, so its own corner lies up
        // and to the left of the placement. Adding the left and top margins gives the content's
        // corner, which has to match the placement.
        EXPECT_EQ(panel->pos() + QPoint(panel->shadowMargins().left(), panel->shadowMargins().top()),
                  CaptureNotificationPanel::placement(panel->presentationScreen->availableGeometry(),
                                                      panel->contentSize(), panel->topInset))
            << c.name;
        if (c.shadow) {
            // Below the content's bottom edge the backdrop is darkened, not hidden.
            const QPoint below(panel->width() / 2, panel->height() - panel->shadowMargins().bottom() + 4);
            const QColor shade = image.pixelColor(below);
            // Black at 20 % over the magenta would give a red of 255 × 0.8 = 204 and leave green
            // at 0. A red of 235 or more would mean no visible shadow, and 120 or less something
            // close to solid.
            EXPECT_LT(shade.red(), 235) << c.name << ": " << shade.name().toStdString();
            EXPECT_GT(shade.red(), 120) << c.name << ": " << shade.name().toStdString();
            EXPECT_LT(shade.green(), 25) << c.name << ": the backdrop's hue stays";
            // A click there reaches the window below.
            const int before = backdrop.presses.count;
            clickOnScreen(panel->mapToGlobal(below));
            EXPECT_TRUE(QTest::qWaitFor([&] { return backdrop.presses.count == before + 1; }, 3000))
                << c.name << ": the shadow's room caught the click";
        }
        if (c.fill) {
            // The material lets the backdrop through.
            const QColor fill = image.pixelColor(inContent(panel, c.fill(panel)));
            // A grey fill has equal red and green, so a difference has to come from the magenta
            // behind it. A grey of 240 at 90 % gives a green of 216 and a red of about 241, a
            // difference of 25.
            EXPECT_GT(fill.red() - fill.green(), 12) << c.name << ": " << fill.name().toStdString();
        }
        if (!c.onMovingCard) {
            QTest::qWait(800); // the badge has sprung into place
            saveArtifact(panel, artifactName("with-compositor-", c.name));
        }
        presenter.close();
    }
    // Stops the compositor so that tests expecting a bare display find one. If an ASSERT leaves
    // the test earlier, the QProcess destructor kills it instead.
    compositor.terminate();
    compositor.waitForFinished(10000);
}

// --- the saved badge ------------------------------------------------------------

TEST(CaptureSavedBadge, ThePictureKeepsItsProportionsInsideTheCardsInsets)
{
    // The picture is fitted to a row 36 high and its width follows. 160 by 90 shrinks by 0.4 to 64
    // by 36, 160 by 40 by 0.9 to 144 by 36, and 80 by 160 to 18 by 36. Without a thumbnail a slot
    // 24 wide is kept. Scale 2 doubles the insets along with the picture.
    struct Case
    {
        const char *name;
        QImage thumbnail;
        double scale;
        QRectF picture; // left, top, width, height
    } cases[] = {
        {"16:9", solid(QSize(160, 90), Qt::red), 1, QRectF(6, 6, 64, 36)},
        {"4:1", solid(QSize(160, 40), Qt::red), 1, QRectF(6, 6, 144, 36)},
        {"1:2", solid(QSize(80, 160), Qt::red), 1, QRectF(6, 6, 18, 36)},
        {"no thumbnail: the symbol's slot", QImage(), 1, QRectF(6, 6, 24, 36)},
        {"16:9 at scale 2", solid(QSize(160, 90), Qt::red), 2, QRectF(12, 12, 128, 72)},
    };
    const QFont font = QApplication::font();
    for (const auto &c : cases) {
        const CaptureSavedBadge card(1920, 1080, preferences::CaptureBadgeTint::glass, CaptureBadgeKind::frame, c.thumbnail,
                                     c.scale, font);
        EXPECT_EQ(card.pictureRect(), c.picture) << c.name;
        EXPECT_EQ(card.cornerRadius(), 18 * c.scale) << c.name;
        EXPECT_EQ(card.size().height(), 48 * c.scale) << c.name << ": 6 above and below a 36 high row";
        // QRectF::right is left plus width, here 6 + 64 = 70 for 16:9 at scale 1, so the card must
        // be wider than 70 + 8 + 14 = 92. The comparison is strict because the text needs room as
        // well.
        EXPECT_GT(card.size().width(), c.picture.right() + 8 * c.scale + 14 * c.scale) << c.name;
    }
}

TEST(CaptureSavedBadge, TextsAndColours)
{
    EXPECT_EQ(CaptureSavedBadge::sizeText(100000, 1080), QStringLiteral("100000 × 1080 px")) << "no grouping";
    EXPECT_EQ(CaptureSavedBadge::accessibleName(CaptureBadgeKind::screenshot, 3840, 2160),
              QStringLiteral("Screenshot saved, 3840 by 2160 pixels"));
    EXPECT_EQ(CaptureSavedBadge::accessibleName(CaptureBadgeKind::frame, 1920, 1080),
              QStringLiteral("Frame saved, 1920 by 1080 pixels"));

    const QColor label(30, 30, 30);
    // The size line has half the opacity of the title. An opaque title at 255 gives 127.5, about
    // 128, and the yellow tint's title at 204 gives 102.
    struct Case
    {
        preferences::CaptureBadgeTint tint;
        bool filled;
        QColor title;
        int sizeLineAlpha;
    } cases[] = {
        {preferences::CaptureBadgeTint::glass, false, label, 128},
        {preferences::CaptureBadgeTint::yellow, true, QColor(0, 0, 0, 204), 102},
        {preferences::CaptureBadgeTint::red, true, Qt::white, 128},
        {preferences::CaptureBadgeTint::black, true, Qt::white, 128},
    };
    for (const auto &c : cases) {
        const auto colours = CaptureSavedBadge::colours(c.tint, label);
        const auto name = preferences::toString(c.tint).toStdString();
        EXPECT_EQ(colours.fill.has_value(), c.filled) << name;
        if (colours.fill) {
            // 0.86 × 255 is 219.3, stored as 219.
            EXPECT_EQ(colours.fill->alpha(), 219) << name << ": 86 %";
        }
        EXPECT_EQ(colours.title, c.title) << name;
        // rgb() reports the colour as opaque, so this compares only red, green and blue, and the
        // opacity is checked on its own below.
        EXPECT_EQ(colours.sizeLine.rgb(), c.title.rgb()) << name;
        EXPECT_NEAR(colours.sizeLine.alpha(), c.sizeLineAlpha, 1) << name;
    }
}

TEST(CaptureSavedBadge, TheThumbnailSitsInsideTheCardNotOnItsEdge)
{
    platform::ManualClock clock;
    CaptureBadgePanelContent::Options options;
    options.translucent = false; // drawn still
    options.clock = &clock;
    int completions = 0;
    CaptureBadgePanelContent content(1920, 1080, CaptureBadgeKind::frame, solid(QSize(160, 90), QColor(255, 0, 0)),
                                     [&] { ++completions; }, options);
    // The content is 200 wider and 120 taller than the card, which is the room around it.
    EXPECT_EQ(content.size(), (content.card().size() + QSizeF(200, 120)).toSize());
    EXPECT_EQ(content.accessibleName(), QStringLiteral("Frame saved, 1920 by 1080 pixels"));
    const QImage image = content.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int top = CaptureBadgePanelContent::verticalMargin;
    const int left = CaptureBadgePanelContent::horizontalMargin;
    // Half of the card's height of 48, so the samples cross the middle of the picture, away from
    // its corners.
    const int middle = top + 24;
    const auto isRed = [&](int x) {
        const QColor pixel = image.pixelColor(x, middle);
        return pixel.red() > 200 && pixel.green() < 60 && pixel.blue() < 60;
    };
    for (int x = left; x < left + 6; ++x)
        EXPECT_FALSE(isRed(x)) << "the inset at x " << x - left;
    // The picture covers x 6 to 69 of the card. The loop checks 7 to 68 and leaves out the first
    // and last columns, where smoothing may mix in the card's colour.
    for (int x = left + 7; x < left + 6 + 63; ++x)
        EXPECT_TRUE(isRed(x)) << "the thumbnail at x " << x - left;
    EXPECT_FALSE(isRed(left + 6 + 64 + 1)) << "the gap after the thumbnail";

    // The end of the sequence has to report completion exactly once, even though this content is
    // drawn still.
    clock.advance(std::chrono::milliseconds(2500));
    EXPECT_EQ(completions, 1);

    // To look at: each kind of text colour, and the symbol without a thumbnail.
    QDir().mkpath(QStringLiteral(QUILLMOTE_TEST_ARTIFACTS));
    for (const auto tint :
         {preferences::CaptureBadgeTint::glass, preferences::CaptureBadgeTint::yellow, preferences::CaptureBadgeTint::indigo}) {
        options.tint = tint;
        CaptureBadgePanelContent still(3840, 2160, CaptureBadgeKind::screenshot, QImage(), [] {}, options);
        still.grab().save(QStringLiteral(QUILLMOTE_TEST_ARTIFACTS "/badge-symbol-") + preferences::toString(tint)
                          + QStringLiteral(".png"));
    }
    QCoreApplication::sendPostedEvents(); // the stopped sequences end
}

TEST(CaptureSavedBadge, EitherReducedMotionSettingLeavesOnlyTheFade)
{
    struct Case
    {
        const char *name;
        bool application;
        bool desktop;
        bool moves;
    } cases[] = {
        {"neither", false, false, true},
        {"the application's setting", true, false, false},
        {"the desktop's setting", false, true, false},
    };
    for (const Case &c : cases) {
        // The override sits on a shared object, so it outlasts each round and has to be set for
        // every case, including the ones where it is false.
        kit::DesktopAppearance::shared().setReduceMotionOverride(c.desktop);
        platform::ManualClock clock;
        CaptureBadgePanelContent::Options options;
        options.reducedMotion = c.application;
        options.clock = &clock;
        CaptureBadgePanelContent content(1920, 1080, CaptureBadgeKind::frame, QImage(), [] {}, options);
        // 40 ms is early in the entrance, so the opacity lies strictly between 0 and 1 in every
        // case. The fade therefore runs whether or not the badge moves.
        clock.advance(std::chrono::milliseconds(40));
        const auto early = content.presentation();
        EXPECT_GT(early.opacity, 0) << c.name;
        EXPECT_LT(early.opacity, 1) << c.name;
        // True only when the badge is scaled down, shifted up and blurred all at once. One of them
        // at rest already makes it false, so the still cases check the scale by itself as well.
        EXPECT_EQ(early.scale < 1 && early.offsetY < 0 && early.blurRadius > 0, c.moves) << c.name;
        if (!c.moves) {
            EXPECT_EQ(early.scale, 1) << c.name;
        }
        clock.advance(CaptureBadgeSequence::end); // lets the sequence end before the clock goes
    }
    // Gives the choice back to the desktop's own setting, or later tests in this process would
    // inherit the last case.
    kit::DesktopAppearance::shared().setReduceMotionOverride(std::nullopt);
}

TEST(CaptureSavedBadge, ABadgeOnScreenFollowsTheTintAndReducedMotionAsTheyChange)
{
    QTemporaryDir folder;
    platform::UserDefaults defaults(folder.filePath(QStringLiteral("defaults.json")));
    preferences::Preferences preferences(defaults);
    preferences.setCaptureBadgeTint(preferences::CaptureBadgeTint::blue);
    platform::ManualClock clock;
    CaptureBadgePanelContent::Options options;
    options.clock = &clock;
    // With preferences given, the content takes its tint from them and follows later changes. They
    // and the clock are declared before the content and so outlive it.
    options.preferences = &preferences;
    CaptureBadgePanelContent content(1920, 1080, CaptureBadgeKind::frame, QImage(), [] {}, options);
    EXPECT_EQ(content.tint(), preferences::CaptureBadgeTint::blue);
    preferences.setCaptureBadgeTint(preferences::CaptureBadgeTint::yellow);
    EXPECT_EQ(content.tint(), preferences::CaptureBadgeTint::yellow);

    clock.advance(std::chrono::milliseconds(40));
    EXPECT_LT(content.presentation().scale, 1) << "springing in";
    // The clock does not move between this change and the next check, so the new setting must act
    // at once on a badge that is already springing in.
    preferences.setReducedMotion(true);
    EXPECT_EQ(content.presentation().scale, 1) << "only the fade is left";
    clock.advance(CaptureBadgeSequence::end);
}

TEST(ScreenshotOfferCard, KeysAndClicksReportOneAnswerEach)
{
    std::vector<std::pair<ScreenshotOffer::Action, bool>> answers;
    // The callback only records and leaves the card open, which is what lets one card be answered
    // several times below.
    ScreenshotOfferCard card([&](ScreenshotOffer::Action action, bool remember) {
        answers.emplace_back(action, remember);
    });
    card.show();
    card.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&card));
    EXPECT_EQ(card.width(), 400);
    EXPECT_TRUE(card.rememberBox()->hasFocus()) << "the checkbox has the first focus";
    // Measured while the box is unchecked, as the height to compare with once the hint may have
    // appeared.
    const int shortHeight = card.sizeHint().height();

    QTest::keyClick(card.rememberBox(), Qt::Key_Return);
    EXPECT_TRUE(answers.empty()) << "Return on the checkbox does nothing";
    QTest::keyClick(card.rememberBox(), Qt::Key_Space);
    EXPECT_TRUE(card.rememberBox()->isChecked());
    // The hint names Settings → Capture only once the settings window has that page.
    const bool pageShown = preferences::settingsPageAvailable(preferences::SettingsDestination::capture);
    EXPECT_EQ(card.hint()->isVisible(), pageShown);
    if (pageShown)
        EXPECT_GT(card.sizeHint().height(), shortHeight);
    else
        EXPECT_EQ(card.sizeHint().height(), shortHeight);

    QTest::keyClick(card.captureButton(), Qt::Key_Space);
    QTest::keyClick(card.cancelButton(), Qt::Key_Return);
    QTest::mouseClick(card.cancelButton(), Qt::LeftButton);
    QTest::keyClick(&card, Qt::Key_Escape);
    // The box is still checked, so both buttons report true by key as well as by mouse. Escape
    // reports false even so, because dismissing the card is no choice to be remembered.
    const std::vector<std::pair<ScreenshotOffer::Action, bool>> expected{
        {ScreenshotOffer::Action::capture, true},
        {ScreenshotOffer::Action::cancel, true},
        {ScreenshotOffer::Action::cancel, true},
        {ScreenshotOffer::Action::dismiss, false},
    };
    EXPECT_EQ(answers, expected);

    // A second Space clears the box again, and the hint must be hidden whether or not the page
    // exists.
    QTest::keyClick(card.rememberBox(), Qt::Key_Space);
    EXPECT_FALSE(card.hint()->isVisible());
}

TEST(ScreenshotOfferCard, EscapeOnTheOfferPanelReachesTheCard)
{
    capture::PanelToastPresenter presenter;
    std::vector<ScreenshotOffer::Action> answers;
    ToastRequest offer;
    offer.kind = ToastRequest::Kind::offer;
    offer.sizesToContent = true;
    offer.answer = [&](ScreenshotOffer::Action action, bool) { answers.push_back(action); };
    presenter.present(offer);
    ASSERT_TRUE(presenter.panel());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(presenter.panel()));
    // Unlike the toasts, the offer has to accept the keyboard, since it is answered with keys too.
    EXPECT_TRUE(presenter.panel()->acceptsKeyboardFocus());
    EXPECT_EQ(presenter.panel()->width(), 400);
    auto *card = presenter.panel()->findChild<ScreenshotOfferCard *>();
    ASSERT_TRUE(card);
    // Escape is sent to the checkbox inside the card, so it has to travel up from there to be
    // answered, and only one answer may come of it.
    QTest::keyClick(card->rememberBox(), Qt::Key_Escape);
    EXPECT_EQ(answers, std::vector{ScreenshotOffer::Action::dismiss});
}

// --- placement on two monitors (two-monitors.sh) -----------------------------------

// Where the X server has the window, as xwininfo reports it.
QPoint serverPosition(const QWidget *window)
{
    QProcess process;
    process.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window->winId())});
    process.waitForFinished(30000);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    // Takes the text after the key up to the end of that line and reads it as a number. A missing
    // key gives -100000, which matches no expected position, so a failed xwininfo call shows up as
    // a wrong place.
    const auto value = [&](const QString &key) {
        const int at = out.indexOf(key);
        return at < 0 ? -100000 : out.mid(at + key.size()).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
    };
    return {value(QStringLiteral("Absolute upper-left X:")), value(QStringLiteral("Absolute upper-left Y:"))};
}

TEST(TwoMonitors, PanelsHangFromTheTopOfTheMonitorUnderTheMouse)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2) << "two RandR monitors";
    // B is the primary monitor and sits 120 lower than A. That makes the tops differ, so a panel
    // placed by the wrong monitor is caught in y as well as in x.
    const QRect a(0, 0, 1280, 1024);
    const QRect b(1280, 120, 1920, 1080);
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), b);

    ToastRequest text;
    text.message = QStringLiteral("Capture is not ready.");
    ToastRequest badge;
    badge.kind = ToastRequest::Kind::badge;
    badge.width = 1920;
    badge.height = 1080;
    badge.ignoresMouseEvents = true;
    badge.sizesToContent = true;
    badge.topInset = 0;
    // The point (300, 1100) is below A, which ends at y 1023, and left of B, which starts at x
    // 1280. It is in no monitor, so the primary one, B, is expected.
    struct Case
    {
        const char *name;
        QPoint mouse;
        const ToastRequest &request;
        QRect monitor;
        int inset;
    } cases[] = {
        {"text toast on A", QPoint(640, 500), text, a, 22},
        {"text toast on B", QPoint(3100, 1150), text, b, 22},
        {"badge on B, flush with its top", QPoint(1300, 130), badge, b, 0},
        {"badge on A", QPoint(5, 1000), badge, a, 0},
        {"the mouse in no monitor: the primary one", QPoint(300, 1100), text, b, 22},
    };
    for (const auto &c : cases) {
        QCursor::setPos(c.mouse);
        // The pointer moves through the server and may lag behind the call. The panel picks its
        // monitor from the pointer, so the test waits until the move has arrived before
        // presenting.
        for (int attempt = 0; attempt < 200 && QCursor::pos() != c.mouse; ++attempt)
            QTest::qWait(5);
        ASSERT_EQ(QCursor::pos(), c.mouse) << c.name;
        capture::PanelToastPresenter presenter;
        presenter.present(c.request);
        auto *panel = presenter.panel();
        ASSERT_TRUE(panel) << c.name;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel)) << c.name;
        // For the text toast on B, 440 wide, this gives x = 1280 + 960 - 220 = 2020 and y = 120 +
        // 22 = 142.
        const QPoint expected(int(std::lround(c.monitor.left() + c.monitor.width() / 2.0 - panel->width() / 2.0)),
                              c.monitor.top() + c.inset);
        EXPECT_EQ(panel->presentationScreen->geometry(), c.monitor) << c.name;
        EXPECT_EQ(serverPosition(panel), expected) << c.name;
        presenter.close();
    }
}

TEST(TwoMonitors, AGrowingCardStaysOnItsMonitorWhenTheMouseMoves)
{
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    const QRect b(1280, 120, 1920, 1080);
    QCursor::setPos(2000, 600);
    for (int attempt = 0; attempt < 200 && QCursor::pos() != QPoint(2000, 600); ++attempt)
        QTest::qWait(5);
    capture::PanelToastPresenter presenter;
    ToastRequest offer;
    offer.kind = ToastRequest::Kind::offer;
    offer.sizesToContent = true;
    offer.answer = [](ScreenshotOffer::Action, bool) {};
    // As the coordinator does: the content's new size, rounded up, fitted.
    std::vector<QSizeF> reported;
    // Feeds the reported size back into the presenter, which is what makes the panel grow.
    // Rounding up keeps a fractional size from cutting off the content's last row or column.
    offer.resized = [&](QSizeF size) {
        reported.push_back(size);
        presenter.resize(QSize(int(std::ceil(size.width())), int(std::ceil(size.height()))));
    };
    presenter.present(offer);
    auto *panel = presenter.panel();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    EXPECT_TRUE(reported.empty()) << "showing the card is no change of its size";
    const int shortHeight = panel->height();
    // The card is 400 wide, so its left edge is at 1280 + 960 - 200 = 2040, and the inset puts it
    // at y = 120 + 22 = 142.
    EXPECT_EQ(serverPosition(panel), QPoint(b.left() + 960 - 200, b.top() + 22));

    // The mouse goes to A before the card grows. A panel that chose its monitor again on resizing
    // would now jump there.
    QCursor::setPos(100, 100);
    for (int attempt = 0; attempt < 200 && QCursor::pos() != QPoint(100, 100); ++attempt)
        QTest::qWait(5);
    auto *card = panel->findChild<ScreenshotOfferCard *>();
    ASSERT_TRUE(card);
    QTest::keyClick(card->rememberBox(), Qt::Key_Space);
    for (int attempt = 0; attempt < 200 && panel->height() == shortHeight; ++attempt)
        QTest::qWait(5);
    EXPECT_GT(panel->height(), shortHeight) << "the hint line makes the card taller";
    // One change of the hint must give one report. More would mean that resizing the panel sets
    // off another resize.
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported.front().width(), 400);
    EXPECT_EQ(presenter.contentSize(), reported.front().toSize());
    QPoint position;
    // Qt knows the new height before the server has finished moving the window, so the position is
    // polled up to 100 times. The last one read is what the check below reports if it never
    // matches.
    for (int attempt = 0; attempt < 100; ++attempt) {
        position = serverPosition(panel);
        if (position == QPoint(b.left() + 960 - 200, b.top() + 22))
            break;
        QTest::qWait(10);
    }
    EXPECT_EQ(position, QPoint(b.left() + 960 - 200, b.top() + 22)) << "still hanging from B's top";
}

} // namespace
