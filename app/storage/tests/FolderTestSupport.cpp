/*
 * Shared helpers for the folder tests: they make image files and provenance, collect the batches
 * of a catalog scan and run outside programs. Images are encoded in memory by Qt and then written
 * through writeFile, which creates the folders on the way. Scans are drained to their end before
 * anything is returned, so callers work on finished lists.
 */
#include "app/storage/tests/FolderTestSupport.h"

#include "tests/support/WaitFor.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

namespace foldertest {

// A file that can't be opened gives the same empty array as an empty file, so callers that care
// must check.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

// Fills the image with one flat colour worked out from the seed: 0 is black and 1 gives (37, 91,
// 13). Seeds from 0 to 255 have different red values; 256 starts again at black.
static QByteArray encoded(int width, int height, int seed, const char *format)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor::fromRgb((seed * 37) % 256, (seed * 91) % 256, (seed * 13) % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QByteArray pngBytes(int width, int height, int seed)
{
    return encoded(width, height, seed, "PNG");
}

QByteArray jpegBytes(int width, int height)
{
    return encoded(width, height, 0, "JPEG");
}

void writePNG(const QString &path, int width, int height, int seed)
{
    writeFile(path, pngBytes(width, height, seed));
}

model::FrameProvenance provenance(const QString &captureID)
{
    model::FrameProvenance p;
    p.captureID = captureID;
    p.sourceID = QStringLiteral("source-1");
    p.title = QStringLiteral("Morning walk");
    p.sourceURL = model::Url::fromString(QStringLiteral("https://video.example/watch?v=abc"));
    p.videoTimeSeconds = 65.5;
    p.capturedAt = model::Date{757'000'000.25};
    p.creatorTool = QStringLiteral("Quillmote");
    p.captureMethod = QStringLiteral("direct");
    return p;
}

std::vector<storage::IndexBatch> scanAll(storage::FolderCatalog &catalog, const QString &folder,
                                         const QString &folderID)
{
    storage::IndexBatchStream stream = catalog.index(folder, folderID);
    std::vector<storage::IndexBatch> batches;
    // An empty optional from the stream marks the end of the scan.
    while (auto batch = testsupport::waitFor(stream.next()))
        batches.push_back(std::move(*batch));
    return batches;
}

QList<model::FrameItem> framesOf(const std::vector<storage::IndexBatch> &batches)
{
    QList<model::FrameItem> frames;
    for (const auto &batch : batches)
        frames += batch.frames;
    return frames;
}

Run run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    Run result;
    if (!process.waitForStarted(30'000))
        return result;
    // Closes the program's standard input, so one that reads it sees the end instead of waiting
    // for text.
    process.closeWriteChannel();
    process.waitForFinished(300'000);
    // A crash gives -1, the same value as a program that couldn't be started, so it can't pass for
    // an exit code of 0.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = process.readAllStandardOutput();
    result.errors = process.readAllStandardError();
    return result;
}

} // namespace foldertest
