// Provenance codecs and the capture encoder on a 3840 × 2160 capture, in two
// forms: RGB at zlib level 6 with libpng's filter choice, and the form Chrome's
// canvas.toDataURL gives (RGBA, zlib level 1, the Up filter on every row).
#include "app/model/CaptureImageEncoder.h"
#include "app/model/PNGProvenanceCodec.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <png.h>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>

#include <fcntl.h>
#include <random>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace {

// Times PNG provenance rewriting and JPEG encoding, each beside a plain baseline: a synced file
// copy for the first, bare libjpeg for the second. The data starts in framePixels, which makes one
// synthetic frame; encodePNG compresses it in either form, and framePNG keeps both results for the
// rest of the process. Benchmarks that take a form argument fetch their PNG before the timed loop,
// so generating and compressing the frame stays out of the figures. The two file benchmarks also
// share Files, which puts that PNG on disk and names a destination that has to be removed after
// each iteration.
constexpr int width = 3840;
constexpr int height = 2160;

// Smooth gradients with some noise, so the PNG is about the size of a real video frame.
const std::vector<unsigned char> &framePixels()
{
    // The lambda runs on the first call only; later callers get a reference to the same vector,
    // which lives until the program ends.
    static const std::vector<unsigned char> pixels = [] {
        std::vector<unsigned char> rgb(std::size_t(width) * height * 3);
        // The fixed seed gives the same pixels in each run, so times and file sizes can be
        // compared between runs.
        std::mt19937 random(7);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                unsigned char *p = rgb.data() + (std::size_t(y) * width + x) * 3;
                // One noise value from 0 to 7 is shared by all three channels of a pixel.
                const unsigned noise = random() & 7;
                // The mask wraps rather than clamps: at x = 3839 the gradient gives 254, and noise
                // of 7 makes 261, stored as 5.
                p[0] = static_cast<unsigned char>((x * 255 / width + noise) & 0xff);
                p[1] = static_cast<unsigned char>((y * 255 / height + noise) & 0xff);
                // This gradient passes 255 inside the frame: the bottom right corner gives (3839 +
                // 2159) / 16 = 374, stored as 118 before noise. The blue channel therefore has a
                // hard edge along x + y = 4096.
                p[2] = static_cast<unsigned char>(((x + y) / 16 + noise) & 0xff);
            }
        return rgb;
    }();
    return pixels;
}

// libpng calls this for each piece of output it produces. The io pointer is the QByteArray that
// encodePNG registered with png_set_write_fn, so the file grows in memory.
void appendBytes(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<QByteArray *>(png_get_io_ptr(png))->append(reinterpret_cast<const char *>(data), qsizetype(length));
}

// The values double as benchmark arguments, so they appear as 0 and 1 in the benchmark names, and
// formName turns them back into a readable label.
enum FrameForm { rgbLevel6 = 0, chromeRGBA = 1 };

const char *formName(int form)
{
    return form == chromeRGBA ? "chrome-rgba-level1-up" : "rgb-level6";
}

QByteArray encodePNG(FrameForm form)
{
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so this has to be set before the calls below
    // that can fail.
    if (setjmp(png_jmpbuf(png)))
        throw std::runtime_error("PNG could not be written");
    png_set_write_fn(png, &out, appendBytes, nullptr);
    const bool chrome = form == chromeRGBA;
    png_set_IHDR(png, info, width, height, 8, chrome ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // These settings have to be in place before the first row is compressed. The RGB form skips
    // them and keeps the library's defaults.
    if (chrome) {
        png_set_compression_level(png, 1);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    }
    png_write_info(png, info);
    const auto &pixels = framePixels();
    // Filled with 0xff once, because the loop below writes only three bytes of every four. Pixel 2
    // fills bytes 8 to 10 and leaves byte 11, its alpha, opaque; the buffer can then be reused for
    // each row.
    std::vector<unsigned char> rgba(std::size_t(width) * 4, 0xff);
    for (int y = 0; y < height; ++y) {
        const unsigned char *row = pixels.data() + std::size_t(y) * width * 3;
        if (!chrome) {
            png_write_row(png, row);
            continue;
        }
        for (int x = 0; x < width; ++x)
            std::memcpy(rgba.data() + std::size_t(x) * 4, row + std::size_t(x) * 3, 3);
        png_write_row(png, rgba.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

const QByteArray &framePNG(int form = rgbLevel6)
{
    // The first call encodes both forms, whichever one is asked for, so it must happen outside a
    // timed section.
    static const QByteArray rgb = encodePNG(rgbLevel6);
    static const QByteArray chrome = encodePNG(chromeRGBA);
    return form == chromeRGBA ? chrome : rgb;
}

model::FrameProvenance provenance()
{
    model::FrameProvenance value;
    value.captureID = QStringLiteral("3f2b8c1e-9a4d-4e2f-8b6a-1c2d3e4f5a6b");
    value.sourceID = QStringLiteral("source-1");
    value.title = QStringLiteral("A video title");
    value.sourceURL = model::Url::fromString(QStringLiteral("https://video.example/watch?v=abc"));
    value.videoTimeSeconds = 65.5;
    value.capturedAt = model::Date{757'000'000.25};
    value.timezoneOffsetSeconds = 3600;
    value.creatorTool = QStringLiteral("Quillmote");
    value.captureMethod = QStringLiteral("direct");
    // The frame's size is added here, and the result of this call is what the benchmark writes,
    // not value itself.
    return value.describingCapture(width, height);
}

// The order of the members matters: both paths are built from directory, so it has to be declared
// first. The folder and whatever is left in it are removed when the object is destroyed.
struct Files
{
    QTemporaryDir directory;
    QString source = directory.filePath(QStringLiteral("capture.png"));
    QString destination = directory.filePath(QStringLiteral("saved.png"));
    explicit Files(int form)
    {
        QFile file(source);
        // A short write counts as a failure too. The file is closed at the end of the constructor,
        // so the source is complete before any timing starts.
        if (!file.open(QIODevice::WriteOnly) || file.write(framePNG(form)) != framePNG(form).size())
            throw std::runtime_error("source could not be written");
    }
};

void BM_PNGProvenanceRewrite(benchmark::State &state)
{
    const int form = int(state.range(0));
    Files files(form);
    const model::FrameProvenance value = provenance();
    for (auto _ : state) {
        model::PNGProvenanceCodec::write(files.source, files.destination, value);
        // Removing the result is not part of the rewrite, so the clock stops for it, and each
        // iteration starts without a destination file.
        state.PauseTiming();
        QFile::remove(files.destination);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * framePNG(form).size());
    state.counters["file_MB"] = double(framePNG(form).size()) / 1e6;
    state.SetLabel(formName(form));
}

// The same bytes copied into a new, synced file, as the rewrite does.
void BM_PlainFileCopy(benchmark::State &state)
{
    const int form = int(state.range(0));
    Files files(form);
    // A buffer of 1 MiB, allocated once outside the loop so that the allocation is not timed.
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        const int in = ::open(QFile::encodeName(files.source).constData(), O_RDONLY | O_CLOEXEC);
        // O_EXCL makes the open fail if the file exists, which is why the destination is removed
        // after each iteration.
        const int out = ::open(QFile::encodeName(files.destination).constData(),
                               O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        for (ssize_t got; (got = ::read(in, buffer.data(), buffer.size())) > 0;)
            if (::write(out, buffer.data(), std::size_t(got)) != got)
                state.SkipWithError("write failed");
        ::fsync(out);
        ::close(out);
        ::close(in);
        // The sync and both closes come before the pause, so they count towards the copy's time.
        state.PauseTiming();
        QFile::remove(files.destination);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * framePNG(form).size());
    state.SetLabel(formName(form));
}

// The input is the compressed PNG, so its form affects the time, unlike the raw RGB baseline
// below.
void BM_JPEGHighEncode(benchmark::State &state)
{
    const int form = int(state.range(0));
    const QByteArray &png = framePNG(form);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            model::CaptureImageEncoder::encode(png, model::CaptureImageFormat::jpg, model::CaptureJPGQuality::high));
    state.counters["file_MB"] = double(png.size()) / 1e6;
    state.SetLabel(formName(form));
}

// What cjpeg -quality 90 does in process: libjpeg on raw RGB rows, no PNG decoding.
void BM_LibjpegQuality90FromRawRGB(benchmark::State &state)
{
    const auto &pixels = framePixels();
    for (auto _ : state) {
        jpeg_compress_struct info{};
        jpeg_error_mgr errors{};
        // The error handler has to be attached before jpeg_create_compress, which may already
        // report through it. The standard handler ends the process on a fatal error.
        info.err = jpeg_std_error(&errors);
        jpeg_create_compress(&info);
        unsigned char *output = nullptr;
        unsigned long size = 0;
        // With a null pointer and size 0, libjpeg allocates and grows the buffer itself. The final
        // address and length are stored in output and size by jpeg_finish_compress.
        jpeg_mem_dest(&info, &output, &size);
        info.image_width = width;
        info.image_height = height;
        info.input_components = 3;
        info.in_color_space = JCS_RGB;
        // The defaults depend on in_color_space, so that is set first; the quality follows because
        // the defaults would replace its tables.
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, 90, TRUE);
        jpeg_start_compress(&info, TRUE);
        // jpeg_write_scanlines advances next_scanline, so the loop ends after row 2159.
        while (info.next_scanline < info.image_height) {
            // The cast is needed because libjpeg's row type is not const; the compressor only
            // reads the row.
            JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + std::size_t(info.next_scanline) * width * 3);
            jpeg_write_scanlines(&info, &row, 1);
        }
        jpeg_finish_compress(&info);
        jpeg_destroy_compress(&info);
        benchmark::DoNotOptimize(size);
        // jpeg_destroy_compress does not release the output buffer, so each iteration frees it
        // here.
        std::free(output);
    }
}

} // namespace

BENCHMARK(BM_PNGProvenanceRewrite)->Arg(rgbLevel6)->Arg(chromeRGBA)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFileCopy)->Arg(rgbLevel6)->Arg(chromeRGBA)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JPEGHighEncode)->Arg(rgbLevel6)->Arg(chromeRGBA)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibjpegQuality90FromRawRGB)->Unit(benchmark::kMillisecond);

// Writes the benchmark's capture as PNG (both forms) and PPM for whole-program
// comparisons (cjpeg -quality 90 capture.ppm) when QUILLMOTE_BENCH_WRITE_FIXTURES
// names a folder.
int main(int argc, char **argv)
{
    // The files are written before the benchmarks run, and the benchmarks then run as usual.
    if (const char *folder = std::getenv("QUILLMOTE_BENCH_WRITE_FIXTURES")) {
        QDir directory(QString::fromLocal8Bit(folder));
        QFile png(directory.filePath(QStringLiteral("capture.png")));
        if (png.open(QIODevice::WriteOnly))
            png.write(framePNG());
        QFile chrome(directory.filePath(QStringLiteral("chrome-capture.png")));
        if (chrome.open(QIODevice::WriteOnly))
            chrome.write(framePNG(chromeRGBA));
        QFile ppm(directory.filePath(QStringLiteral("capture.ppm")));
        if (ppm.open(QIODevice::WriteOnly)) {
            // The binary PPM header is followed by three bytes per pixel without row padding,
            // which is exactly the layout of framePixels. The size is spelled out here and has to
            // change together with width and height.
            ppm.write("P6\n3840 2160\n255\n");
            ppm.write(reinterpret_cast<const char *>(framePixels().data()), qint64(framePixels().size()));
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
