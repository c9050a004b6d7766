/*
 * Makes, alters and compares test images by running command-line tools, and moves raw bytes to and
 * from files. Each tool is launched through startProcess; run adds the wait, the exit check and
 * the captured output, and the image makers reduce its result to a bool. Failures come back as
 * false, nullopt or empty bytes, so callers have to check them.
 */
#include "ImageFixtures.h"

#include "app/images/ImageDecoding.h"

#include <QFile>
#include <QThread>

#include <memory>

namespace imagetests {

bool startProcess(QProcess &process, const QString &program, const QStringList &arguments)
{
#if defined(__SANITIZE_THREAD__)
    // Taken outside the lambda, where currentThread would name the starter instead.
    QThread *const caller = QThread::currentThread();
    bool started = false;
    std::unique_ptr<QThread> starter(QThread::create([&] {
        process.start(program, arguments);
        started = process.waitForStarted(30000);
        process.moveToThread(caller);
    }));
    // An object can only be pushed away by the thread it lives in: the caller hands the process
    // over before the starter runs, and the lambda hands it back as its last act.
    process.moveToThread(starter.get());
    starter->start();
    // Joining makes the lambda's write to started visible here and ends its use of the captured
    // references.
    starter->wait();
    return started;
#else
    process.start(program, arguments);
    return process.waitForStarted(30000);
#endif
}

std::optional<QString> run(const QString &program, const QStringList &arguments, QString *errors)
{
    QProcess process;
    if (!startProcess(process, program, arguments) || !process.waitForFinished(120000))
        return std::nullopt;
    // Filled before the exit check, so a caller also gets the messages of a program that failed;
    // left untouched if it never started or timed out.
    if (errors)
        *errors = QString::fromUtf8(process.readAllStandardError());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString convertProgram()
{
    return QStringLiteral("/usr/bin/convert-im6.q16");
}

QString compareProgram()
{
    return QStringLiteral("/usr/bin/compare-im6.q16");
}

bool makeImage(const QStringList &arguments, const QString &output)
{
    return run(convertProgram(), arguments + QStringList{output}).has_value();
}

bool makeQuadrants(const QString &output, int width, int height, const QStringList &extra)
{
    // Rectangle corners are inclusive, hence the - 1. For 100x60, red covers 0,0 to 49,29, lime
    // 50,0 to 99,29 and blue 0,30 to 49,59, while the lower right keeps the white canvas. Extra
    // arguments follow the drawing and so act on the finished picture.
    const int w = width / 2;
    const int h = height / 2;
    QStringList arguments{"-size", QStringLiteral("%1x%2").arg(width).arg(height), "xc:white",
                          "-fill", "red", "-draw", QStringLiteral("rectangle 0,0 %1,%2").arg(w - 1).arg(h - 1),
                          "-fill", "lime", "-draw", QStringLiteral("rectangle %1,0 %2,%3").arg(w).arg(width - 1).arg(h - 1),
                          "-fill", "blue", "-draw", QStringLiteral("rectangle 0,%1 %2,%3").arg(h).arg(w - 1).arg(height - 1)};
    return makeImage(arguments + extra, output);
}

bool setOrientation(const QString &path, int orientation)
{
    // With -n the orientation is taken as its raw number rather than as a description.
    return run("exiftool", {"-q", "-overwrite_original", QStringLiteral("-Orientation=%1").arg(orientation), "-n", path})
        .has_value();
}

std::optional<double> rmse(const QString &a, const QString &b)
{
    QString errors;
    // Not done through run, which treats any non-zero exit code as failure.
    QProcess process;
    if (!startProcess(process, compareProgram(), {"-metric", "RMSE", a, b, "null:"}) || !process.waitForFinished(60000))
        return std::nullopt;
    // "123.4 (0.00188)" on standard error; exit code 1 just means "different".
    errors = QString::fromUtf8(process.readAllStandardError());
    const qsizetype open = errors.indexOf(u'(');
    const qsizetype close = errors.indexOf(u')', open);
    if (open < 0 || close < 0)
        return std::nullopt;
    bool ok = false;
    // For "123.4 (0.00188)" the brackets sit at 6 and 14, so seven characters from 7 give 0.00188.
    const double value = errors.mid(open + 1, close - open - 1).toDouble(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

bool save(const QImage &image, const QString &path)
{
    const QByteArray png = images::ImageDecoding::encodePNG(image);
    if (png.isEmpty())
        return false;
    writeBytes(path, png);
    return true;
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    // A file that can't be opened reads the same as an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace imagetests
