/*
 * Decodes PNG and JPEG files into thumbnails of a bounded size and writes images as PNG. thumbnail
 * looks at the first bytes and picks decodePNG or decodeJPEG; each fills a job struct that readPNG
 * or readJPEG works on, and finished then scales to the exact size and turns the picture upright.
 * Both libraries report errors by longjmp, so the job owns what has to be freed. PNG rows are
 * reduced while they are read, and DecodeReservation is asked before the large buffers are made.
 * RowThumbnail offers the same reduction to callers that already hold rows.
 */
#include "app/images/ImageDecoding.h"

#include "app/images/RenditionPages.h"

#include "app/model/PNGReadSetup.h"

#include "platform/FileNames.h"

#include <QFile>
#include <QTransform>

#include <png.h>
#include <jpeglib.h>

#include <algorithm>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include <sys/stat.h>

namespace images::ImageDecoding {
namespace {

constexpr int rowsPerStopCheck = 32;
constexpr png_uint_32 largestSide = 1'000'000;
// Keeps a reduction box's sums within 32 bits (4096² pixels of 255).
constexpr png_uint_32 largestFactor = 4096;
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

// Adds one 8-bit RGBA pixel, premultiplied, to a box filter's running sums.
template<typename Sum>
void addPremultiplied(Sum *sum, const png_byte *pixel)
{
    // Colours are weighted by alpha so that clear pixels add nothing: an opaque red beside a clear
    // white sums to 255, 0, 0, 255 over two pixels, or 128, 0, 0, 128 on average, still red.
    // Adding 127 rounds to nearest.
    const unsigned alpha = pixel[3];
    if (alpha == 255) {
        sum[0] += pixel[0];
        sum[1] += pixel[1];
        sum[2] += pixel[2];
    } else {
        sum[0] += (pixel[0] * alpha + 127) / 255;
        sum[1] += (pixel[1] * alpha + 127) / 255;
        sum[2] += (pixel[2] * alpha + 127) / 255;
    }
    sum[3] += alpha;
}

// Averages rows that arrive in order from the top. One line of sums serves a whole band and is
// cleared when the band is written, so a skipped or repeated row would spoil the average.
class BoxReducer
{
public:
    // Sides are rounded up, leaving a narrower box at the edge: 10 pixels at factor 4 make 3
    // columns, covering 4, 4 and 2. m_sums takes its size from m_target, so it has to be declared
    // after it.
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
            addPremultiplied(sum, row);
        }
        // A band ends at a full factor of rows or at the last row, whichever comes first; with
        // height 10 and factor 4 that is after rows 3, 7 and 9.
        if ((y + 1) % m_factor == 0 || y + 1 == m_height)
            flush(y);
    }

    QImage take() { return std::move(m_target); }

private:
    void flush(png_uint_32 y)
    {
        // Divides by the pixels really summed, so edge boxes are not darkened. For y = 9 and
        // factor 4, top is 8 and the band has 2 rows. Half of count is added for rounding.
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

// Sums of a whole target for interlaced PNGs, whose passes each cover the
// image: every target pixel keeps its box's sums until the last pass. The
// factor is at most largestFactor, so a box's sum fits 32 bits.
class PassReducer
{
public:
    PassReducer(png_uint_32 width, png_uint_32 height, png_uint_32 factor, bool alpha)
        : m_width(width), m_height(height), m_factor(factor),
          m_target(imageInOwnPages(int((width + factor - 1) / factor), int((height + factor - 1) / factor),
                                   alpha ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBX8888))
    {
        if (!m_target.isNull())
            m_sums.assign(std::size_t(m_target.width()) * std::size_t(m_target.height()) * 4, 0);
    }

    bool valid() const { return !m_target.isNull(); }

    // One row of a pass's reduced image, 8-bit RGBA.
    void addPassRow(int pass, png_uint_32 passRow, png_uint_32 columns, const png_byte *row)
    {
        // The libpng macros map a position within the pass to the full image. In pass 1, which
        // starts at column 4 and steps by 8, reduced column 2 is column 20.
        const png_uint_32 y = PNG_ROW_FROM_PASS_ROW(passRow, pass);
        std::uint32_t *line = &m_sums[std::size_t(y / m_factor) * std::size_t(m_target.width()) * 4];
        for (png_uint_32 c = 0; c < columns; ++c, row += 4) {
            std::uint32_t *sum = line + std::size_t(PNG_COL_FROM_PASS_COL(c, pass) / m_factor) * 4;
            addPremultiplied(sum, row);
        }
    }

    QImage take()
    {
        const std::uint32_t *sum = m_sums.data();
        for (int ty = 0; ty < m_target.height(); ++ty) {
            const std::uint64_t rows = std::min<std::uint64_t>(m_factor, m_height - std::uint64_t(ty) * m_factor);
            uchar *out = m_target.scanLine(ty);
            for (int tx = 0; tx < m_target.width(); ++tx, sum += 4) {
                const std::uint64_t count =
                    rows * std::min<std::uint64_t>(m_factor, m_width - std::uint64_t(tx) * m_factor);
                for (int c = 0; c < 4; ++c)
                    out[tx * 4 + c] = uchar((sum[c] + count / 2) / count);
            }
        }
        m_sums = {};
        return std::move(m_target);
    }

private:
    png_uint_32 m_width;
    png_uint_32 m_height;
    png_uint_32 m_factor;
    QImage m_target;
    std::vector<std::uint32_t> m_sums;
};

// Decodes whose working memory passes largeDecodeBytes run one at a time,
// across every decoding thread; the holder's job releases it.
class LargeDecodes
{
public:
    static LargeDecodes &shared()
    {
        static LargeDecodes gate;
        return gate;
    }

    bool acquire(const std::stop_token &token)
    {
        std::unique_lock lock(m_mutex);
        // A stop request ends the wait, which then returns whether the gate is free. A false
        // result means nothing was taken and nothing must be released.
        if (!m_changed.wait(lock, token, [this] { return !m_busy; }))
            return false;
        m_busy = true;
        return true;
    }

    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_busy = false;
        }
        m_changed.notify_one();
    }

private:
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    bool m_busy = false;
};

} // namespace

// Asked once the sizes are known and before the buffers are allocated. Over the budget it refuses
// outright; a large decode waits for its turn. A reservation already held passes without waiting,
// since it would otherwise wait for itself. False can also mean a stop request during the wait.
bool DecodeReservation::reserve(std::uint64_t bytes, const std::stop_token &token)
{
    if (bytes > decodeMemoryBudget)
        return false;
    if (held || bytes <= largeDecodeBytes)
        return true;
    held = LargeDecodes::shared().acquire(token);
    return held;
}

DecodeReservation::~DecodeReservation()
{
    if (held)
        LargeDecodes::shared().release();
}

namespace {

constexpr std::uint64_t imageBytes(std::uint64_t width, std::uint64_t height)
{
    return width * height * 4;
}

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
    std::unique_ptr<PassReducer> passReducer; // interlaced frames only
    DecodeReservation slot;
    int orientation = 1;
    QSize sourceSize;
    QImage result;

    ~PNGJob() { png_destroy_read_struct(&png, &info, &endInfo); }
};

// libpng requires this not to return. The jump lands in readPNG or writePNG, whichever set the
// buffer.
[[noreturn]] void pngError(png_structp png, png_const_charp)
{
    longjmp(png_jmpbuf(png), 1);
}

void pngWarning(png_structp, png_const_charp) {}

// Gives 0 when there is no chunk to read, whereas a chunk that cannot be understood gives 1.
// readPNG uses the 0 to look on the other side of the image data.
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
    // Everything that owns memory sits in job, not in this function's frame, because a jump skips
    // local destructors.
    if (setjmp(*png_set_longjmp_fn(job.png, longjmp, sizeof(jmp_buf))) != 0)
        return false;

    job.setup.apply(job.png);
    // The handling has to be fixed before png_read_info, which reads the chunks up to the image
    // data.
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
    // Opaque files get a fourth byte of 255, so the reducers see RGBA in either case.
    if (!alpha)
        png_set_filler(job.png, 0xff, PNG_FILLER_AFTER);
    // Interlaced rows come pass by pass, each pass's reduced image on its own.
    const bool interlaced = png_get_interlace_type(job.png, job.info) != PNG_INTERLACE_NONE;
    png_read_update_info(job.png, job.info);
    // Guards the row buffer: libpng writes as many bytes as it reports here, and job.row holds
    // width × 4.
    if (png_get_rowbytes(job.png, job.info) != std::size_t(width) * 4)
        return false;

    const QSize fitted = fittedSize(QSize(int(width), int(height)), job.maxPixelSize > 0 ? job.maxPixelSize : INT32_MAX);
    // A whole factor that leaves the target no smaller than wanted. 4000 × 3000 for 600 fits to
    // 600 × 450, so the factor is 6 and the target 667 × 500, which finished scales down. A
    // whole-image decode gets factor 1.
    const png_uint_32 factor = std::clamp<png_uint_32>(
        std::min(width / png_uint_32(fitted.width()), height / png_uint_32(fitted.height())), 1, largestFactor);
    const std::uint64_t targetWidth = (width + factor - 1) / factor;
    const std::uint64_t targetHeight = (height + factor - 1) / factor;
    // Four 32-bit sums for each target pixel when interlaced, or four 64-bit sums for each target
    // column otherwise.
    const std::uint64_t sums = interlaced ? targetWidth * targetHeight * 16 : targetWidth * 32;
    if (!job.slot.reserve(imageBytes(targetWidth, targetHeight) + sums + std::uint64_t(width) * 4, job.token))
        return false;
    job.row.resize(std::size_t(width) * 4);

    if (interlaced) {
        job.passReducer = std::make_unique<PassReducer>(width, height, factor, alpha);
        if (!job.passReducer->valid())
            return false;
        for (int pass = 0; pass < 7; ++pass) {
            const png_uint_32 columns = PNG_PASS_COLS(width, pass);
            const png_uint_32 rows = PNG_PASS_ROWS(height, pass);
            // libpng steps over empty passes on its own, so reading rows for one would take them
            // from the next. An image 4 pixels wide has no columns in pass 1.
            if (columns == 0 || rows == 0)
                continue;
            for (png_uint_32 y = 0; y < rows; ++y) {
                if (y % rowsPerStopCheck == 0 && job.token.stop_requested())
                    return false;
                png_read_row(job.png, job.row.data(), nullptr);
                job.passReducer->addPassRow(pass, y, columns, job.row.data());
            }
        }
    } else {
        job.reducer = std::make_unique<BoxReducer>(width, height, factor, alpha);
        if (!job.reducer->valid())
            return false;
        for (png_uint_32 y = 0; y < height; ++y) {
            if (y % rowsPerStopCheck == 0 && job.token.stop_requested())
                return false;
            png_read_row(job.png, job.row.data(), nullptr);
            job.reducer->addRow(y, job.row.data());
        }
    }
    // Chunks after the image data go to endInfo, so an eXIf chunk there is found by the second
    // lookup.
    png_read_end(job.png, job.endInfo);
    job.orientation = pngOrientation(job.png, job.info);
    if (job.orientation == 0)
        job.orientation = pngOrientation(job.png, job.endInfo);
    job.result = interlaced ? job.passReducer->take() : job.reducer->take();
    return true;
}

// A decoded image at its target size and upright. Decoders write into pages
// of their own; an image that had to change is copied there once.
QImage finished(QImage image, QSize target, int orientation)
{
    const bool scale = image.size() != target;
    const bool turn = orientation > 1;
    // The target is measured in the stored orientation, so scaling comes first; orientations 5 to
    // 8 then swap the sides, and a 600 × 450 target becomes 450 × 600.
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
    // A whole-image decode returns the pixels as stored, without applying an orientation.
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
    DecodeReservation slot;
    QImage scaled;
    std::vector<JSAMPROW> rows;

    ~JPEGJob()
    {
        // created is set only after jpeg_create_decompress returns, so a failure inside it skips
        // this call.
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

    // The error table comes first, since jpeg_create_decompress can already fail through it.
    // jpeg_std_error fills in the whole table, so the two overrides follow it.
    job.jpeg.err = jpeg_std_error(&job.errors);
    job.errors.error_exit = jpegError;
    job.errors.output_message = jpegMessage;
    job.jpeg.client_data = &job;
    jpeg_create_decompress(&job.jpeg);
    job.created = true;
    jpeg_stdio_src(&job.jpeg, job.file);
    // Has to be asked for before jpeg_read_header, which reads the markers. 0xffff is the most a
    // marker's length field can express, so APP1 data is kept whole.
    jpeg_save_markers(&job.jpeg, JPEG_APP0 + 1, 0xffff);
    if (jpeg_read_header(&job.jpeg, TRUE) != JPEG_HEADER_OK)
        return false;

    const std::uint64_t width = job.jpeg.image_width;
    const std::uint64_t height = job.jpeg.image_height;
    if (width == 0 || height == 0 || width * height > maximumPixels)
        return false;
    for (jpeg_saved_marker_ptr marker = job.jpeg.marker_list; marker; marker = marker->next) {
        // The letters Exif and two zero bytes precede the TIFF data and are cut off, as
        // exifOrientation expects the byte order mark first. APP1 also carries other kinds of
        // data, hence the comparison.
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
        // Rounds up as libjpeg does. A longest side of 4000 wanted at 600 gives 500 at m = 1 and
        // 1000 at m = 2, so 2/8 is used; wanting 500 stops at 1/8.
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
    // libjpeg does not turn CMYK into RGB, so such files come out as four ink bytes and are
    // converted below. Both choices give 4 bytes a pixel, the layout of the target.
    job.jpeg.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBX;
    jpeg_calc_output_dimensions(&job.jpeg);
    // Files of several scans (progressive ones) keep the coefficients of the
    // whole image at full size, whatever the scale.
    std::uint64_t coefficients = 0;
    if (jpeg_has_multiple_scans(&job.jpeg)) {
        for (int c = 0; c < job.jpeg.num_components; ++c) {
            const jpeg_component_info &component = job.jpeg.comp_info[c];
            const auto roundUp = [](std::uint64_t value, std::uint64_t step) {
                return step == 0 ? value : (value + step - 1) / step * step;
            };
            // Each component is padded to whole sampling units. At 4000 × 3000 with 2 × 2 sampling
            // for the first component, its 500 × 375 blocks become 500 × 376, and at 128 bytes a
            // block that is 24,064,000 bytes for this component alone.
            coefficients += roundUp(component.width_in_blocks, std::uint64_t(component.h_samp_factor))
                            * roundUp(component.height_in_blocks, std::uint64_t(component.v_samp_factor))
                            * sizeof(JBLOCK);
        }
    }
    if (!job.slot.reserve(imageBytes(job.jpeg.output_width, job.jpeg.output_height) + coefficients, job.token))
        return false;
    // What libjpeg may take beside the output; beyond it the decode fails.
    job.jpeg.mem->max_memory_to_use = long(decodeMemoryBudget);
    jpeg_start_decompress(&job.jpeg);

    job.scaled = imageInOwnPages(int(job.jpeg.output_width), int(job.jpeg.output_height), QImage::Format_RGBX8888);
    // The rows go straight into the image, so a pixel size other than 4 bytes would not match its
    // lines.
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
        // jpeg_read_scanlines may return fewer rows than asked, so the batch is completed before
        // the next stop check.
        while (done < count)
            done += jpeg_read_scanlines(&job.jpeg, job.rows.data() + done, count - done);
    }
    if (cmyk) {
        for (int y = 0; y < job.scaled.height(); ++y) {
            uchar *p = job.scaled.scanLine(y);
            for (int x = 0; x < job.scaled.width(); ++x, p += 4) {
                unsigned c = p[0], m = p[1], yy = p[2], k = p[3];
                // Adobe files store the inks inverted, where 255 means no ink; the others are
                // flipped to match. Each colour is then scaled by black: 200 with black 128 gives
                // 200 × 128 / 255 = 100.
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
    // All rows are in, so the rest of the file is left unread; jpeg_finish_decompress would go on
    // to its end marker.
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

// Needed although it is empty: without a flush function libpng falls back to its own, which
// expects a FILE.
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

class RowThumbnail::Reducer : public BoxReducer
{
public:
    using BoxReducer::BoxReducer;
};

RowThumbnail::RowThumbnail(QSize source, std::int64_t maxPixelSize, int channels)
    : m_source(source), m_fitted(fittedSize(source, maxPixelSize)), m_channels(channels)
{
    // A request that cannot be met leaves m_reducer null; valid() is then false, addRow ignores
    // rows and take returns a null image.
    if (source.isEmpty() || maxPixelSize < 1 || (channels != 3 && channels != 4)
        || std::uint64_t(source.width()) * std::uint64_t(source.height()) > maximumPixels)
        return;
    const auto width = png_uint_32(source.width());
    const auto height = png_uint_32(source.height());
    const png_uint_32 factor = std::clamp<png_uint_32>(
        std::min(width / png_uint_32(m_fitted.width()), height / png_uint_32(m_fitted.height())), 1, largestFactor);
    m_reducer = std::make_unique<Reducer>(width, height, factor, channels == 4);
    if (!m_reducer->valid())
        m_reducer.reset();
    else if (channels == 3)
        m_rgba.assign(std::size_t(width) * 4, 0xff);
}

RowThumbnail::~RowThumbnail() = default;

bool RowThumbnail::valid() const
{
    return m_reducer != nullptr;
}

void RowThumbnail::addRow(int y, const uchar *pixels)
{
    // Rows count only in order from 0. A repeated row is ignored; after a skipped one, later rows
    // are ignored until the missing one comes, and otherwise take finds m_rows short.
    if (!m_reducer || y != m_rows || y >= m_source.height())
        return;
    if (m_channels == 3) {
        // Only three bytes are copied for each pixel; the fourth keeps the 255 set in the
        // constructor.
        uchar *out = m_rgba.data();
        for (int x = 0; x < m_source.width(); ++x, pixels += 3, out += 4)
            std::memcpy(out, pixels, 3);
        pixels = m_rgba.data();
    }
    m_reducer->addRow(png_uint_32(y), pixels);
    ++m_rows;
}

QImage RowThumbnail::take()
{
    if (!m_reducer || m_rows != m_source.height())
        return {};
    QImage image = finished(m_reducer->take(), m_fitted, 1);
    // With the reducer gone, a second call gives a null image.
    m_reducer.reset();
    return image;
}

// Does not enlarge. For 4000 × 3000 and 500 the scale is 0.125 and the result 500 × 375. The
// longest side is set exactly rather than rounded, and the shorter is at least 1: 5000 × 3 at 100
// gives 0.06, which becomes 1.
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

// Reads the orientation from a TIFF header and the directory it points to. Data that is short,
// damaged or out of range gives 1, upright, so that a picture is not lost over its metadata.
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
    // The count's two bytes must lie inside the data; the size is at least 8 here, so the
    // subtraction does not wrap.
    const std::uint32_t ifd = read32(4);
    if (ifd > std::uint32_t(tiff.size()) - 2)
        return 1;
    const unsigned count = read16(ifd);
    for (unsigned i = 0; i < count; ++i) {
        // Entries of 12 bytes follow the count. With the directory at 8, entry 0 starts at 10 and
        // its value lies at 18.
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

// Undoes the stored orientation, numbered as in EXIF; 1 and unknown values return the image as it
// is. Rotations are clockwise. Cases 5 and 7 mirror along a diagonal, done as a quarter turn and a
// flip: at 5 the pixel in column x, row y moves to column y, row x.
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
    // The type is told by content, not by name. A file shorter than 8 bytes is rejected, and the
    // rewind lets the decoder read the signature itself.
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
    // Size 0 asks for the whole image, strict makes a bad checksum in an ancillary chunk fail it
    // too, and the empty token means it cannot be stopped.
    return decodePNG(file.get(), 0, true, {});
}

QByteArray encodePNG(const QImage &source)
{
    if (source.isNull())
        return {};
    const bool alpha = source.hasAlphaChannel();
    PNGWriteJob job;
    // PNG stores straight alpha, so premultiplied pixels are converted back; opaque images keep a
    // spare byte that writePNG drops.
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
