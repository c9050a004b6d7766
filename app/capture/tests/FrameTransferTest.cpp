/*
 * Checks how a captured frame is validated and how it is put together from bridge messages.
 * Metadata and PNG bytes are tested on their own first, with pngcheck as an outside judge of the
 * samples. The transfer tests then feed a FrameTransfer either one frame message with raw bytes or
 * a begin followed by numbered base64 chunks, both finished by an end message. Each receive
 * returns an outcome, and the tables look at the outcome of the last step. Order matters, since a
 * transfer remembers what it has already been given.
 */
#include "app/capture/FrameTransfer.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryFile>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Qt::StringLiterals;
using bridge::BridgeMessage;
using bridge::ChromeFrame;
using capture::FrameTransfer;

// The format is named explicitly because the image is written to memory, where there is no file
// extension to derive it from.
QByteArray encodeImage(int width, int height, const char *format)
{
    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels, so it is filled before it is encoded.
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format));
    return bytes;
}

// What pngcheck says of the bytes: true when it calls them a valid PNG.
bool pngcheckAccepts(const QByteArray &bytes)
{
    QTemporaryFile file(QDir::tempPath() + u"/frame-XXXXXX.png"_s);
    EXPECT_TRUE(file.open());
    file.write(bytes);
    // The file stays open here, so buffered bytes must be pushed out before another process reads
    // it.
    file.flush();
    QProcess check;
    check.start(u"pngcheck"_s, {u"-q"_s, file.fileName()});
    EXPECT_TRUE(check.waitForFinished(30000));
    // The exit code means something only after a normal exit; a crashed pngcheck must not pass as
    // approval.
    return check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0;
}

// A valid starting point that leaves the capture method and timestamp accuracy unset; the tests
// alter it or announce it as it stands.
ChromeFrame metadata(std::int64_t width, std::int64_t height)
{
    return ChromeFrame{.width = width, .height = height, .title = "Clip", .url = "https://video.example/watch"};
}

TEST(FrameValidation, MetadataLimits)
{
    struct Case
    {
        const char *name;
        // Applied to a fresh 64 by 36 frame, so a row states only what differs from a valid one.
        std::function<void(ChromeFrame &)> change;
        bool valid;
    };
    // Side and area are limited separately. 32,768 by 4,096 is 134,217,728 pixels and passes; one
    // more row makes 134,250,496 and fails. 32,769 by 1 has a tiny area and fails on its side
    // alone. The screenshot rows show that two known values can still be a forbidden pair.
    const std::vector<Case> cases = {
        {"plain", [](ChromeFrame &) {}, true},
        {"largest side", [](ChromeFrame &f) { f.width = 32'768; f.height = 4'096; }, true},
        {"side one over", [](ChromeFrame &f) { f.width = 32'769; f.height = 1; }, false},
        {"area one row over", [](ChromeFrame &f) { f.width = 32'768; f.height = 4'097; }, false},
        {"zero width", [](ChromeFrame &f) { f.width = 0; }, false},
        {"no height", [](ChromeFrame &f) { f.height.reset(); }, false},
        {"inline png", [](ChromeFrame &f) { f.png = "iVBO"; }, false},
        {"error inside", [](ChromeFrame &f) { f.error = "blocked"; }, false},
        {"screenshot approximate", [](ChromeFrame &f) { f.captureMethod = "screenshot"; f.timestampAccuracy = "approximate"; }, true},
        {"screenshot frame-exact", [](ChromeFrame &f) { f.captureMethod = "screenshot"; f.timestampAccuracy = "frame"; }, false},
        {"unknown method", [](ChromeFrame &f) { f.captureMethod = "webcam"; }, false},
        {"unknown accuracy", [](ChromeFrame &f) { f.timestampAccuracy = "rough"; }, false},
    };
    for (const auto &c : cases) {
        ChromeFrame frame = metadata(64, 36);
        c.change(frame);
        EXPECT_EQ(capture::validMetadata(frame), c.valid) << c.name;
    }
}

TEST(FrameValidation, PNGMustMatchTheAnnouncedSize)
{
    const QByteArray png = encodeImage(64, 36, "PNG");
    // It has the same dimensions as the PNG, so only the format can make validation refuse it.
    const QByteArray jpeg = encodeImage(64, 36, "JPG");
    // The samples are confirmed first; otherwise a faulty encoder could make the checks below pass
    // or fail for the wrong reason.
    ASSERT_TRUE(pngcheckAccepts(png));
    ASSERT_FALSE(pngcheckAccepts(jpeg)) << "a JPEG named .png is no PNG";
    EXPECT_TRUE(capture::validPNG(png, metadata(64, 36)));
    EXPECT_FALSE(capture::validPNG(png, metadata(65, 36))) << "one pixel off in width";
    EXPECT_FALSE(capture::validPNG(png, metadata(64, 35))) << "one pixel off in height";
    EXPECT_FALSE(capture::validPNG(jpeg, metadata(64, 36)));
    // Twenty bytes hold the 8-byte signature, the chunk length and type at 4 bytes each, and the
    // 4-byte width. The data stops just before the height.
    EXPECT_FALSE(capture::validPNG(png.left(20), metadata(64, 36)));
    EXPECT_FALSE(capture::validPNG(QByteArray(), metadata(64, 36)));
}

// The count is the number of base64 characters that will follow, not the size of the decoded PNG.
BridgeMessage begin(std::int64_t count, ChromeFrame frame = metadata(64, 36))
{
    return BridgeMessage{.type = "begin", .count = count, .frame = frame};
}

// Indexes start at 0 and go up by one for each chunk; a stream that opens with index 1 is refused.
BridgeMessage chunk(std::int64_t index, std::string text)
{
    return BridgeMessage{.type = "chunk", .index = index, .text = std::move(text)};
}

bool isInvalid(const FrameTransfer::Outcome &outcome) { return std::holds_alternative<FrameTransfer::Invalid>(outcome); }

TEST(FrameTransfer, WholeAndChunkedDeliveryGiveTheSameFrame)
{
    const QByteArray png = encodeImage(64, 36, "PNG");

    FrameTransfer whole;
    // The payload is the raw PNG, without base64. The message is accepted here, but the frame is
    // handed over only at the end message.
    EXPECT_FALSE(isInvalid(whole.receive(BridgeMessage{.type = "frame", .frame = metadata(64, 36), .payload = png})));
    auto wholeEnd = whole.receive(BridgeMessage{.type = "end"});
    ASSERT_TRUE(std::holds_alternative<FrameTransfer::Completed>(wholeEnd));
    EXPECT_EQ(std::get<FrameTransfer::Completed>(wholeEnd).frame.pngData, png);

    const std::string text = png.toBase64().toStdString();
    FrameTransfer streamed;
    EXPECT_FALSE(isInvalid(streamed.receive(begin(std::int64_t(text.size())))));
    // The cut need not fall between two groups of four base64 characters, so a piece may not be
    // decodable on its own.
    const std::size_t half = text.size() / 2;
    for (auto [index, piece] : {std::pair{0, text.substr(0, half)}, std::pair{1, text.substr(half)}}) {
        const auto outcome = streamed.receive(chunk(index, piece));
        ASSERT_TRUE(std::holds_alternative<FrameTransfer::Continue>(outcome));
        // Each chunk is acknowledged with its own index, here 0 and then 1.
        EXPECT_EQ(std::get<FrameTransfer::Continue>(outcome).acknowledge, index);
    }
    auto streamedEnd = streamed.receive(BridgeMessage{.type = "end"});
    ASSERT_TRUE(std::holds_alternative<FrameTransfer::Completed>(streamedEnd));
    EXPECT_EQ(std::get<FrameTransfer::Completed>(streamedEnd).frame.pngData, png);
    // The title was sent only with the begin message, so it must have been kept until the end.
    EXPECT_EQ(std::get<FrameTransfer::Completed>(streamedEnd).frame.title, "Clip");
}

TEST(FrameTransfer, LimitsAndOrderOfAStream)
{
    const QByteArray png = encodeImage(64, 36, "PNG");
    const std::string text = png.toBase64().toStdString();
    struct Case
    {
        const char *name;
        std::function<FrameTransfer::Outcome(FrameTransfer &)> run; // the last step's outcome
        bool invalid;
    };
    // The total is judged at begin, before any text has arrived. The later rows capture the local
    // PNG and its text by reference, so they can run only while this test does.
    const std::vector<Case> cases = {
        {"count at the limit", [](FrameTransfer &t) { return t.receive(begin(44'739'244)); }, false},
        {"count one over", [](FrameTransfer &t) { return t.receive(begin(44'739'245)); }, true},
        {"count zero", [](FrameTransfer &t) { return t.receive(begin(0)); }, true},
        {"chunk at the limit",
         [](FrameTransfer &t) {
             // Announcing the largest total leaves the chunk's own size as the only limit in play.
             t.receive(begin(44'739'244));
             return t.receive(chunk(0, std::string(196'608, 'A')));
         },
         false},
        {"chunk one over",
         [](FrameTransfer &t) {
             // 196,609 characters are far below the announced total, so the refusal comes from the
             // chunk limit.
             t.receive(begin(44'739'244));
             return t.receive(chunk(0, std::string(196'609, 'A')));
         },
         true},
        {"empty chunk", [](FrameTransfer &t) { t.receive(begin(8)); return t.receive(chunk(0, "")); }, true},
        {"chunk past the count", [](FrameTransfer &t) { t.receive(begin(8)); return t.receive(chunk(0, "AAAAAAAAA")); }, true},
        {"skipped index", [](FrameTransfer &t) { t.receive(begin(8)); return t.receive(chunk(1, "AAAA")); }, true},
        {"chunk before begin", [](FrameTransfer &t) { return t.receive(chunk(0, "AAAA")); }, true},
        {"end before begin", [](FrameTransfer &t) { return t.receive(BridgeMessage{.type = "end"}); }, true},
        {"second begin", [](FrameTransfer &t) { t.receive(begin(8)); return t.receive(begin(8)); }, true},
        {"short stream", [&](FrameTransfer &t) {
             // Eight characters are two complete base64 groups, yet the end is refused because the
             // announced count was not reached.
             t.receive(begin(std::int64_t(text.size())));
             t.receive(chunk(0, text.substr(0, 8)));
             return t.receive(BridgeMessage{.type = "end"});
         }, true},
        {"line-broken base64", [&](FrameTransfer &t) {
             // The count includes the added newline, so the length agrees and the line break is
             // the only fault.
             const std::string broken = text.substr(0, 76) + "\n" + text.substr(76);
             t.receive(begin(std::int64_t(broken.size())));
             t.receive(chunk(0, broken));
             return t.receive(BridgeMessage{.type = "end"});
         }, true},
        {"IHDR one pixel off", [&](FrameTransfer &t) {
             // The text and its count are right, but the announced width is 63 while the image
             // says 64. That can show only once the data has been decoded.
             t.receive(begin(std::int64_t(text.size()), metadata(63, 36)));
             t.receive(chunk(0, text));
             return t.receive(BridgeMessage{.type = "end"});
         }, true},
        {"chunk after a whole frame", [&](FrameTransfer &t) {
             // A whole frame leaves nothing to stream, so a chunk after it is refused even with
             // index 0.
             t.receive(BridgeMessage{.type = "frame", .frame = metadata(64, 36), .payload = png});
             return t.receive(chunk(0, "AAAA"));
         }, true},
        {"whole frame without payload", [](FrameTransfer &t) {
             return t.receive(BridgeMessage{.type = "frame", .frame = metadata(64, 36)});
         }, true},
    };
    for (const auto &c : cases) {
        // Each row needs a new transfer, because state left by an earlier one would turn a valid
        // begin into a second begin.
        FrameTransfer transfer;
        EXPECT_EQ(isInvalid(c.run(transfer)), c.invalid) << c.name;
    }
}

} // namespace
