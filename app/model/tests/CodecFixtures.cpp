/*
 * Makes PNG bytes for the codec tests and reads results back. Small files are joined by hand from
 * length, type, data and CRC, while real images go through libpng, whose output is collected in a
 * byte array. JPEG bytes are decoded with libjpeg to plain RGB. Both C libraries report errors by
 * a long jump, which is turned here into an exception for PNG and nullopt for JPEG. The remaining
 * helpers move bytes to and from disk, scan a file's chunks and run installed tools.
 */
#include "app/model/tests/CodecFixtures.h"

#include "platform/FileDescriptor.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <png.h>
#include <cstdio>
#include <jpeglib.h>
#include <zlib.h>

#include <csetjmp>
#include <fcntl.h>
#include <stdexcept>
#include <vector>

namespace codecfixtures {

QByteArray bigEndian32(std::uint32_t value)
{
    QByteArray bytes;
    // The most significant byte goes first, as PNG stores its integers: 258 becomes 0, 0, 1, 2.
    bytes.append(char(value >> 24)).append(char(value >> 16)).append(char(value >> 8)).append(char(value));
    return bytes;
}

QByteArray chunk(const QByteArray &type, const QByteArray &data)
{
    // The CRC covers the type and the data but not the length, and the length counts the data
    // alone. With four bytes of data the length says 4 and the whole chunk takes 16 bytes.
    QByteArray covered = type + data;
    const auto crc = std::uint32_t(::crc32(0, reinterpret_cast<const Bytef *>(covered.constData()),
                                           uInt(covered.size())));
    return bigEndian32(std::uint32_t(data.size())) + covered + bigEndian32(crc);
}

QByteArray ihdrData(std::uint32_t width, std::uint32_t height, int bitDepth, int colorType)
{
    QByteArray data = bigEndian32(width) + bigEndian32(height);
    // The three zeros are the compression, filter and interlace methods, which bring the data to
    // the 13 bytes an IHDR must have.
    data.append(char(bitDepth)).append(char(colorType)).append(3, '\0');
    return data;
}

QByteArray handBuiltPNG(const QByteArray &middleChunks)
{
    // The signature is given its length of 8 explicitly. The middle chunks land between IHDR and
    // IDAT, and the IDAT data is just two bytes, too short to hold the pixel.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdrData(1, 1)) + middleChunks
        + chunk("IDAT", QByteArray("\x78\x01", 2)) + chunk("IEND", {});
}

namespace {

void writeCallback(png_structp png, png_bytep data, png_size_t length)
{
    // libpng hands over its output in pieces, so each call appends to the array registered as the
    // I/O pointer.
    static_cast<QByteArray *>(png_get_io_ptr(png))->append(reinterpret_cast<const char *>(data), qsizetype(length));
}

void flushCallback(png_structp) {}

// The bytes libpng writes while `write` sets up the image and passes its rows.
template<typename Write>
QByteArray writtenPNG(Write &&write)
{
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng comes back here with a non-zero value when a later call fails. The structs are freed
    // before the throw because nothing else owns them. Both pointers were set before this line, so
    // they still hold their values after the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("fixture PNG could not be written");
    }
    png_set_write_fn(png, &out, writeCallback, flushCallback);
    write(png, info);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

} // namespace

QByteArray encodedPNG(int width, int height, PixelKind kind, bool interlaced)
{
    int colorType = PNG_COLOR_TYPE_RGB;
    int depth = 8;
    int channels = 3;
    switch (kind) {
    case PixelKind::rgb: break;
    case PixelKind::rgba: colorType = PNG_COLOR_TYPE_RGBA; channels = 4; break;
    case PixelKind::grey: colorType = PNG_COLOR_TYPE_GRAY; channels = 1; break;
    case PixelKind::greyAlpha: colorType = PNG_COLOR_TYPE_GRAY_ALPHA; channels = 2; break;
    case PixelKind::palette:
    case PixelKind::paletteWithTransparency: colorType = PNG_COLOR_TYPE_PALETTE; channels = 1; break;
    case PixelKind::rgb16: depth = 16; break;
    case PixelKind::rgba16: colorType = PNG_COLOR_TYPE_RGBA; channels = 4; depth = 16; break;
    case PixelKind::grey1: colorType = PNG_COLOR_TYPE_GRAY; channels = 1; depth = 1; break;
    }

    // One-bit pixels are packed eight to a byte and rounded up, so a width of 10 takes 2 bytes.
    // Otherwise a row is width × channels × bytes per sample: 4 pixels of rgb16 take 4 × 3 × 2 =
    // 24.
    const std::size_t rowBytes = depth == 1 ? std::size_t((width + 7) / 8)
                                            : std::size_t(width) * std::size_t(channels) * std::size_t(depth / 8);
    std::vector<png_byte> image(rowBytes * std::size_t(height));
    for (int y = 0; y < height; ++y) {
        png_byte *row = image.data() + std::size_t(y) * rowBytes;
        // The pattern differs between neighbouring bytes and rows: byte 2 of row 1 is 2 × 7 + 13 =
        // 27. The mask keeps larger sums within one byte.
        for (std::size_t i = 0; i < rowBytes; ++i)
            row[i] = png_byte((i * 7 + std::size_t(y) * 13) & 0xff);
        // Palette pixels are indexes, so they are cut to 0..3 to stay inside the four colours set
        // below: 27 becomes 3.
        if (colorType == PNG_COLOR_TYPE_PALETTE)
            for (std::size_t i = 0; i < rowBytes; ++i)
                row[i] &= 3;
    }
    // png_write_image needs a pointer to every row at once, since an interlaced image is written
    // in several passes over the same rows.
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[std::size_t(y)] = image.data() + std::size_t(y) * rowBytes;

    return writtenPNG([&](png_structp png, png_infop info) {
        png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), depth, colorType,
                     interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_color palette[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
        if (colorType == PNG_COLOR_TYPE_PALETTE)
            png_set_PLTE(png, info, palette, 4);
        // One alpha per palette entry, in the same order: index 0 is fully transparent, index 1
        // about half, the other two opaque.
        png_byte alphas[4] = {0, 128, 255, 255};
        if (kind == PixelKind::paletteWithTransparency)
            png_set_tRNS(png, info, alphas, 4, nullptr);
        // Level 1 is zlib's fastest setting; the pixels are the same at any level.
        png_set_compression_level(png, 1);
        // The header chunks must be written before the first row, so everything set on `info`
        // comes above this call.
        png_write_info(png, info);
        png_write_image(png, rows.data());
    });
}

// `rgba` must hold width × height × 4 bytes without padding, because row y is read from offset y ×
// width × 4.
QByteArray pngFromRGBA(int width, int height, const QByteArray &rgba)
{
    return writtenPNG([&](png_structp png, png_infop info) {
        png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < height; ++y)
            png_write_row(png, reinterpret_cast<png_const_bytep>(rgba.constData()) + std::size_t(y) * std::size_t(width) * 4);
    });
}

QByteArray encodedPNGWithChunks(const QByteArray &afterIHDR, int width, int height)
{
    const QByteArray plain = encodedPNG(width, height);
    // The signature takes 8 bytes and the IHDR chunk 25: 4 for the length, 4 for the type, 13 of
    // data and 4 for the CRC. The new chunks therefore go in at offset 33.
    const qsizetype ihdrEnd = 8 + 25;
    return plain.left(ihdrEnd) + afterIHDR + plain.mid(ihdrEnd);
}

namespace {

struct JpegErrorManager
{
    // Must stay the first member: jpegErrorExit gets a pointer to this base and casts it back to
    // the whole struct.
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// libjpeg's own handler ends the process, and its callers do not expect a return, so this one
// jumps back into decodeJPEG.
[[noreturn]] void jpegErrorExit(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegErrorManager *>(info->err)->jump, 1);
}

void jpegSilence(j_common_ptr) {}

} // namespace

std::optional<Pixels> decodeJPEG(const QByteArray &jpeg)
{
    jpeg_decompress_struct info{};
    JpegErrorManager errors{};
    // jpeg_std_error fills in all the default handlers, so the two replacements have to come after
    // it. The manager is attached before the decompressor is created because creation can already
    // report an error.
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jpegErrorExit;
    errors.base.output_message = jpegSilence;
    // Kept on the heap so that the pointer does not change after setjmp. A local object altered
    // between setjmp and the jump would have an indeterminate value in the error branch.
    auto *pixels = new Pixels;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        delete pixels;
        return std::nullopt;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(jpeg.constData()), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    // Has to sit between reading the header, which picks a default, and starting the decoder. The
    // buffer size and row offsets below count on three bytes per pixel.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    pixels->width = int(info.output_width);
    pixels->height = int(info.output_height);
    pixels->rgb.resize(qsizetype(info.output_width) * info.output_height * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(pixels->rgb.data())
            + std::size_t(info.output_scanline) * info.output_width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::optional<Pixels> result(std::move(*pixels));
    delete pixels;
    return result;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("fixture file could not be read");
    return file.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write counts as a failure too, so a test never goes on with a partly written
    // fixture.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("fixture file could not be written");
}

std::optional<std::vector<model::PNGChunks::Entry>> scanPNG(const QString &path)
{
    // The close-on-exec flag keeps the descriptor out of tools started by runTool.
    const platform::FileDescriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    return model::PNGChunks::scan(file.get());
}

// An absent tool gives nullopt, so a caller can tell it from one that ran and failed. An exit code
// of -1 marks a crash or a run that did not finish within two minutes.
std::optional<ToolResult> runTool(const QString &program, const QStringList &arguments)
{
    const QString executable = QStandardPaths::findExecutable(program);
    if (executable.isEmpty())
        return std::nullopt;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(executable, arguments);
    if (!process.waitForFinished(120000))
        return ToolResult{-1, "timed out"};
    return ToolResult{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll()};
}

} // namespace codecfixtures
