/*
 * Builds a small grey image in memory around a given XMP packet, calling libpng or libjpeg
 * directly. Both writers put the packet in ahead of the pixel rows and return the whole encoded
 * file as bytes.
 */
#include "XmpContainers.h"

#include <png.h>

#include <cstdio>
#include <jpeglib.h>

#include <csetjmp>
#include <stdexcept>
#include <vector>

namespace testxmp {

namespace {

constexpr int side = 8;

void appendBytes(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<QByteArray *>(png_get_io_ptr(png))->append(reinterpret_cast<const char *>(data), qsizetype(length));
}

// The output is in memory and needs no flush, but passing null instead would select libpng's
// default, which treats the io pointer as a FILE.
void flushNothing(png_structp) {}

} // namespace

QByteArray pngWithXmp(const QByteArray &packet)
{
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng failed");
    }
    png_set_write_fn(png, &out, appendBytes, flushNothing);
    png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // png_text takes a non-const pointer, so the packet is copied to leave the caller's bytes
    // alone.
    QByteArray text = packet;
    png_text chunk{};
    chunk.compression = PNG_ITXT_COMPRESSION_NONE;
    chunk.key = const_cast<char *>("XML:com.adobe.xmp");
    chunk.text = text.data();
    chunk.itxt_length = png_size_t(text.size());
    chunk.lang = const_cast<char *>("");
    chunk.lang_key = const_cast<char *>("");
    if (!packet.isEmpty())
        png_set_text(png, info, &chunk, 1);
    png_write_info(png, info);
    std::vector<png_byte> row(side, 0x80);
    for (int y = 0; y < side; ++y)
        png_write_row(png, row.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

QByteArray jpegWithXmp(const QByteArray &packet)
{
    static const QByteArray signature("http://ns.adobe.com/xap/1.0/", 29); // with its NUL
    const QByteArray segment = signature + packet;
    // The 16-bit segment length counts its own 2 bytes, so 65535 - 2 = 65533 remain; less the 29
    // of the signature, a packet can have up to 65504 bytes.
    if (segment.size() > 65533)
        throw std::runtime_error("packet too large for one APP1 segment");

    jpeg_compress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    // Starting from null and 0 makes libjpeg allocate the buffer. Both variables are final only
    // after jpeg_finish_compress, and the buffer has to be freed here, since jpeg_destroy_compress
    // leaves it alone.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = side;
    cinfo.image_height = side;
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // Extra markers have to go after jpeg_start_compress and before the first scanline.
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET *>(segment.constData()),
                      unsigned(segment.size()));
    std::vector<JSAMPLE> row(side, 0x80);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    QByteArray out(reinterpret_cast<const char *>(buffer), qsizetype(size));
    free(buffer);
    return out;
}

} // namespace testxmp
