#pragma once

// Drags onto the drop-target program (FrameDropTarget.cpp) with a real
// pointer from xdotool, for tests on an X server. A test that includes this
// defines QUILLMOTE_DROP_TARGET as the program's path.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace droptarget {

// Runs a program to its end while this process keeps handling events.
inline QByteArray run(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 30'000))
        << program.toStdString();
    if (exitCode)
        *exitCode = process.exitCode();
    return process.readAllStandardOutput();
}

inline void xdotool(const QStringList &arguments)
{
    int status = -1;
    run(QStringLiteral("xdotool"), arguments, &status);
    EXPECT_EQ(status, 0) << arguments.join(QLatin1Char(' ')).toStdString();
}

// Starts a fresh drop target at `place` and drags from `from` (in the X
// server's pixels) onto it in one xdotool gesture, in small steps as a hand
// would: the drag runs its own event loop here until the button is released.
// Returns what the target received, or an empty object when nothing was
// dropped within `dropWait` milliseconds of the release.
inline QJsonObject dragOntoDropTarget(QPoint from, const QString &report, QPoint place = QPoint(820, 100),
                                      int dropWait = 5'000)
{
    QProcess target;
    target.start(QStringLiteral(QUILLMOTE_DROP_TARGET),
                 {report, QString::number(place.x()), QString::number(place.y())});
    EXPECT_TRUE(target.waitForStarted());
    QString window;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            window = QString::fromUtf8(run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"),
                                                                       QStringLiteral("Frame drop target")})
                                           .trimmed());
            return !window.isEmpty();
        },
        20'000));
    QTest::qWait(300);
    const QString geometry =
        QString::fromUtf8(run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), window}));
    const QRegularExpressionMatch position =
        QRegularExpression(QStringLiteral("Position: (\\d+),(\\d+)")).match(geometry);
    EXPECT_TRUE(position.hasMatch()) << geometry.toStdString();
    if (!position.hasMatch()) {
        target.kill();
        target.waitForFinished();
        return {};
    }
    const QPoint drop(position.captured(1).toInt() + 150, position.captured(2).toInt() + 150);

    QStringList gesture{QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(from.x()),
                        QString::number(from.y()), QStringLiteral("mousedown"), QStringLiteral("1")};
    for (int step = 1; step <= 12; ++step) {
        const QPoint at = from + (drop - from) * step / 12;
        gesture << QStringLiteral("sleep") << QStringLiteral("0.05") << QStringLiteral("mousemove")
                << QString::number(at.x()) << QString::number(at.y());
    }
    gesture << QStringLiteral("sleep") << QStringLiteral("0.3") << QStringLiteral("mouseup") << QStringLiteral("1");
    QProcess hand;
    hand.start(QStringLiteral("xdotool"), gesture);
    EXPECT_TRUE(hand.waitForStarted());
    EXPECT_TRUE(QTest::qWaitFor([&] { return hand.state() == QProcess::NotRunning; }, 30'000));
    // A drop reaches the target at the release; give it a moment, then stop it.
    if (!QTest::qWaitFor([&] { return target.state() == QProcess::NotRunning; }, dropWait)) {
        target.kill();
        target.waitForFinished();
        return {};
    }
    EXPECT_EQ(target.exitCode(), 0) << target.readAllStandardError().left(2000).constData();
    QFile file(report);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The local files of the URL list the target received, in order.
inline QStringList receivedFiles(const QJsonObject &received)
{
    QStringList files;
    for (const QJsonValue url : received.value(QStringLiteral("urls")).toArray())
        files.append(QUrl(url.toString()).toLocalFile());
    return files;
}

} // namespace droptarget
