/*
 * Checks VideoFrameSource in two ways: the static firstFrame call, fed with a path, bytes or byte
 * ranges, and playback through start, stop and the frameReady and failed signals. The clips come
 * from the ffmpeg tool or the install video, and the pictures are held against ffmpeg's own
 * decoding, known sizes or known grey levels. RecordedRanges sits between the decoder and a byte
 * array, to make reads fail or to measure how far they go. The playback tests run once from a file
 * and once from its bytes; they depend on the Qt event loop, which the qWaitFor and wait calls
 * keep turning.
 */
#include "ImageFixtures.h"

#include "app/images/VideoFrameSource.h"

#include "tests/support/TemporaryDirectory.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <vector>

#include <gtest/gtest.h>

using namespace images;
using namespace imagetests;

namespace {

// The macro has to expand to a plain string literal, because QStringLiteral pastes a prefix onto
// it. Expected sizes in the tests rest on this video being 640 × 360.
const QString installVideo = QStringLiteral(QUILLMOTE_INSTALL_VIDEO);

// Runs the ffmpeg tool quietly; the output path is the last argument.
bool ffmpeg(const QStringList &arguments)
{
    // With -nostdin and -y the tool cannot hang on a question: it reads no terminal input and
    // overwrites an existing output unasked.
    return run("ffmpeg", QStringList{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"} + arguments).has_value();
}

// A clip of `seconds` at `rate` frames per second whose frame N has the grey
// level of luma N × 100 (black, mid grey, light grey, …).
bool makeSteps(const QString &output, const QString &rate = "10", const QString &seconds = "0.3")
{
    // N counts from 0, so the defaults give 10 × 0.3 = 3 frames with luma 0, 100 and 200. Chroma
    // fixed at 128 keeps them free of colour.
    return ffmpeg({"-f", "lavfi", "-i",
                   QStringLiteral("color=black:s=64x36:r=%1:d=%2,geq=lum='N*100':cb=128:cr=128").arg(rate, seconds),
                   "-c:v", "libx264", "-pix_fmt", "yuv420p", output});
}

// One pixel at the centre is enough, since makeSteps paints each frame in a single flat grey.
int greyLevel(const QImage &frame)
{
    return qGray(frame.pixel(frame.width() / 2, frame.height() / 2));
}

// ffmpeg's own first frame of a video, upright as ffmpeg shows it.
QString referenceFrame(const QString &video, const QString &output)
{
    // Failure comes back as an empty path, so callers must check isEmpty before they compare
    // anything with it.
    return ffmpeg({"-i", video, "-frames:v", "1", output}) ? output : QString();
}

TEST(VideoFirstFrame, FitsTheLimitKeepingItsAspectAndNeverGrows)
{
    struct Case
    {
        QSize limit;
        QSize expected;
    };
    // The longer side decides: 640 × 360 in a square of 100 is scaled by 100/640, and 360 ×
    // 100/640 = 56.25 becomes 56. The limit of 1000 would allow growth but leaves the size alone,
    // and a default QSize sets no limit.
    const Case cases[] = {
        {VideoFrameSource::thumbnailSize, {240, 135}},
        {{100, 100}, {100, 56}},
        {{1000, 1000}, {640, 360}},
        {{}, {640, 360}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.limit.width() << "x" << c.limit.height());
        const auto frame = VideoFrameSource::firstFrame(installVideo, c.limit);
        // ASSERT rather than EXPECT, because the lines after it dereference the optional.
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->size(), c.expected);
        EXPECT_EQ(frame->format(), QImage::Format_ARGB32_Premultiplied);
    }
}

// The colours too: the frame matches the one ffmpeg decodes (BT.709 video).
TEST(VideoFirstFrame, MatchesFfmpegsFirstFrame)
{
    testsupport::TemporaryDirectory directory;
    const QString reference = referenceFrame(installVideo, directory.filePath("reference.png"));
    ASSERT_FALSE(reference.isEmpty());
    const auto frame = VideoFrameSource::firstFrame(installVideo, {});
    ASSERT_TRUE(frame);
    ASSERT_TRUE(save(*frame, directory.filePath("ours.png")));
    const auto difference = rmse(reference, directory.filePath("ours.png"));
    ASSERT_TRUE(difference);
    // Equality would be too strict, as two conversions from YUV to RGB can round differently.
    EXPECT_LT(*difference, 0.02);
}

TEST(VideoFirstFrame, FromBytesEqualsFromTheFile)
{
    // Both calls leave the limit at its default, so the scaled thumbnails are compared, not the
    // full frames.
    const auto fromFile = VideoFrameSource::firstFrame(installVideo);
    const auto fromBytes = VideoFrameSource::firstFrame(readBytes(installVideo));
    ASSERT_TRUE(fromFile);
    ASSERT_TRUE(fromBytes);
    EXPECT_EQ(*fromFile, *fromBytes);
}

TEST(VideoFirstFrame, DecodesOnSeveralThreadsAtOnce)
{
    const QByteArray bytes = readBytes(installVideo);
    const auto expected = VideoFrameSource::firstFrame(bytes);
    ASSERT_TRUE(expected);
    // Declared after the bytes on purpose of order: if an ASSERT returns early, the futures are
    // destroyed first, and a future from std::async waits for its task in its destructor. No
    // thread therefore outlives the bytes it reads by reference.
    std::vector<std::future<std::optional<QImage>>> results;
    // Without std::launch::async the library may defer the calls and run them one by one inside
    // get, and nothing would overlap.
    for (int i = 0; i < 4; ++i)
        results.push_back(std::async(std::launch::async, [&] { return VideoFrameSource::firstFrame(bytes); }));
    for (auto &result : results) {
        const auto frame = result.get();
        ASSERT_TRUE(frame);
        EXPECT_EQ(*frame, *expected);
    }
}

// A landscape recording with a display rotation comes out upright, as ffmpeg
// shows it, also as a thumbnail.
TEST(VideoFirstFrame, AppliesTheDisplayRotation)
{
    testsupport::TemporaryDirectory directory;
    const QString quadrants = directory.filePath("quadrants.png");
    ASSERT_TRUE(makeQuadrants(quadrants, 320, 180));
    const QString plain = directory.filePath("plain.mp4");
    // The looped still picture has no end of its own; -t cuts it at 0.3 seconds. The yuv444p
    // format keeps the colour at full resolution, so edges between colours stay sharp enough for
    // the comparison.
    ASSERT_TRUE(ffmpeg({"-loop", "1", "-i", quadrants, "-t", "0.3", "-r", "10", "-c:v", "libx264", "-pix_fmt",
                        "yuv444p", "-crf", "10", plain}));
    struct Case
    {
        int rotate;
        QSize upright;
        QSize thumbnail;
    };
    // A quarter turn swaps the sides: 320 × 180 becomes 180 × 320. The thumbnail scales the
    // upright picture by 240/320, which gives 135 × 240 instead of 240 × 135.
    const Case cases[] = {
        {0, {320, 180}, {240, 135}},
        {90, {180, 320}, {135, 240}},
        {180, {320, 180}, {240, 135}},
        {270, {180, 320}, {135, 240}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "rotate " << c.rotate);
        const QString video = directory.filePath(QStringLiteral("rotated-%1.mp4").arg(c.rotate));
        // Copying the stream leaves the coded pictures untouched, so the cases differ only in
        // their rotation metadata and the turning has to happen on reading.
        ASSERT_TRUE(ffmpeg({"-i", plain, "-c", "copy", "-metadata:s:v:0", QStringLiteral("rotate=%1").arg(c.rotate),
                            video}));
        const QString reference = referenceFrame(video, directory.filePath(QStringLiteral("reference-%1.png").arg(c.rotate)));
        ASSERT_FALSE(reference.isEmpty());
        // Checks the reference before it is relied on: had ffmpeg not applied the rotation, the
        // case of 90 would show 320 × 180 here and the comparison below would prove nothing.
        ASSERT_EQ(QImage(reference).size(), c.upright);

        const auto frame = VideoFrameSource::firstFrame(video, {});
        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->size(), c.upright);
        const QString ours = directory.filePath(QStringLiteral("ours-%1.png").arg(c.rotate));
        ASSERT_TRUE(save(*frame, ours));
        const auto difference = rmse(reference, ours);
        ASSERT_TRUE(difference);
        EXPECT_LT(*difference, 0.02);

        // The second pass goes through bytes and the default limit, so rotation is checked
        // together with scaling and with the other kind of input.
        const auto thumbnail = VideoFrameSource::firstFrame(readBytes(video));
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(thumbnail->size(), c.thumbnail);
    }
}

// The best video stream is found behind an audio stream.
TEST(VideoFirstFrame, TakesTheVideoStreamOfAFileWithSound)
{
    testsupport::TemporaryDirectory directory;
    const QString video = directory.filePath("sound.mp4");
    // The order of the -map options puts the sound at stream 0 and the picture at stream 1; a
    // reader that simply took the first stream would fail.
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=0.3", "-i", installVideo, "-map", "0:a",
                        "-map", "1:v", "-c:v", "copy", "-c:a", "aac", "-shortest", video}));
    const auto frame = VideoFrameSource::firstFrame(video);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), QSize(240, 135));
}

// Bytes served by range that remember how far they were read; reads that
// reach `failFrom` fail.
class RecordedRanges : public VideoByteRanges
{
public:
    // A failFrom of -1 lets each read succeed, while 0 fails each one that would deliver a byte.
    explicit RecordedRanges(QByteArray bytes, QByteArray demuxer = {}, qint64 failFrom = -1)
        : m_bytes(std::move(bytes))
        , m_demuxer(std::move(demuxer))
        , m_failFrom(failFrom)
    {
    }

    qint64 size() const override { return m_bytes.size(); }
    // Returns the number of bytes copied, or -1. With 100 bytes, a read of 20 at offset 90 is
    // clamped to end 100 and copies 10; at offset 100 it returns 0. A read that crosses failFrom
    // fails whole and does not move m_furthest.
    qint64 read(qint64 offset, char *buffer, qint64 length) const override
    {
        const qint64 end = std::min<qint64>(offset + length, m_bytes.size());
        // Has to come before the copy: beyond the end, end - offset is negative and would turn
        // into a huge size_t.
        if (offset < 0 || offset > m_bytes.size() || (m_failFrom >= 0 && end > m_failFrom))
            return -1;
        std::memcpy(buffer, m_bytes.constData() + offset, size_t(end - offset));
        // Raises the maximum without a lock. A failed exchange loads the current value into
        // furthest, so the loop ends as soon as another thread has stored something at least as
        // large.
        qint64 furthest = m_furthest.load();
        while (end > furthest && !m_furthest.compare_exchange_weak(furthest, end)) {
        }
        return end - offset;
    }
    QByteArray demuxer() const override { return m_demuxer; }

    // The position after the furthest byte read, not a count of bytes: whatever a seek skipped is
    // included.
    qint64 furthest() const { return m_furthest.load(); }

private:
    QByteArray m_bytes;
    QByteArray m_demuxer;
    qint64 m_failFrom;
    // Mutable because read is const, and atomic so that reads on several threads still leave the
    // largest end.
    mutable std::atomic<qint64> m_furthest{0};
};

TEST(VideoFirstFrame, FromRangesEqualsFromBytesWithOrWithoutADemuxerName)
{
    const QByteArray bytes = readBytes(installVideo);
    const auto expected = VideoFrameSource::firstFrame(bytes);
    ASSERT_TRUE(expected);
    // For ffmpeg, mp4 and mov are two names of one demuxer, so either must give the same frame as
    // no name at all.
    for (const QByteArray &demuxer : {QByteArray(), QByteArray("mp4"), QByteArray("mov")}) {
        SCOPED_TRACE(demuxer.constData());
        const auto frame = VideoFrameSource::firstFrame(std::make_shared<RecordedRanges>(bytes, demuxer));
        ASSERT_TRUE(frame);
        EXPECT_EQ(*frame, *expected);
    }
}

// The first frame of a long clip whose index comes first needs only its start.
TEST(VideoFirstFrame, ReadsRangesOnlyAsFarAsTheFirstFrameNeeds)
{
    testsupport::TemporaryDirectory directory;
    const QString clip = directory.filePath("long.mp4");
    // 2 Mbit/s over 20 seconds comes to about 5 MB, and the noise keeps the encoder from staying
    // far below that rate. The faststart flag moves the index to the front.
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:duration=20,noise=alls=40:allf=t", "-c:v",
                        "libx264", "-preset", "ultrafast", "-b:v", "2M", "-g", "25", "-movflags", "+faststart", clip}));
    const auto ranges = std::make_shared<RecordedRanges>(readBytes(clip));
    // Keeps the bound below meaningful: a quarter of more than 2,000,000 bytes leaves over 500,000
    // for probing, index and first frame.
    ASSERT_GT(ranges->size(), 2'000'000);
    ASSERT_TRUE(VideoFrameSource::firstFrame(ranges));
    EXPECT_LT(ranges->furthest(), ranges->size() / 4);
}

TEST(VideoFirstFrame, GivesNothingWhenRangesFailOrTheDemuxerIsWrong)
{
    const QByteArray bytes = readBytes(installVideo);
    testsupport::TemporaryDirectory directory;
    const QString indexLast = directory.filePath("index-last.mp4");
    ASSERT_TRUE(ffmpeg({"-i", installVideo, "-c", "copy", indexLast}));
    const QByteArray indexLastBytes = readBytes(indexLast);
    // The case of the unreadable index fails from the position of moov on, so the media data must
    // come before it and stay readable.
    ASSERT_GT(indexLastBytes.indexOf("moov"), indexLastBytes.indexOf("mdat"));
    struct Case
    {
        const char *name;
        std::shared_ptr<const VideoByteRanges> ranges;
    };
    // The demuxer cases serve all their bytes but name a demuxer that does not exist or does not
    // fit; the name is binding, and no other one may be tried in its place.
    const Case cases[] = {
        {"no ranges", nullptr},
        {"the first read fails", std::make_shared<RecordedRanges>(bytes, QByteArray(), 0)},
        {"the index cannot be read",
         std::make_shared<RecordedRanges>(indexLastBytes, QByteArray(), indexLastBytes.indexOf("moov"))},
        {"an unknown demuxer", std::make_shared<RecordedRanges>(bytes, QByteArray("no-such-demuxer"))},
        {"another container's demuxer", std::make_shared<RecordedRanges>(bytes, QByteArray("matroska"))},
        {"no bytes", std::make_shared<RecordedRanges>(QByteArray(), QByteArray("mp4"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(VideoFrameSource::firstFrame(c.ranges));
    }
}

TEST(VideoFirstFrame, GivesNothingForWhatIsNoVideo)
{
    testsupport::TemporaryDirectory directory;
    // The index of this copy is at its end.
    const QString indexLast = directory.filePath("index-last.mp4");
    ASSERT_TRUE(ffmpeg({"-i", installVideo, "-c", "copy", indexLast}));
    const QByteArray video = readBytes(indexLast);
    ASSERT_GT(video.size(), 4096);
    ASSERT_NE(video.indexOf("moov"), -1);
    // The cut in half depends on this order: with the index in front, the start of a file can
    // decode, as SurvivesAFileCutAnywhere shows.
    ASSERT_GT(video.indexOf("moov"), video.indexOf("mdat"));
    QByteArray garbage(64 * 1024, Qt::Uninitialized);
    // The fixed seed gives the same noise in each run, so a failure can be repeated.
    QRandomGenerator random(7);
    for (char &byte : garbage)
        byte = char(random.bounded(256));
    // A real header followed by noise reaches deeper into the demuxer.
    QByteArray damaged = video;
    // Leaves bytes 0 to 63 alone and then replaces every seventh: 64, 71, 78 and so on. Writing
    // detaches the copy, so the original in video stays whole for the other cases.
    for (qsizetype i = 64; i < damaged.size(); i += 7)
        damaged[i] = char(random.bounded(256));
    writeBytes(directory.filePath("text.mp4"), "not a video at all\n");

    struct Case
    {
        const char *name;
        // The type decides the meaning: a QByteArray is the content itself, a QString is a path.
        VideoFrameSource::Input input;
    };
    const Case cases[] = {
        {"empty bytes", QByteArray()},
        {"random bytes", garbage},
        {"the first half", video.first(video.size() / 2)},
        {"the first kilobyte", video.first(1024)},
        {"a damaged file", damaged},
        {"a missing file", directory.filePath("missing.mp4")},
        {"a folder", directory.path()},
        {"a text file", directory.filePath("text.mp4")},
        {"an empty path", QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(VideoFrameSource::firstFrame(c.input));
    }
}

// Cut anywhere, an index-first file never crashes the decoder; what comes out
// is nothing or a whole thumbnail.
TEST(VideoFirstFrame, SurvivesAFileCutAnywhere)
{
    testsupport::TemporaryDirectory directory;
    const QString faststart = directory.filePath("faststart.mp4");
    ASSERT_TRUE(ffmpeg({"-i", installVideo, "-c", "copy", "-movflags", "+faststart", faststart}));
    const QByteArray video = readBytes(faststart);
    int frames = 0;
    // Tries about 40 lengths, starting with no bytes: a file of 100,000 bytes is cut at 0, 2,500,
    // 5,000 and so on. The minimum of 1 keeps the loop moving when the division gives 0.
    for (qsizetype length = 0; length < video.size(); length += std::max<qsizetype>(video.size() / 40, 1)) {
        SCOPED_TRACE(length);
        if (const auto frame = VideoFrameSource::firstFrame(video.first(length))) {
            EXPECT_EQ(frame->size(), QSize(240, 135));
            ++frames;
        }
    }
    // Past the first key frame the start decodes.
    EXPECT_GT(frames, 0);
}

// Every TEST_P of this fixture runs for both values, so a file and its bytes have to behave alike.
class VideoPlayback : public testing::TestWithParam<bool>
{
protected:
    // The file path or, with the parameter, the file's bytes.
    VideoFrameSource::Input input(const QString &path) const
    {
        if (GetParam())
            return readBytes(path);
        return path;
    }
};

// Gives the tests readable endings; GoogleTest accepts only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(FromFileOrBytes, VideoPlayback, testing::Bool(),
                         [](const auto &info) { return info.param ? "bytes" : "file"; });

// Frames come at their presentation times, from the first on, and the clip
// starts over at its end.
TEST_P(VideoPlayback, LoopsAtThePaceOfTheClip)
{
    testsupport::TemporaryDirectory directory;
    const QString clip = directory.filePath("steps.mp4");
    ASSERT_TRUE(makeSteps(clip));
    VideoFrameSource source(input(clip));
    std::vector<int> levels;
    std::vector<qint64> times;
    QElapsedTimer clock;
    clock.start();
    // Connected without a context object, the lambda runs on whichever thread emits. The vectors
    // have no lock, so frameReady must be emitted on the test's own thread.
    QObject::connect(&source, &VideoFrameSource::frameReady, [&](const QImage &frame) {
        EXPECT_EQ(frame.size(), QSize(64, 36));
        levels.push_back(greyLevel(frame));
        times.push_back(clock.elapsed());
    });
    source.start();
    EXPECT_TRUE(source.isPlaying());
    // Returns as soon as the condition holds, so the 30 seconds are only a ceiling. Eight frames
    // of a three-frame clip cover two full rounds and the start of a third.
    ASSERT_TRUE(QTest::qWaitFor([&] { return levels.size() >= 8; }, 30000));
    source.stop();

    EXPECT_LT(levels.front(), 40) << "the first frame is the black one";
    int restarts = 0;
    // Within a round the grey only rises, so a drop of more than 40 marks a restart. Frames 0 1 2
    // 0 1 2 0 1 hold two such drops.
    for (std::size_t i = 1; i < levels.size(); ++i)
        if (levels[i] < levels[i - 1] - 40)
            ++restarts;
    EXPECT_GE(restarts, 2);
    // Ten frames a second: never early (late frames are fine under load).
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[0], qint64(i - 1) * 100) << "frame " << i;
}

TEST_P(VideoPlayback, StopsWithoutAnotherFrameAndStartsOverFromTheBeginning)
{
    testsupport::TemporaryDirectory directory;
    const QString clip = directory.filePath("steps.mp4");
    ASSERT_TRUE(makeSteps(clip));
    VideoFrameSource source(input(clip));
    std::vector<int> levels;
    QObject::connect(&source, &VideoFrameSource::frameReady,
                     [&](const QImage &frame) { levels.push_back(greyLevel(frame)); });
    source.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return levels.size() >= 2; }, 30000));
    source.stop();
    EXPECT_FALSE(source.isPlaying());
    // Counted after stop has returned, so a frame delivered during the call itself is not held
    // against it.
    const std::size_t delivered = levels.size();
    // Half a second is five frame intervals, longer than the whole clip, so a source still playing
    // would show itself.
    QTest::qWait(500);
    EXPECT_EQ(levels.size(), delivered);

    source.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return levels.size() > delivered; }, 30000));
    // The first frame after the restart must be black; a source that carried on after the second
    // frame would deliver light grey.
    EXPECT_LT(levels[delivered], 40);
}

// A stop does not wait for the next frame to be due.
TEST_P(VideoPlayback, StopInterruptsTheWaitForTheNextFrame)
{
    testsupport::TemporaryDirectory directory;
    const QString clip = directory.filePath("slow.mp4");
    // Two frames a minute apart.
    ASSERT_TRUE(makeSteps(clip, "1/60", "120"));
    // Held by pointer so that the source can be destroyed inside the measured time.
    auto source = std::make_unique<VideoFrameSource>(input(clip));
    QSignalSpy frames(source.get(), &VideoFrameSource::frameReady);
    source->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.size() == 1; }, 30000));
    // Lets the source settle into its wait for the second frame, which is due a minute after the
    // first.
    QTest::qWait(100);
    QElapsedTimer clock;
    clock.start();
    // Destroys the source while it plays, with no stop before it, so the destructor has to end the
    // wait itself.
    source.reset();
    // Sitting out the wait would take nearly 60 seconds, so this bound tells the two apart even on
    // a slow machine.
    EXPECT_LT(clock.elapsed(), 30000);
}

TEST_P(VideoPlayback, PlaysAFileWithSound)
{
    testsupport::TemporaryDirectory directory;
    const QString steps = directory.filePath("steps.mp4");
    ASSERT_TRUE(makeSteps(steps));
    const QString clip = directory.filePath("sound.mkv");
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=0.3", "-i", steps, "-map", "0:a", "-map",
                        "1:v", "-c:v", "copy", "-c:a", "flac", clip}));
    VideoFrameSource source(input(clip));
    QSignalSpy frames(&source, &VideoFrameSource::frameReady);
    QSignalSpy failures(&source, &VideoFrameSource::failed);
    source.start();
    // The clip has three frames, so the fourth proves that it also starts over when a sound stream
    // lies in front.
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.size() >= 4; }, 30000));
    EXPECT_TRUE(failures.isEmpty());
}

TEST_P(VideoPlayback, FailsQuietlyOnWhatIsNoVideo)
{
    testsupport::TemporaryDirectory directory;
    const QString text = directory.filePath("text.mp4");
    writeBytes(text, "not a video at all\n");
    VideoFrameSource source(input(text));
    QSignalSpy frames(&source, &VideoFrameSource::frameReady);
    QSignalSpy failures(&source, &VideoFrameSource::failed);
    source.start();
    // wait counts only signals that arrive after it is called, so failed must come through the
    // event loop and not from within start.
    ASSERT_TRUE(failures.wait(30000));
    // No one called stop: after a failure the source has to leave the playing state by itself.
    EXPECT_FALSE(source.isPlaying());
    EXPECT_TRUE(frames.isEmpty());
}

} // namespace
