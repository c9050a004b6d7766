#pragma once

#include "app/model/FrameProvenance.h"
#include "app/model/PNGChunks.h"
#include "tests/support/TemporaryDirectory.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace codecfixtures {

// Runs the call and returns the ProvenanceError message it threw, or "" when it did not throw one.
template<typename Call>
QString provenanceErrorOf(Call &&call)
{
    try {
        call();
    } catch (const model::ProvenanceError &error) {
        return error.message();
    }
    return {};
}

// A chunk with the given type and data and a correct CRC.
QByteArray chunk(const QByteArray &type, const QByteArray &data);
QByteArray ihdrData(std::uint32_t width, std::uint32_t height, int bitDepth = 8, int colorType = 2);
// Signature, IHDR, one IDAT of `idat`, IEND; not decodable unless `idat` is.
QByteArray handBuiltPNG(const QByteArray &middleChunks = {});

enum class PixelKind { rgb, rgba, grey, greyAlpha, palette, rgb16, rgba16, grey1, paletteWithTransparency };

// A real, decodable PNG of a colour pattern written with libpng.
QByteArray encodedPNG(int width, int height, PixelKind kind = PixelKind::rgb, bool interlaced = false);

// An 8-bit RGBA PNG of the given pixels (width × height × 4 bytes).
QByteArray pngFromRGBA(int width, int height, const QByteArray &rgba);

// A PNG whose text chunks `before` sit right after IHDR (valid for pngcheck).
QByteArray encodedPNGWithChunks(const QByteArray &afterIHDR, int width = 4, int height = 3);

// Decoded 8-bit RGB pixels of a JPEG (libjpeg); nullopt when it cannot decode.
struct Pixels
{
    int width = 0;
    int height = 0;
    QByteArray rgb;
};
std::optional<Pixels> decodeJPEG(const QByteArray &jpeg);

// Byte helpers.
QByteArray bigEndian32(std::uint32_t value);
QByteArray readFile(const QString &path);
void writeFile(const QString &path, const QByteArray &bytes);

// A test with a fresh folder for its files.
class FilesTest : public testing::Test
{
protected:
    QString path(const QString &name) const { return directory.filePath(name); }
    // Writes `bytes` to the file `name` in the folder and returns its path.
    QString put(const QString &name, const QByteArray &bytes) const
    {
        const QString file = path(name);
        writeFile(file, bytes);
        return file;
    }

    testsupport::TemporaryDirectory directory;
};

// The chunks PNGChunks::scan finds in the file at `path`.
std::optional<std::vector<model::PNGChunks::Entry>> scanPNG(const QString &path);

// Runs an installed tool; nullopt when it is not installed.
struct ToolResult
{
    int exitCode = -1;
    QByteArray output; // stdout and stderr
};
std::optional<ToolResult> runTool(const QString &program, const QStringList &arguments);

} // namespace codecfixtures
