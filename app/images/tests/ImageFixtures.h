#pragma once

#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

namespace imagetests {

// Starts a program in the process (which has no parent) and waits until it
// runs. Qt starts children with vfork semantics: the child runs on the
// starting thread's ThreadSanitizer state and leaves that thread's later
// locking unseen. Under ThreadSanitizer the start therefore happens on a
// thread of its own, and the process comes back to the calling thread.
bool startProcess(QProcess &process, const QString &program, const QStringList &arguments);

// Runs a program; its standard output, or nothing when it fails.
std::optional<QString> run(const QString &program, const QStringList &arguments, QString *errors = nullptr);

// ImageMagick's convert and compare (the real programs, not a stand-in on PATH).
QString convertProgram();
QString compareProgram();

// Writes an image made by convert from the arguments (output path last).
bool makeImage(const QStringList &arguments, const QString &output);

// Four differently coloured quadrants, so every orientation looks different.
bool makeQuadrants(const QString &output, int width, int height, const QStringList &extra = {});

// Sets the EXIF orientation with exiftool.
bool setOrientation(const QString &path, int orientation);

// Normalized RMSE between two image files, as compare reports it.
std::optional<double> rmse(const QString &a, const QString &b);

// Saves a decoded image as PNG for the tools to read.
bool save(const QImage &image, const QString &path);

void writeBytes(const QString &path, const QByteArray &bytes);
QByteArray readBytes(const QString &path);

} // namespace imagetests
