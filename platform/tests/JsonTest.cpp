/*
 * Checks strict JSON parsing, typed access to keys, the nesting limit, ordered encoding, direct
 * token writing and the text form of UUIDs. Most tests run a table of inputs through the same
 * calls and compare the outcome with the expected one. Reading goes in two steps, first parsing
 * the text and then asking for a key as a type, and both steps report trouble as a DecodingError
 * whose kind tells the cases apart. The token writers are measured against the encoder, so the two
 * must change together.
 */
#include "platform/Json.h"
#include "platform/JsonText.h"
#include "platform/Uuid.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using platform::json::DecodingError;
using Kind = DecodingError::Kind;
namespace json = platform::json;

// Which kind of failure reading the key "k" of the given object raises, or
// nothing when it reads.
template<typename T>
std::optional<Kind> requiredFailure(const char *text)
{
    // Parsing happens inside the try as well, so a malformed text would be reported with its own
    // kind. The texts in the table are therefore valid objects, which leaves the lookup as the
    // source of each failure.
    try {
        (void)json::required<T>(json::parseObject(text), "k");
        return std::nullopt;
    } catch (const DecodingError &error) {
        return error.kind();
    }
}

TEST(Json, RequiredValuesMustHaveTheirType)
{
    struct Case
    {
        const char *text;
        // An empty optional means that the value reads as that type.
        std::optional<Kind> asString, asBool, asInteger, asDouble;
    };
    // An integer also reads as a double, but not the other way round: 3.0 and 1e2 are refused as
    // integers although their values are whole. 18446744073709551615 is 2^64 - 1, too large for
    // int64_t, so it reads as a double only. A null counts as a missing key, not as a wrong type.
    const Case cases[] = {
        {R"({"k":"x"})", std::nullopt, Kind::typeMismatch, Kind::typeMismatch, Kind::typeMismatch},
        {R"({"k":true})", Kind::typeMismatch, std::nullopt, Kind::typeMismatch, Kind::typeMismatch},
        {R"({"k":3})", Kind::typeMismatch, Kind::typeMismatch, std::nullopt, std::nullopt},
        {R"({"k":-3})", Kind::typeMismatch, Kind::typeMismatch, std::nullopt, std::nullopt},
        {R"({"k":3.0})", Kind::typeMismatch, Kind::typeMismatch, Kind::typeMismatch, std::nullopt},
        {R"({"k":1e2})", Kind::typeMismatch, Kind::typeMismatch, Kind::typeMismatch, std::nullopt},
        {R"({"k":18446744073709551615})", Kind::typeMismatch, Kind::typeMismatch, Kind::typeMismatch, std::nullopt},
        {R"({"k":null})", Kind::missingKey, Kind::missingKey, Kind::missingKey, Kind::missingKey},
        {R"({"other":1})", Kind::missingKey, Kind::missingKey, Kind::missingKey, Kind::missingKey},
        {R"({"k":[1]})", Kind::typeMismatch, Kind::typeMismatch, Kind::typeMismatch, Kind::typeMismatch},
        {R"({"k":{}})", Kind::typeMismatch, Kind::typeMismatch, Kind::typeMismatch, Kind::typeMismatch},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(requiredFailure<std::string>(c.text), c.asString);
        EXPECT_EQ(requiredFailure<bool>(c.text), c.asBool);
        EXPECT_EQ(requiredFailure<std::int64_t>(c.text), c.asInteger);
        EXPECT_EQ(requiredFailure<double>(c.text), c.asDouble);
    }
}

TEST(Json, OptionalValuesAreAbsentWhenMissingOrNullAndStillTypeChecked)
{
    const auto object = json::parseObject(R"({"a":null,"b":"text","c":7,"extra":{"ignored":true}})");
    EXPECT_EQ(json::optional<std::string>(object, "a"), std::nullopt);
    EXPECT_EQ(json::optional<std::string>(object, "missing"), std::nullopt);
    EXPECT_EQ(json::optional<QString>(object, "b"), QStringLiteral("text"));
    EXPECT_EQ(json::optional<std::int64_t>(object, "c"), 7);
    EXPECT_EQ(json::optional<double>(object, "c"), 7.0);
    // Being optional excuses absence, not a wrong type, so a number read as a string still throws.
    EXPECT_THROW((void)json::optional<std::string>(object, "c"), DecodingError);
    // The key is present in the text, but a null value makes it count as absent here too.
    EXPECT_FALSE(json::has(object, "a"));
    EXPECT_TRUE(json::has(object, "b"));
    EXPECT_THROW((void)json::optionalArray(object, "extra"), DecodingError);
    EXPECT_TRUE(json::optionalObject(object, "extra"));
}

TEST(Json, ErrorsNameTheKey)
{
    try {
        (void)json::required<std::string>(json::parseObject(R"({"hostName":3})"), "hostName");
        FAIL();
    } catch (const DecodingError &error) {
        // The object itself parses, so the error comes from the lookup and can carry the key. The
        // message is compared word for word.
        EXPECT_EQ(error.key(), "hostName");
        EXPECT_STREQ(error.what(), "The value of \"hostName\" is not a string.");
    }
}

TEST(Json, ParsingIsStrict)
{
    // These are things a lenient parser might let through, such as a trailing comma, text after
    // the value, a comment, single quotes, a byte that is not UTF-8, NaN and a leading zero.
    for (const char *text : {"", "{", "{\"a\":1,}", "{\"a\":1} x", "// c\n{}", "{'a':1}", "{\"a\":\"\xff\"}",
                             "{\"a\":NaN}", "[1,2", "{\"a\":01}"})
        EXPECT_THROW((void)json::parse(text), DecodingError) << text;
    // The text is valid JSON, but parseObject insists on an object at the top.
    EXPECT_THROW((void)json::parseObject("[1]"), DecodingError);
    EXPECT_NO_THROW((void)json::parseObject(" {\"a\" : [1, 2.5, \"\\u00e9\"]} \n"));
}

// `depth` arrays or objects (alternating, objects under the key "k"), one inside the other.
std::string nested(int depth, bool objectsFirst)
{
    // The closing characters are collected from the outside in and then reversed. For depth 2 with
    // objects first, open becomes {"k":[ and close becomes }], which gives {"k":[1]}.
    std::string open, close;
    for (int level = 0; level < depth; ++level) {
        // Even levels take the kind that comes first, odd levels the other one.
        const bool object = (level % 2 == 0) == objectsFirst;
        open += object ? "{\"k\":" : "[";
        close += object ? '}' : ']';
    }
    return open + "1" + std::string(close.rbegin(), close.rend());
}

TEST(Json, NestingBeyondTheLimitIsRefusedWhileParsing)
{
    const int limit = json::maximumNestingDepth;
    // Running both orders puts an object at the deepest level once and an array once, so the limit
    // is tested for both kinds.
    for (const bool objectsFirst : {false, true}) {
        SCOPED_TRACE(objectsFirst ? "objects first" : "arrays first");
        EXPECT_NO_THROW((void)json::parse(nested(limit, objectsFirst)));
        EXPECT_NO_THROW((void)json::parseOrdered(nested(limit, objectsFirst)));
        // The first depth pins the exact boundary. The second is deep enough to threaten the stack
        // of a recursive parser, which is why the refusal has to come during parsing and not from
        // a check of the finished tree.
        for (const int depth : {limit + 1, 100'000}) {
            try {
                (void)json::parse(nested(depth, objectsFirst));
                ADD_FAILURE() << depth << " levels parsed";
            } catch (const DecodingError &error) {
                EXPECT_EQ(error.kind(), Kind::syntax);
            }
            EXPECT_THROW((void)json::parseOrdered(nested(depth, objectsFirst)), DecodingError);
        }
    }
    // Only nesting counts: siblings at the limit and brackets inside strings are fine.
    const std::string deep = nested(limit - 1, false);
    // The outer array brings each sibling to exactly the limit. The depth must go down again when
    // a sibling closes, or the second one would be refused.
    EXPECT_NO_THROW((void)json::parse("[" + deep + "," + deep + "," + deep + "]"));
    EXPECT_NO_THROW((void)json::parseObject(R"({"k":")" + std::string(1000, '[') + R"("})"));
    // Unclosed text is a syntax error either way.
    EXPECT_THROW((void)json::parse(std::string(100'000, '[')), DecodingError);
}

TEST(Json, OrderedEncodingKeepsKeyOrderAndIsCompact)
{
    json::OrderedJson message;
    message["version"] = 2;
    message["type"] = "hello";
    const std::string bytes = json::encode(message);
    // Sorted keys would put "type" before "version", so this text proves that insertion order is
    // kept and that no spaces are added.
    EXPECT_EQ(bytes, R"({"version":2,"type":"hello"})");
    EXPECT_EQ(bytes.size(), 28u);
    EXPECT_EQ(json::encode(json::parseOrdered(bytes)), bytes);
}

TEST(Uuid, ParsesOnlyTheCanonicalForm)
{
    const struct
    {
        // Letters may be of either case, but the 36 characters must be hexadecimal digits with
        // hyphens at the fixed places. The entries with a leading space and with an underscore
        // also have 36 characters, so a check of the length alone would let them through.
        const char *text;
        bool valid;
    } cases[] = {
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", true},
        {"e621e1f8-c36c-495a-93fc-0c247a3e6e5f", true},
        {"e621E1F8-c36c-495A-93fc-0C247a3e6e5f", true},
        {"{e621e1f8-c36c-495a-93fc-0c247a3e6e5f}", false},
        {"e621e1f8c36c495a93fc0c247a3e6e5f", false},
        {"e621e1f8-c36c-495a-93fc-0c247a3e6e5", false},
        {"e621e1f8-c36c-495a-93fc-0c247a3e6e5ff", false},
        {"e621e1f8-c36c-495a-93fc_0c247a3e6e5f", false},
        {"g621e1f8-c36c-495a-93fc-0c247a3e6e5f", false},
        {" e621e1f8-c36c-495a-93fc-0c247a3e6e5", false},
        {"e621e1f8-c36c-495a-93fc-0c247a3e6e5f\n", false},
        {"", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(platform::parseUuid(std::string_view(c.text)).has_value(), c.valid) << c.text;
        // Both overloads must give the same verdict on each text.
        EXPECT_EQ(platform::parseUuid(QString::fromLatin1(c.text)).has_value(), c.valid) << c.text;
    }
    const auto uuid = platform::parseUuid(std::string_view("e621E1F8-c36c-495A-93fc-0C247a3e6e5f"));
    ASSERT_TRUE(uuid);
    // The input mixes cases, so the case of the output comes from the function and not from what
    // was parsed.
    EXPECT_EQ(platform::uppercaseUuidString(*uuid), QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    EXPECT_EQ(platform::lowercaseUuidString(*uuid), QStringLiteral("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
    // A non-Latin-1 character of the right length is refused, not truncated.
    EXPECT_FALSE(platform::parseUuid(QStringLiteral("e621e1f8-c36c-495a-93fc-0c247a3e6e5\u00e9")));
}

// Tokens appended without a tree read exactly as encode() writes the same values.
TEST(JsonText, TokensEqualTheEncoderBytes)
{
    std::vector<std::string> texts{"", "plain", "\"quoted\" \\ /slash", "caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x8e\x9e",
                                   "tail\\", "\x7f"};
    // Built character by character because it starts with NUL, which would end a C string literal
    // when converted. It holds the 32 characters from 0x00 to 0x1f, which JSON requires to be
    // escaped.
    std::string everyControl;
    for (char c = 0; c < 0x20; ++c)
        everyControl.push_back(c);
    texts.push_back(everyControl);
    for (const std::string &text : texts) {
        std::string out;
        json::appendString(out, text);
        EXPECT_EQ(out, json::encode(json::Json(text))) << text;
    }
    // The list covers negative zero, the smallest subnormal (5e-324), the largest finite double
    // and sizes where the encoder may switch to an exponent.
    for (const double number : {0.0, -0.0, 1.0, 1920.0, 0.1, 1e21, 1e-7, 5e-324, 1.7976931348623157e308,
                                -123.456, 123456789012345680000.0, 730902896.5}) {
        std::string out;
        json::appendNumber(out, number);
        EXPECT_EQ(out, json::encode(json::Json(number))) << number;
    }
    // INT64_MIN is the hard case, because its magnitude does not fit in int64_t and plain negation
    // would overflow.
    for (const std::int64_t number : {std::int64_t(0), std::int64_t(-1), INT64_MIN, INT64_MAX}) {
        std::string out;
        json::appendInteger(out, number);
        EXPECT_EQ(out, json::encode(json::Json(number))) << number;
    }
    // Both calls write to the same string, which shows that the functions append and do not
    // replace.
    std::string flags;
    json::appendBoolean(flags, true);
    json::appendBoolean(flags, false);
    EXPECT_EQ(flags, "truefalse");
}

} // namespace
