/*
 * Checks the last leg of a Safari capture, from the extracted frame to the messages the
 * application reads. The first tests call the transfer functions directly: page metadata replaces
 * the script's, image text is cut into chunks, and an oversized frame message is trimmed. The
 * later tests run a complete capture through a rig, most of them against a local socket server,
 * and the request's "capture-whole-v1" capability picks one message with a binary payload instead
 * of chunks of text. Scripted answers have to be in place before rig.start(), and the server has
 * to see the connection end before its messages are read.
 */
#include "SafariCaptureTesting.h"

#include "safari-extension/SafariFrameTransfer.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace {

using namespace capturetesting;
using safariextension::SafariTransferInput;
using Error = bridge::ChromeCaptureError;

// A direct capture of video V1 in the top document, with the page's discovery as the source of
// metadata. Without an argument the video has no source of its own, so title and URL must come
// from the page.
SafariTransferInput transferTestInput(std::optional<safariextension::SafariVideoSource> source = std::nullopt)
{
    SafariTransferInput input;
    input.captureID = "CAP-1";
    input.topDiscovery = PageScripts::pageDiscovery();
    input.selection.document = "top";
    input.selection.video = video("V1");
    input.selection.video.source = std::move(source);
    return input;
}

// A title of `clusters` letters, each followed by `marks` combining accents.
std::string transferCombiningTitle(int clusters, int marks)
{
    // A cluster is 1 + marks UTF-16 units but 1 + 2 × marks bytes of UTF-8, as U+0301 takes two
    // bytes. With 100 marks, 2,048 clusters are 206,848 units and 411,648 bytes, so a title within
    // the cluster limit can still be far too long for a message.
    QString title;
    for (int i = 0; i < clusters; ++i) {
        title += QLatin1Char(char('a' + i % 26));
        for (int m = 0; m < marks; ++m)
            title += QChar(0x0301);
    }
    return title.toStdString();
}

// The script's answer and the page's discovery carry different titles, URLs and icons, so each
// expectation shows which side won. Image size and seconds pass through from the script, while the
// icon is the page's.
TEST(SafariFrameTransfer, TheSentRecordCarriesThePageMetadataAndNoPNG)
{
    const ChromeFrame extracted{.png = "iVBORw0KGgo=", .width = 2, .height = 1, .title = "script title",
                                .url = "http://script/", .seconds = 1.5, .favicon = "http://script/icon"};
    struct Case
    {
        const char *name;
        SafariTransferInput input;
        std::optional<std::string> title;
        std::optional<std::string> url;
    };
    // Each of these inputs changes only the title of the same base input: 3,000 plain letters,
    // 3,000 letters with an accent each, or none.
    SafariTransferInput longTitle = transferTestInput();
    longTitle.topDiscovery.title = std::string(3000, 'x');
    SafariTransferInput markedTitle = transferTestInput();
    markedTitle.topDiscovery.title = transferCombiningTitle(3000, 1);
    SafariTransferInput untitled = transferTestInput();
    untitled.topDiscovery.title.reset();
    // A source lacking both values is treated unevenly: the title falls back to the page's, but
    // the URL stays empty rather than naming the page. The accented title has 6,000 UTF-16 units
    // and keeps 4,096, which is 2,048 letters with their accents; a cut at 2,048 units would leave
    // only 1,024 letters.
    const std::vector<Case> cases = {
        {"page metadata", transferTestInput(), "Page title", pageURL},
        {"the video's own source",
         transferTestInput(safariextension::SafariVideoSource{.url = "http://cdn/v.mp4", .title = "Clip"}), "Clip",
         "http://cdn/v.mp4"},
        {"source without URL sends none",
         transferTestInput(safariextension::SafariVideoSource{.url = std::nullopt, .title = std::nullopt}), "Page title",
         std::nullopt},
        {"3,000 characters cut to 2,048", longTitle, std::string(2048, 'x'), pageURL},
        {"cut counts grapheme clusters", markedTitle, transferCombiningTitle(2048, 1), pageURL},
        {"no title anywhere", untitled, std::nullopt, pageURL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ChromeFrame sent = safariextension::safariOutgoingFrame(extracted, c.input);
        // The image must leave the record because it travels apart from it, as a payload or as
        // chunks.
        EXPECT_FALSE(sent.png);
        EXPECT_EQ(sent.title, c.title);
        EXPECT_EQ(sent.url, c.url);
        EXPECT_EQ(sent.favicon, "http://127.0.0.1/favicon.ico");
        EXPECT_EQ(sent.width, 2);
        EXPECT_EQ(sent.height, 1);
        EXPECT_EQ(sent.seconds, 1.5);
        EXPECT_EQ(sent.captureMethod, "direct");
        EXPECT_EQ(sent.timestampAccuracy, "frame");
    }
    // Only the screenshot flag differs from the first case, so it alone accounts for the two
    // changed labels.
    SafariTransferInput shot = transferTestInput();
    shot.screenshot = true;
    const ChromeFrame sent = safariextension::safariOutgoingFrame(extracted, shot);
    EXPECT_EQ(sent.captureMethod, "screenshot");
    EXPECT_EQ(sent.timestampAccuracy, "approximate");
}

// The result is one "begin", the pieces in order and one "end", hence two messages more than
// pieces. The lengths lie below, on and just past a boundary: an exact multiple must not add an
// empty last chunk, and one byte over must add a chunk of one byte.
TEST(SafariFrameTransfer, ChunksCutTheTextEvery196608Bytes)
{
    const std::int64_t size = bridge::BridgeWire::chunkSize;
    struct Case
    {
        const char *name;
        std::int64_t length;
        std::vector<std::int64_t> pieces;
    };
    const Case cases[] = {
        {"short", 5, {5}},
        {"exactly one", size, {size}},
        {"three exactly", 3 * size, {size, size, size}},
        {"one byte over", size + 1, {size, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        // The letters repeat every 26 bytes, and 196,608 is not a multiple of 26, so full chunks
        // start at different letters. Swapped or repeated chunks would therefore make `joined`
        // differ from `text`.
        for (std::int64_t i = 0; i < c.length; ++i)
            text += char('A' + i % 26);
        const auto messages = safariextension::safariChunkedMessages("CAP-1", ChromeFrame{.width = 2}, 18, text);
        ASSERT_EQ(messages.size(), c.pieces.size() + 2);
        EXPECT_EQ(messages.front().type, "begin");
        EXPECT_EQ(messages.front().count, c.length);
        EXPECT_EQ(messages.front().browserMajor, 18);
        EXPECT_EQ(messages.front().stage, "transfer");
        EXPECT_EQ(messages.front().frame->width, 2);
        std::string joined;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            // Position 0 of the list is "begin", so piece i sits at i + 1, while its own index
            // field counts from 0.
            const BridgeMessage &chunk = messages[i + 1];
            EXPECT_EQ(chunk.type, "chunk");
            EXPECT_EQ(chunk.id, "CAP-1");
            EXPECT_EQ(chunk.index, std::int64_t(i));
            EXPECT_EQ(std::int64_t(chunk.text->size()), c.pieces[i]);
            EXPECT_FALSE(chunk.frame);
            joined += *chunk.text;
        }
        EXPECT_EQ(joined, text);
        EXPECT_EQ(messages.back().type, "end");
        EXPECT_EQ(messages.back().id, "CAP-1");
    }
    // A sequence cut by the boundary becomes replacement characters.
    const std::string text = std::string(std::size_t(size - 1), 'A') + "\xC3\xA9";
    // The text is size + 1 bytes long and the cut falls between the two bytes of é: C3 ends the
    // first chunk and A9 starts the second. Neither is valid UTF-8 alone, so each becomes EF BF BD
    // and the first chunk grows to size + 2 bytes. Base64 text is plain ASCII and cannot be split
    // this way.
    const auto messages = safariextension::safariChunkedMessages("CAP-1", ChromeFrame{}, std::nullopt, text);
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(*messages[1].text, std::string(std::size_t(size - 1), 'A') + "\xEF\xBF\xBD");
    EXPECT_EQ(*messages[2].text, "\xEF\xBF\xBD");
}

// Trimming follows a fixed order: the favicon goes first, and the title is shortened only if that
// is not enough. The URL is kept. The function is given `fits`, so the written size of the message
// decides, not the length of a single field.
TEST(SafariFrameTransfer, AFrameMessageOverTheJSONLimitLosesTheFaviconThenTitleClusters)
{
    TestHost host;
    // The size is taken after the host has addressed the message and the payload length is set,
    // because these fields are written too. Measuring the bare message could accept one that
    // passes the limit when it is sent.
    const auto writtenSize = [&host](const BridgeMessage &m) {
        BridgeMessage written = host.addressed(m);
        if (written.payload)
            written.payloadBytes = written.payload->size();
        return std::int64_t(written.encode().size());
    };
    // A message of exactly maxMessage bytes still fits.
    const auto fits = [&](const BridgeMessage &m) { return writtenSize(m) <= bridge::BridgeWire::maxMessage; };
    const std::string bigFavicon = "data:image/png;base64," + std::string(300000, 'Q');
    struct Case
    {
        const char *name;
        std::string favicon;
        std::string title;
        bool faviconKept;
        bool titleKept;
    };
    // The large favicon is 300,022 bytes. A title with 20 accents per letter is 2,048 × 41 =
    // 83,968 bytes and fits once the favicon is gone; with 100 accents it is 411,648 bytes and
    // does not. The last case loses even its short favicon, because the title is not touched
    // before the favicon is dropped.
    const Case cases[] = {
        {"small", "http://127.0.0.1/favicon.ico", "Page", true, true},
        {"large favicon", bigFavicon, transferCombiningTitle(2048, 20), false, true},
        {"large favicon and a title of combining marks", bigFavicon, transferCombiningTitle(2048, 100), false, false},
        {"title alone too large", "http://127.0.0.1/favicon.ico", transferCombiningTitle(2048, 100), false, false},
    };
    for (const bool whole : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (whole ? ", whole" : ", chunked"));
            // The two forms differ in what goes with the metadata: "begin" announces a length of
            // text to come, "frame" has the image bytes as its payload.
            BridgeMessage message{.type = whole ? "frame" : "begin", .id = "CAP-1", .count = whole ? std::nullopt : std::optional<std::int64_t>(12),
                                  .frame = ChromeFrame{.width = 2, .height = 1, .title = c.title, .url = pageURL,
                                                       .favicon = c.favicon},
                                  .browserMajor = 18, .stage = "transfer"};
            if (whole)
                message.payload = QByteArray(1000, 'p');
            safariextension::safariFitFrameMessage(message, fits);
            EXPECT_LE(writtenSize(message), bridge::BridgeWire::maxMessage);
            EXPECT_EQ(message.frame->favicon.has_value(), c.faviconKept);
            EXPECT_EQ(message.frame->url, pageURL);
            ASSERT_TRUE(message.frame->title);
            if (c.titleKept) {
                EXPECT_EQ(message.frame->title, c.title);
                continue;
            }
            // The longest run of whole clusters: one more would not fit.
            const QString title = QString::fromStdString(*message.frame->title);
            // One letter and its 100 accents are 101 UTF-16 units, so a remainder would mean that
            // the cut went through a cluster.
            ASSERT_EQ(title.size() % 101, 0);
            EXPECT_TRUE(QString::fromStdString(c.title).startsWith(title));
            // Adding back the next cluster must pass the limit, which shows that the title was not
            // cut shorter than necessary.
            BridgeMessage longer = message;
            longer.frame->title = QString::fromStdString(c.title).left(title.size() + 101).toStdString();
            EXPECT_GT(writtenSize(longer), bridge::BridgeWire::maxMessage);
        }
    }
}

// ---------------------------------------------------------------------------
// Against the application's socket

struct TransferSocketRig : CaptureRig
{
    // The server takes its path from `bundle`, and members are built in the order of their
    // declaration, so `bundle` has to stay above `server`.
    ApplicationBundle bundle;
    ApplicationServer server{bundle.socketPath()};

    TransferSocketRig()
    {
        // These settings must be made before rig.start(): the bundle leads the host to the socket
        // of `server`, and the real stream makes the messages travel over it.
        host.extensionBundle = bundle.extension();
        host.realStream = true;
        freezeClockAfter = "extract";
    }
};

std::string transferBase64(const QByteArray &bytes)
{
    return bytes.toBase64().toStdString();
}

// Follows one capture from the script's answer to the server. The base64 text of the script
// arrives decoded in the payload, next to metadata taken from the page, and "end" follows on the
// same connection.
TEST(SafariFrameTransfer, TheWholeFormSendsTheFrameWithItsPayloadThenEndOnOneConnection)
{
    channeltesting::ChannelLog log;
    TransferSocketRig rig;
    const QByteArray png = QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");
    // The 42 is the encode time the script reports; it comes back as "encode=42" in the log line
    // checked at the end.
    rig.scripts.answers["extract"] =
        PageScripts::frameAnswer(ChromeFrame{.png = transferBase64(png), .width = 1, .height = 1, .seconds = 2.5}, 42);
    BridgeMessage request = rig.request({"capture-whole-v1"});
    rig.start(request);
    ASSERT_TRUE(rig.run());

    EXPECT_TRUE(rig.host.sentOfType("error").empty());
    // A finished capture does not mean that the server has read everything yet, so received() is
    // taken only after the server has seen the connection end.
    ASSERT_TRUE(rig.server.waitFor([](const ApplicationServer &s) { return s.ended() == 1; }));
    const auto received = rig.server.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(rig.server.opened(), 1);
    const BridgeMessage &frame = received[0].message;
    EXPECT_EQ(frame.type, "frame");
    EXPECT_EQ(frame.id, rig.id);
    EXPECT_EQ(frame.stage, "transfer");
    EXPECT_EQ(frame.browserMajor, 18);
    EXPECT_EQ(frame.profileID, profileID);
    EXPECT_EQ(frame.sessionID, sessionID);
    EXPECT_EQ(frame.nativeProfileID, "default");
    EXPECT_EQ(frame.browser, "safari");
    EXPECT_EQ(frame.payload, png);
    EXPECT_EQ(frame.payloadBytes, png.size());
    ASSERT_TRUE(frame.frame);
    EXPECT_FALSE(frame.frame->png);
    EXPECT_EQ(frame.frame->title, "Page title");
    EXPECT_EQ(frame.frame->url, pageURL);
    EXPECT_EQ(frame.frame->favicon, "http://127.0.0.1/favicon.ico");
    EXPECT_EQ(frame.frame->captureMethod, "direct");
    EXPECT_EQ(frame.frame->timestampAccuracy, "frame");
    EXPECT_EQ(frame.frame->seconds, 2.5);
    EXPECT_EQ(received[1].message.type, "end");
    EXPECT_EQ(received[1].message.id, rig.id);
    EXPECT_EQ(received[1].message.profileID, profileID);
    EXPECT_EQ(rig.host.scriptMessages("location").size(), 1u);
    EXPECT_TRUE(rig.host.streams.empty());
    EXPECT_TRUE(rig.host.connected);

    // In the whole form "bytes" is the size of the decoded PNG, not the length of its base64 text.
    const QStringList lines = captureSentLines(log);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral(" encode=42 ")));
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" bytes=%1").arg(png.size())));
}

TEST(SafariFrameTransfer, PNGTextSizeLimitsInBothForms)
{
    // 44,739,244 characters is the base64 of 32 MiB; the whole form needs
    // real base64, the chunked form only cuts text.
    const std::string maximumText = transferBase64(QByteArray(int(bridge::BridgeWire::maxPNGBytes), '\x5a'));
    // 33,554,432 bytes make 11,184,811 groups of four characters, the last one padded, which gives
    // the 44,739,244. The check ties the two constants together before the cases rely on them.
    ASSERT_EQ(std::int64_t(maximumText.size()), bridge::BridgeWire::maxEncodedSize);
    struct Case
    {
        const char *name;
        bool whole;
        std::string png;
        std::optional<Error> failure;
    };
    // One character more, 44,739,245 in all, is refused in both forms, and so is an empty text.
    const std::vector<Case> cases = {
        {"chunked at the limit", false, std::string(maximumText.size(), 'A'), std::nullopt},
        {"chunked one byte over", false, std::string(maximumText.size() + 1, 'A'), Error::invalid},
        {"whole at the limit", true, maximumText, std::nullopt},
        {"whole one byte over", true, maximumText + "A", Error::invalid},
        {"chunked, empty", false, "", Error::invalid},
        {"whole, empty", true, "", Error::invalid},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TransferSocketRig rig;
        rig.scripts.answers["extract"] = PageScripts::frameAnswer(ChromeFrame{.png = c.png, .width = 1, .height = 1});
        // An empty capability list leads to the chunked form.
        rig.start(rig.request(c.whole ? std::vector<std::string>{"capture-whole-v1"} : std::vector<std::string>{}));
        ASSERT_TRUE(rig.run());
        const auto errors = rig.host.sentOfType("error");
        if (c.failure) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].error, std::string(bridge::toString(*c.failure)));
            EXPECT_EQ(errors[0].stage, "extraction");
            // The size is judged before the transfer begins, so a refused capture has neither
            // opened the socket nor asked the page for its location.
            EXPECT_EQ(rig.server.opened(), 0);
            EXPECT_TRUE(rig.host.scriptMessages("location").empty());
            continue;
        }
        ASSERT_TRUE(errors.empty());
        ASSERT_TRUE(rig.server.waitFor([](const ApplicationServer &s) { return s.ended() == 1; }));
        const auto received = rig.server.received();
        EXPECT_EQ(received.back().message.type, "end");
        if (c.whole) {
            ASSERT_EQ(received.size(), 2u);
            EXPECT_EQ(received[0].message.payload->size(), bridge::BridgeWire::maxPNGBytes);
        } else {
            // 227 full chunks and a last one of the rest.
            ASSERT_EQ(received.size(), 228u + 2u);
            // 227 × 196,608 is 44,630,016, which leaves 109,228 bytes for the chunk with index
            // 227. With "begin" in front, that chunk is received[228] and "end" is received[229].
            EXPECT_EQ(received[0].message.count, bridge::BridgeWire::maxEncodedSize);
            EXPECT_EQ(received[228].message.index, 227);
            EXPECT_EQ(std::int64_t(received[228].message.text->size()),
                      bridge::BridgeWire::maxEncodedSize - 227 * bridge::BridgeWire::chunkSize);
        }
    }
}

// Capabilities other than "capture-whole-v1" do not switch the form, so this request still gets
// chunks. The 196,609 bytes split into one full chunk and a single "B".
TEST(SafariFrameTransfer, TheChunkedFormSendsEveryPieceOnOneConnection)
{
    TransferSocketRig rig;
    const std::string text(std::size_t(bridge::BridgeWire::chunkSize + 1), 'B');
    rig.scripts.answers["extract"] = PageScripts::frameAnswer(ChromeFrame{.png = text, .width = 1, .height = 1});
    rig.start(rig.request({"capture-diagnostics-v1", "focus-v1"}));
    ASSERT_TRUE(rig.run());
    EXPECT_TRUE(rig.host.sentOfType("error").empty());
    ASSERT_TRUE(rig.server.waitFor([](const ApplicationServer &s) { return s.ended() == 1; }));
    EXPECT_EQ(rig.server.opened(), 1);
    EXPECT_EQ(rig.server.types(), (std::vector<std::string>{"begin", "chunk", "chunk", "end"}));
    const auto received = rig.server.received();
    EXPECT_EQ(received[0].message.count, std::int64_t(text.size()));
    EXPECT_EQ(received[2].message.text, "B");
    EXPECT_EQ(received[1].message.profileID, profileID);
    EXPECT_FALSE(received[0].message.payload);
}

// The frame goes out before the location check is answered, and "end" depends on that answer. The
// test holds the answer back until the server has the frame, then reports another URL.
TEST(SafariFrameTransfer, ALocationCheckFailingAfterTheFrameSendsNoEnd)
{
    TransferSocketRig rig;
    std::optional<nlohmann::json> location;
    // The question is copied and gets no reply here, which keeps the capture waiting until the
    // step callback below answers it.
    rig.scripts.answers["location"] = [&location](const nlohmann::json &m) {
        location = m;
        return std::vector<SafariScriptReply>{};
    };
    bool answered = false;
    // The condition stays true once it is met and the callback runs repeatedly, so `answered`
    // limits it to one reply. Waiting for "frame" at the server fixes the order under test.
    rig.atEachStep = [&](CaptureRig &r) {
        if (location && !answered && rig.server.has("frame")) {
            answered = true;
            SafariScriptReply moved = PageScripts::answerTo(*location);
            moved.url = "http://127.0.0.1/elsewhere";
            r.host.pageChannel.receive(moved, r.host.opened.pageHandle());
        }
    };
    rig.start(rig.request({"capture-whole-v1", "capture-diagnostics-v1"}));
    ASSERT_TRUE(rig.run());
    const auto errors = rig.host.sentOfType("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].error, "navigated");
    EXPECT_EQ(errors[0].stage, "transfer");
    // The session is closed: the application sees the connection end after "frame".
    ASSERT_TRUE(rig.server.waitFor([](const ApplicationServer &s) { return s.ended() == 1; }));
    EXPECT_EQ(rig.server.types(), std::vector<std::string>{"frame"});
    // The page moved but the connection did not fail, so the host keeps its connected state.
    EXPECT_TRUE(rig.host.connected);
}

// Repeats the trimming in a complete capture, with the oversized metadata coming from the
// discovery answer. Losing the favicon and part of the title must not stop the image: the sequence
// still closes with "end".
TEST(SafariFrameTransfer, AnOversizedFrameMessageStillReachesTheApplication)
{
    const std::string bigFavicon = "data:image/png;base64," + std::string(300000, 'Q');
    const std::string title = transferCombiningTitle(2048, 100);
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "whole" : "chunked");
        TransferSocketRig rig;
        // The reply carries the id of the question, so it is built when the question arrives and
        // cannot be stored ahead.
        rig.scripts.answers["discover"] = [&](const nlohmann::json &m) {
            SafariDiscovery d = PageScripts::pageDiscovery();
            d.favicon = bigFavicon;
            d.title = title;
            return PageScripts::topDocument(m.at("id").get<std::string>(), d);
        };
        rig.start(rig.request(whole ? std::vector<std::string>{"capture-whole-v1"} : std::vector<std::string>{}));
        ASSERT_TRUE(rig.run());
        EXPECT_TRUE(rig.host.sentOfType("error").empty());
        ASSERT_TRUE(rig.server.waitFor([](const ApplicationServer &s) { return s.ended() == 1; }));
        const auto received = rig.server.received();
        ASSERT_FALSE(received.empty());
        const BridgeMessage &first = received[0].message;
        EXPECT_EQ(first.type, whole ? "frame" : "begin");
        ASSERT_TRUE(first.frame);
        EXPECT_FALSE(first.frame->favicon);
        ASSERT_TRUE(first.frame->title);
        EXPECT_FALSE(first.frame->title->empty());
        EXPECT_TRUE(QString::fromStdString(title).startsWith(QString::fromStdString(*first.frame->title)));
        EXPECT_EQ(received.back().message.type, "end");
    }
}

// The host becomes disconnected only if its revision is still the one the transfer noted. A higher
// one means that the application has reported since, and the older failure must not overwrite
// that.
TEST(SafariFrameTransfer, AFailedConnectionMarksTheHostDisconnectedUnlessAStatusCameMeanwhile)
{
    // No application listens. A "status" that arrives while the session is
    // being opened raises the revision after the transfer noted it.
    for (const bool statusMeanwhile : {false, true}) {
        SCOPED_TRACE(statusMeanwhile ? "status meanwhile" : "no status");
        ApplicationBundle bundle;
        CaptureRig rig;
        rig.host.extensionBundle = bundle.extension();
        rig.freezeClockAfter = "extract";
        // The hook raises the revision while the transport is being set up, after it was noted and
        // before the failure is handled.
        if (statusMeanwhile)
            rig.host.duringTransportSetUp = [&rig] { ++rig.host.revision; };
        rig.start(rig.request({"capture-whole-v1"}));
        ASSERT_TRUE(rig.run());
        const auto errors = rig.host.sentOfType("error");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].error, "disconnected");
        EXPECT_EQ(errors[0].stage, "transfer");
        // The failure is counted once in both runs; only the connected flag differs.
        EXPECT_EQ(rig.host.failedOperations, 1);
        EXPECT_EQ(rig.host.connected, statusMeanwhile);
    }
}

// The durations are set by the test, so the fields of the log line can be held against known
// values: 37 ms for the stream and 120 ms for the screenshot.
TEST(SafariFrameTransfer, TheTimingLineOfAScreenshotCaptureHasNoDiscoveryAndNoEncodeTime)
{
    for (const bool screenshot : {true, false}) {
        SCOPED_TRACE(screenshot ? "screenshot" : "direct");
        channeltesting::ChannelLog log;
        CaptureRig rig;
        rig.host.streamTakes = 37ms;
        rig.screenshots.takes = 120ms;
        BridgeMessage request = rig.request();
        // The offer and the request name the same handle, "h-1", and the offer ends 60 s ahead, so
        // it is valid throughout the run.
        if (screenshot) {
            rig.host.offer = SafariFallback{.target = rig.host.targetOf(rig.host.opened.windowHandle()),
                                            .selected = SafariSelection{.document = "top", .video = video("V1")},
                                            .handle = "h-1", .expires = rig.host.manualClock.bootNow() + 60s};
            rig.scripts.answers["discover"] = PageScripts::heldVideo();
            request.fallbackHandle = "h-1";
        }
        rig.start(request);
        ASSERT_TRUE(rig.run());
        const QStringList lines = captureSentLines(log);
        ASSERT_EQ(lines.size(), 1);
        // Only the encode field admits a minus sign, as -1 marks a capture without an encode time.
        const QRegularExpression form(QStringLiteral(
            "Capture sent: discovery=(\\d+) extraction=(\\d+) encode=(-?\\d+) transfer=(\\d+) bytes=(\\d+)$"));
        const auto match = form.match(lines[0]);
        ASSERT_TRUE(match.hasMatch()) << lines[0].toStdString();
        const int discovery = match.captured(1).toInt();
        const int extraction = match.captured(2).toInt();
        EXPECT_EQ(match.captured(4), QStringLiteral("37"));
        EXPECT_EQ(match.captured(5), QStringLiteral("12")); // the base64 text's length
        if (screenshot) {
            // A screenshot reports no discovery time of its own. The 10 ms or more that discovery
            // takes are counted in extraction, hence the bound of 10 + 120 = 130.
            EXPECT_EQ(discovery, 0);
            EXPECT_EQ(match.captured(3), QStringLiteral("-1"));
            // Everything before the transfer: discovery and the 120 ms screenshot.
            EXPECT_GE(extraction, 130);
        } else {
            EXPECT_GE(discovery, 10);
            EXPECT_EQ(match.captured(3), QStringLiteral("42"));
        }
    }
}

} // namespace
