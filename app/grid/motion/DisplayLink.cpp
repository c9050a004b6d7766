/*
 * A repeating timer drives the callback with the clock's time read at each firing, so late or
 * missed timeouts do not make the media time drift.
 */
#include "app/grid/motion/DisplayLink.h"

#include "platform/Clock.h"

#include <chrono>

namespace grid::motion {

double mediaTime(const platform::Clock &clock)
{
    return std::chrono::duration<double>(clock.now().time_since_epoch()).count();
}

DisplayLink::DisplayLink(platform::Clock &clock, std::function<void(double)> callback, QObject *parent)
    : QObject(parent), m_clock(clock), m_callback(std::move(callback))
{
    m_timer.setInterval(refreshInterval);
    // Qt's default coarse timer may be off by about five percent.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &DisplayLink::fire);
}

void DisplayLink::start()
{
    m_running = true;
    m_timer.start();
}

void DisplayLink::stop()
{
    m_running = false;
    m_timer.stop();
}

void DisplayLink::fire()
{
    // A direct call does nothing while the link is stopped.
    if (m_running && m_callback)
        m_callback(mediaTime(m_clock));
}

} // namespace grid::motion
