/*
 * Parses and writes JSON through nlohmann::json and reports parse failures as DecodingError. The
 * text drives a SAX builder that counts open arrays and objects and throws once the limit is
 * passed; plain and ordered values share this one template. The throw helpers build the message
 * and record the key, which stays empty when the error concerns the whole value.
 */
#include "platform/Json.h"

namespace platform::json {
namespace {

[[noreturn]] void throwTooDeep()
{
    throw DecodingError(DecodingError::Kind::syntax, {},
                        "The data is not valid JSON: arrays and objects nest deeper than "
                            + std::to_string(maximumNestingDepth) + " levels.");
}

// nlohmann's own tree builder, refusing an array or object that opens beyond
// the nesting limit before anything below it is built.
template<typename J>
class BoundedTreeBuilder : public nlohmann::detail::json_sax_dom_parser<J>
{
    using Base = nlohmann::detail::json_sax_dom_parser<J>;

public:
    // The true lets the base throw nlohmann exceptions on errors, which parseText() translates.
    explicit BoundedTreeBuilder(J &result) : Base(result, true) {}

    bool start_object(std::size_t count)
    {
        enter();
        return Base::start_object(count);
    }
    bool end_object()
    {
        --m_depth;
        return Base::end_object();
    }
    bool start_array(std::size_t count)
    {
        enter();
        return Base::start_array(count);
    }
    bool end_array()
    {
        --m_depth;
        return Base::end_array();
    }

private:
    void enter()
    {
        // The outermost array or object makes the depth 1, so the 64th level passes and the 65th
        // throws.
        if (++m_depth > maximumNestingDepth)
            throwTooDeep();
    }

    int m_depth = 0;
};

template<typename J>
J parseText(std::string_view text)
{
    // The DecodingError from enter() is no nlohmann exception, so it passes the catch below
    // unchanged.
    try {
        J result;
        BoundedTreeBuilder<J> builder(result);
        // The true refuses text after the value, and the false makes comments an error.
        J::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true, false);
        return result;
    } catch (const nlohmann::json::exception &error) {
        // parse_error, and out_of_range for a number too large to represent.
        throw DecodingError(DecodingError::Kind::syntax, {},
                            std::string("The data is not valid JSON: ") + error.what());
    }
}

} // namespace

Json parse(std::string_view text)
{
    return parseText<Json>(text);
}

OrderedJson parseOrdered(std::string_view text)
{
    return parseText<OrderedJson>(text);
}

Json parseObject(std::string_view text)
{
    Json value = parse(text);
    if (!value.is_object())
        throwTypeMismatch({}, "an object");
    return value;
}

std::string encode(const OrderedJson &value)
{
    // -1 puts everything on one line and false leaves non-ASCII characters unescaped. With strict,
    // a string that is not valid UTF-8 throws an nlohmann exception, not a DecodingError.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

std::string encode(const Json &value)
{
    // Json keeps its object keys sorted, so they come out in that order rather than as inserted.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

void throwTypeMismatch(std::string_view key, const char *expected)
{
    // Key "id" with "a string" gives: The value of "id" is not a string.
    const std::string where = key.empty() ? std::string("The value") : "The value of \"" + std::string(key) + "\"";
    throw DecodingError(DecodingError::Kind::typeMismatch, std::string(key),
                        where + " is not " + expected + ".");
}

void throwMissing(std::string_view key)
{
    throw DecodingError(DecodingError::Kind::missingKey, std::string(key),
                        "The key \"" + std::string(key) + "\" is missing.");
}

void throwInvalid(std::string_view key, std::string_view why)
{
    // The reason is appended as it is, so the caller supplies its closing full stop.
    throw DecodingError(DecodingError::Kind::invalidValue, std::string(key),
                        "The value of \"" + std::string(key) + "\" is invalid: " + std::string(why));
}

} // namespace platform::json
