// The notification panel and the offer card on a real X server (Xvfb).

#include "app/capture/ui/CaptureNotificationPanel.h"
#include "app/capture/ui/ScreenshotOfferCard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

namespace {

using capture::CaptureNotificationPanel;
using capture::ScreenshotOffer;
using capture::ScreenshotOfferCard;
using capture::ToastRequest;

QString xprop(WId window, const char *property)
{
    QProcess process;
    process.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), QString::fromLatin1(property)});
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

TEST(CaptureNotificationPanel, ScreenIndexPrefersTheScreenUnderTheMouse)
{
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
    const QRect visible(1280, 28, 1920, 1052);
    EXPECT_EQ(CaptureNotificationPanel::placement(visible, QSize(440, 88), 22), QPoint(1280 + 960 - 220, 50));
    EXPECT_EQ(CaptureNotificationPanel::placement(visible, QSize(300, 60), 0), QPoint(1280 + 960 - 150, 28))
        << "the badge sits flush against the top";
    EXPECT_EQ(CaptureNotificationPanel::placement(visible, QSize(2500, 88), 22).x(), 1280) << "wider than the screen";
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

    capture::PanelToastPresenter presenter;
    ToastRequest text;
    text.message = QStringLiteral("A capture is already in progress.");
    presenter.present(text);
    auto *panel = presenter.panel();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    EXPECT_EQ(panel->size(), QSize(440, 88));
    EXPECT_FALSE(panel->isActiveWindow());
    EXPECT_NE(QApplication::focusWindow(), panel->windowHandle());

    if (QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty())
        GTEST_SKIP() << "xprop is not installed";
    const QString state = xprop(panel->winId(), "_NET_WM_STATE");
    EXPECT_TRUE(state.contains(QStringLiteral("_NET_WM_STATE_STICKY"))) << state.toStdString();
    EXPECT_TRUE(state.contains(QStringLiteral("_NET_WM_STATE_ABOVE"))) << state.toStdString();
    const QString type = xprop(panel->winId(), "_NET_WM_WINDOW_TYPE");
    EXPECT_TRUE(type.contains(QStringLiteral("= _NET_WM_WINDOW_TYPE_UTILITY"))) << type.toStdString();
    presenter.close();
    EXPECT_FALSE(presenter.panel());
}

TEST(ScreenshotOfferCard, KeysAndClicksReportOneAnswerEach)
{
    std::vector<std::pair<ScreenshotOffer::Action, bool>> answers;
    ScreenshotOfferCard card([&](ScreenshotOffer::Action action, bool remember) {
        answers.emplace_back(action, remember);
    });
    card.show();
    card.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&card));
    EXPECT_EQ(card.width(), 400);
    EXPECT_TRUE(card.rememberBox()->hasFocus()) << "the checkbox has the first focus";
    const int shortHeight = card.sizeHint().height();

    QTest::keyClick(card.rememberBox(), Qt::Key_Return);
    EXPECT_TRUE(answers.empty()) << "Return on the checkbox does nothing";
    QTest::keyClick(card.rememberBox(), Qt::Key_Space);
    EXPECT_TRUE(card.rememberBox()->isChecked());
    EXPECT_TRUE(card.hint()->isVisible());
    EXPECT_GT(card.sizeHint().height(), shortHeight);

    QTest::keyClick(card.captureButton(), Qt::Key_Space);
    QTest::keyClick(card.cancelButton(), Qt::Key_Return);
    QTest::mouseClick(card.cancelButton(), Qt::LeftButton);
    QTest::keyClick(&card, Qt::Key_Escape);
    const std::vector<std::pair<ScreenshotOffer::Action, bool>> expected{
        {ScreenshotOffer::Action::capture, true},
        {ScreenshotOffer::Action::cancel, true},
        {ScreenshotOffer::Action::cancel, true},
        {ScreenshotOffer::Action::dismiss, false},
    };
    EXPECT_EQ(answers, expected);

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
    EXPECT_TRUE(presenter.panel()->acceptsKeyboardFocus());
    EXPECT_EQ(presenter.panel()->width(), 400);
    auto *card = presenter.panel()->findChild<ScreenshotOfferCard *>();
    ASSERT_TRUE(card);
    QTest::keyClick(card->rememberBox(), Qt::Key_Escape);
    EXPECT_EQ(answers, std::vector{ScreenshotOffer::Action::dismiss});
}

} // namespace
