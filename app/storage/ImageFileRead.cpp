// One read of an image file for indexing: its pixel size and provenance
// through one descriptor, from the bytes before the image data and the last
// bytes of the file. The whole chunk list (PNG) or the whole file (JPEG) is
// read only when these do not show a complete file.
#include "app/storage/ImageIndexing.h"

#include "app/storage/JPEGHeader.h"

#include "app/model/CodecIO.h"
#include "app/model/JPEGProvenanceCodec.h"
#include "app/model/PNGChunks.h"
#include "app/model/PNGProvenanceCodec.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>

namespace storage {
namespace {

// Ranges that lie wholly within the first 65536 bytes are served from memory.
constexpr qsizetype headSize = 64 * 1024;

// A container structure that does not hold together.
struct Damaged
{
};

// The bytes of one open file, from a head read once and single reads beyond it.
class FileBytes
{
public:
    FileBytes(int fd, std::uint64_t size) : m_fd(fd), m_size(size)
    {
        // A file smaller than the head gives a shorter head. The size was taken earlier, so a
        // short read means the file has shrunk since.
        m_head.resize(qsizetype(std::min<std::uint64_t>(size, headSize)));
        if (model::codecio::readFullyAt(fd, m_head.data(), m_head.size(), 0) != m_head.size())
            throw Damaged{};
    }

    std::uint64_t size() const { return m_size; }

    // `count` bytes at `offset`; a range past the end is damage.
    QByteArrayView at(std::uint64_t offset, qsizetype count)
    {
        // The offset is checked first so that the subtraction cannot wrap. With a size of 100, 20
        // bytes at offset 90 fail because only 10 are left.
        if (count < 0 || offset > m_size || std::uint64_t(count) > m_size - offset)
            throw Damaged{};
        if (offset + std::uint64_t(count) <= std::uint64_t(m_head.size()))
            return QByteArrayView(m_head).sliced(qsizetype(offset), count);
        m_scratch.resize(count);
        if (model::codecio::readFullyAt(m_fd, m_scratch.data(), count, offset) != count)
            throw Damaged{};
        // This view lasts only until the next read beyond the head, which reuses the buffer.
        // Callers copy what they keep longer.
        return m_scratch;
    }

    std::uint8_t byteAt(std::uint64_t offset) { return std::uint8_t(at(offset, 1)[0]); }

private:
    int m_fd;
    std::uint64_t m_size;
    QByteArray m_head;
    QByteArray m_scratch;
};

// The three PNG chunk types that begin with a keyword ended by a zero byte.
bool isTextChunk(QByteArrayView type)
{
    return type == QByteArrayView("iTXt") || type == QByteArrayView("tEXt") || type == QByteArrayView("zTXt");
}

struct PNGHead
{
    std::pair<double, double> size;
    model::ProvenanceRead provenance;
};

// IHDR, then the chunks before the first IDAT; the file must end in IEND.
PNGHead readPNG(FileBytes &bytes, int fd)
{
    using namespace model;
    // After the 8-byte signature, IHDR takes 25 bytes: length 4, type 4, data 13 and CRC 4. The
    // CRC covers type and data, hence the 17 bytes from position 4.
    const QByteArrayView ihdr = bytes.at(8, 25);
    if (PNGChunks::number(ihdr.first(4)) != 13 || ihdr.sliced(4, 4) != QByteArrayView("IHDR")
        || PNGChunks::crc(ihdr.sliced(4, 17)) != PNGChunks::number(ihdr.sliced(21, 4)))
        throw Damaged{};
    const auto width = std::int32_t(PNGChunks::number(ihdr.sliced(8, 4)));
    const auto height = std::int32_t(PNGChunks::number(ihdr.sliced(12, 4)));
    // A stored value of 0x80000000 or more turns negative in the cast and is refused along with
    // zero.
    if (width <= 0 || height <= 0)
        throw Damaged{};
    static const QByteArray end = QByteArray::fromHex("0000000049454e44ae426082");
    // The smallest size is 45 bytes: signature, IHDR and the closing chunk. Testing it first keeps
    // the subtraction from wrapping.
    if (bytes.size() < 8 + 25 + 12 || bytes.at(bytes.size() - 12, 12) != QByteArrayView(end))
        throw Damaged{};

    std::vector<PNGChunks::Entry> entries;
    std::uint64_t offset = 8;
    bool carriesText = false;
    bool complete = false;
    while (entries.size() < std::size_t(PNGChunks::maximumChunkCount)) {
        const QByteArrayView header = bytes.at(offset, 8);
        PNGChunks::Entry entry;
        entry.offset = offset;
        entry.length = PNGChunks::number(header.first(4));
        // Copied, because the keyword read below may reuse the buffer behind header.
        const QByteArray type = header.sliced(4, 4).toByteArray();
        // The 12 bytes are length, type and CRC: IHDR at offset 8 with length 13 ends at 33. The
        // sum is made in 64 bits, so a huge length cannot wrap round to a small offset.
        const std::uint64_t chunkEnd = offset + std::uint64_t(entry.length) + 12;
        if (chunkEnd > bytes.size() || (!entries.empty() && type == "IHDR"))
            throw Damaged{};
        // The IDAT chunk is not added, and complete stays false: text chunks may still follow the
        // image data.
        if (type == "IDAT")
            break;
        entry.type = QString::fromLatin1(type);
        if (isTextChunk(type)) {
            // Only the start of the payload is read, enough to find the keyword. Without a zero
            // byte in that range the entry keeps no keyword.
            const QByteArrayView start =
                bytes.at(offset + 8, std::min<std::int64_t>(entry.length, PNGChunks::keywordSearchLength));
            const qsizetype zero = start.indexOf('\0');
            if (zero >= 0) {
                entry.keyword = QString::fromLatin1(start.first(zero));
                carriesText = true;
            }
        }
        entries.push_back(std::move(entry));
        offset = chunkEnd;
        if (type == "IEND") {
            complete = true;
            break;
        }
    }
    PNGHead head{{double(width), double(height)}, ProvenanceRead::absent};
    const auto keyed = [&](const char *keyword) {
        return std::any_of(entries.begin(), entries.end(), [&](const PNGChunks::Entry &entry) {
            return entry.keyword && *entry.keyword == QLatin1String(keyword);
        });
    };
    // The entries collected so far are enough if they reach IEND or already hold a packet under
    // one of the two keywords. Otherwise, also when the loop ran into its chunk limit, the file is
    // scanned in full.
    if (complete || (carriesText
                     && (keyed(PNGProvenanceCodec::xmpKeyword) || keyed(PNGProvenanceCodec::legacyKeyword)))) {
        // Frames carry their packet right after IHDR: the image data is not walked.
        head.provenance = PNGProvenanceCodec::readEntries(entries, fd);
        return head;
    }
    // A packet may follow the image data in files of other programs.
    std::optional<std::vector<PNGChunks::Entry>> all;
    // A provenance error from the scan becomes Damaged, the one failure readFile() turns into a
    // missing size. Other exceptions pass through.
    try {
        all = PNGChunks::scan(fd);
    } catch (const ProvenanceError &) {
        throw Damaged{};
    }
    if (!all)
        throw Damaged{};
    head.provenance = PNGProvenanceCodec::readEntries(*all, fd);
    return head;
}

struct JPEGHead
{
    // Empty when no frame header before the first scan gave a usable width and height; the caller
    // then measures the file another way.
    std::optional<std::pair<double, double>> size;
    model::ProvenanceRead provenance;
};

// The segments up to the first scan; the file must end in EOI, or else the
// whole file is read and must hold together.
JPEGHead readJPEG(FileBytes &bytes, int fd)
{
    using namespace model;
    std::vector<JPEGProvenanceCodec::Segment> segments;
    std::optional<std::pair<double, double>> size;
    int orientation = 0;
    // The first marker follows the two bytes that open every JPEG, which readFile() has already
    // matched.
    std::uint64_t offset = 2;
    bool scanReached = false;
    for (int count = 0; count < JPEGProvenanceCodec::maximumSegmentCount && !scanReached; ++count) {
        if (bytes.byteAt(offset) != 0xFF)
            throw Damaged{};
        const std::uint64_t markerStart = offset;
        // A marker may be preceded by any number of 0xFF fill bytes. The loop ends even in a file
        // of nothing else, since reading past the end throws.
        while (bytes.byteAt(offset) == 0xFF)
            ++offset;
        const std::uint8_t code = bytes.byteAt(offset);
        // Stuffed zeros, restart markers and a second start or end of image have no place before
        // the first scan.
        if (code == 0x00 || code == 0xD8 || code == 0xD9 || (code >= 0xD0 && code <= 0xD7))
            throw Damaged{};
        // This marker stands alone, without a length, so only its code is skipped.
        if (code == 0x01) {
            ++offset;
            continue;
        }
        const QByteArrayView lengthBytes = bytes.at(offset + 1, 2);
        // The length is big-endian and counts its own two bytes: 00 10 is 16, which leaves 14
        // bytes of payload and puts the next marker 17 bytes after this code.
        const qsizetype length = (qsizetype(std::uint8_t(lengthBytes[0])) << 8) | std::uint8_t(lengthBytes[1]);
        if (length < 2)
            throw Damaged{};
        const QByteArrayView payload = bytes.at(offset + 3, length - 2);
        const std::uint64_t end = offset + 1 + std::uint64_t(length);
        // APP1 holds either XMP, told by its identifier, or Exif. XMP packets are copied without
        // the identifier, as payload may sit in the reused buffer.
        if (code == 0xE1) {
            const QByteArray &standard = JPEGProvenanceCodec::standardIdentifier();
            const QByteArray &extended = JPEGProvenanceCodec::extendedIdentifier();
            if (payload.startsWith(standard) || payload.startsWith(extended)) {
                const bool isExtended = !payload.startsWith(standard);
                segments.push_back({qsizetype(markerStart), qsizetype(end),
                                    payload.sliced((isExtended ? extended : standard).size()).toByteArray(),
                                    isExtended});
                if (segments.size() > std::size_t(JPEGProvenanceCodec::maximumXMPSegmentCount))
                    throw Damaged{};
            } else if (!orientation) {
                // Later APP1 segments are tried only while no orientation other than zero has been
                // found.
                orientation = JPEGHeader::exifOrientation(payload);
            }
        } else if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) {
            // These codes are the frame headers; C4, C8 and CC lie in the same range but mean
            // other things. The payload holds precision, height, width and component count: 04 38
            // 07 80 after the precision byte gives a height of 1080 and a width of 1920.
            if (payload.size() < 6)
                throw Damaged{};
            const auto *frame = reinterpret_cast<const std::uint8_t *>(payload.data());
            const double height = (frame[1] << 8) | frame[2];
            const double width = (frame[3] << 8) | frame[4];
            // A frame header may leave the height at zero; size then stays as it was.
            if (width > 0 && height > 0 && frame[5] > 0)
                size = std::pair{width, height};
        }
        scanReached = code == 0xDA;
        offset = end;
    }
    // Running out of the segment limit without meeting a scan ends here too.
    if (!scanReached)
        throw Damaged{};
    // Exif orientations 5 to 8 swap the axes, so 4000 by 3000 is reported as 3000 by 4000. This
    // waits until after the loop because the frame header and the Exif segment may come in either
    // order.
    if (size && orientation >= 5)
        size = std::pair{size->second, size->first};

    static const QByteArray endOfImage = QByteArray::fromHex("ffd9");
    if (bytes.size() >= 4 && bytes.at(bytes.size() - 2, 2) == QByteArrayView(endOfImage))
        return {size, JPEGProvenanceCodec::readSegments(segments)};
    // Data after the end of the image, or a file cut short: only the whole file tells.
    try {
        // The size found above is kept; the whole file is read again from its start only to check
        // its structure and collect the XMP segments.
        model::codecio::seekTo(fd, 0);
        const QByteArray data = model::codecio::readWholeFile(fd, JPEGProvenanceCodec::maximumFileSize);
        const auto all = JPEGProvenanceCodec::scan(data);
        if (!all)
            throw Damaged{};
        return {size, JPEGProvenanceCodec::readSegments(*all)};
    } catch (const ProvenanceError &) {
        throw Damaged{};
    }
}

} // namespace

// The first bytes, not the given type, choose the parser, while the type decides which size is
// accepted. Provenance is therefore read from a PNG or JPEG whatever type it was given.
ImageIndexer::FileRead ImageIndexer::readFile(const QString &path, ContentType type, const HeaderSizeReader &otherSizes)
{
    const platform::FileDescriptor file = model::codecio::openForReading(path);
    struct stat status {};
    // Taken from the open descriptor, so the size belongs to the file being read even if the path
    // is replaced meanwhile.
    if (::fstat(file.get(), &status) != 0)
        model::codecio::throwErrno("fstat");
    FileRead result;
    if (!S_ISREG(status.st_mode))
        return result;
    // Called only where the parsed size does not serve. A file typed as PNG gets no size this way:
    // its size must come from a PNG header.
    const auto measuredElsewhere = [&]() -> std::optional<std::pair<double, double>> {
        if (type == ContentType::png)
            return std::nullopt;
        return pixelSize(path, ContentType::image, otherSizes);
    };
    try {
        FileBytes bytes(file.get(), std::uint64_t(status.st_size));
        // A file of fewer than 8 bytes gives an empty view, matches neither signature and ends in
        // the last branch.
        const QByteArrayView head = bytes.size() >= 8 ? bytes.at(0, 8) : QByteArrayView();
        if (head.size() == 8 && head == QByteArrayView(model::PNGChunks::signature())) {
            PNGHead png = readPNG(bytes, file.get());
            result.size = type == ContentType::png ? std::optional(png.size) : measuredElsewhere();
            result.provenance = std::move(png.provenance);
        } else if (head.size() >= 2 && std::uint8_t(head[0]) == 0xFF && std::uint8_t(head[1]) == 0xD8) {
            JPEGHead jpeg = readJPEG(bytes, file.get());
            // JPEG bytes typed as PNG get no size, those typed as JPEG use the header's size if
            // there is one, and the rest are measured through the path.
            result.size = type == ContentType::png ? std::nullopt
                : type == ContentType::jpeg && jpeg.size ? jpeg.size
                                                          : measuredElsewhere();
            result.provenance = std::move(jpeg.provenance);
        } else {
            result.size = measuredElsewhere();
        }
    } catch (const Damaged &) {
        // Provenance is assigned only after a parser has returned, so a damaged file leaves it at
        // its initial value.
        result.size.reset();
    }
    return result;
}

} // namespace storage
