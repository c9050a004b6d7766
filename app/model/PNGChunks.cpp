/*
 * Lists the chunks of a PNG file, reads and builds iTXt chunks, and copies or hashes a file while
 * leaving out text chunks with given keywords. scan() checks the chunk layout and records offsets,
 * which the later steps use to read from the same descriptor. Copying and hashing share one
 * streaming routine, so they skip the same chunks. Checksums are verified where a text or the
 * dimensions are read; copied chunks pass through byte for byte with the checksum they have.
 */
#include "app/model/PNGChunks.h"

#include "app/model/CodecIO.h"

#include <QFile>

#include <zlib.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <memory>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace model::PNGChunks {

using namespace codecio;

namespace {

bool isTextType(const QString &type)
{
    return type == QLatin1String("iTXt") || type == QLatin1String("tEXt") || type == QLatin1String("zTXt");
}

void appendNumber(QByteArray &bytes, std::uint32_t value)
{
    // Most significant byte first, as PNG stores its numbers: 13 becomes 00 00 00 0D.
    bytes.append(char(value >> 24)).append(char(value >> 16)).append(char(value >> 8)).append(char(value));
}

// Streams the kept chunks to `sink`. Chunks that follow each other in the
// file are copied as one run, in blocks of at most 1 MiB; a short block is
// damage. `afterIHDR` runs right after the IHDR chunk has been passed on.
template<typename Sink, typename AfterIHDR>
void streamChunks(int fd, const std::vector<Entry> &entries, const QSet<QString> &keywords, Sink &&sink,
                  AfterIHDR &&afterIHDR)
{
    QByteArray buffer;
    std::size_t i = 0;
    while (i < entries.size()) {
        if (isExcluded(entries[i], keywords)) {
            ++i;
            continue;
        }
        // A run of kept chunks, ending after IHDR so the insertion lands there.
        const std::uint64_t start = entries[i].offset;
        std::uint64_t end = start;
        bool endsWithIHDR = false;
        for (; i < entries.size() && !isExcluded(entries[i], keywords); ++i) {
            // Besides its data a chunk has 12 bytes: length, type and checksum, four each. An IHDR
            // at offset 8 with 13 bytes of data ends at 33.
            end = entries[i].offset + std::uint64_t(entries[i].length) + 12;
            if (entries[i].type == QLatin1String("IHDR")) {
                endsWithIHDR = true;
                // The break skips the loop's own increment; without this step the next run would
                // start at IHDR again and never get past it.
                ++i;
                break;
            }
        }
        for (std::uint64_t position = start; position < end;) {
            const std::int64_t block = std::int64_t(std::min<std::uint64_t>(end - position, std::uint64_t(blockSize)));
            // The buffer only grows, so later runs reuse it.
            if (buffer.size() < block)
                buffer.resize(block);
            if (readFullyAt(fd, buffer.data(), block, position) != block)
                throwDamaged();
            sink(QByteArrayView(buffer.constData(), block));
            position += std::uint64_t(block);
        }
        if (endsWithIHDR)
            afterIHDR();
    }
}

// The new file of rewrite(): the signature, then the kept chunks of `fd` with
// `chunks` after IHDR.
void writeKept(int fd, const std::vector<Entry> &entries, const QString &destination, const QSet<QString> &keywords,
               QByteArrayView chunks)
{
    writeNewFile(destination, [&](int output) {
        // The signature belongs to no entry, as scan() starts its entries at offset 8, so it is
        // written separately.
        writeBytes(output, signature());
        streamChunks(
            fd, entries, keywords, [&](QByteArrayView block) { writeBytes(output, block); },
            [&] { writeBytes(output, chunks); });
    });
}

// The location `path` names with symbolic links resolved; for a path that
// does not exist yet, its folder is resolved and the name kept.
QByteArray resolvedLocation(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // With a null second argument realpath allocates the result, which must be released with
    // free().
    if (char *resolved = ::realpath(name.constData(), nullptr)) {
        QByteArray result(resolved);
        std::free(resolved);
        return result;
    }
    const qsizetype slash = name.lastIndexOf('/');
    // "a.png" lies in ".", "/a.png" in "/", and "x/a.png" in "x".
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : name.left(slash);
    const QByteArray leaf = name.mid(slash + 1);
    if (char *resolved = ::realpath(folder.constData(), nullptr)) {
        QByteArray result(resolved);
        std::free(resolved);
        // Of resolved folders only the root already ends with a slash.
        if (!result.endsWith('/'))
            result.append('/');
        return result + leaf;
    }
    return name;
}

} // namespace

const QByteArray &signature()
{
    static const QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    return bytes;
}

std::uint32_t number(QByteArrayView data)
{
    std::uint32_t value = 0;
    // The cast matters where char is signed: a byte such as 0x89 would otherwise be added as a
    // negative number. The bytes 00 00 01 02 give 258.
    for (const char byte : data)
        value = (value << 8) + std::uint8_t(byte);
    return value;
}

std::uint32_t crc(QByteArrayView data)
{
    // zlib's CRC-32 is the PNG standard's (reflected 0xEDB88320, inverted).
    std::uint32_t value = 0;
    const char *bytes = data.data();
    qsizetype remaining = data.size();
    while (remaining > 0) {
        // zlib takes the length as a uInt, which can be narrower than qsizetype, so longer data
        // goes in pieces with the running checksum carried along.
        const uInt piece = uInt(std::min<qsizetype>(remaining, UINT_MAX));
        value = std::uint32_t(::crc32(value, reinterpret_cast<const Bytef *>(bytes), piece));
        bytes += piece;
        remaining -= piece;
    }
    return value;
}

QByteArray exact(int fd, std::int64_t count)
{
    if (count <= 0)
        return {};
    // The bytes need no initial value, as a read that does not fill them all throws.
    QByteArray bytes(count, Qt::Uninitialized);
    if (readFully(fd, bytes.data(), count) != count)
        throwDamaged();
    return bytes;
}

namespace {

// Serves small reads from one block of the file, so that a run of short
// chunks costs one read instead of one per chunk header.
class ChunkHeaderReader
{
public:
    ChunkHeaderReader(int fd, std::uint64_t fileSize) : m_fd(fd), m_fileSize(fileSize) {}

    // Exactly `count` bytes at `offset`; fewer is damage. `prefetch` says
    // whether the bytes after them are likely to be wanted next.
    QByteArrayView at(std::uint64_t offset, std::int64_t count, bool prefetch)
    {
        // The block is refilled from `offset` on whenever the wanted bytes are not all inside it.
        // `count` must not exceed the size of the block. The returned view points into the block,
        // so a refill replaces the bytes behind earlier views.
        if (offset < m_begin || offset + std::uint64_t(count) > m_begin + std::uint64_t(m_size)) {
            // Tested first because the unsigned subtraction would wrap for an offset beyond the
            // end.
            const std::uint64_t left = m_fileSize > offset ? m_fileSize - offset : 0;
            // Without prefetch at least 96 bytes are still read, so an 8-byte header brings along
            // up to 88 bytes that follow it.
            const std::int64_t wanted = prefetch ? std::int64_t(sizeof m_block) : std::max<std::int64_t>(count, 96);
            const std::int64_t length = std::int64_t(std::min<std::uint64_t>(left, std::uint64_t(wanted)));
            m_begin = offset;
            m_size = readFullyAt(m_fd, m_block, length, offset);
            if (m_size < count)
                throwDamaged();
        }
        return QByteArrayView(m_block + (offset - m_begin), count);
    }

private:
    int m_fd;
    std::uint64_t m_fileSize;
    std::uint64_t m_begin = 0;
    std::int64_t m_size = 0;
    char m_block[64 * 1024];
};

} // namespace

std::optional<std::vector<Entry>> scan(int fd)
{
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0)
        throwErrno("lseek");
    // Left just past the signature, as a sequential read of it would.
    seekTo(fd, 8);
    const std::uint64_t fileSize = std::uint64_t(end);
    // Nothing is returned for a file without the PNG signature; a file that has it but breaks the
    // chunk layout throws instead.
    if (fileSize < 8)
        return std::nullopt;

    // On the heap because the reader contains its 64 KiB block.
    const auto reader = std::make_unique<ChunkHeaderReader>(fd, fileSize);
    if (reader->at(0, 8, true) != signature())
        return std::nullopt;

    std::vector<Entry> entries;
    std::uint64_t offset = 8;
    bool shortChunks = true;
    for (;;) {
        // The smallest chunk takes 12 bytes. This also ends the loop for a file that stops without
        // IEND, and the count limit bounds the list for a file of very many tiny chunks.
        if (fileSize < offset + 12 || entries.size() >= std::size_t(maximumChunkCount))
            throwDamaged();
        const QByteArrayView header = reader->at(offset, 8, shortChunks);
        Entry entry;
        entry.offset = offset;
        entry.length = number(header.first(4));
        const QByteArrayView type = header.sliced(4, 4);
        entry.type = QString::fromUtf8(type);
        // Added in 64 bits, so a length near 2^32 cannot wrap round and pass the check against the
        // file size.
        const std::uint64_t chunkEnd = offset + std::uint64_t(entry.length) + 12;
        if (chunkEnd > fileSize)
            throwDamaged();
        const bool isIHDR = type == QByteArrayView("IHDR");
        // Exactly one IHDR, first: a later one would make rewrite() insert after it again.
        if ((entries.empty() && (!isIHDR || entry.length != 13)) || (!entries.empty() && isIHDR))
            throwDamaged();
        if (type == QByteArrayView("iTXt") || type == QByteArrayView("tEXt") || type == QByteArrayView("zTXt")) {
            const QByteArrayView start =
                reader->at(offset + 8, std::min<std::int64_t>(entry.length, keywordSearchLength), shortChunks);
            const qsizetype zero = start.indexOf('\0');
            // Without a zero byte in the part read, the keyword stays unset.
            if (zero >= 0)
                entry.keyword = QString::fromLatin1(start.first(zero));
        }
        const bool isEnd = type == QByteArrayView("IEND");
        const std::int64_t length = entry.length;
        entries.push_back(std::move(entry));
        offset = chunkEnd;
        // After a chunk of 16 KiB or more the next one is taken to be large too, and a full block
        // read at its header would mostly fetch data that is skipped.
        shortChunks = length < 16 * 1024;
        if (isEnd) {
            if (length != 0 || chunkEnd != fileSize)
                throwDamaged();
            return entries;
        }
    }
}

QByteArray text(const Entry &entry, int fd)
{
    // The length is checked before exact() allocates that many bytes.
    if (entry.type != QLatin1String("iTXt") || entry.length < 0 || entry.length > maximumTextChunkLength)
        throwDamaged();
    // Skips the length and type; the data and then the checksum are read in sequence from there.
    seekTo(fd, entry.offset + 8);
    const QByteArray data = exact(fd, entry.length);
    const QByteArray stored = exact(fd, 4);

    // The checksum covers the type and the data but not the length field, so the type is put back
    // in front.
    QByteArray covered = QByteArrayLiteral("iTXt");
    covered.append(data);
    if (crc(covered) != number(stored))
        throwDamaged();

    const qsizetype keywordEnd = data.indexOf('\0');
    // At least five bytes start at the keyword's end: its zero, the compression flag, the
    // compression method, and the zeros ending the language and the translated keyword. For "Key"
    // the zero is at 3, so the data needs 8 bytes.
    if (keywordEnd < 0 || data.size() < keywordEnd + 5)
        throwDamaged();
    // Only uncompressed text is accepted: flag and method must both be 0.
    if (data.at(keywordEnd + 1) != 0 || data.at(keywordEnd + 2) != 0)
        throwDamaged();
    const qsizetype languageEnd = data.indexOf('\0', keywordEnd + 3);
    if (languageEnd < 0)
        throwDamaged();
    const qsizetype translatedEnd = data.indexOf('\0', languageEnd + 1);
    if (translatedEnd < 0)
        throwDamaged();
    // The text runs to the end of the data without a terminator, and may be empty.
    const QByteArray result = data.mid(translatedEnd + 1);
    if (result.size() > maximumTextLength)
        throwDamaged();
    return result;
}

QByteArray textChunk(const QString &keyword, QByteArrayView text)
{
    const QByteArray keywordBytes = keyword.toUtf8();
    QByteArray data = keywordBytes;
    // The five zeros are the keyword's end, flag, method, and an empty language and translated
    // keyword, as text() expects them. "Key" with the text "hi" gives 3 + 5 + 2 = 10 bytes of data
    // and a chunk of 22.
    data.append(5, '\0');
    data.append(text);

    QByteArray chunk;
    chunk.reserve(data.size() + 12);
    appendNumber(chunk, std::uint32_t(data.size()));
    chunk.append("iTXt", 4);
    chunk.append(data);
    // Leaves out the length field, which the checksum does not cover.
    appendNumber(chunk, crc(QByteArrayView(chunk).sliced(4)));
    return chunk;
}

std::pair<std::int32_t, std::int32_t> dimensions(const QString &path)
{
    const platform::FileDescriptor file = openForReading(path);
    // The signature (8) and the whole IHDR chunk (12 + 13) make 33 bytes.
    const QByteArray head = exact(file.get(), 33);
    const QByteArrayView bytes(head);
    if (bytes.first(8) != signature() || number(bytes.sliced(8, 4)) != 13 || bytes.sliced(12, 4) != "IHDR")
        throwDamaged();
    // Type and data are the 17 bytes from 12, and the checksum follows at 29.
    if (crc(bytes.sliced(12, 17)) != number(bytes.sliced(29, 4)))
        throwDamaged();
    const auto width = std::int32_t(number(bytes.sliced(16, 4)));
    const auto height = std::int32_t(number(bytes.sliced(20, 4)));
    // Values from 2^31 up turn negative in the conversion, so this refuses them together with
    // zero.
    if (width <= 0 || height <= 0)
        throwDamaged();
    return {width, height};
}

bool isExcluded(const Entry &entry, const QSet<QString> &keywords)
{
    // Only text chunks are ever filtered, so IHDR, IDAT and IEND always stay.
    if (!isTextType(entry.type))
        return false;
    // A text chunk with no keyword found is looked up as the empty text, so it stays unless the
    // set contains that.
    return keywords.contains(entry.keyword.value_or(QString()));
}

void rewrite(const QString &source, const QString &destination, const QSet<QString> &keywords,
             QByteArrayView chunks)
{
    // Comparing resolved locations catches another spelling of the path or a symbolic link to the
    // source before the file being read could be written to.
    if (resolvedLocation(source) == resolvedLocation(destination))
        throwDamaged();

    const platform::FileDescriptor input = openForReading(source);
    const std::optional<std::vector<Entry>> entries = scan(input.get());
    if (!entries)
        throwDamaged();
    writeKept(input.get(), *entries, destination, keywords, chunks);
}

void rewrite(const QString &source, int fd, const std::vector<Entry> &entries, const QString &destination,
             const QSet<QString> &keywords, QByteArrayView chunks)
{
    if (resolvedLocation(source) == resolvedLocation(destination))
        throwDamaged();
    // The entries must come from a scan of this same `fd`, as their offsets are used without
    // another check. The descriptor stays open for the caller.
    writeKept(fd, entries, destination, keywords, chunks);
}

QString digest(const QString &path, const QSet<QString> &keywords)
{
    const platform::FileDescriptor input = openForReading(path);
    const std::optional<std::vector<Entry>> entries = scan(input.get());
    if (!entries)
        throwDamaged();
    Sha256 sha;
    sha.add(signature());
    // Nothing is inserted after IHDR here, so two files that differ only in excluded text chunks
    // have the same digest. The order and bytes of the kept chunks do count.
    streamChunks(input.get(), *entries, keywords, [&](QByteArrayView block) { sha.add(block); }, [] {});
    return sha.finishHex();
}

} // namespace model::PNGChunks
