/*
 * Checks that bytes form a whole PNG by decoding them with libpng and throwing the pixels away.
 * validatePNG() compares the signature first and hands the rest to decodes(), where a libpng error
 * jumps back to the setjmp point and becomes a plain false. Either failure ends in the same
 * exception and message.
 */
#include "app/storage/PNGValidation.h"

#include "app/model/PNGReadSetup.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace storage {
namespace {

const char *const incompleteMessage = "Chrome did not return a complete PNG. Nothing was saved.";

// Applies to width and height separately; a larger image fails while its header is read, before
// the row is allocated.
constexpr png_uint_32 maximumSide = 32768;

void ignoreWarning(png_structp, png_const_charp) {}

void stopOnError(png_structp png, png_const_charp)
{
    // libpng requires that an error handler does not return, so control goes back to the setjmp in
    // decodes().
    png_longjmp(png, 1);
}

bool decodes(const QByteArray &data)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, stopOnError, ignoreWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    // Reads IHDR, PLTE, tRNS, IDAT and IEND only, never allocates for a chunk
    // longer than the rest of the input, and caps what one chunk may take.
    model::PNGReadSetup setup(data);
    // Both variables change between setjmp and a possible longjmp. Without volatile their values
    // would be indeterminate after the jump, and the cleanup below reads them.
    png_bytep volatile row = nullptr;
    volatile bool complete = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        setup.apply(png);
        png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
        png_set_user_limits(png, maximumSide, maximumSide);
        png_read_info(png, info);
        // Gives 7 passes for an interlaced image and 1 otherwise. It has to come before
        // png_read_update_info(), which fixes the row size used for the allocation.
        const int passes = png_set_interlace_handling(png);
        png_read_update_info(png, info);
        const png_uint_32 height = png_get_image_height(png, info);
        row = static_cast<png_bytep>(png_malloc(png, png_get_rowbytes(png, info)));
        for (int pass = 0; pass < passes; ++pass)
            for (png_uint_32 y = 0; y < height; ++y)
                png_read_row(png, row, nullptr);
        png_read_end(png, nullptr);
        complete = true;
    }
    // Reached on success and after a jump alike. The row goes first because png_free() needs the
    // read struct.
    if (row)
        png_free(png, row);
    png_destroy_read_struct(&png, &info, nullptr);
    return complete;
}

} // namespace

void validatePNG(const QByteArray &data)
{
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    // The length test comes first so that memcmp never reads past the end of short input.
    if (data.size() < 8 || std::memcmp(data.constData(), signature, 8) != 0 || !decodes(data))
        throw IncompletePNGError(QString::fromUtf8(incompleteMessage));
}

} // namespace storage
