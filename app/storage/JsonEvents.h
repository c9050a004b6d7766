#pragma once

#include "app/model/FrameProvenance.h"

#include "platform/Json.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Pieces of the readers that build cache records straight from the JSON
// parser's events, with no tree, accepting exactly what the tree decoders of
// platform/Json.h accept: null counts as absent, a later duplicate key wins,
// integer fields take integer tokens only, and a value of the wrong type
// refuses the whole text. One difference: they judge each value as it comes,
// so a wrong value that a later duplicate key would replace refuses the text
// too (the files they read are written without duplicates).
namespace storage::jsonevents {

// One scalar token.
struct Value
{
    enum class Kind { null, boolean, integer, real, text };

    Kind kind = Kind::null;
    bool flag = false;
    std::int64_t whole = 0;
    double number = 0;
    const std::string *string = nullptr;

    static Value null() { return {}; }
    static Value boolean(bool flag);
    static Value integer(std::int64_t whole);
    // Also an integer above the signed range: a number, yet no integer of the formats.
    static Value real(double number);
    static Value text(const std::string &string);
    static Value unsignedInteger(std::uint64_t number);

    bool isNull() const { return kind == Kind::null; }
    bool isNumber() const { return kind == Kind::integer || kind == Kind::real; }
    QString qstring() const { return QString::fromStdString(*string); }
};

// Each takes a value for a field: null clears it, a value of the field's type
// sets it, any other type gives false.
bool integerField(const Value &v, std::optional<std::int64_t> &field);
bool numberField(const Value &v, std::optional<double> &field);
bool textField(const Value &v, std::optional<QString> &field);
bool flagField(const Value &v, std::optional<bool> &field);

// A key of a level by its name.
template <class Key>
struct KeyName
{
    std::string_view name;
    Key key;
};

// The key the table gives the name; Key::unknown when it names none.
template <class Key, std::size_t N>
Key keyIn(const KeyName<Key> (&table)[N], std::string_view name)
{
    for (const KeyName<Key> &entry : table)
        if (entry.name == name)
            return entry.key;
    return Key::unknown;
}

// The members of one provenance object, as frameProvenanceFromJson() takes
// them from a tree.
class ProvenanceFields
{
public:
    enum class Key {
        unknown, schemaVersion, captureID, sourceID, title, sourceURL, videoTimeSeconds, capturedAt,
        timezoneOffsetSeconds, creatorTool, captureMethod, timestampAccuracy, descriptionText,
    };

    static Key keyOf(std::string_view name);

    // Clears the fields for the next object; the texts seen so far stay.
    void reset();
    // False when the value's type does not fit the key.
    bool value(Key key, const Value &v);
    // The provenance at the object's end; nothing when a required member is
    // missing or the source URL is no URL.
    std::optional<model::FrameProvenance> finish() const;

private:
    struct TextHash
    {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    // A text that frames of one video repeat (source, title, tool …), made
    // once and shared: a folder's records hold thousands of copies of each.
    bool repeatedTextField(const Value &v, std::optional<QString> &field);

    std::unordered_map<std::string, QString, TextHash, std::equal_to<>> m_texts;
    // Source URL texts already judged by Url::fromString.
    mutable QHash<QString, std::optional<model::Url>> m_urls;
    std::optional<std::int64_t> m_schemaVersion;
    std::optional<QString> m_captureID;
    std::optional<QString> m_sourceID;
    std::optional<QString> m_title;
    std::optional<QString> m_sourceURL;
    std::optional<double> m_videoTimeSeconds;
    std::optional<double> m_capturedAt;
    std::optional<std::int64_t> m_timezoneOffsetSeconds;
    std::optional<QString> m_creatorTool;
    std::optional<QString> m_captureMethod;
    std::optional<QString> m_timestampAccuracy;
    std::optional<QString> m_descriptionText;
};

// The skeleton of a reader that builds records straight from the parser's
// events: nesting depth, values of unknown keys skipped whatever their shape,
// the members of provenance objects, and the parse itself. `Reader` derives
// from it and gives its levels (objects or arrays it reads):
//   static constexpr Level topLevel, provenanceLevel;
//   bool knownKey(Level, std::string_view name): whether the level knows the key;
//   bool levelValue(Level, const Value &): false refuses the text;
//   std::optional<Level> openObject(Level parent), openArray(Level parent):
//       the level entered, or nothing: then the value is skipped when its key
//       is unknown and refuses the text otherwise;
//   bool closeLevel(Level): the level's end; false refuses the text.
template <class Reader, class Level>
class EventReader
{
public:
    using Json = platform::json::Json;
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    // Reads the whole text; false when it is refused.
    bool parse(std::string_view text)
    {
        try {
            return Json::sax_parse(text.begin(), text.end(), &reader(), nlohmann::detail::input_format_t::json, true,
                                   false)
                && m_finished;
        } catch (const nlohmann::json::exception &) {
            return false;
        }
    }

    // The parser's events.
    bool null() { return scalar(Value::null()); }
    bool boolean(bool flag) { return scalar(Value::boolean(flag)); }
    bool number_integer(number_integer_t number) { return scalar(Value::integer(number)); }
    bool number_unsigned(number_unsigned_t number) { return scalar(Value::unsignedInteger(number)); }
    bool number_float(number_float_t number, const string_t &) { return scalar(Value::real(number)); }
    bool string(string_t &text) { return scalar(Value::text(text)); }
    bool binary(binary_t &) { return false; }
    bool start_object(std::size_t) { return open(false); }
    bool start_array(std::size_t) { return open(true); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(string_t &name)
    {
        if (m_skipDepth > 0)
            return true;
        if (m_stack.back() == Reader::provenanceLevel) {
            m_provenanceKey = ProvenanceFields::keyOf(name);
            m_unknownKey = m_provenanceKey == ProvenanceFields::Key::unknown;
        } else {
            m_unknownKey = !reader().knownKey(m_stack.back(), name);
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) { return false; }

protected:
    // The provenance object being read; the reader takes it at its closeLevel().
    ProvenanceFields m_provenance;

private:
    Reader &reader() { return static_cast<Reader &>(*this); }

    bool scalar(const Value &v)
    {
        if (m_skipDepth > 0)
            return true;
        if (m_stack.empty())
            return false; // the text is no object
        const Level level = m_stack.back();
        m_unknownKey = false;
        return level == Reader::provenanceLevel ? m_provenance.value(m_provenanceKey, v) : reader().levelValue(level, v);
    }

    bool open(bool array)
    {
        if (++m_depth > platform::json::maximumNestingDepth)
            return false;
        if (m_skipDepth > 0) {
            ++m_skipDepth;
            return true;
        }
        if (m_stack.empty()) {
            if (array)
                return false; // the text is no object
            m_stack.push_back(Reader::topLevel);
            return true;
        }
        const Level parent = m_stack.back();
        if (const std::optional<Level> level = array ? reader().openArray(parent) : reader().openObject(parent)) {
            if (*level == Reader::provenanceLevel)
                m_provenance.reset();
            m_stack.push_back(*level);
            m_unknownKey = false;
            return true;
        }
        // Only an unknown key may hold an object or array; a known one (or an
        // array's element) of another type refuses the text.
        if (!m_unknownKey)
            return false;
        m_skipDepth = 1;
        return true;
    }

    bool close()
    {
        --m_depth;
        m_unknownKey = false;
        if (m_skipDepth > 0) {
            --m_skipDepth;
            return true;
        }
        const Level level = m_stack.back();
        m_stack.pop_back();
        m_finished = m_stack.empty();
        return reader().closeLevel(level);
    }

    std::vector<Level> m_stack;
    int m_depth = 0;
    int m_skipDepth = 0;
    // Whether the value now due belongs to a key its level does not know.
    bool m_unknownKey = false;
    bool m_finished = false;
    ProvenanceFields::Key m_provenanceKey = ProvenanceFields::Key::unknown;
};

inline Value Value::boolean(bool flag)
{
    Value v;
    v.kind = Kind::boolean;
    v.flag = flag;
    return v;
}

inline Value Value::integer(std::int64_t whole)
{
    Value v;
    v.kind = Kind::integer;
    v.whole = whole;
    v.number = double(whole);
    return v;
}

inline Value Value::real(double number)
{
    Value v;
    v.kind = Kind::real;
    v.number = number;
    return v;
}

inline Value Value::text(const std::string &string)
{
    Value v;
    v.kind = Kind::text;
    v.string = &string;
    return v;
}

inline Value Value::unsignedInteger(std::uint64_t number)
{
    if (number > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return real(double(number));
    return integer(std::int64_t(number));
}

// An optional member: null clears it; a value of the member's type sets it
// (read by `read`); any other value does not fit.
template <typename T, typename Read>
bool optionalField(const Value &v, std::optional<T> &field, bool fits, Read read)
{
    if (v.isNull()) {
        field.reset();
        return true;
    }
    if (!fits)
        return false;
    field = read();
    return true;
}

inline bool integerField(const Value &v, std::optional<std::int64_t> &field)
{
    return optionalField(v, field, v.kind == Value::Kind::integer, [&] { return v.whole; });
}

inline bool numberField(const Value &v, std::optional<double> &field)
{
    return optionalField(v, field, v.isNumber(), [&] { return v.number; });
}

inline bool textField(const Value &v, std::optional<QString> &field)
{
    return optionalField(v, field, v.kind == Value::Kind::text, [&] { return v.qstring(); });
}

inline bool flagField(const Value &v, std::optional<bool> &field)
{
    return optionalField(v, field, v.kind == Value::Kind::boolean, [&] { return v.flag; });
}

} // namespace storage::jsonevents
