/*
 * Decodes a PNG with libpng and, when asked, encodes it as a JPEG with libjpeg, flattening
 * transparency onto black. The work runs in one function over a heap-allocated job that owns the
 * buffers and library handles; a library error jumps back to its start, and the job is released
 * after success and library failure alike. The public functions turn the outcome into bytes, an
 * empty result or an exception. A strict run also verifies checksums and the end of the PNG, and
 * can hand the decoded rows to a sink on the way.
 */
#include "app/model/CaptureImageEncoder.h"

#include "app/model/CodecIO.h"
#include "app/model/FrameProvenance.h"
#include "app/model/PNGReadSetup.h"

#include <png.h>
// jpeglib.h needs size_t and FILE declared first.
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace model::CaptureImageEncoder {

namespace {

// Separates a bad source from a failing encoder, since callers treat them differently. Exceeded
// size limits and failed allocations on the decoding side count as decodeFailed too.
enum class Outcome { ok, decodeFailed, encoderStartFailed, encodeFailed };

// The largest capture the bridge accepts.
constexpr png_uint_32 maximumSide = 32'768;
constexpr std::uint64_t maximumArea = 134'217'728;
// An interlaced PNG is held whole while it becomes a JPEG; beyond this it is
// refused, so that a capture stays well within half a GiB.
constexpr std::uint64_t maximumWholeImageBytes = std::uint64_t(384) << 20;

// Everything the libpng and libjpeg callbacks touch. Both libraries report
// errors by longjmp to `jump`; `failure` says what such a jump means at that
// moment. The job holds only plain data so that no destructor is skipped.
struct Job
{
    std::jmp_buf jump;
    Outcome failure = Outcome::decodeFailed;
    PNGReadSetup source;
    int quality = 90;
    bool toJPEG = true;
    bool strict = false;
    RowSink *sink = nullptr;
    bool sinkTakesRows = false;

    png_structp png = nullptr;
    png_infop info = nullptr;
    jpeg_compress_struct jpeg{};
    jpeg_error_mgr jpegErrors{};
    bool jpegCreated = false;
    // Our own growable output: only this code ever frees it, also after a
    // failure half-way through the image.
    jpeg_destination_mgr destination{};
    unsigned char *output = nullptr;
    std::size_t outputCapacity = 0;
    std::size_t outputSize = 0;

    unsigned char *row = nullptr;   // one decoded row (RGB or RGBA)
    unsigned char *rgb = nullptr;   // one row for the encoder
    unsigned char *image = nullptr; // whole decoded image, interlaced PNGs only
    png_bytep *rows = nullptr;
};

[[noreturn]] void pngError(png_structp png, png_const_charp)
{
    auto *job = static_cast<Job *>(png_get_error_ptr(png));
    std::longjmp(job->jump, 1);
}

void pngWarning(png_structp, png_const_charp) {}

[[noreturn]] void jpegError(j_common_ptr info)
{
    auto *job = static_cast<Job *>(info->client_data);
    std::longjmp(job->jump, 1);
}

void jpegMessage(j_common_ptr) {}

// Also sets the write position, so outputSize must hold the count of valid bytes before the call.
// realloc leaves the old block intact on failure, so job->output stays owned and release() frees
// it once; error_exit then jumps out and the lines below it are not reached.
void growOutput(j_compress_ptr info, std::size_t capacity)
{
    auto *job = static_cast<Job *>(info->client_data);
    auto *bigger = static_cast<unsigned char *>(std::realloc(job->output, capacity));
    if (!bigger) {
        info->err->msg_code = JERR_OUT_OF_MEMORY;
        info->err->error_exit(reinterpret_cast<j_common_ptr>(info));
    }
    job->output = bigger;
    job->outputCapacity = capacity;
    job->destination.next_output_byte = bigger + job->outputSize;
    job->destination.free_in_buffer = capacity - job->outputSize;
}

void outputStart(j_compress_ptr info)
{
    static_cast<Job *>(info->client_data)->outputSize = 0;
    growOutput(info, std::size_t(1) << 16);
}

// Called when the buffer is full.
boolean outputFull(j_compress_ptr info)
{
    auto *job = static_cast<Job *>(info->client_data);
    // libjpeg calls this with the whole buffer filled, whatever free_in_buffer says, so all of it
    // counts. At 65536 bytes the capacity becomes 131072 and writing goes on at offset 65536.
    job->outputSize = job->outputCapacity;
    growOutput(info, job->outputCapacity * 2);
    return TRUE;
}

void outputEnd(j_compress_ptr info)
{
    auto *job = static_cast<Job *>(info->client_data);
    job->outputSize = job->outputCapacity - job->destination.free_in_buffer;
}

// Alpha over black, rounded.
void toRGB(const unsigned char *source, unsigned char *target, png_uint_32 width, int channels)
{
    if (channels == 3) {
        std::memcpy(target, source, std::size_t(width) * 3);
        return;
    }
    for (png_uint_32 x = 0; x < width; ++x, source += 4, target += 3) {
        const unsigned alpha = source[3];
        // Adding 127 before dividing rounds to nearest: 201 at alpha 128 gives (25728 + 127) / 255
        // = 101, where plain division gives 100. Alpha 255 leaves a value unchanged and alpha 0
        // gives black.
        target[0] = static_cast<unsigned char>((source[0] * alpha + 127) / 255);
        target[1] = static_cast<unsigned char>((source[1] * alpha + 127) / 255);
        target[2] = static_cast<unsigned char>((source[2] * alpha + 127) / 255);
    }
}

// Plain C control flow only: longjmp may leave this function at any library call.
Outcome run(Job &job)
{
    // A jump lands here, with `failure` as last set before the failing call. Set it before each
    // group of library calls, or a broken PNG is reported as an encoder error or the reverse.
    if (setjmp(job.jump) != 0)
        return job.failure;

    job.failure = Outcome::decodeFailed;
    job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, pngError, pngWarning);
    if (!job.png)
        return Outcome::decodeFailed;
    job.info = png_create_info_struct(job.png);
    if (!job.info)
        return Outcome::decodeFailed;
    job.source.apply(job.png);
    png_set_user_limits(job.png, maximumSide, maximumSide);
    // By default libpng only warns about a bad checksum in an ancillary chunk; strict mode makes
    // that an error as well.
    if (job.strict)
        png_set_crc_action(job.png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    png_read_info(job.png, job.info);
    if (job.toJPEG
        && std::uint64_t(png_get_image_width(job.png, job.info)) * png_get_image_height(job.png, job.info) > maximumArea)
        return Outcome::decodeFailed;

    PNGReadSetup::expandToEightBitRGB(job.png, job.info);
    // Has to come before png_read_update_info, which fixes the row layout that the sizes below are
    // read from. Gives 7 passes for an interlaced PNG and 1 otherwise.
    const int passes = png_set_interlace_handling(job.png);
    png_read_update_info(job.png, job.info);

    const png_uint_32 width = png_get_image_width(job.png, job.info);
    const png_uint_32 height = png_get_image_height(job.png, job.info);
    const int channels = png_get_channels(job.png, job.info);
    if (channels != 3 && channels != 4)
        return Outcome::decodeFailed;
    const std::size_t rowBytes = png_get_rowbytes(job.png, job.info);
    // An interlaced PNG kept as PNG is only checked: its rows are not whole
    // until the last pass, and one row of memory is enough for that.
    const bool whole = passes > 1 && job.toJPEG;
    // The sink sees final rows or none: an interlaced PNG kept as PNG does not start it. It may
    // also decline by returning false from start(). Its rows have the decoded 3 or 4 channels,
    // before blending onto black.
    job.sinkTakesRows = job.sink && (passes == 1 || whole) && job.sink->start(width, height, channels);

    if (job.toJPEG) {
        job.failure = Outcome::encoderStartFailed;
        // jpeg_std_error fills the whole table, so the two handlers are replaced after it; the
        // default error_exit would end the process.
        job.jpeg.err = jpeg_std_error(&job.jpegErrors);
        job.jpegErrors.error_exit = jpegError;
        job.jpegErrors.output_message = jpegMessage;
        // Set before jpeg_create_compress, which keeps err and client_data but clears the rest;
        // that is why dest is set after it.
        job.jpeg.client_data = &job;
        jpeg_create_compress(&job.jpeg);
        job.jpegCreated = true;
        job.destination.init_destination = outputStart;
        job.destination.empty_output_buffer = outputFull;
        job.destination.term_destination = outputEnd;
        job.jpeg.dest = &job.destination;

        job.failure = Outcome::encodeFailed;
        job.jpeg.image_width = width;
        job.jpeg.image_height = height;
        job.jpeg.input_components = 3;
        job.jpeg.in_color_space = JCS_RGB;
        jpeg_set_defaults(&job.jpeg);
        jpeg_set_quality(&job.jpeg, job.quality, TRUE);
        jpeg_start_compress(&job.jpeg, TRUE);

        job.rgb = static_cast<unsigned char *>(std::malloc(std::size_t(width) * 3));
        if (!job.rgb)
            return Outcome::encodeFailed;
    }

    if (whole) {
        job.failure = Outcome::decodeFailed;
        // At 3 bytes per pixel this admits the full maximumArea (134217728 * 3 = 402653184 bytes);
        // at 4 bytes the limit is 100663296 pixels.
        if (std::uint64_t(height) * rowBytes > maximumWholeImageBytes)
            return Outcome::decodeFailed;
        job.image = static_cast<unsigned char *>(std::calloc(height, rowBytes));
        job.rows = static_cast<png_bytep *>(std::malloc(sizeof(png_bytep) * height));
        if (!job.image || !job.rows)
            return Outcome::decodeFailed;
        for (png_uint_32 y = 0; y < height; ++y)
            job.rows[y] = job.image + std::size_t(y) * rowBytes;
        png_read_image(job.png, job.rows);
        if (job.strict)
            png_read_end(job.png, nullptr);
        job.failure = Outcome::encodeFailed;
        for (png_uint_32 y = 0; y < height; ++y) {
            if (job.sinkTakesRows)
                job.sink->row(y, job.rows[y]);
            toRGB(job.rows[y], job.rgb, width, channels);
            JSAMPROW line = job.rgb;
            jpeg_write_scanlines(&job.jpeg, &line, 1);
        }
    } else {
        job.row = static_cast<unsigned char *>(std::malloc(rowBytes));
        if (!job.row)
            return Outcome::decodeFailed;
        // More than one pass occurs here only for PNG output, so the encoder still gets each row
        // once. Reading all passes into the same row is enough to find damage.
        for (int pass = 0; pass < passes; ++pass) {
            for (png_uint_32 y = 0; y < height; ++y) {
                job.failure = Outcome::decodeFailed;
                png_read_row(job.png, job.row, nullptr);
                if (job.sinkTakesRows)
                    job.sink->row(y, job.row);
                if (!job.toJPEG)
                    continue;
                job.failure = Outcome::encodeFailed;
                toRGB(job.row, job.rgb, width, channels);
                JSAMPROW line = job.rgb;
                jpeg_write_scanlines(&job.jpeg, &line, 1);
            }
        }
        // Reading to the end before finishing the JPEG lets a damaged tail fail as a decoding
        // error.
        job.failure = Outcome::decodeFailed;
        if (job.strict)
            png_read_end(job.png, nullptr);
    }
    if (job.toJPEG) {
        job.failure = Outcome::encodeFailed;
        jpeg_finish_compress(&job.jpeg);
    }
    return Outcome::ok;
}

void release(Job &job)
{
    if (job.png)
        png_destroy_read_struct(&job.png, job.info ? &job.info : nullptr, nullptr);
    if (job.jpegCreated)
        jpeg_destroy_compress(&job.jpeg);
    std::free(job.output);
    std::free(job.row);
    std::free(job.rgb);
    std::free(job.image);
    std::free(job.rows);
}

} // namespace

int jpegQuality(CaptureJPGQuality quality)
{
    // Rounds because the product may fall just short: 0.29 * 100 is slightly below 29 in double,
    // and truncating would give 28.
    return int(std::lround(compressionQuality(quality) * 100));
}

namespace {

// The outcome and, for a JPEG, its bytes.
Outcome encoded(const QByteArray &png, bool toJPEG, bool strict, CaptureJPGQuality quality, RowSink *rows,
                QByteArray &result)
{
    auto job = std::make_unique<Job>();
    job->source = PNGReadSetup(png);
    job->quality = jpegQuality(quality);
    job->toJPEG = toJPEG;
    job->strict = strict;
    job->sink = rows;
    const Outcome outcome = run(*job);
    if (outcome == Outcome::ok && toJPEG)
        result = QByteArray(reinterpret_cast<const char *>(job->output), qsizetype(job->outputSize));
    release(*job);
    return outcome;
}

[[noreturn]] void throwEncoderFailure(Outcome outcome)
{
    if (outcome == Outcome::encoderStartFailed)
        throw ProvenanceError(QStringLiteral("The JPG encoder could not start. Nothing was saved."));
    throw ProvenanceError(QStringLiteral("The JPG could not be encoded. Nothing was saved."));
}

} // namespace

// A PNG request returns the input without looking at it. For a JPEG the strict checks are off, so
// trailing chunks after the image data are not read.
QByteArray encode(const QByteArray &png, CaptureImageFormat format, CaptureJPGQuality quality)
{
    if (format == CaptureImageFormat::png)
        return png;
    QByteArray result;
    const Outcome outcome = encoded(png, true, false, quality, nullptr, result);
    if (outcome == Outcome::ok)
        return result;
    if (outcome == Outcome::decodeFailed)
        codecio::throwDamaged();
    throwEncoderFailure(outcome);
}

// Nothing means the PNG is damaged, cut off or too large; encoder failures throw instead. A PNG
// request decodes the image too, but returns the input bytes. The sink may have received rows
// before a failure, so its content counts only when a result comes back.
std::optional<QByteArray> encodeComplete(const QByteArray &png, CaptureImageFormat format, CaptureJPGQuality quality,
                                         RowSink *rows)
{
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    if (png.size() < 8 || std::memcmp(png.constData(), signature, 8) != 0)
        return std::nullopt;
    const bool toJPEG = format == CaptureImageFormat::jpg;
    QByteArray result;
    const Outcome outcome = encoded(png, toJPEG, true, quality, rows, result);
    if (outcome == Outcome::decodeFailed)
        return std::nullopt;
    // Reached for JPEG output only, since `failure` stays decodeFailed in a PNG run.
    if (outcome != Outcome::ok)
        throwEncoderFailure(outcome);
    return toJPEG ? result : png;
}

} // namespace model::CaptureImageEncoder
