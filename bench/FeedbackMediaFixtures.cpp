/*
 * Makes five large media files and times command-line tools at thumbnailing them. The images are
 * computed in memory and written by Qt, the videos come from ffmpeg, and exiftool tags one photo;
 * only then is each file read back, so that path and attachment describe the same final bytes. The
 * timing half takes that list, picks a command by the attachment's MIME type and runs all the
 * commands at once. Failures come back as an empty list or as no value, which callers must check
 * before using the result.
 */
#include "bench/FeedbackMediaFixtures.h"

#include "app/feedback/FeedbackAttachmentReader.h"

#include <QDir>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>

namespace bench {

namespace {

// Smooth colour fields under independent noise per channel: it compresses
// about as badly as a photo, so the file sizes are a photo's.
QImage photoLike(int width, int height, int noise, std::uint32_t seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    // A xorshift generator stays at zero for ever once its state is zero; setting the low bit
    // rules that out for any seed.
    std::uint32_t state = seed | 1u;
    const auto grain = [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // With noise 30 the remainder modulo 61 is 0 to 60, so the grain runs from -30 to 30.
        return int(state % std::uint32_t(2 * noise + 1)) - noise;
    };
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        const double fy = double(y) / height;
        // The base colours depend on the row alone and are worked out once per row, which keeps
        // the sines out of the inner loop.
        const int red = 128 + int(60 * std::sin(5.0 * fy));
        const int green = 128 + int(50 * std::cos(3.0 * fy));
        const int blue = 128 + int(40 * std::sin(7.0 * fy));
        for (int x = 0; x < width; ++x) {
            // Runs from 0 at the left edge to 96 at the right: for x = 5999 of 6000, 581903 / 6000
            // is 96. Red thus shifts by -48 to 48 and green by 30 to -18.
            const int across = x * 97 / width;
            // The clamp is needed because the sum can leave the byte range: red can reach 187 + 48
            // + 30 = 265, and qRgb would keep just the low eight bits.
            line[x] = qRgb(std::clamp(red + across - 48 + grain(), 0, 255),
                           std::clamp(green + 30 - across / 2 + grain(), 0, 255),
                           std::clamp(blue + grain(), 0, 255));
        }
    }
    return image;
}

bool writeImage(const QImage &image, const QString &path, int quality)
{
    QImageWriter writer(path);
    writer.setQuality(quality);
    return writer.write(image);
}

bool runQuietly(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // The wait comes first, as exit status and code mean something only after the process has
    // ended. It is false if the program is not installed or runs past five minutes.
    return process.waitForFinished(300'000) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

// About 16 MB of 1080p video (noise keeps the bit rate up until the size
// limit ends it; the index comes after).
bool writeVideo(const QString &path, const QStringList &extra)
{
    // Encoding stops at 20 seconds or at the size limit, whichever comes first. The extra options
    // stand before the path because ffmpeg applies output options to the file that follows them.
    return runQuietly(QStringLiteral("ffmpeg"),
                      QStringList{"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                  "testsrc2=size=1920x1080:rate=30,noise=alls=30:allf=t", "-t", "20", "-fs",
                                  "15000000", "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "40M", "-pix_fmt",
                                  "yuv420p"}
                          + extra + QStringList{path});
}

} // namespace

std::vector<FeedbackMediaFile> makeFeedbackMediaFiles(const QString &directory)
{
    const QDir dir(directory);
    const QString photo = dir.filePath(QStringLiteral("photo.jpg"));
    const QString portrait = dir.filePath(QStringLiteral("portrait.jpg"));
    const QString screenshot = dir.filePath(QStringLiteral("screenshot.png"));
    const QString clip = dir.filePath(QStringLiteral("clip.mp4"));
    const QString movie = dir.filePath(QStringLiteral("movie.mov"));
    // The chain stops at the first failure. The portrait must be written before exiftool can tag
    // it, and -n lets the orientation be given as the number 6. Quality -1 leaves the PNG writer
    // at its default.
    if (!writeImage(photoLike(6000, 4000, 30, 11), photo, 95)
        || !writeImage(photoLike(6000, 4000, 30, 12), portrait, 95)
        || !runQuietly(QStringLiteral("exiftool"), {"-q", "-overwrite_original", "-Orientation=6", "-n", portrait})
        || !writeImage(photoLike(3600, 2400, 9, 13), screenshot, -1) || !writeVideo(clip, {})
        || !writeVideo(movie, {"-metadata:s:v:0", "rotate=90", "-f", "mov"}))
        return {};

    std::vector<FeedbackMediaFile> files;
    for (const QString &path : {photo, portrait, screenshot, clip, movie}) {
        try {
            files.push_back({path, feedback::FeedbackAttachmentReader::read(QUrl::fromLocalFile(path),
                                                                            feedback::maxAttachmentBytes)});
        } catch (const std::exception &) {
            // One unreadable file discards the whole set, so a caller gets all five files or none.
            return {};
        }
    }
    qint64 total = 0;
    for (const auto &file : files)
        total += file.attachment.data.size();
    // Each file was read against the limit by itself; a draft holds all five, so their sum must
    // fit too.
    if (total > feedback::maxAttachmentBytes)
        return {};
    return files;
}

namespace {

// The tool's command for a file's 240-pixel thumbnail.
std::pair<QString, QStringList> toolCommand(const FeedbackMediaFile &file, const QString &output)
{
    const QString &type = file.attachment.mimeType;
    // Fits the frame inside the box and keeps its shape: 1920x1080 becomes 240x135.
    if (type.startsWith("video/"))
        return {"ffmpeg",
                {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", file.path, "-frames:v", "1", "-vf",
                 "scale=240:240:force_original_aspect_ratio=decrease", output}};
    QStringList arguments;
    // The hint affects how the JPEG is decoded, so it has to precede the input path. It asks for
    // twice the thumbnail's size, leaving detail for the final reduction.
    if (type == "image/jpeg")
        arguments << "-define" << "jpeg:size=480x480";
    // Turning comes before scaling, so the box applies to the upright picture: the tagged
    // 6000x4000 portrait becomes 4000x6000, then 160x240.
    arguments << file.path << "-auto-orient" << "-thumbnail" << "240x240" << output;
    return {"convert", arguments};
}

} // namespace

std::optional<double> toolThumbnailSeconds(const std::vector<FeedbackMediaFile> &files, const QString &directory)
{
    const auto start = std::chrono::steady_clock::now();
    // Held by pointer because a QProcess can be neither copied nor moved, which a growing vector
    // would need.
    std::vector<std::unique_ptr<QProcess>> processes;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto [program, arguments] = toolCommand(files[i], directory + QStringLiteral("/tool-%1.png").arg(i));
        processes.push_back(std::make_unique<QProcess>());
        processes.back()->start(program, arguments);
    }
    // All processes are already running when the first wait begins, so the total is about the time
    // of the slowest, not the sum. On an early return the vector's destruction kills those still
    // running.
    for (const auto &process : processes)
        if (!process->waitForFinished(120'000) || process->exitStatus() != QProcess::NormalExit
            || process->exitCode() != 0)
            return std::nullopt;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count();
}

} // namespace bench
