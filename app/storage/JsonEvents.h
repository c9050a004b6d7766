#pragma once

#include "app/model/FrameProvenance.h"

#include "platform/Json.h"

#include <QString>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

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

    void reset() { *this = {}; }
    // False when the value's type does not fit the key.
    bool value(Key key, const Value &v);
    // The provenance at the object's end; nothing when a required member is
    // missing or the source URL is no URL.
    std::optional<model::FrameProvenance> finish() const;

private:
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

inline bool integerField(const Value &v, std::optional<std::int64_t> &field)
{
    if (v.isNull()) {
        field.reset();
        return true;
    }
    if (v.kind != Value::Kind::integer)
        return false;
    field = v.whole;
    return true;
}

inline bool numberField(const Value &v, std::optional<double> &field)
{
    if (v.isNull()) {
        field.reset();
        return true;
    }
    if (!v.isNumber())
        return false;
    field = v.number;
    return true;
}

inline bool textField(const Value &v, std::optional<QString> &field)
{
    if (v.isNull()) {
        field.reset();
        return true;
    }
    if (v.kind != Value::Kind::text)
        return false;
    field = v.qstring();
    return true;
}

inline bool flagField(const Value &v, std::optional<bool> &field)
{
    if (v.isNull()) {
        field.reset();
        return true;
    }
    if (v.kind != Value::Kind::boolean)
        return false;
    field = v.flag;
    return true;
}

} // namespace storage::jsonevents
