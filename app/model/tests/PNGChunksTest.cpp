/*
 * Tests the PNG chunk code from the bottom up: number, CRC and read primitives first, then the
 * scan that lists chunks, and last the operations on whole files. Inputs are mostly built byte by
 * byte, so expected offsets and lengths can be worked out by hand. Three outcomes are kept apart:
 * a file without the PNG signature gives an empty optional from a scan, broken content gives the
 * one damage message, and a failing system call gives std::system_error. Reading a text needs an
 * entry from an earlier scan and a descriptor open on the same file.
 */
#include "app/model/PNGChunks.h"

#include "app/model/FrameProvenance.h"
#include "app/model/tests/CodecFixtures.h"
#include "tests/support/TemporaryDirectory.h"

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

using namespace model;
using namespace codecfixtures;
using testing::ElementsAre;

// Expected message for every kind of broken content, taken from the constant so that rewording it
// does not break the tests.
const QString damaged = QString::fromLatin1(ProvenanceError::damagedMessage);

// Owns a read-only descriptor for the length of a scope. Callers of fd() must neither close it nor
// keep it beyond the object, because the destructor closes it.
class File
{
public:
    explicit File(const QString &path) : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)) {}
    ~File() { ::close(m_fd); }
    int fd() const { return m_fd; }

private:
    int m_fd;
};

class PNGChunksTest : public FilesTest
{
protected:
    // Goes through a real file because scanning works on files, not on memory. An empty optional
    // means the bytes are not a PNG; damage is thrown and passes through to the caller.
    std::optional<std::vector<PNGChunks::Entry>> scanBytes(const QByteArray &bytes)
    {
        return scanPNG(put(QStringLiteral("scan.png"), bytes));
    }
};

TEST(PNGChunksPrimitives, NumberAndCrcFollowTheStandard)
{
    EXPECT_EQ(PNGChunks::number(QByteArrayView("\x00\x00\x00\x19", 4)), 25u);
    // Five bytes go in and the last four decide the result: the leading 01 is shifted out of the
    // 32-bit value.
    EXPECT_EQ(PNGChunks::number(QByteArrayView("\x01\x02\x03\x04\x05", 5)), 0x02030405u);
    EXPECT_EQ(PNGChunks::number({}), 0u);
    // CBF43926 is the well-known check value of CRC-32 for these nine digits. The next value is
    // the CRC that ends a PNG, since a chunk's CRC covers its type and data but not its length,
    // and IEND has no data.
    EXPECT_EQ(PNGChunks::crc(QByteArrayView("123456789")), 0xCBF43926u);
    EXPECT_EQ(PNGChunks::crc(QByteArrayView("IEND")), 0xAE426082u);
    EXPECT_EQ(PNGChunks::crc({}), 0u);
    EXPECT_EQ(PNGChunks::signature(), QByteArray("\x89PNG\r\n\x1a\n", 8));
}

// A socket of packets hands out one packet per read(2): short reads that are
// not the end of the data.
TEST(PNGChunksPrimitives, ExactReadsAcrossShortReadsAndOnlyEndOfFileIsDamage)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    ASSERT_EQ(::write(pair[1], "IHDR", 4), 4);
    ASSERT_EQ(::write(pair[1], "IDAT", 4), 4);
    // Closing the writing end after this packet makes the read that follows these two bytes return
    // 0, which is the end of the data.
    ASSERT_EQ(::write(pair[1], "IE", 2), 2);
    ::close(pair[1]);
    // Asking for nothing must not take a packet off the socket, or the next line would miss
    // "IHDR".
    EXPECT_EQ(PNGChunks::exact(pair[0], 0), QByteArray());
    // Eight bytes need two reads of four, so a read that returns less than asked has to be
    // continued, not treated as the end.
    EXPECT_EQ(PNGChunks::exact(pair[0], 8), QByteArray("IHDRIDAT"));
    // Only "IE" is left: two of the three bytes arrive, then the end of the data, and that is
    // damage.
    EXPECT_EQ(provenanceErrorOf([&] { PNGChunks::exact(pair[0], 3); }), damaged);
    ::close(pair[0]);
}

TEST(PNGChunksPrimitives, TextChunkLayout)
{
    const QByteArray chunk = PNGChunks::textChunk(QStringLiteral("XML:com.adobe.xmp"), "abc");
    // The five zeros are the keyword's end, the compression flag, the compression method, an empty
    // language tag's end and an empty translated keyword's end. With a keyword of 17 bytes and a
    // text of 3 the data is 17 + 5 + 3 = 25 bytes, the 0x19 in the length field.
    const QByteArray expectedData = QByteArray("XML:com.adobe.xmp") + QByteArray(5, '\0') + "abc";
    EXPECT_EQ(chunk.left(4), QByteArray("\x00\x00\x00\x19", 4));
    EXPECT_EQ(chunk, codecfixtures::chunk("iTXt", expectedData));
}

TEST_F(PNGChunksTest, ScanListsChunksWithKeywords)
{
    const QByteArray latin1Keyword = QByteArray("caf\xe9", 4) + '\0' + "x";
    // A missing keyword (no value) and an empty one (a value of no characters) must stay distinct.
    // The first needs a text chunk with no zero where a keyword could end, the second a zero as
    // the very first byte.
    const QByteArray bytes = handBuiltPNG(chunk("tEXt", QByteArray(81, 'k'))     // no zero in 80 bytes
                                          + chunk("tEXt", {})                      // empty: no keyword
                                          + chunk("iTXt", QByteArray(1, '\0'))     // empty keyword
                                          + chunk("zTXt", latin1Keyword)           // Latin-1 keyword
                                          + chunk("tIME", QByteArray(7, '\0')));   // not a text chunk
    const auto entries = scanBytes(bytes);
    ASSERT_TRUE(entries);
    // Five chunks from above plus IHDR, IDAT and IEND.
    ASSERT_EQ(entries->size(), 8u);
    EXPECT_EQ(entries->at(0), (PNGChunks::Entry{8, 13, QStringLiteral("IHDR"), std::nullopt}));
    // Offsets point at the length field, and lengths count the data alone. The signature takes 8
    // bytes and IHDR 4 + 4 + 13 + 4 = 25, so the next chunk starts at 33.
    EXPECT_EQ(entries->at(1), (PNGChunks::Entry{33, 81, QStringLiteral("tEXt"), std::nullopt}));
    EXPECT_EQ(entries->at(2).keyword, std::nullopt);
    EXPECT_EQ(entries->at(3).keyword, QString());
    // Byte E9 is é in Latin-1. The zTXt keyword stands before the compressed part, so it is read
    // although the "x" behind it is no valid compressed data.
    EXPECT_EQ(entries->at(4).keyword, QString::fromUtf8("café"));
    EXPECT_EQ(entries->at(5).keyword, std::nullopt);
    EXPECT_EQ(entries->back().type, QStringLiteral("IEND"));
    // An empty chunk takes 12 bytes: length, type and CRC. IEND therefore has to end exactly where
    // the file does.
    EXPECT_EQ(entries->back().offset + 12, std::uint64_t(bytes.size()));
}

TEST_F(PNGChunksTest, ScanReportsNonPNGAsAbsent)
{
    // An empty file, a signature cut after four bytes and the start of a JPEG: without the full
    // signature the answer is "not a PNG", not damage.
    for (const QByteArray &bytes : {QByteArray(), QByteArray("\x89PNG", 4), QByteArray("\xff\xd8\xff\xe0\x00\x10JFIF", 10)})
        EXPECT_EQ(scanBytes(bytes), std::nullopt) << bytes.toHex().constData();
}

TEST_F(PNGChunksTest, ScanRejectsBrokenStructure)
{
    const QByteArray signature = PNGChunks::signature();
    const QByteArray ihdr = chunk("IHDR", ihdrData(1, 1));
    const QByteArray iend = chunk("IEND", {});
    const QByteArray valid = handBuiltPNG();
    // Once the signature is complete, every fault in the structure is damage. The cut case removes
    // 3 of the 4 CRC bytes of IEND, and the last case announces 1000 bytes of data where only 2
    // follow.
    const struct
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"signature only", signature},
        {"IHDR of 12 bytes", signature + chunk("IHDR", QByteArray(12, '\1')) + iend},
        {"IHDR of 14 bytes", signature + chunk("IHDR", QByteArray(14, '\1')) + iend},
        {"first chunk not IHDR", signature + chunk("tEXt", "a") + ihdr + iend},
        {"second IHDR", signature + ihdr + ihdr + chunk("IDAT", "xx") + iend},
        {"IHDR after IDAT", signature + ihdr + chunk("IDAT", "xx") + ihdr + iend},
        {"no IEND", signature + ihdr + chunk("IDAT", "xx")},
        {"garbage after IEND", valid + 'x'},
        {"IEND with data", signature + ihdr + chunk("IEND", "x")},
        {"cut inside a chunk", valid.left(valid.size() - 3)},
        {"length past the end", signature + ihdr + bigEndian32(1000) + "IDATxx"},
    };
    for (const auto &testCase : cases)
        EXPECT_EQ(provenanceErrorOf([&] { scanBytes(testCase.bytes); }), damaged) << testCase.name;
}

// Chunk headers are read in blocks; a text chunk starting at, just before or
// across the end of a 64 KiB block, after one large chunk or after a run of
// short ones, is still found whole with its keyword.
TEST_F(PNGChunksTest, ScanFindsChunksAroundReadBlockEdges)
{
    const qsizetype edge = 64 * 1024;
    const qsizetype firstChunk = 8 + 25; // signature and IHDR
    // The distances from offset 65536 pick different splits. At 0 the chunk starts on the edge, at
    // 3 its four-byte length field is divided, at 8 length and type end at the edge and the
    // keyword starts behind it. At 50 and 100 the whole 21-byte chunk lies before the edge.
    for (const qsizetype before : {0, 3, 8, 50, 100}) {
        for (const bool oneLargeChunk : {true, false}) {
            const qsizetype textOffset = edge - before;
            QByteArray middle;
            if (oneLargeChunk) {
                // The filler's own 12 bytes of framing are taken off, so it ends exactly at
                // textOffset. For 100 before the edge that is 65436 - 33 - 12 = 65391 bytes of
                // data.
                middle = chunk("teSt", QByteArray(textOffset - firstChunk - 12, 'f'));
            } else {
                // Fills the same gap with empty chunks of 12 bytes, led by one that takes up the
                // remainder. For 100 before the edge the gap is 65403 bytes: 5449 empty chunks and
                // a first one with 3 bytes of data, 15 + 5449 * 12 = 65403. With 0 before the edge
                // the file reaches 5463 chunks, so the chunk limit must not fall below that.
                const qsizetype runs = (textOffset - firstChunk) / 12 - 1;
                middle = chunk("teSt", QByteArray(textOffset - firstChunk - 12 * (runs + 1), 'f'));
                for (qsizetype i = 0; i < runs; ++i)
                    middle += chunk("teSt", {});
            }
            middle += chunk("tEXt", QByteArray("Key\0value", 9)) + chunk("teSt", QByteArray(200, 'g'));
            const auto entries = scanBytes(handBuiltPNG(middle));
            const QString name = QStringLiteral("%1 before the edge, %2").arg(before).arg(QLatin1String(oneLargeChunk ? "large" : "short"));
            ASSERT_TRUE(entries) << qPrintable(name);
            const auto text = std::find_if(entries->begin(), entries->end(),
                                           [](const PNGChunks::Entry &entry) { return entry.type == QLatin1String("tEXt"); });
            ASSERT_NE(text, entries->end()) << qPrintable(name);
            EXPECT_EQ(*text, (PNGChunks::Entry{std::uint64_t(textOffset), 9, QStringLiteral("tEXt"), QStringLiteral("Key")}))
                << qPrintable(name);
            // Finding the right length behind the text chunk shows that the scan went on at the
            // correct offset after reading the keyword.
            EXPECT_EQ(std::next(text)->length, 200) << qPrintable(name);
            EXPECT_EQ(entries->back().type, QStringLiteral("IEND")) << qPrintable(name);
        }
    }
}

TEST_F(PNGChunksTest, ScanAcceptsExactlyTheChunkLimit)
{
    const QByteArray filler = chunk("teSt", {});
    QByteArray middle;
    for (int i = 0; i < PNGChunks::maximumChunkCount - 3; ++i) // IHDR, IDAT and IEND make the rest
        middle += filler;
    const auto entries = scanBytes(handBuiltPNG(middle));
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), std::size_t(PNGChunks::maximumChunkCount));
    // One filler more puts the count one above the limit, and the whole file is refused instead of
    // the list being cut short.
    EXPECT_EQ(provenanceErrorOf([&] { scanBytes(handBuiltPNG(middle + filler)); }), damaged);
}

TEST_F(PNGChunksTest, TextReadsUncompressedValidITXt)
{
    const QByteArray written = PNGChunks::textChunk(QStringLiteral("XML:com.adobe.xmp"), "abc");
    // Here the optional fields are filled: keyword "k", flag and method 0, language "en",
    // translated keyword "Key". The text starts only after the fourth terminator-or-field group,
    // at byte 11 of 15.
    const QByteArray withLanguage = chunk("iTXt", QByteArray("k\0\0\0en\0Key\0text", 15));
    const File file(put(QStringLiteral("text.png"), handBuiltPNG(written + withLanguage)));
    const auto entries = PNGChunks::scan(file.fd());
    ASSERT_TRUE(entries);
    // Entry 0 is IHDR, so the inserted chunks start at 1.
    EXPECT_EQ(PNGChunks::text(entries->at(1), file.fd()), QByteArray("abc"));
    EXPECT_EQ(PNGChunks::text(entries->at(2), file.fd()), QByteArray("text"));
}

TEST_F(PNGChunksTest, TextRejectsMalformedChunks)
{
    QByteArray badCrc = PNGChunks::textChunk(QStringLiteral("k"), "abc");
    // Flips the lowest bit of the last CRC byte. The scan below still lists the chunk, so the CRC
    // of a text chunk is checked when its text is read, not before.
    badCrc[badCrc.size() - 1] = char(badCrc.back() ^ 1);
    // Each chunk is well framed and fails only in its content. The 262,145-byte text sits in just
    // 262,150 bytes of data, less than the 262,401 of the case before it, so it tests the limit on
    // the text itself.
    const struct
    {
        const char *name;
        QByteArray chunk;
    } cases[] = {
        {"compressed", chunk("iTXt", QByteArray("k\0\1\0\0\0text", 10))},
        {"wrong CRC", badCrc},
        {"tEXt type", chunk("tEXt", QByteArray("k\0text", 6))},
        {"no keyword end", chunk("iTXt", "keyword")},
        {"too short after keyword", chunk("iTXt", QByteArray("k\0\0\0", 4))},
        {"no translated keyword end", chunk("iTXt", QByteArray("k\0\0\0\0abc", 8))},
        {"data of 262,401 bytes", chunk("iTXt", QByteArray("k\0\0\0\0\0", 6) + QByteArray(262'401 - 6, 'a'))},
        {"text of 262,145 bytes", chunk("iTXt", QByteArray("\0\0\0\0\0", 5) + QByteArray(262'145, 'a'))},
    };
    for (const auto &testCase : cases) {
        const File file(put(QStringLiteral("bad.png"), handBuiltPNG(testCase.chunk)));
        const auto entries = PNGChunks::scan(file.fd());
        // The scan has to succeed first; otherwise the damage expected below could come from the
        // wrong step.
        ASSERT_TRUE(entries) << testCase.name;
        EXPECT_EQ(provenanceErrorOf([&] { PNGChunks::text(entries->at(1), file.fd()); }), damaged) << testCase.name;
    }
    // The largest accepted sizes.
    const File file(put(QStringLiteral("limit.png"),
                        handBuiltPNG(chunk("iTXt", QByteArray("\0\0\0\0\0", 5) + QByteArray(262'144, 'a')))));
    const auto entries = PNGChunks::scan(file.fd());
    // A text of 256 * 1024 bytes is still returned whole; the table above shows one byte more
    // being refused.
    EXPECT_EQ(PNGChunks::text(entries->at(1), file.fd()).size(), 262'144);
}

TEST_F(PNGChunksTest, DimensionsFromIHDR)
{
    const auto withIHDR = [](std::uint32_t width, std::uint32_t height) {
        // There is no IDAT, yet the largest-width case below succeeds: dimensions come from the
        // start of the file and do not need the image data.
        return PNGChunks::signature() + chunk("IHDR", ihdrData(width, height)) + chunk("IEND", {});
    };
    EXPECT_EQ(PNGChunks::dimensions(put(QStringLiteral("a.png"), encodedPNG(7, 5))), std::make_pair(7, 5));
    // 0x7fffffff is the largest size PNG allows and also the largest that fits the int in the
    // returned pair. The next value up has the top bit set and is refused below.
    EXPECT_EQ(PNGChunks::dimensions(put(QStringLiteral("max.png"), withIHDR(0x7fffffff, 1))),
              std::make_pair(0x7fffffff, 1));

    QByteArray badCrc = withIHDR(3, 3);
    // The CRC of IHDR occupies bytes 29 to 32, after 8 bytes of signature, 8 of length and type
    // and 13 of data. Byte 30 is inside it, so the sizes stay valid and only the check can fail.
    // The short file below stops at 32 bytes, one before the CRC is complete.
    badCrc[30] = char(badCrc[30] ^ 0x40);
    const struct
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"top bit of width", withIHDR(0x80000000u, 1)},
        {"zero height", withIHDR(1, 0)},
        {"altered CRC", badCrc},
        {"short file", withIHDR(3, 3).left(32)},
        {"not a PNG", QByteArray(40, 'x')},
    };
    for (const auto &testCase : cases)
        EXPECT_EQ(provenanceErrorOf([&] { PNGChunks::dimensions(put(QStringLiteral("d.png"), testCase.bytes)); }),
                  damaged)
            << testCase.name;
    // A file that cannot be opened is a system error, so callers can tell it from damaged content.
    EXPECT_THROW(PNGChunks::dimensions(directory.filePath(QStringLiteral("missing.png"))), std::system_error);
}

TEST_F(PNGChunksTest, RewriteDropsListedTextChunksAndInsertsAfterIHDR)
{
    const QByteArray title = chunk("tEXt", QByteArray("Title\0Old", 9));
    const QByteArray keep = chunk("tEXt", QByteArray("Author\0Someone", 14));
    const QByteArray noKeyword = chunk("tEXt", QByteArray(81, 'n'));
    const QString source = put(QStringLiteral("source.png"), encodedPNGWithChunks(title + keep + noKeyword));
    const QByteArray sourceBytes = readFile(source);
    const QByteArray inserted = PNGChunks::textChunk(QStringLiteral("XML:com.adobe.xmp"), "<x/>");
    const QString destination = directory.filePath(QStringLiteral("out.png"));

    // The empty keyword drops the keyword-less text chunk but never IHDR, IDAT or IEND.
    PNGChunks::rewrite(source, destination, {QStringLiteral("Title"), QString()}, inserted);

    const QByteArray plain = encodedPNG(4, 3);
    // The first 33 bytes are signature and IHDR. The new chunk comes directly after them, ahead of
    // the kept Author chunk, and all other bytes stay as they were.
    EXPECT_EQ(readFile(destination), plain.left(33) + inserted + keep + plain.mid(33));
    EXPECT_EQ(readFile(source), sourceBytes);
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(destination).constData(), &status), 0);
    // The new file is readable and writable by its owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // An extra check by an outside tool; when runTool gives no result, the byte comparison above
    // has to suffice.
    if (const auto check = runTool(QStringLiteral("pngcheck"), {destination})) {
        EXPECT_EQ(check->exitCode, 0) << check->output.constData();
    }
}

TEST_F(PNGChunksTest, RewriteWithNothingToChangeCopiesExactly)
{
    const QString source = put(QStringLiteral("source.png"), encodedPNG(5, 5));
    const QString destination = directory.filePath(QStringLiteral("copy.png"));
    PNGChunks::rewrite(source, destination, {}, {});
    EXPECT_EQ(readFile(destination), readFile(source));
}

TEST_F(PNGChunksTest, RewriteNeverReplacesOrWritesOntoTheSource)
{
    const QString source = put(QStringLiteral("source.png"), encodedPNG(2, 2));
    const QString existing = put(QStringLiteral("existing.png"), "keep me");
    const QString link = directory.filePath(QStringLiteral("link.png"));
    ASSERT_EQ(::symlink(QFile::encodeName(existing).constData(), QFile::encodeName(link).constData()), 0);
    const QString linkToSource = directory.filePath(QStringLiteral("self.png"));
    ASSERT_EQ(::symlink(QFile::encodeName(source).constData(), QFile::encodeName(linkToSource).constData()), 0);

    // Caught by hand because the error code matters too: EEXIST shows that the existing file
    // itself was the reason.
    try {
        PNGChunks::rewrite(source, existing, {}, {});
        ADD_FAILURE() << "an existing file was replaced";
    } catch (const std::system_error &error) {
        EXPECT_EQ(error.code().value(), EEXIST);
    }
    // The destination name is a link here. It counts as existing and is not followed, so the file
    // it points to keeps its bytes.
    EXPECT_THROW(PNGChunks::rewrite(source, link, {}, {}), std::system_error);
    EXPECT_EQ(readFile(existing), QByteArray("keep me"));

    const QByteArray sourceBytes = readFile(source);
    EXPECT_EQ(provenanceErrorOf([&] { PNGChunks::rewrite(source, source, {}, {}); }), damaged);
    // Source and destination are recognised as one file even through a link. The answer is the
    // damage message and not the EEXIST seen above, so this check comes before the attempt to
    // create the destination.
    EXPECT_EQ(provenanceErrorOf([&] { PNGChunks::rewrite(source, linkToSource, {}, {}); }), damaged);
    EXPECT_EQ(readFile(source), sourceBytes);
}

TEST_F(PNGChunksTest, RewriteOfDamagedSourceLeavesNoDestination)
{
    const QString destination = directory.filePath(QStringLiteral("out.png"));
    // Unlike a scan, a rewrite treats a file that is no PNG as damage. The last input lacks one
    // byte of IEND's CRC, a fault at the very end of the file.
    for (const QByteArray &bytes : {QByteArray(), QByteArray("\xff\xd8\xff\xd9", 4), handBuiltPNG().chopped(1)}) {
        const QString source = put(QStringLiteral("bad.png"), bytes);
        EXPECT_EQ(provenanceErrorOf([&] { PNGChunks::rewrite(source, destination, {}, {}); }), damaged);
        // This also keeps the loop sound: a file left over from one pass would make the next fail
        // because its destination exists.
        EXPECT_FALSE(QFile::exists(destination));
    }
}

TEST_F(PNGChunksTest, DigestIgnoresOnlyExcludedTextChunks)
{
    const QSet<QString> keywords{QStringLiteral("XML:com.adobe.xmp"), QStringLiteral("Title")};
    const QString bare = put(QStringLiteral("bare.png"), encodedPNG(6, 4));
    const QString tagged = put(
        QStringLiteral("tagged.png"),
        encodedPNGWithChunks(PNGChunks::textChunk(QStringLiteral("XML:com.adobe.xmp"), "<x/>")
                                 + PNGChunks::textChunk(QStringLiteral("Title"), "T"),
                             6, 4));
    const QString other = put(QStringLiteral("other.png"),
                              encodedPNGWithChunks(PNGChunks::textChunk(QStringLiteral("Author"), "A"), 6, 4));

    // Equal digests mean that an excluded chunk leaves no trace, not even its length or CRC. Both
    // images are 6 by 4, so their remaining bytes are the same.
    EXPECT_EQ(PNGChunks::digest(bare, keywords), PNGChunks::digest(tagged, keywords));
    EXPECT_NE(PNGChunks::digest(bare, keywords), PNGChunks::digest(other, keywords));
    // With nothing excluded the digest is the plain SHA-256 of the file in lower-case hex, which
    // any ordinary hashing tool can reproduce.
    EXPECT_EQ(PNGChunks::digest(tagged, {}),
              QString::fromLatin1(QCryptographicHash::hash(readFile(tagged), QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(provenanceErrorOf([&] { PNGChunks::digest(put(QStringLiteral("x.jpg"), "\xff\xd8"), {}); }), damaged);
}

} // namespace
