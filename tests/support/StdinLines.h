#pragma once

// For test programs driven by commands on standard input: calls `line` with
// each line that arrives (without its newline) and quits the application
// when the input ends.

#include <QByteArray>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QString>

#include <unistd.h>

#include <functional>
#include <memory>
#include <utility>

namespace testsupport {

inline void readStdinLines(QCoreApplication &app, std::function<void(const QString &)> line)
{
    auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    auto pending = std::make_shared<QByteArray>();
    QObject::connect(input, &QSocketNotifier::activated, &app, [&app, pending, line = std::move(line)] {
        char buffer[4096];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            app.quit();
            return;
        }
        pending->append(buffer, count);
        qsizetype end;
        while ((end = pending->indexOf('\n')) >= 0) {
            const QString text = QString::fromUtf8(pending->left(end));
            pending->remove(0, end + 1);
            line(text);
        }
    });
}

} // namespace testsupport
