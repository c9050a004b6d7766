/*
 * Measures a JPEG by letting libjpeg parse its header from a file descriptor, through a source
 * that reads into a fixed buffer and seeks over long segments. pixelSize() opens the file and owns
 * the Job, readHeader() connects the callbacks and runs the parse, and the saved APP1 segments
 * then go to exifOrientation(), which decides whether the sides are swapped. The callbacks find
 * their Job through client_data, and a libjpeg error jumps back into readHeader(), which returns
 * false.
 */
#include "app/storage/JPEGHeader.h"

#include "platform/FileDescriptor.h"
#include "platform/FileNames.h"

#include <QFile>

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <jpeglib.h>
#include <memory>
#include <unistd.h>

namespace storage::JPEGHeader {
namespace {

constexpr std::size_t bufferSize = 16 * 1024;

// One header read. libjpeg reports errors by longjmp to `jump`, so the job
// holds only plain data and no destructor can be skipped.
struct Job
{
    std::jmp_buf jump;
    jpeg_decompress_struct jpeg{};
    jpeg_error_mgr errors{};
    jpeg_source_mgr source{};
    // Tells pixelSize() whether there is a decompressor to destroy. It lives here and not in a
    // local of readHeader(), as a local changed after setjmp() has no reliable value after the
    // jump.
    bool created = false;
    int fd = -1;
    JOCTET buffer[bufferSize];
};

// libjpeg requires that error_exit does not return. The jump lands in readHeader(), which must
// still be running.
[[noreturn]] void jpegError(j_common_ptr info)
{
    std::longjmp(static_cast<Job *>(info->client_data)->jump, 1);
}

// Replaces libjpeg's default, which prints to stderr.
void jpegMessage(j_common_ptr) {}

// Nothing to prepare: bytes_in_buffer starts at 0, so the first access calls sourceFill().
void sourceStart(j_decompress_ptr) {}

void sourceEnd(j_decompress_ptr) {}

// A short file ends in a made-up end of image, as libjpeg's own sources do;
// the header read then fails for want of a scan.
void endOfImage(Job &job)
{
    job.buffer[0] = 0xFF;
    job.buffer[1] = JPEG_EOI;
    job.source.next_input_byte = job.buffer;
    job.source.bytes_in_buffer = 2;
}

boolean sourceFill(j_decompress_ptr info)
{
    auto *job = static_cast<Job *>(info->client_data);
    ssize_t count;
    do
        count = ::read(job->fd, job->buffer, bufferSize);
    while (count < 0 && errno == EINTR);
    // End of file and a read error are treated alike. Returning FALSE instead would tell libjpeg
    // to suspend and wait for more data.
    if (count <= 0) {
        endOfImage(*job);
        return TRUE;
    }
    job->source.next_input_byte = job->buffer;
    job->source.bytes_in_buffer = std::size_t(count);
    return TRUE;
}

// Skipped segments beyond the buffer are seeked over, never read.
void sourceSkip(j_decompress_ptr info, long count)
{
    auto *job = static_cast<Job *>(info->client_data);
    if (count <= 0)
        return;
    if (std::size_t(count) <= job->source.bytes_in_buffer) {
        job->source.next_input_byte += count;
        job->source.bytes_in_buffer -= std::size_t(count);
        return;
    }
    // Example: to skip 20000 bytes with 6000 left in the buffer, the descriptor moves 14000 ahead.
    // The emptied buffer forces a fresh read there; a seek past the end succeeds, and that read
    // then finds the end of the file.
    const off_t beyond = off_t(std::size_t(count) - job->source.bytes_in_buffer);
    job->source.bytes_in_buffer = 0;
    if (::lseek(job->fd, beyond, SEEK_CUR) < 0)
        endOfImage(*job);
}

// Plain C control flow only: longjmp may leave this function at any library call.
bool readHeader(Job &job)
{
    if (setjmp(job.jump) != 0)
        return false;
    // jpeg_std_error() fills in the whole handler table, so the two replacements must come after
    // it. client_data must be set before the create call, which can already fail and jump.
    job.jpeg.err = jpeg_std_error(&job.errors);
    job.errors.error_exit = jpegError;
    job.errors.output_message = jpegMessage;
    job.jpeg.client_data = &job;
    jpeg_create_decompress(&job.jpeg);
    job.created = true;
    job.source.init_source = sourceStart;
    job.source.fill_input_buffer = sourceFill;
    job.source.skip_input_data = sourceSkip;
    job.source.resync_to_restart = jpeg_resync_to_restart;
    job.source.term_source = sourceEnd;
    job.jpeg.src = &job.source;
    // Without this call libjpeg keeps no APP1 data and marker_list stays empty. The limit of
    // 0xFFFF covers the longest segment a JPEG can hold.
    jpeg_save_markers(&job.jpeg, JPEG_APP0 + 1, 0xFFFF);
    return jpeg_read_header(&job.jpeg, TRUE) == JPEG_HEADER_OK;
}

// Example: the bytes 01 12 give 0x0112 in big-endian order and 0x1201 in little-endian. The caller
// must have checked that `size` bytes, at most 4, are there.
std::uint32_t number(const std::uint8_t *bytes, int size, bool bigEndian)
{
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i)
        value |= std::uint32_t(bytes[bigEndian ? i : size - 1 - i]) << (8 * (size - 1 - i));
    return value;
}

} // namespace

int exifOrientation(QByteArrayView payload)
{
    static constexpr char exif[] = {'E', 'x', 'i', 'f', 0, 0};
    if (!payload.startsWith(QByteArrayView(exif, sizeof exif)))
        return 0;
    const QByteArrayView tiff = payload.sliced(sizeof exif);
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(tiff.data());
    const std::size_t size = std::size_t(tiff.size());
    if (size < 8)
        return 0;
    bool bigEndian;
    if (bytes[0] == 'M' && bytes[1] == 'M')
        bigEndian = true;
    else if (bytes[0] == 'I' && bytes[1] == 'I')
        bigEndian = false;
    else
        return 0;
    if (number(bytes + 2, 2, bigEndian) != 42)
        return 0;
    const std::size_t directory = number(bytes + 4, 4, bigEndian);
    // The size is at least 8 here, so the subtraction cannot wrap; the two bytes of the entry
    // count must fit behind the offset. Offsets count from the TIFF header, not from the payload's
    // start.
    if (directory > size - 2)
        return 0;
    const std::size_t entries = number(bytes + directory, 2, bigEndian);
    for (std::size_t i = 0; i < entries; ++i) {
        // Entries are 12 bytes long and follow the 2-byte count: with the directory at 8, the
        // third one (i = 2) starts at 34 and needs 46 bytes in all. A directory cut short gives 0.
        const std::size_t entry = directory + 2 + 12 * i;
        if (entry + 12 > size)
            return 0;
        if (number(bytes + entry, 2, bigEndian) != 0x0112)
            continue;
        // One SHORT, held at the start of the value field.
        if (number(bytes + entry + 2, 2, bigEndian) != 3 || number(bytes + entry + 4, 4, bigEndian) != 1)
            return 0;
        const std::uint32_t orientation = number(bytes + entry + 8, 2, bigEndian);
        return orientation >= 1 && orientation <= 8 ? int(orientation) : 0;
    }
    return 0;
}

std::optional<std::pair<double, double>> pixelSize(const QString &path)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
    platform::FileDescriptor descriptor(
        ::open(platform::encodeFileName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!descriptor.isValid())
        return std::nullopt;
    const auto job = std::make_unique<Job>();
    job->fd = descriptor.get();
    std::optional<std::pair<double, double>> size;
    if (readHeader(*job)) {
        int orientation = 0;
        // APP1 segments without the Exif prefix, such as XMP, give 0, so the search goes on to the
        // next one. The list belongs to the decompressor and must be read before it is destroyed.
        for (jpeg_saved_marker_ptr marker = job->jpeg.marker_list; marker && !orientation; marker = marker->next)
            orientation = exifOrientation(
                QByteArrayView(reinterpret_cast<const char *>(marker->data), qsizetype(marker->data_length)));
        const double width = job->jpeg.image_width;
        const double height = job->jpeg.image_height;
        // Example: a 4000 x 3000 frame with orientation 6 is reported as 3000 x 4000.
        size = orientation >= 5 ? std::pair{height, width} : std::pair{width, height};
    }
    // Needed after a failed header read too, since libjpeg may have allocated memory before the
    // jump.
    if (job->created)
        jpeg_destroy_decompress(&job->jpeg);
    return size;
}

} // namespace storage::JPEGHeader
