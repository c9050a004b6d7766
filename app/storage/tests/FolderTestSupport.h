#pragma once

#include "app/storage/FolderCatalog.h"

#include "app/model/FrameProvenance.h"

#include <QByteArray>
#include <QString>

#include <vector>

// Fixtures of real image files and a scan runner for the folder tests.
namespace foldertest {

QByteArray readAll(const QString &path);
void writeFile(const QString &path, const QByteArray &bytes);
// A real PNG of the given size (through QImage), with distinct pixels per seed.
QByteArray pngBytes(int width, int height, int seed = 0);
QByteArray jpegBytes(int width, int height);
// Writes a PNG, creating its folder.
void writePNG(const QString &path, int width = 4, int height = 3, int seed = 0);

model::FrameProvenance provenance(const QString &captureID);

// Every batch of one scan, in order; rethrows the scan's error.
std::vector<storage::IndexBatch> scanAll(storage::FolderCatalog &catalog, const QString &folder,
                                         const QString &folderID);
// The frames of all batches.
QList<model::FrameItem> framesOf(const std::vector<storage::IndexBatch> &batches);

// Runs a program; its exit code and standard output.
struct Run
{
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};
Run run(const QString &program, const QStringList &arguments);

} // namespace foldertest
