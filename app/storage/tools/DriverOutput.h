#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

// Writes one line of the driver's answer to stdout at once, so that a
// harness reading the pipe sees it even when the process is killed next.
inline void printLine(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
    std::fflush(stdout);
}
