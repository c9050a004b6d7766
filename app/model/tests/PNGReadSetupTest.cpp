/*
 * Reads PNG bytes through libpng with PNGReadSetup applied and checks which error ends the read,
 * how many rows arrive and how large libpng's biggest allocation was. readPNG runs the same bytes
 * from memory or from a temporary file, and readWithSetup drives libpng, whose callbacks write
 * into a shared ReadState. The tests cover chunks that claim more data than the input holds, large
 * ancillary chunks that must not cost memory, and bytes behind IEND. The image encoder is given
 * the same inputs, to show how these outcomes look to its callers.
 */
#include "app/model/PNGReadSetup.h"

#include "app/model/CaptureImageEncoder.h"
#include "app/model/FrameProvenance.h"
#include "app/model/tests/CodecFixtures.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace model;
using namespace codecfixtures;

// What one libpng read with the shared set-up did: its error, if any, and the
// largest single allocation libpng asked for.
struct ReadOutcome
{
    std::string error;
    png_alloc_size_t largestAllocation = 0;
    png_uint_32 rowsRead = 0;
};

// Serves as both libpng's error pointer and its memory pointer. The caller owns it, so its fields
// are not locals of the function that calls setjmp and keep their values after a longjmp.
struct ReadState
{
    std::jmp_buf jump;
    ReadOutcome outcome;
    // A plain array, so the error callback builds no C++ object that longjmp would skip. Text
    // beyond 127 characters is cut, and an empty string means no error.
    char message[128] = {};
    png_bytep row = nullptr;
};

// libpng requires that an error callback does not return, so this one jumps back to the setjmp in
// readWithSetup.
[[noreturn]] void recordError(png_structp png, png_const_charp message)
{
    auto *state = static_cast<ReadState *>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message);
    std::longjmp(state->jump, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

png_voidp countingMalloc(png_structp png, png_alloc_size_t size)
{
    auto *state = static_cast<ReadState *>(png_get_mem_ptr(png));
    if (size > state->outcome.largestAllocation)
        state->outcome.largestAllocation = size;
    return std::malloc(size);
}

void countingFree(png_structp, png_voidp pointer)
{
    std::free(pointer);
}

// Plain C control flow between setjmp and the libpng calls.
void readWithSetup(ReadState &state, PNGReadSetup &setup)
{
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &state, recordError, ignoreWarning, &state,
                                               countingMalloc, countingFree);
    png_infop info = png_create_info_struct(png);
    if (setjmp(state.jump) == 0) {
        // The set-up must be in place before png_read_info, which already parses the chunks ahead
        // of the image data.
        setup.apply(png);
        png_read_info(png, info);
        png_set_expand(png);
        // Applies the expansion to the info struct, so that the row size below is that of the
        // expanded row. Without it the row buffer could be too small.
        png_read_update_info(png, info);
        state.row = static_cast<png_bytep>(std::malloc(png_get_rowbytes(png, info)));
        // rowsRead goes up in the loop step, so a row whose read jumps out with an error is not
        // counted.
        for (png_uint_32 y = 0; y < png_get_image_height(png, info); ++y, ++state.outcome.rowsRead)
            png_read_row(png, state.row, nullptr);
        // Reads on through IEND. The test case with a damaged IEND needs this call.
        png_read_end(png, nullptr);
    }
    // Both paths arrive here. After an early error row is still null, which free accepts.
    std::free(state.row);
    png_destroy_read_struct(&png, &info, nullptr);
}

enum class Source { memory, file };

const char *sourceName(Source source)
{
    return source == Source::memory ? "memory" : "file";
}

ReadOutcome readPNG(const QByteArray &bytes, Source source = Source::memory)
{
    auto state = std::make_unique<ReadState>();
    if (source == Source::memory) {
        PNGReadSetup setup(bytes);
        readWithSetup(*state, setup);
    } else {
        std::FILE *file = std::tmpfile();
        EXPECT_TRUE(file);
        if (!file)
            return {};
        EXPECT_EQ(std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), file), std::size_t(bytes.size()));
        // Writing left the position at the end, and the set-up has to read from the signature on.
        std::rewind(file);
        PNGReadSetup setup(file, std::uint64_t(bytes.size()));
        readWithSetup(*state, setup);
        std::fclose(file);
    }
    state->outcome.error = state->message;
    return state->outcome;
}

// The 81-byte files: a valid 16 × 16 IHDR, then a chunk whose length field
// says 0x7FFFFFFF, then 40 bytes.
QByteArray declaredHuge(const QByteArray &type)
{
    // 8 signature bytes + 25 for IHDR (4 length, 4 type, 13 data, 4 CRC) + 4 length + 4 type + 40
    // = 81.
    const QByteArray bytes = QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdrData(16, 16)) + bigEndian32(0x7FFFFFFF)
        + type + QByteArray(40, 'x');
    EXPECT_EQ(bytes.size(), 81);
    return bytes;
}

const char *const hugeChunkTypes[] = {"iTXt", "tEXt", "zTXt", "eXIf", "iCCP", "sPLT", "prVt", "PLTE", "IDAT"};

// libpng allocates its own structures in any case, so the test bounds the largest request instead
// of expecting none.
TEST(PNGReadSetup, AChunkLongerThanTheInputEndsTheReadBeforeAnyAllocation)
{
    for (const Source source : {Source::memory, Source::file}) {
        SCOPED_TRACE(sourceName(source));
        for (const char *type : hugeChunkTypes) {
            SCOPED_TRACE(type);
            const ReadOutcome outcome = readPNG(declaredHuge(type), source);
            EXPECT_EQ(outcome.error, "chunk longer than the input");
            EXPECT_LT(outcome.largestAllocation, PNGReadSetup::maximumChunkAllocation);
        }
        // One byte short of fitting, at the end of an otherwise whole file.
        const QByteArray whole = encodedPNG(4, 3);
        // The last 12 bytes are the whole IEND chunk. Its replacement declares 1 data byte, which
        // with the CRC needs 5 bytes, but only 4 follow.
        const QByteArray cut = whole.left(whole.size() - 12) + bigEndian32(1) + "IEND" + QByteArray(4, '\0');
        EXPECT_EQ(readPNG(cut, source).error, "chunk longer than the input");
        EXPECT_NE(readPNG(whole.left(whole.size() - 20), source).error, "");
    }
}

TEST(PNGReadSetup, LargeAncillaryChunksAreSkippedUnallocated)
{
    const QByteArray large(3 << 20, 'a');
    const struct
    {
        // The explicit lengths keep the NUL bytes, at which a plain C string would end. For iTXt,
        // 17 keyword characters and 5 NULs make 22.
        const char *name;
        QByteArray chunks;
    } cases[] = {
        {"tEXt", chunk("tEXt", QByteArray("Comment\0", 8) + large)},
        {"iTXt", chunk("iTXt", QByteArray("XML:com.adobe.xmp\0\0\0\0\0", 22) + large)},
        {"zTXt", chunk("zTXt", QByteArray("Comment\0\0", 9) + large)},
        {"eXIf", chunk("eXIf", QByteArray("MM\0*", 4) + large)},
        {"iCCP", chunk("iCCP", QByteArray("icc\0\0", 5) + large)},
        {"unknown", chunk("prVt", large)},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        for (const Source source : {Source::memory, Source::file}) {
            SCOPED_TRACE(sourceName(source));
            const ReadOutcome outcome = readPNG(encodedPNGWithChunks(testCase.chunks, 4, 3), source);
            EXPECT_EQ(outcome.error, "");
            EXPECT_EQ(outcome.rowsRead, 3u);
            EXPECT_LT(outcome.largestAllocation, PNGReadSetup::maximumChunkAllocation);
        }
        // The encoder must also get past the large chunk and still produce a JPEG that decodes.
        const QByteArray jpeg = CaptureImageEncoder::encode(encodedPNGWithChunks(testCase.chunks, 4, 3),
                                                            CaptureImageFormat::jpg, CaptureJPGQuality::high);
        EXPECT_TRUE(decodeJPEG(jpeg));
    }
    // Bytes after IEND are never looked at.
    EXPECT_EQ(readPNG(encodedPNG(4, 3) + bigEndian32(0x7FFFFFFF) + "tEXt").error, "");
    EXPECT_EQ(readPNG(encodedPNG(4, 3) + bigEndian32(0x7FFFFFFF) + "tEXt", Source::file).error, "");
}

TEST(PNGReadSetup, TheEncoderRefusesTheDeclaredHugeChunksAsDamage)
{
    for (const char *type : hugeChunkTypes)
        EXPECT_EQ(provenanceErrorOf([&] {
                      CaptureImageEncoder::encode(declaredHuge(type), CaptureImageFormat::jpg, CaptureJPGQuality::high);
                  }),
                  QString::fromLatin1(ProvenanceError::damagedMessage))
            << type;
}

} // namespace
