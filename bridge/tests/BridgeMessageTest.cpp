/*
 * Pins the JSON form of BridgeMessage and ChromeFrame, and one default answer of the capture
 * provider interface. Messages pass through encode() and decode(), frames through toJson() and
 * fromJson(), and many checks compare exact text, so key order and the absence of unset keys are
 * part of the contract. Tables of named cases drive the accept-or-refuse rules, where refusal
 * means a DecodingError from platform::json. The last test runs a coroutine to its end without an
 * event loop.
 */
#include "bridge/BridgeMessage.h"

#include "platform/Json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using bridge::BridgeMessage;
using bridge::ChromeFrame;

TEST(BridgeMessage, HelloEncodesToTheTwentyEightByteExample)
{
    const std::string json = BridgeMessage{.type = "hello"}.encode();
    EXPECT_EQ(json, R"({"version":2,"type":"hello"})");
    // The text is 13 bytes up to the first comma, 7 for the type key with its colon, 7 for the
    // quoted hello and 1 for the brace. BridgeWireTest expects the same number as the length
    // prefix 1c000000.
    EXPECT_EQ(json.size(), 28u);
}

TEST(BridgeMessage, EncodesPresentFieldsInKeyOrderAndNeverThePayload)
{
    // Designated initializers must follow the order in which the struct declares its fields, while
    // the text follows the encoder's own order: fallbackHandle is set before safariFallbackMode
    // here but is written after it. The three payload bytes leave no trace in the text, not even a
    // payloadBytes key.
    BridgeMessage message{.type = "frame", .id = "A", .frame = ChromeFrame{.width = 2, .height = 1},
                          .fallbackHandle = "h", .safariFallbackMode = "ask",
                          .capabilities = std::vector<std::string>{"focus-v1"}, .focused = false,
                          .payload = QByteArray("PNG")};
    EXPECT_EQ(message.encode(),
              R"({"version":2,"type":"frame","id":"A","frame":{"width":2,"height":1},)"
              R"("safariFallbackMode":"ask","fallbackHandle":"h","capabilities":["focus-v1"],"focused":false})");
}

TEST(BridgeMessage, RoundTripsEveryField)
{
    // A value is given for each key the encoder can be expected to write, so a field that decode()
    // drops or alters makes the second text differ from the first. The windowID of -1 also
    // requires the sign to survive.
    BridgeMessage message{.version = 7, .type = "t", .id = "i", .profileID = "p", .profileName = "n",
                          .state = "s", .detail = "d", .error = "busy", .count = 3, .index = 4,
                          .text = "x", .frame = ChromeFrame{.title = "T"}, .fallbackHandle = "f",
                          .captureShortcut = "c", .safariFallbackMode = "ask", .chromeFallbackMode = "never",
                          .browser = "chrome", .sessionID = "se", .nativeProfileID = "default",
                          .capabilities = std::vector<std::string>{"a", "b"}, .windowID = -1, .tabID = 9,
                          .focused = true, .focusRevision = 12, .extensionVersion = "1.2",
                          .extensionBuild = "34", .browserMajor = 130, .stage = "transfer", .payloadBytes = 5};
    const BridgeMessage decoded = BridgeMessage::decode(message.encode());
    EXPECT_EQ(decoded.encode(), message.encode());
    // These are the 29 fields set above, with frame counted as one key. A new optional field that
    // is not set above would leave the count unchanged, so extend the initializer and this number
    // together.
    EXPECT_EQ(decoded.toJson().size(), 29u);
    EXPECT_FALSE(decoded.payload);
}

struct MessageDecodeCase
{
    // Becomes part of the generated test's name, so it must be unique within the table and hold
    // only letters, digits and underscores.
    const char *name;
    const char *json;
    // False demands a DecodingError; an exception of another type fails the case as well.
    bool decodes;
};

class BridgeMessageDecode : public testing::TestWithParam<MessageDecodeCase>
{
};

TEST_P(BridgeMessageDecode, AcceptsOrRefuses)
{
    const MessageDecodeCase &c = GetParam();
    if (c.decodes)
        EXPECT_NO_THROW(BridgeMessage::decode(c.json)) << c.json;
    else
        EXPECT_THROW(BridgeMessage::decode(c.json), platform::json::DecodingError) << c.json;
}

// Failure reports name the case instead of dumping its bytes.
void PrintTo(const MessageDecodeCase &c, std::ostream *out)
{
    *out << c.name;
}

// Version must be an integer but need not be 2, so comparing versions is left to the caller. The
// 1e999 case is refused although its key is unknown, because the number exceeds the range of a
// double and the text fails as a whole. The twenty-digit version exceeds 64 bits. The last case
// uses an ordinary literal because a raw string would hold the characters of \xff instead of the
// single byte.
INSTANTIATE_TEST_SUITE_P(
    Table, BridgeMessageDecode,
    testing::Values(
        MessageDecodeCase{"minimal", R"({"version":2,"type":"hello"})", true},
        MessageDecodeCase{"keysInAnyOrder", R"({"type":"hello","version":2})", true},
        MessageDecodeCase{"nullOptional", R"({"version":2,"type":"hello","id":null})", true},
        MessageDecodeCase{"extraKeys", R"({"version":2,"type":"hello","zzz":[1,{"a":null}],"payload":"x"})", true},
        MessageDecodeCase{"otherVersion", R"({"version":1,"type":"hello"})", true},
        MessageDecodeCase{"missingType", R"({"version":2})", false},
        MessageDecodeCase{"missingVersion", R"({"type":"hello"})", false},
        MessageDecodeCase{"nullType", R"({"version":2,"type":null})", false},
        MessageDecodeCase{"versionAsString", R"({"version":"2","type":"hello"})", false},
        MessageDecodeCase{"versionAsFraction", R"({"version":2.5,"type":"hello"})", false},
        MessageDecodeCase{"typeAsNumber", R"({"version":2,"type":5})", false},
        MessageDecodeCase{"idAsNumber", R"({"version":2,"type":"t","id":5})", false},
        MessageDecodeCase{"countAsString", R"({"version":2,"type":"t","count":"5"})", false},
        MessageDecodeCase{"textAsNumber", R"({"version":2,"type":"frame","text":5})", false},
        MessageDecodeCase{"textWithoutType", R"({"version":2,"text":"iVBO"})", false},
        MessageDecodeCase{"focusedAsNumber", R"({"version":2,"type":"t","focused":1})", false},
        MessageDecodeCase{"capabilitiesAsString", R"({"version":2,"type":"t","capabilities":"focus-v1"})", false},
        MessageDecodeCase{"capabilityAsNumber", R"({"version":2,"type":"t","capabilities":["a",1]})", false},
        MessageDecodeCase{"frameAsString", R"({"version":2,"type":"t","frame":"x"})", false},
        MessageDecodeCase{"frameStrictKeyWrong", R"({"version":2,"type":"t","frame":{"width":"1920"}})", false},
        MessageDecodeCase{"frameLenientKeyWrong", R"({"version":2,"type":"t","frame":{"title":5}})", true},
        MessageDecodeCase{"payloadBytesAsString", R"({"version":2,"type":"frame","payloadBytes":"1"})", false},
        MessageDecodeCase{"notAnObject", R"([1,2])", false},
        MessageDecodeCase{"notJson", R"({"version":2,)", false},
        MessageDecodeCase{"numberOverflow", R"({"version":2,"type":"t","zzz":1e999})", false},
        MessageDecodeCase{"versionOverflow", R"({"version":99999999999999999999,"type":"t"})", false},
        MessageDecodeCase{"trailingText", R"({"version":2,"type":"t"} x)", false},
        MessageDecodeCase{"invalidUtf8", "{\"version\":2,\"type\":\"\xff\"}", false}),
    [](const testing::TestParamInfo<MessageDecodeCase> &info) { return std::string(info.param.name); });

// A message whose value under `key` nests `depth` arrays; it fits the 262,144-byte first frame.
std::string deeplyNested(const char *key, int depth)
{
    // The raw string stops after the opening quote of the key, and the next piece closes that
    // quote. The enclosing object adds one level, so the complete text nests depth + 1 deep.
    return R"({"version":2,"type":"hello","profileID":"0B2E8F43-7C59-4E3A-9C1D-2A4B6C8D0E1F",")" + std::string(key)
        + "\":" + std::string(std::size_t(depth), '[') + std::string(std::size_t(depth), ']') + "}";
}

TEST(BridgeMessage, DeepNestingIsTheUsualDecodingError)
{
    // The keys stand for a value expected to be an object, one expected to be an array, and one
    // that is ignored. Excessive depth must give the same error for each.
    for (const char *key : {"frame", "capabilities", "unknownKey"}) {
        SCOPED_TRACE(key);
        const std::string message = deeplyNested(key, 100'000);
        // The brackets take 200,000 bytes and the rest well under a thousand, so a length limit
        // alone would let this message through.
        ASSERT_LE(message.size(), 262'144u);
        // EXPECT_THROW would check only the exception's type; catching it by hand gives access to
        // kind().
        try {
            (void)BridgeMessage::decode(message);
            ADD_FAILURE() << "decoded";
        } catch (const platform::json::DecodingError &error) {
            EXPECT_EQ(error.kind(), platform::json::DecodingError::Kind::syntax);
        }
    }
    // Within the limit the value is read as usual, and refused or ignored for its type.
    EXPECT_THROW((void)BridgeMessage::decode(deeplyNested("capabilities", platform::json::maximumNestingDepth - 1)),
                 platform::json::DecodingError);
    // maximumNestingDepth - 1 arrays plus the enclosing object land exactly on the limit.
    EXPECT_NO_THROW((void)BridgeMessage::decode(deeplyNested("unknownKey", platform::json::maximumNestingDepth - 1)));
}

TEST(BridgeMessage, NullReadsAsAbsent)
{
    const BridgeMessage m = BridgeMessage::decode(R"({"version":2,"type":"hello","id":null,"frame":null})");
    EXPECT_FALSE(m.id);
    EXPECT_FALSE(m.frame);
    EXPECT_EQ(m.version, 2);
    EXPECT_EQ(m.type, "hello");
}

// Strict keys fail the whole frame on a wrong type; lenient keys read as absent.
struct FrameKeyCase
{
    const char *key;
    // Raw JSON text pasted in after the colon: 5 is a number, while a string needs its own quotes,
    // as in "1920".
    const char *wrongValue;
    bool strict;
};

class ChromeFrameKeys : public testing::TestWithParam<FrameKeyCase>
{
};

TEST_P(ChromeFrameKeys, WrongTypeFailsOnlyStrictKeys)
{
    const FrameKeyCase &c = GetParam();
    // For the width row this builds {"width":"1920"}.
    const std::string json = std::string(R"({")") + c.key + R"(":)" + c.wrongValue + "}";
    const auto object = platform::json::parseObject(json);
    if (c.strict) {
        EXPECT_THROW(ChromeFrame::fromJson(object), platform::json::DecodingError) << json;
    } else {
        const ChromeFrame frame = ChromeFrame::fromJson(object);
        // An empty object shows that the bad value was dropped and that no default value took its
        // place.
        EXPECT_EQ(frame.toJson().dump(), "{}") << json;
    }
    // Null is not a wrong type: strict and lenient keys alike read it as absent.
    const ChromeFrame nulled = ChromeFrame::fromJson(platform::json::parseObject(
        std::string(R"({")") + c.key + R"(":null})"));
    EXPECT_EQ(nulled.toJson().dump(), "{}");
}

// Failure reports name the case instead of dumping its bytes.
void PrintTo(const FrameKeyCase &c, std::ostream *out)
{
    *out << c.key << (c.strict ? " (strict)" : " (lenient)");
}

// The keys double as test names, so a key may appear only once here. A fraction counts as a wrong
// type for height, whereas seconds takes one.
INSTANTIATE_TEST_SUITE_P(Table, ChromeFrameKeys,
                         testing::Values(FrameKeyCase{"png", "5", true}, FrameKeyCase{"width", R"("1920")", true},
                                         FrameKeyCase{"height", "1.5", true}, FrameKeyCase{"error", "true", true},
                                         FrameKeyCase{"captureMethod", "[]", true},
                                         FrameKeyCase{"timestampAccuracy", "{}", true},
                                         FrameKeyCase{"title", "5", false}, FrameKeyCase{"url", "[]", false},
                                         FrameKeyCase{"seconds", R"("12")", false},
                                         FrameKeyCase{"favicon", "false", false}),
                         [](const testing::TestParamInfo<FrameKeyCase> &info) {
                             return std::string(info.param.key);
                         });

TEST(ChromeFrame, WidthAndHeightOnlyEncodeToThoseKeys)
{
    EXPECT_EQ(platform::json::encode(ChromeFrame{.width = 1920, .height = 1080}.toJson()),
              R"({"width":1920,"height":1080})");
}

TEST(ChromeFrame, SecondsAcceptsAnyNumber)
{
    // The result is an optional, so an absent value would also fail this comparison.
    EXPECT_EQ(ChromeFrame::fromJson(platform::json::parseObject(R"({"seconds":12})")).seconds, 12.0);
    EXPECT_EQ(ChromeFrame::fromJson(platform::json::parseObject(R"({"seconds":1.25})")).seconds, 1.25);
}

TEST(ChromeFrame, ReceiverFieldsAreNeverCoded)
{
    ChromeFrame plain{.width = 4, .title = "t"};
    // Copying first means the two frames differ only in the three fields set below, so equal JSON
    // proves that none of them is written.
    ChromeFrame filled = plain;
    filled.pngData = QByteArray("png");
    filled.resolvedBrowser = "chrome";
    filled.diagnostics = bridge::CaptureTransportDiagnostics{.browser = "chrome"};
    EXPECT_EQ(filled.toJson(), plain.toJson());
    const ChromeFrame decoded = ChromeFrame::fromJson(nlohmann::json::parse(filled.toJson().dump()));
    EXPECT_FALSE(decoded.pngData);
    EXPECT_FALSE(decoded.resolvedBrowser);
    EXPECT_FALSE(decoded.diagnostics);
}

} // namespace

namespace {

// Overrides captureReported alone, which leaves captureScreenshot with the answer of the base
// class.
class CaptureOnlyProvider : public bridge::FrameCaptureProvider
{
public:
    QCoro::Task<ChromeFrame> captureReported(std::optional<std::string>, std::optional<std::string>) override
    {
        co_return ChromeFrame{.width = 1};
    }
};

TEST(FrameCaptureProvider, ScreenshotsExpireByDefault)
{
    CaptureOnlyProvider provider;
    std::optional<bridge::ChromeCaptureError> failure;
    std::string sentence;
    bool finished = false;
    // The default answer needs no event loop: the coroutine ends at once.
    [&]() -> QCoro::Task<> {
        // The captures live in the temporary lambda object, which is destroyed at the end of this
        // statement. The coroutine must therefore finish before then; if it suspended, it would
        // resume with references reached through a dead object.
        try {
            co_await provider.captureScreenshot("handle");
        } catch (const bridge::CaptureError &error) {
            failure = error.code();
            sentence = error.what();
        }
        finished = true;
    }();
    // Checked before the results, since failure and sentence mean nothing unless the coroutine ran
    // to its end.
    ASSERT_TRUE(finished);
    EXPECT_EQ(failure, bridge::ChromeCaptureError::screenshotExpired);
    EXPECT_EQ(sentence, "This screenshot offer expired or the selected video changed. Try Capture again.");
}

} // namespace
