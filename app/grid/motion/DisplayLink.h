#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

namespace platform {
class Clock;
}

namespace grid::motion {

// Media time: seconds of the injected monotonic clock.
double mediaTime(const platform::Clock &clock);

// Calls back with the media time once per display refresh while running.
class DisplayLink : public QObject
{
    Q_OBJECT

public:
    static constexpr int refreshInterval = 16; // ms

    DisplayLink(platform::Clock &clock, std::function<void(double)> callback, QObject *parent = nullptr);

    void start();
    void stop();
    bool isRunning() const { return m_running; }
    // One refresh now; what the timer calls.
    void fire();

private:
    platform::Clock &m_clock;
    std::function<void(double)> m_callback;
    QTimer m_timer;
    bool m_running = false;
};

} // namespace grid::motion
