#pragma once

// The grid's signposts, shared by its coordinator and interaction.

#include "platform/Signposter.h"

#include <QString>

namespace grid {

inline const platform::Signposter &signposter()
{
    static const platform::Signposter grid(QStringLiteral("Grid"));
    return grid;
}

// Ends an interval on every way out of a scope.
class IntervalScope
{
public:
    explicit IntervalScope(const QString &name) : m_interval(signposter().beginInterval(name)) {}
    ~IntervalScope() { signposter().endInterval(m_interval); }
    IntervalScope(const IntervalScope &) = delete;
    IntervalScope &operator=(const IntervalScope &) = delete;

private:
    platform::SignpostInterval m_interval;
};

} // namespace grid
