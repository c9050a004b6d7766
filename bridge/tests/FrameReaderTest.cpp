/*
 * Checks that the streaming reader gives the same result as the ordinary decoder, however the
 * bytes are divided. Each entry of cases() is read once by ordinaryOutcome, and that Outcome is
 * compared with the ones streamedOutcome gets by feeding a FrameReader directly. Those feeds carry
 * bare JSON without a length prefix. The last two tests go through FrameReader::read on a socket
 * pair instead, so they also cover the prefix, the chunk size, the size limits and the end of the
 * stream.
 */
#include "bridge/FrameReader.h"

#include "bridge/tests/FrameOutcome.h"
#include "bridge/tests/StreamHelpers.h"
#include "platform/Json.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <cctype>

#include <string>
#include <vector>

namespace {

using bridge::BridgeMessage;
using bridge::CaptureError;
using bridge::FrameReader;
using bridge::IncomingMessage;
namespace wire = bridge::BridgeWire;
using bridgetest::Feeder;
using bridgetest::SocketPair;

using bridgetest::ordinaryOutcome;
using bridgetest::Outcome;
using bridgetest::outcomeOf;

// decodeText has to be on for the comparison to hold, because ordinaryOutcome also turns a frame's
// text into payload bytes and clears the text. The socket test copies these options and changes
// just the chunk size.
constexpr FrameReader::Options hostOptions{.largeFrames = true, .decodeText = true};

// The JSON fed to the streaming reader in pieces that end at `cuts`.
Outcome streamedOutcome(const std::string &json, const std::vector<std::size_t> &cuts)
{
    // A CaptureError or decoding error may come from any feed or from finish. Catching around all
    // of them makes a reader that fails early equal to one that fails at the end, as long as the
    // error text is the same.
    return outcomeOf([&] {
        FrameReader reader(std::uint32_t(json.size()), hostOptions);
        std::size_t from = 0;
        for (const std::size_t cut : cuts) {
            // Cuts must ascend and stay within the JSON: a smaller cut after a larger one would
            // wrap the unsigned difference, and a start past the end makes substr throw. Cuts {3,
            // 5} give the pieces [0,3), [3,5) and, after the loop, the rest.
            reader.feed(std::string_view(json).substr(from, cut - from));
            from = cut;
        }
        // With no cuts this feeds the whole JSON at once; with a cut at json.size() it feeds an
        // empty piece, which must change nothing.
        reader.feed(std::string_view(json).substr(from));
        return reader.finish();
    });
}

std::string lengthPrefixed(const std::string &json)
{
    // The prefix is the four bytes of the length in the machine's own byte order, so a length of
    // 16 starts with the byte 0x10 on a little-endian machine.
    const auto length = std::uint32_t(json.size());
    return std::string(reinterpret_cast<const char *>(&length), sizeof length) + json;
}

const std::string png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

struct Case
{
    const char *name;
    std::string json;
};

// Failure reports name the case instead of dumping its bytes.
void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.name;
}

// Frames and near-frames the host may be sent: the text anywhere, every kind
// of text the strict rules refuse, escapes around it, and broken JSON.
const std::vector<Case> &cases()
{
    static const std::vector<Case> all = {
        {"text last", R"({"version":2,"type":"frame","id":"a","frame":{"width":1,"height":1},"text":")" + png + R"("})"},
        {"text first", R"({"text":")" + png + R"(","version":2,"type":"frame","frame":{"title":"T\"i\\t\u00e9"}})"},
        {"text between", R"({"version":2,"text":")" + png + R"(","type":"frame","id":"\u0041\n"})"},
        {"spaces around the colon", "{ \"version\" : 2 ,\n\t\"type\":\"frame\" , \"text\" \r\n:  \"QUJD\" }"},
        {"one padding", R"({"version":2,"type":"frame","text":"QUI="})"},
        {"two padding", R"({"version":2,"type":"frame","text":"QUJDQQ=="})"},
        {"padding bits set", R"({"version":2,"type":"frame","text":"QUJ="})"},
        {"unpadded", R"({"version":2,"type":"frame","text":"QUJDQUI"})"},
        {"padding inside", R"({"version":2,"type":"frame","text":"QU=DQUJD"})"},
        {"padding then data", R"({"version":2,"type":"frame","text":"QQ==QUJD"})"},
        {"three padding", R"({"version":2,"type":"frame","text":"Q==="})"},
        {"only padding", R"({"version":2,"type":"frame","text":"===="})"},
        {"empty text", R"({"version":2,"type":"frame","text":""})"},
        {"outside the alphabet", R"({"version":2,"type":"frame","text":"iVBORw0K!!=="})"},
        {"URL alphabet", R"({"version":2,"type":"frame","text":"QU-_"})"},
        {"escaped slash", R"({"version":2,"type":"frame","text":"QU\/D"})"},
        {"unicode escape", R"({"version":2,"type":"frame","text":"Q\u0055JD"})"},
        {"escaped line break", R"({"version":2,"type":"frame","text":"QUJD\n"})"},
        {"non-ASCII", R"({"version":2,"type":"frame","text":"QUJ\u00e9"})"},
        {"raw non-ASCII", "{\"version\":2,\"type\":\"frame\",\"text\":\"QUJ\xc3\xa9\"}"},
        {"invalid UTF-8", "{\"version\":2,\"type\":\"frame\",\"text\":\"QUJD\xff\"}"},
        {"control character", "{\"version\":2,\"type\":\"frame\",\"text\":\"QU\x01JD\"}"},
        {"text null", R"({"version":2,"type":"frame","text":null})"},
        {"text a number", R"({"version":2,"type":"frame","text":5})"},
        {"text an object", R"({"version":2,"type":"frame","text":{"text":"QUJD"}})"},
        {"no text", R"({"version":2,"type":"frame","frame":{"png":"QUJD"}})"},
        {"text twice", R"({"version":2,"type":"frame","text":"QUJD","text":"QUJDQUJD"})"},
        {"text twice, then not a string", R"({"version":2,"type":"frame","text":"QUJD","text":7})"},
        {"text not a string, then a string", R"({"version":2,"type":"frame","text":7,"text":"QUJD"})"},
        {"escaped key spells text", R"({"version":2,"type":"frame","text":"QUJD","t\u0065xt":""})"},
        {"text key inside a string", R"({"version":2,"type":"frame","detail":"\",\"text\":\"QUJD","frame":{}})"},
        {"text key in a nested object", R"({"version":2,"type":"frame","frame":{"text":"QUJD"},"text":"QUI="})"},
        {"not a frame keeps its text", R"({"version":2,"type":"chunk","index":0,"text":"QUJDQQ=="})"},
        {"not a frame, unpadded text", R"({"version":2,"type":"chunk","text":"QUJDQ"})"},
        {"version missing", R"({"type":"frame","text":"QUJD"})"},
        {"version a string", R"({"version":"2","type":"frame","text":"QUJD"})"},
        {"width not an integer", R"({"version":2,"type":"frame","text":"QUJD","frame":{"width":1.5}})"},
        {"payload bytes", R"({"version":2,"type":"frame","text":"QUJD","payloadBytes":3})"},
        {"truncated in the text", R"({"version":2,"type":"frame","text":"QUJDQU)"},
        {"truncated after the text", R"({"version":2,"type":"frame","text":"QUJD")"},
        {"missing comma after the text", R"({"version":2,"type":"frame","text":"QUJD" "id":"a"})"},
        {"garbage after the object", R"({"version":2,"type":"frame","text":"QUJD"} x)"},
        {"a second object", R"({"version":2,"type":"frame"}{"text":"QUJD"})"},
        {"bad escape after the text", R"({"version":2,"type":"frame","text":"QUJD","id":"\x"})"},
        {"invalid UTF-8 after the text", "{\"version\":2,\"type\":\"frame\",\"text\":\"QUJD\",\"id\":\"\xc3\"}"},
        {"deep nesting", R"({"version":2,"type":"frame","text":"QUJD","x":)" + std::string(100, '[')
                             + std::string(100, ']') + "}"},
        {"an array", R"(["text","QUJD"])"},
        {"a string", R"("text")"},
        {"byte order mark", "\xef\xbb\xbf{\"version\":2,\"type\":\"frame\",\"text\":\"QUJD\"}"},
        {"unterminated key", R"({"version":2,"type":"frame","text)"},
        {"text key without value", R"({"version":2,"type":"frame","text":})"},
    };
    return all;
}

class FrameReaderCase : public testing::TestWithParam<Case>
{
};

// The loop includes cut 0 and cut json.size(), so an empty first and an empty last piece are tried
// too. ASSERT ends the test at the first differing cut instead of reporting each later one.
TEST_P(FrameReaderCase, ReadsLikeTheOrdinaryDecoderAtEveryCut)
{
    const std::string &json = GetParam().json;
    const Outcome expected = ordinaryOutcome(json);
    EXPECT_EQ(streamedOutcome(json, {}), expected);
    // Two pieces, cut at every byte: inside quads, escapes, keys and UTF-8.
    for (std::size_t cut = 0; cut <= json.size(); ++cut)
        ASSERT_EQ(streamedOutcome(json, {cut}), expected) << "cut at " << cut;
    // Cuts 1 to size - 1 make one-byte pieces: three bytes give cuts 1 and 2, and the third byte
    // comes from the feed after the loop.
    std::vector<std::size_t> everyByte;
    for (std::size_t cut = 1; cut < json.size(); ++cut)
        everyByte.push_back(cut);
    EXPECT_EQ(streamedOutcome(json, everyByte), expected) << "one byte at a time";
}

INSTANTIATE_TEST_SUITE_P(Messages, FrameReaderCase, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case> &info) {
                             // GoogleTest wants unique names of ASCII letters, digits and
                             // underscores, so two case names must differ in more than
                             // punctuation. "text twice, then not a string" becomes
                             // text_twice__then_not_a_string.
                             std::string name;
                             // The cast below is needed because isalnum is undefined for negative
                             // char values.
                             for (const char c : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

TEST(FrameReader, StreamsALargeFrameFromASocketAndStopsAtItsEnd)
{
    // 300,001 is one more than a multiple of three, so the base64 text has 400,004 characters and
    // ends in two padding signs.
    QByteArray bytes(300'001, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(QRandomGenerator::global()->generate());
    const std::string text = bytes.toBase64().toStdString();
    const std::string frame = R"({"version":2,"type":"frame","id":"big","text":")" + text + R"(","frame":{"width":2}})";
    // Sent directly behind the frame: if the first read took even one byte too many, the second
    // would find a wrong length.
    const std::string next = R"({"version":2,"type":"focus","focused":true})";

    // 1 MiB is more than both messages together, 4093 is not a multiple of four, so chunk ends
    // shift through the base64 quads, and 3 is shorter than a single quad.
    for (const std::size_t chunk : {std::size_t(1) << 20, std::size_t(4093), std::size_t(3)}) {
        SocketPair pair;
        Feeder feeder(pair, QByteArray::fromStdString(lengthPrefixed(frame) + lengthPrefixed(next)));
        FrameReader::Options options = hostOptions;
        options.chunkSize = chunk;
        const auto first = FrameReader::read(pair.a, options);
        ASSERT_TRUE(first) << chunk;
        EXPECT_EQ(first->frameText, IncomingMessage::FrameText::usable) << chunk;
        EXPECT_EQ(first->message.payload, bytes) << chunk;
        // The decoded bytes replace the text, so a message does not carry both.
        EXPECT_FALSE(first->message.text) << chunk;
        EXPECT_EQ(first->message.id, "big");
        EXPECT_EQ(first->message.frame->width, 2);
        const auto second = FrameReader::read(pair.a, options);
        ASSERT_TRUE(second) << chunk;
        EXPECT_EQ(second->message.type, "focus");
        // An end between messages gives an empty result, whereas an end inside a message throws,
        // as the next test shows.
        EXPECT_FALSE(FrameReader::read(pair.a, options)) << "end of stream after the second message";
    }
}

TEST(FrameReader, LimitsAndEndsOfStreamAsTheWireReader)
{
    const auto failure = [](const std::string &bytes) {
        SocketPair pair;
        Feeder feeder(pair, QByteArray::fromStdString(bytes));
        return bridgetest::failureOf([&] { FrameReader::read(pair.a, hostOptions); });
    };
    // The count constructor keeps the zero bytes, which a conversion from a literal would drop.
    EXPECT_EQ(failure(std::string(4, '\0')), bridge::ChromeCaptureError::invalid) << "zero length";
    // One above the limit, sent without a body: the refusal has to come from the length alone, as
    // waiting for the body would end in disconnected.
    const auto over = std::uint32_t(wire::maxFrameMessage + 1);
    EXPECT_EQ(failure(std::string(reinterpret_cast<const char *>(&over), 4)), bridge::ChromeCaptureError::invalid);
    EXPECT_EQ(failure(lengthPrefixed(R"({"version":2,"type":"frame","text":"QUJD"})").substr(0, 30)),
              bridge::ChromeCaptureError::disconnected)
        << "the stream ends inside the text";
    // Fewer than four length bytes arrive, so this is a broken message and not an end between two
    // messages.
    EXPECT_EQ(failure("\x10\x00"), bridge::ChromeCaptureError::disconnected) << "inside the length";

    // A large message that is not a frame is refused after it was read.
    const std::string status = R"({"version":2,"type":"status","text":")" + std::string(wire::maxMessage, 'A') + R"("})";
    // The text alone fills maxMessage, so the JSON around it takes the message over the limit that
    // applies to types other than frame.
    EXPECT_EQ(failure(lengthPrefixed(status)), bridge::ChromeCaptureError::invalid);
}

} // namespace
