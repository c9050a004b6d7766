#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace model {

// Stateless operations on the chunk list of PNG files on disk. Files are never
// loaded whole: headers are read one by one and chunk bytes are streamed in
// blocks of at most 1 MiB.
//
// Structural faults throw ProvenanceError with the damaged-metadata sentence;
// failures of the file system throw std::system_error with the errno.
namespace PNGChunks {

// One chunk found by scan().
struct Entry
{
    std::uint64_t offset = 0; // of the chunk's length field
    std::int64_t length = 0;  // data length
    QString type;
    // The Latin-1 text before the first zero byte in the first 80 data bytes,
    // for iTXt, tEXt and zTXt chunks only.
    std::optional<QString> keyword;

    bool operator==(const Entry &) const = default;
};

inline constexpr int maximumChunkCount = 100'000;
inline constexpr int keywordSearchLength = 80;
inline constexpr std::int64_t maximumTextChunkLength = 0x40100;
inline constexpr std::int64_t maximumTextLength = 0x40000;
inline constexpr std::int64_t blockSize = 1 << 20;

// The 8-byte PNG signature.
const QByteArray &signature();

// The bytes folded big-endian into 32 bits; bytes before the last four shift out.
std::uint32_t number(QByteArrayView data);

// CRC-32 of the PNG standard (ISO 3309); 0 for empty data.
std::uint32_t crc(QByteArrayView data);

// Exactly `count` bytes from the descriptor's current position; fewer is damage.
QByteArray exact(int fd, std::int64_t count);

// Every chunk in file order, or nullopt when the file does not start with the
// signature. The first chunk, and no other, must be a 13-byte IHDR and the
// file must end exactly with an empty IEND.
std::optional<std::vector<Entry>> scan(int fd);

// The undecoded text of an uncompressed, CRC-valid iTXt chunk.
QByteArray text(const Entry &entry, int fd);

// A complete uncompressed iTXt chunk with empty language tag and translated keyword.
QByteArray textChunk(const QString &keyword, QByteArrayView text);

// Width and height from the IHDR chunk, each 1 … 2,147,483,647.
std::pair<std::int32_t, std::int32_t> dimensions(const QString &path);

// Writes a new file at `destination` (created exclusively, mode 0600, synced)
// holding the chunks of `source` without the text chunks whose keyword is in
// `keywords` and with `chunks` inserted right after IHDR. A text chunk without
// a keyword counts as keyed by the empty text; other chunks are always kept.
// The destination is removed again on any failure after its creation.
void rewrite(const QString &source, const QString &destination, const QSet<QString> &keywords,
             QByteArrayView chunks);

// rewrite() for a source the caller has already opened as `fd` and scanned.
void rewrite(const QString &source, int fd, const std::vector<Entry> &entries, const QString &destination,
             const QSet<QString> &keywords, QByteArrayView chunks);

// SHA-256 (64 lowercase hex digits) of the file with the text chunks whose
// keyword is in `keywords` cut out.
QString digest(const QString &path, const QSet<QString> &keywords);

// Whether rewrite() and digest() leave the chunk out.
bool isExcluded(const Entry &entry, const QSet<QString> &keywords);

} // namespace PNGChunks
} // namespace model
