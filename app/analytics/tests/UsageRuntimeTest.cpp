// The input monitor of the usage runtime, with real Qt windows (offscreen).
#include "app/analytics/UsageRuntime.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QWheelEvent>
#include <QWindow>

#include <gmock/gmock.h>

namespace analytics {
namespace {

// Counts in presses what reaches the window's own handlers, wheel turns included, so the tally can
// be compared with the number of activity signals.
class RecordingWindow : public QWindow
{
public:
    int presses = 0;

protected:
    void keyPressEvent(QKeyEvent *) override { ++presses; }
    void mousePressEvent(QMouseEvent *) override { ++presses; }
    void wheelEvent(QWheelEvent *) override { ++presses; }
};

TEST(UsageRuntimeTest, OneMonitorCountsPressesOnceAndPassesThemOn)
{
    UsageRuntime::start(false);
    UsageInputMonitor *monitor = UsageRuntime::inputMonitor();
    ASSERT_TRUE(monitor);
    // A second start must keep the same monitor; two of them would report each press twice.
    UsageRuntime::start(false);
    EXPECT_EQ(UsageRuntime::inputMonitor(), monitor);
    EXPECT_FALSE(UsageAnalytics::shared().isActive());

    RecordingWindow window;
    QSignalSpy activity(monitor, &UsageInputMonitor::activity);
    const QPointF at(5, 5);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QMouseEvent down(QEvent::MouseButtonPress, at, at, at, Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QMouseEvent middle(QEvent::MouseButtonPress, at, at, at, Qt::MiddleButton, Qt::MiddleButton, Qt::NoModifier);
    QMouseEvent move(QEvent::MouseMove, at, at, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QWheelEvent wheel(at, at, {}, QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);

    // sendEvent delivers synchronously, so both counts can be read right after the loop. Of the
    // six events, the key press, the right and middle button presses and the wheel turn count,
    // which makes four; the key release and the move do not.
    for (QEvent *event : std::initializer_list<QEvent *>{&press, &release, &down, &middle, &move, &wheel})
        QCoreApplication::sendEvent(&window, event);
    EXPECT_EQ(activity.count(), 4);
    EXPECT_EQ(window.presses, 4) << "the monitor consumes nothing";

    // The same press delivered on to an object inside the window is not counted again.
    QObject inner;
    // The receiver is now a plain QObject instead of a window, and the count has to stay at four.
    QCoreApplication::sendEvent(&inner, &press);
    EXPECT_EQ(activity.count(), 4);
}

} // namespace
} // namespace analytics
