#include "app/images/ImageDecoding.h"

#include "app/images/RenditionPages.h"

#include "app/model/PNGReadSetup.h"

#include "platform/FileNames.h"

#include <QFile>
#include <QTransform>

#include <png.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/stat.h>

namespace images::ImageDecoding {
namespace {

constexpr int rowsPerStopCheck = 32;
constexpr png_uint_32 largestSide = 1'000'000;
// Orientation comes from eXIf, the one ancillary chunk decoding reads.
constexpr png_byte orientationChunk[] = {'e', 'X', 'I', 'f', '\0'};

struct FileCloser
{
    void operator()(std::FILE *file) const
    {
        if (file)
            std::fclose(file);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openFile(const QString &path)
{
    return File(std::fopen(platform::encodeFileName(path).constData(), "rbe"));
}

// Sums premultiplied RGBA over square boxes of `factor` source pixels, one
// band of target rows at a time, so only one source row is ever held.
class BoxReducer
{
public:
    BoxReducer(png_uint_32 width, png_uint_32 height, png_uint_32 factor, bool alpha)
        : m_width(width), m_height(height), m_factor(factor),
          m_target(imageInOwnPages(int((width + factor - 1) / factor), int((height + factor - 1) / factor),
                                   alpha ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBX8888)),
          m_sums(std::size_t(m_target.width()) * 4, 0)
    {
    }

    bool valid() const { return !m_target.isNull(); }

    // One source row of 8-bit RGBA.
    void addRow(png_uint_32 y, const png_byte *row)
    {
        for (png_uint_32 x = 0; x < m_width; ++x, row += 4) {
            std::uint64_t *sum = &m_sums[std::size_t(x / m_factor) * 4];
            const unsigned alpha = row[3];
            if (alpha == 255) {
                sum[0] += row[0];
                sum[1] += row[1];
                sum[2] += row[2];
            } else {
                sum[0] += (row[0] * alpha + 127) / 255;
                sum[1] += (row[1] * alpha + 127) / 255;
                sum[2] += (row[2] * alpha + 127) / 255;
            }
            sum[3] += alpha;
        }
        if ((y + 1) % m_factor == 0 || y + 1 == m_height)
            flush(y);
    }

    QImage take() { return std::move(m_target); }

private:
    void flush(png_uint_32 y)
    {
        const png_uint_32 top = (y / m_factor) * m_factor;
        const std::uint64_t rows = y - top + 1;
        uchar *out = m_target.scanLine(int(y / m_factor));
        for (int tx = 0; tx < m_target.width(); ++tx) {
            const std::uint64_t columns = std::min<std::uint64_t>(m_factor, m_width - std::uint64_t(tx) * m_factor);
            const std::uint64_t count = rows * columns;
            std::uint64_t *sum = &m_sums[std::size_t(tx) * 4];
            for (int c = 0; c < 4; ++c)
                out[tx * 4 + c] = uchar((sum[c] + count / 2) / count);
            std::fill(sum, sum + 4, 0);
        }
    }

    png_uint_32 m_width;
    png_uint_32 m_height;
    png_uint_32 m_factor;
    QImage m_target;
    std::vector<std::uint64_t> m_sums;
};

// --- PNG ---------------------------------------------------------------

struct PNGJob
{
    std::FILE *file = nullptr;
    model::PNGReadSetup setup;
    std::int64_t maxPixelSize = 0; // 0: the whole image
    bool strict = false;
    std::stop_token token;

    png_structp png = nullptr;
    png_infop info = nullptr;
    png_infop endInfo = nullptr;
    std::vector<png_byte> row;
    std::unique_ptr<BoxReducer> reducer;
    QImage whole; // interlaced frames only
    int orientation = 1;
    QSize sourceSize;
    QImage result;

    ~PNGJob() { png_destroy_read_struct(&png, &info, &endInfo); }
};

[[noreturn]] void pngError(png_structp png, png_const_charp)
{
    longjmp(png_jmpbuf(png), 1);
}

void pngWarning(png_structp, png_const_charp) {}

int pngOrientation(png_structp png, png_infop info)
{
    png_uint_32 size = 0;
    png_bytep exif = nullptr;
    if (info && png_get_eXIf_1(png, info, &size, &exif) && exif)
        return exifOrientation(QByteArray(reinterpret_cast<const char *>(exif), int(size)));
    return 0;
}

// Plain C control flow only: longjmp may leave this function at any library call.
bool readPNG(PNGJob &job)
{
    if (setjmp(*png_set_longjmp_fn(job.png, longjmp, sizeof(jmp_buf))) != 0)
        return false;

    job.setup.apply(job.png);
    png_set_keep_unknown_chunks(job.png, PNG_HANDLE_CHUNK_AS_DEFAULT, orientationChunk, 1);
    png_set_user_limits(job.png, largestSide, largestSide);
    png_set_chunk_cache_max(job.png, 128);
    if (job.strict)
        png_set_crc_action(job.png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    png_read_info(job.png, job.info);

    const png_uint_32 width = png_get_image_width(job.png, job.info);
    const png_uint_32 height = png_get_image_height(job.png, job.info);
    if (width == 0 || height == 0 || std::uint64_t(width) * height > maximumPixels)
        return false;
    job.sourceSize = QSize(int(width), int(height));

    const int colorType = png_get_color_type(job.png, job.info);
    const bool alpha = (colorType & PNG_COLOR_MASK_ALPHA) || png_get_valid(job.png, job.info, PNG_INFO_tRNS);
    model::PNGReadSetup::expandToEightBitRGB(job.png, job.info);
    if (!alpha)
        png_set_filler(job.png, 0xff, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(job.png);
    png_read_update_info(job.png, job.info);
    if (png_get_rowbytes(job.png, job.info) != std::size_t(width) * 4)
        return false;

    const QSize fitted = fittedSize(QSize(int(width), int(height)), job.maxPixelSize > 0 ? job.maxPixelSize : INT32_MAX);
    const png_uint_32 factor = std::max<png_uint_32>(1, std::min(width / png_uint_32(fitted.width()),
                                                                 height / png_uint_32(fitted.height())));
    job.reducer = std::make_unique<BoxReducer>(width, height, factor, alpha);
    if (!job.reducer->valid())
        return false;

    if (passes > 1) {
        job.whole = QImage(int(width), int(height), QImage::Format_RGBA8888);
        if (job.whole.isNull())
            return false;
        for (int pass = 0; pass < passes; ++pass) {
            for (png_uint_32 y = 0; y < height; ++y) {
                if (y % rowsPerStopCheck == 0 && job.token.stop_requested())
                    return false;
                png_read_row(job.png, job.whole.scanLine(int(y)), nullptr);
            }
        }
        for (png_uint_32 y = 0; y < height; ++y)
            job.reducer->addRow(y, job.whole.constScanLine(int(y)));
        job.whole = QImage();
    } else {
        job.row.resize(std::size_t(width) * 4);
        for (png_uint_32 y = 0; y < height; ++y) {
            if (y % rowsPerStopCheck == 0 && job.token.stop_requested())
                return false;
            png_read_row(job.png, job.row.data(), nullptr);
            job.reducer->addRow(y, job.row.data());
        }
    }
    png_read_end(job.png, job.endInfo);
    job.orientation = pngOrientation(job.png, job.info);
    if (job.orientation == 0)
        job.orientation = pngOrientation(job.png, job.endInfo);
    job.result = job.reducer->take();
    return true;
}

// A decoded image at its target size and upright. Decoders write into pages
// of their own; an image that had to change is copied there once.
QImage finished(QImage image, QSize target, int orientation)
{
    const bool scale = image.size() != target;
    const bool turn = orientation > 1;
    if (scale)
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (turn)
        image = oriented(image, orientation);
    return scale || turn ? inOwnPages(image) : image;
}

std::optional<QImage> decodePNG(std::FILE *file, std::int64_t maxPixelSize, bool strict, std::stop_token token)
{
    struct stat status {};
    if (::fstat(fileno(file), &status) != 0 || status.st_size < 0)
        return std::nullopt;
    PNGJob job;
    job.file = file;
    job.setup = model::PNGReadSetup(file, std::uint64_t(status.st_size));
    job.maxPixelSize = maxPixelSize;
    job.strict = strict;
    job.token = std::move(token);
    job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, pngError, pngWarning);
    if (!job.png)
        return std::nullopt;
    job.info = png_create_info_struct(job.png);
    job.endInfo = png_create_info_struct(job.png);
    if (!job.info || !job.endInfo || !readPNG(job))
        return std::nullopt;
    if (maxPixelSize <= 0)
        return std::move(job.result);
    return finished(std::move(job.result), fittedSize(job.sourceSize, maxPixelSize), job.orientation);
}

// --- JPEG --------------------------------------------------------------

struct JPEGJob
{
    std::FILE *file = nullptr;
    std::int64_t maxPixelSize = 0;
    std::stop_token token;

    jpeg_decompress_struct jpeg {};
    jpeg_error_mgr errors {};
    jmp_buf jump;
    bool created = false;
    bool adobeInverted = false;
    int orientation = 1;
    QImage scaled;
    std::vector<JSAMPROW> rows;

    ~JPEGJob()
    {
        if (created)
            jpeg_destroy_decompress(&jpeg);
    }
};

[[noreturn]] void jpegError(j_common_ptr info)
{
    longjmp(static_cast<JPEGJob *>(info->client_data)->jump, 1);
}

void jpegMessage(j_common_ptr) {}

// Plain C control flow only: longjmp may leave this function at any library call.
bool readJPEG(JPEGJob &job)
{
    if (setjmp(job.jump) != 0)
        return false;

    job.jpeg.err = jpeg_std_error(&job.errors);
    job.errors.error_exit = jpegError;
    job.errors.output_message = jpegMessage;
    job.jpeg.client_data = &job;
    jpeg_create_decompress(&job.jpeg);
    job.created = true;
    jpeg_stdio_src(&job.jpeg, job.file);
    jpeg_save_markers(&job.jpeg, JPEG_APP0 + 1, 0xffff);
    if (jpeg_read_header(&job.jpeg, TRUE) != JPEG_HEADER_OK)
        return false;

    const std::uint64_t width = job.jpeg.image_width;
    const std::uint64_t height = job.jpeg.image_height;
    if (width == 0 || height == 0 || width * height > maximumPixels)
        return false;
    for (jpeg_saved_marker_ptr marker = job.jpeg.marker_list; marker; marker = marker->next) {
        if (marker->marker == JPEG_APP0 + 1 && marker->data_length > 6
            && std::memcmp(marker->data, "Exif\0\0", 6) == 0) {
            job.orientation = exifOrientation(
                QByteArray(reinterpret_cast<const char *>(marker->data) + 6, int(marker->data_length - 6)));
            break;
        }
    }

    // The smallest DCT scale whose output still covers the wanted size.
    const std::uint64_t longest = std::max(width, height);
    const std::uint64_t wanted = std::min<std::uint64_t>(longest, std::uint64_t(job.maxPixelSize));
    unsigned numerator = 8;
    for (unsigned m = 1; m <= 8; ++m) {
        if ((longest * m + 7) / 8 >= wanted) {
            numerator = m;
            break;
        }
    }
    job.jpeg.scale_num = numerator;
    job.jpeg.scale_denom = 8;
    job.jpeg.dct_method = JDCT_ISLOW;
    const bool cmyk = job.jpeg.jpeg_color_space == JCS_CMYK || job.jpeg.jpeg_color_space == JCS_YCCK;
    job.adobeInverted = cmyk && job.jpeg.saw_Adobe_marker;
    job.jpeg.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBX;
    jpeg_start_decompress(&job.jpeg);

    job.scaled = imageInOwnPages(int(job.jpeg.output_width), int(job.jpeg.output_height), QImage::Format_RGBX8888);
    if (job.scaled.isNull() || job.jpeg.output_components != 4)
        return false;
    job.rows.resize(rowsPerStopCheck);
    while (job.jpeg.output_scanline < job.jpeg.output_height) {
        if (job.token.stop_requested())
            return false;
        const JDIMENSION first = job.jpeg.output_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(rowsPerStopCheck, job.jpeg.output_height - first);
        for (JDIMENSION i = 0; i < count; ++i)
            job.rows[i] = job.scaled.scanLine(int(first + i));
        JDIMENSION done = 0;
        while (done < count)
            done += jpeg_read_scanlines(&job.jpeg, job.rows.data() + done, count - done);
    }
    if (cmyk) {
        for (int y = 0; y < job.scaled.height(); ++y) {
            uchar *p = job.scaled.scanLine(y);
            for (int x = 0; x < job.scaled.width(); ++x, p += 4) {
                unsigned c = p[0], m = p[1], yy = p[2], k = p[3];
                if (!job.adobeInverted) {
                    c = 255 - c;
                    m = 255 - m;
                    yy = 255 - yy;
                    k = 255 - k;
                }
                p[0] = uchar(c * k / 255);
                p[1] = uchar(m * k / 255);
                p[2] = uchar(yy * k / 255);
                p[3] = 255;
            }
        }
    }
    jpeg_abort_decompress(&job.jpeg);
    return true;
}

std::optional<QImage> decodeJPEG(std::FILE *file, std::int64_t maxPixelSize, std::stop_token token)
{
    JPEGJob job;
    job.file = file;
    job.maxPixelSize = maxPixelSize;
    job.token = std::move(token);
    if (!readJPEG(job))
        return std::nullopt;
    return finished(std::move(job.scaled),
                    fittedSize(QSize(int(job.jpeg.image_width), int(job.jpeg.image_height)), maxPixelSize),
                    job.orientation);
}

// --- PNG encoding -----------------------------------------------------

struct PNGWriteJob
{
    QImage image;
    QByteArray output;
    png_structp png = nullptr;
    png_infop info = nullptr;

    ~PNGWriteJob() { png_destroy_write_struct(&png, &info); }
};

void pngWrite(png_structp png, png_bytep data, png_size_t size)
{
    static_cast<PNGWriteJob *>(png_get_io_ptr(png))->output.append(reinterpret_cast<const char *>(data),
                                                                    qsizetype(size));
}

void pngFlush(png_structp) {}

// Plain C control flow only: longjmp may leave this function at any library call.
bool writePNG(PNGWriteJob &job, bool alpha)
{
    if (setjmp(*png_set_longjmp_fn(job.png, longjmp, sizeof(jmp_buf))) != 0)
        return false;
    png_set_write_fn(job.png, &job, pngWrite, pngFlush);
    png_set_compression_level(job.png, 3);
    png_set_IHDR(job.png, job.info, png_uint_32(job.image.width()), png_uint_32(job.image.height()), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(job.png, job.info);
    if (!alpha)
        png_set_filler(job.png, 0, PNG_FILLER_AFTER);
    for (int y = 0; y < job.image.height(); ++y)
        png_write_row(job.png, job.image.constScanLine(y));
    png_write_end(job.png, job.info);
    return true;
}

} // namespace

QSize fittedSize(QSize source, std::int64_t maxPixelSize)
{
    const std::int64_t longest = std::max(source.width(), source.height());
    if (longest <= maxPixelSize || longest <= 0)
        return source;
    const double scale = double(maxPixelSize) / double(longest);
    const auto side = [&](int value) {
        return value == longest ? int(maxPixelSize) : std::max(1, int(std::lround(value * scale)));
    };
    return QSize(side(source.width()), side(source.height()));
}

int exifOrientation(const QByteArray &tiff)
{
    if (tiff.size() < 8)
        return 1;
    const auto *bytes = reinterpret_cast<const uchar *>(tiff.constData());
    const bool little = bytes[0] == 'I' && bytes[1] == 'I';
    if (!little && !(bytes[0] == 'M' && bytes[1] == 'M'))
        return 1;
    const auto read16 = [&](qsizetype at) -> unsigned {
        return little ? unsigned(bytes[at] | (bytes[at + 1] << 8)) : unsigned((bytes[at] << 8) | bytes[at + 1]);
    };
    const auto read32 = [&](qsizetype at) -> std::uint32_t {
        return little ? std::uint32_t(read16(at) | (read16(at + 2) << 16))
                      : std::uint32_t((read16(at) << 16) | read16(at + 2));
    };
    if (read16(2) != 42)
        return 1;
    const std::uint32_t ifd = read32(4);
    if (ifd > std::uint32_t(tiff.size()) - 2)
        return 1;
    const unsigned count = read16(ifd);
    for (unsigned i = 0; i < count; ++i) {
        const std::uint64_t entry = std::uint64_t(ifd) + 2 + std::uint64_t(i) * 12;
        if (entry + 12 > std::uint64_t(tiff.size()))
            return 1;
        // Orientation, SHORT, one value.
        if (read16(qsizetype(entry)) == 0x0112 && read16(qsizetype(entry) + 2) == 3) {
            const unsigned value = read16(qsizetype(entry) + 8);
            return value >= 1 && value <= 8 ? int(value) : 1;
        }
    }
    return 1;
}

QImage oriented(const QImage &image, int orientation)
{
    switch (orientation) {
    case 2:
        return image.mirrored(true, false);
    case 3:
        return image.mirrored(true, true);
    case 4:
        return image.mirrored(false, true);
    case 5:
        return image.transformed(QTransform().rotate(90)).mirrored(true, false);
    case 6:
        return image.transformed(QTransform().rotate(90));
    case 7:
        return image.transformed(QTransform().rotate(90)).mirrored(false, true);
    case 8:
        return image.transformed(QTransform().rotate(270));
    default:
        return image;
    }
}

std::optional<QImage> thumbnail(const QString &path, std::int64_t maxPixelSize, std::stop_token token)
{
    if (maxPixelSize < 1 || token.stop_requested())
        return std::nullopt;
    File file = openFile(path);
    if (!file)
        return std::nullopt;
    unsigned char magic[8] = {};
    if (std::fread(magic, 1, sizeof magic, file.get()) != sizeof magic || std::fseek(file.get(), 0, SEEK_SET) != 0)
        return std::nullopt;
    std::optional<QImage> image;
    if (png_sig_cmp(magic, 0, sizeof magic) == 0)
        image = decodePNG(file.get(), maxPixelSize, false, std::move(token));
    else if (magic[0] == 0xff && magic[1] == 0xd8 && magic[2] == 0xff)
        image = decodeJPEG(file.get(), maxPixelSize, std::move(token));
    return image;
}

std::optional<QImage> storedRendition(const QString &path)
{
    File file = openFile(path);
    if (!file)
        return std::nullopt;
    return decodePNG(file.get(), 0, true, {});
}

QByteArray encodePNG(const QImage &source)
{
    if (source.isNull())
        return {};
    const bool alpha = source.hasAlphaChannel();
    PNGWriteJob job;
    job.image = source.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
    job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &job, pngError, pngWarning);
    if (!job.png)
        return {};
    job.info = png_create_info_struct(job.png);
    if (!job.info || !writePNG(job, alpha))
        return {};
    return std::move(job.output);
}

} // namespace images::ImageDecoding
