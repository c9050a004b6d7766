// Journaled file operations against the programs that do the same work, in the
// same run (median of several rounds, one line per figure):
//   capture save of a 3840 x 2160 PNG, end to end and durable, against
//   `exiftool -o new.png -XMP-dc:Title=... src.png` (goal: at least 3x faster)
//   and the floor `cp` + `sync` of the same bytes;
//   the capture save of 1920 x 1080 and 3840 x 2160 frames as PNG and as JPEG
//   "high", from the frame's bytes to the published file, against `dd
//   conv=fsync` of the frame's bytes (goal: at most 1.5x that floor);
//   a 50 MB move within one volume and across volumes (/dev/shm), against
//   `cp` + `sync` + `rm` (goal: at most 2.5x that floor).
#include "bench/BenchTiming.h"
#include "app/storage/FileOperations.h"
#include "app/storage/PNGValidation.h"
#include "app/storage/PersonalStateStore.h"

#include "app/model/CaptureImageEncoder.h"

#include "platform/BlockingWait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <utility>
#include <vector>

namespace {

using bench::median;
using bench::milliseconds;

using platform::blockingWait;
using storage::FileOperations;

// An odd count has a single middle sample, so one slow round does not move the median much.
constexpr int rounds = 5;

// Runs a program to its end, with its launch inside whatever time the caller measures. Standard
// output is discarded, while standard error stays readable for the failure message.
void run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(600000) || process.exitCode() != 0)
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
}

// libpng hands over its output in pieces of varying length; the I/O pointer is the QByteArray that
// largeFrame registered, and each piece is added to its end.
void appendBytes(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<QByteArray *>(png_get_io_ptr(png))->append(reinterpret_cast<const char *>(data), qsizetype(length));
}

// Passing null instead would select libpng's default flush, which treats the I/O pointer as a
// FILE, and here it is a QByteArray.
void flushNothing(png_structp) {}

// An RGB frame with smooth gradients and some noise, as a video frame
// compresses.
QByteArray largeFrame(int width = 3840, int height = 2160)
{
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Must come before png_write_info, which already writes the signature and the header through
    // this callback.
    png_set_write_fn(png, &out, appendBytes, flushNothing);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The fixed seed makes the frame, and so its compressed size, the same in each run with the
    // same libpng and zlib.
    std::mt19937 random(7);
    // Three bytes per pixel, matching the 8-bit RGB header: a 3840-pixel row takes 11,520 bytes.
    // The one buffer is refilled for each row.
    std::vector<png_byte> row(width * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // From -4 to 4, drawn once per pixel and added to all three channels, so it changes
            // brightness more than hue.
            const int noise = int(random() % 9) - 4;
            // The gradient reaches 254 at the right edge (3839 * 255 / 3840), and noise of 4 would
            // make it 258. Without the clamp the cast to a byte would wrap that to 2, a dark speck
            // in a bright area.
            row[x * 3] = png_byte(std::clamp(x * 255 / width + noise, 0, 255));
            row[x * 3 + 1] = png_byte(std::clamp(y * 255 / height + noise, 0, 255));
            row[x * 3 + 2] = png_byte(std::clamp((x + y) % 256 + noise, 0, 255));
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    // Frees both structures and sets the two pointers to null; the finished bytes live on in
    // `out`.
    png_destroy_write_struct(&png, &info);
    return out;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // Truncate matters when a path is reused, as for latency.png: a shorter frame must not keep
    // the tail of a longer one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

model::FrameProvenance provenance()
{
    model::FrameProvenance p;
    // A new ID on each call gives every saved frame its own identity, although the picture and the
    // other fields repeat.
    p.captureID = QUuid::createUuid().toString(QUuid::WithoutBraces);
    p.sourceID = QStringLiteral("bench");
    p.title = QStringLiteral("Benchmark frame");
    p.videoTimeSeconds = 61;
    p.creatorTool = QStringLiteral("Quillmote");
    return p;
}

void benchCapture(FileOperations &operations, const QString &work)
{
    // Encoded once before the rounds, so that making the frame is not timed and all three
    // contenders start from the same bytes.
    const QByteArray png = largeFrame();
    const QString source = work + QStringLiteral("/source.png");
    writeFile(source, png);
    const QString folder = work + QStringLiteral("/Captures");
    QDir().mkpath(folder);
    std::vector<double> ours, exiftool, floor;
    // The contenders take turns within each round, so a slow spell of the machine tends to fall on
    // all of them and not on one alone.
    for (int round = 0; round < rounds; ++round) {
        ours.push_back(milliseconds([&] {
            // The capture delivers its result later; waiting inside the timed block makes the
            // sample cover the whole save and not just its start.
            blockingWait(operations.capture(png, provenance(), folder, QStringLiteral("F"), std::nullopt,
                                            model::CaptureImageFormat::png, model::CaptureJPGQuality::high));
        }));
        // A fresh name for each round, because exiftool's -o refuses to write over an existing
        // file.
        const QString copy = work + QStringLiteral("/exiftool-%1.png").arg(round);
        exiftool.push_back(milliseconds([&] {
            run(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-o"), copy,
                                             QStringLiteral("-XMP-dc:Title=Benchmark frame"), source});
        }));
        const QString plain = work + QStringLiteral("/cp-%1.png").arg(round);
        floor.push_back(milliseconds([&] {
            run(QStringLiteral("cp"), {source, plain});
            // Given a file, sync writes out that file's data, so the floor includes reaching the
            // disk as well as copying into the page cache. Two process launches are counted with
            // it.
            run(QStringLiteral("sync"), {plain});
        }));
    }
    const double o = median(ours), e = median(exiftool), f = median(floor);
    // The two ratios point opposite ways. With 50 ms for the save, 200 ms for exiftool and 25 ms
    // for the floor, the speedup is 4.00, where higher is better, and the ratio to the floor is
    // 2.00, where lower is better.
    std::printf("fileops_capture_save width=3840 height=2160 bytes=%lld ours_ms=%.1f exiftool_ms=%.1f speedup=%.2f "
                "goal_speedup=3 cp_sync_ms=%.1f ratio_to_floor=%.2f\n",
                qlonglong(png.size()), o, e, e / o, f, o / f);
}

void benchCaptureLatency(FileOperations &operations, const QString &work)
{
    const QString folder = work + QStringLiteral("/Latency");
    QDir().mkpath(folder);
    for (const auto &[width, height] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
        const QByteArray png = largeFrame(width, height);
        const QString source = work + QStringLiteral("/latency.png");
        // Rewritten for each frame size. dd copies this PNG in the JPEG rows too, so both formats
        // are held against the same floor.
        writeFile(source, png);
        for (const auto format : {model::CaptureImageFormat::png, model::CaptureImageFormat::jpg}) {
            std::vector<double> ours, floor, checkThenEncode, decodeOnce;
            for (int round = 0; round < rounds; ++round) {
                // The decode stage alone: a completeness check and an encode
                // that decode the frame each, against the one decode.
                checkThenEncode.push_back(milliseconds([&] {
                    storage::validatePNG(png);
                    model::CaptureImageEncoder::encode(png, format, model::CaptureJPGQuality::high);
                }));
                decodeOnce.push_back(milliseconds([&] {
                    model::CaptureImageEncoder::encodeComplete(png, format, model::CaptureJPGQuality::high);
                }));
                ours.push_back(milliseconds([&] {
                    blockingWait(operations.capture(png, provenance(), folder, QStringLiteral("F"), std::nullopt,
                                                    format, model::CaptureJPGQuality::high));
                }));
                const QString copy = work + QStringLiteral("/dd.out");
                // Done outside the timing, so dd creates a new file each round and is not charged
                // for truncating the previous one.
                QFile::remove(copy);
                floor.push_back(milliseconds([&] {
                    // With conv=fsync, dd flushes the file to disk before it exits, so its time is
                    // that of a durable write.
                    run(QStringLiteral("dd"), {QStringLiteral("if=") + source, QStringLiteral("of=") + copy,
                                               QStringLiteral("bs=4M"), QStringLiteral("conv=fsync"),
                                               QStringLiteral("status=none")});
                }));
            }
            const double o = median(ours), f = median(floor);
            std::printf("fileops_capture_latency size=%dx%d format=%s png_bytes=%lld ours_ms=%.1f dd_fsync_ms=%.1f "
                        "ratio_to_dd=%.2f goal_ratio=1.5 check_then_encode_ms=%.1f decode_once_ms=%.1f\n",
                        width, height, format == model::CaptureImageFormat::png ? "png" : "jpg",
                        qlonglong(png.size()), o, f, o / f, median(checkThenEncode), median(decodeOnce));
        }
    }
}

// Moves a file from one folder to the other through the journaled operations and, in the same
// round, with the plain tools. The two folders decide whether a volume is crossed; `kind` only
// labels the printed line.
void benchMove(FileOperations &operations, const QString &from, const QString &to, const char *kind)
{
    QDir().mkpath(from);
    QDir().mkpath(to);
    // 50 * 1024 * 1024 is 52,428,800, the figure written out in the result line below; the two
    // have to change together.
    QByteArray bytes(50 * 1024 * 1024, Qt::Uninitialized);
    std::mt19937 random(11);
    for (char &byte : bytes)
        byte = char(random());
    std::vector<double> ours, floor;
    for (int round = 0; round < rounds; ++round) {
        const QString name = QStringLiteral("move-%1.bin").arg(round);
        writeFile(from + QLatin1Char('/') + name, bytes);
        // Flushed before the clock starts, so the move does not share the disk with the writing of
        // its own source.
        run(QStringLiteral("sync"), {from + QLatin1Char('/') + name});
        // The item describes the file just written, under folder A, and the call below names B as
        // its new folder. Each round gets a new ID.
        model::FrameItem frame;
        frame.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        frame.folderID = QStringLiteral("A");
        frame.url = model::Url::fromLocalFile(from + QLatin1Char('/') + name);
        ours.push_back(milliseconds([&] {
            blockingWait(operations.movePortable(frame, from, to, QStringLiteral("B"), std::nullopt, std::nullopt));
        }));
        const QString plain = from + QStringLiteral("/plain-%1.bin").arg(round);
        // The tools need a source of their own, since the first file has been moved away. It has
        // the same bytes and is flushed in the same way.
        writeFile(plain, bytes);
        run(QStringLiteral("sync"), {plain});
        const QString target = to + QStringLiteral("/plain-%1.bin").arg(round);
        // The source is deleted only after the copy is flushed, so this sequence too has a
        // complete file on one side throughout.
        floor.push_back(milliseconds([&] {
            run(QStringLiteral("cp"), {plain, target});
            run(QStringLiteral("sync"), {target});
            run(QStringLiteral("rm"), {plain});
        }));
        // Clearing both targets keeps the space in use small. Five rounds would otherwise leave
        // over 500 MB behind, which in /dev/shm is memory.
        QFile::remove(to + QLatin1Char('/') + name);
        QFile::remove(target);
    }
    const double o = median(ours), f = median(floor);
    std::printf("fileops_move kind=%s bytes=52428800 ours_ms=%.1f cp_sync_rm_ms=%.1f ratio=%.2f goal_ratio=2.5\n", kind,
                o, f, o / f);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Placed under the current directory, so the disk being measured is the one the program is
    // started from.
    QTemporaryDir work(QDir::currentPath() + QStringLiteral("/fileops-bench-XXXXXX"));
    QTemporaryDir shm(QStringLiteral("/dev/shm/fileops-bench-XXXXXX"));
    if (!work.isValid() || !shm.isValid()) {
        std::fprintf(stderr, "cannot create the work folders\n");
        return 1;
    }
    // The store is declared before the operations that refer to it and after the folder that holds
    // its database, so destruction runs in the opposite, required order.
    storage::PersonalStateStore store(work.path() + QStringLiteral("/library.sqlite"), false, false);
    FileOperations operations(work.path() + QStringLiteral("/ops"), store);
    benchCapture(operations, work.path());
    benchCaptureLatency(operations, work.path());
    benchMove(operations, work.filePath(QStringLiteral("A")), work.filePath(QStringLiteral("B")), "same_volume");
    // The source folder is the same as in the run before; only the target changes, to the
    // memory-backed /dev/shm.
    benchMove(operations, work.filePath(QStringLiteral("A")), shm.filePath(QStringLiteral("B")), "cross_volume");
    return 0;
}
