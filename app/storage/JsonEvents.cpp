/*
 * Collects the fields of one provenance object as they are parsed and builds a FrameProvenance
 * from them. keyOf() maps a member name to a key, value() stores that key's value, and finish()
 * checks that the required fields came and assembles the result. reset() must run between objects,
 * or fields of the last one would show up in the next; it keeps the caches of texts and URLs that
 * successive objects share.
 */
#include "app/storage/JsonEvents.h"

namespace storage::jsonevents {

ProvenanceFields::Key ProvenanceFields::keyOf(std::string_view name)
{
    // A new field needs a row here, a case in value() and a line in finish().
    static constexpr KeyName<Key> keys[] = {
        {"schemaVersion", Key::schemaVersion}, {"captureID", Key::captureID}, {"sourceID", Key::sourceID},
        {"title", Key::title}, {"sourceURL", Key::sourceURL}, {"videoTimeSeconds", Key::videoTimeSeconds},
        {"capturedAt", Key::capturedAt}, {"timezoneOffsetSeconds", Key::timezoneOffsetSeconds},
        {"creatorTool", Key::creatorTool}, {"captureMethod", Key::captureMethod},
        {"timestampAccuracy", Key::timestampAccuracy}, {"descriptionText", Key::descriptionText}};
    return keyIn(keys, name);
}

namespace {

// Enough for the sources of any real folder; past it texts are made as they come.
constexpr std::size_t sharedTextsLimit = 4096;

} // namespace

void ProvenanceFields::reset()
{
    // The caches are moved out and back because the assignment between clears every member.
    auto texts = std::move(m_texts);
    auto urls = std::move(m_urls);
    *this = {};
    m_texts = std::move(texts);
    m_urls = std::move(urls);
}

// Gives equal texts one shared QString buffer instead of a new conversion each time. Values of
// another kind are left to textField().
bool ProvenanceFields::repeatedTextField(const Value &v, std::optional<QString> &field)
{
    if (v.kind != Value::Kind::text)
        return textField(v, field);
    if (const auto it = m_texts.find(std::string_view(*v.string)); it != m_texts.end()) {
        field = it->second;
        return true;
    }
    field = v.qstring();
    // A full cache evicts nothing: known texts are still found, and new ones are converted at each
    // use.
    if (m_texts.size() < sharedTextsLimit)
        m_texts.emplace(*v.string, *field);
    return true;
}

bool ProvenanceFields::value(Key key, const Value &v)
{
    switch (key) {
    case Key::schemaVersion:
        return integerField(v, m_schemaVersion);
    case Key::captureID:
        // The capture id and the description bypass the text cache, so they take up none of its
        // limited places.
        return textField(v, m_captureID);
    case Key::sourceID:
        return repeatedTextField(v, m_sourceID);
    case Key::title:
        return repeatedTextField(v, m_title);
    case Key::sourceURL:
        return repeatedTextField(v, m_sourceURL);
    case Key::videoTimeSeconds:
        return numberField(v, m_videoTimeSeconds);
    case Key::capturedAt:
        return numberField(v, m_capturedAt);
    case Key::timezoneOffsetSeconds:
        return integerField(v, m_timezoneOffsetSeconds);
    case Key::creatorTool:
        return repeatedTextField(v, m_creatorTool);
    case Key::captureMethod:
        return repeatedTextField(v, m_captureMethod);
    case Key::timestampAccuracy:
        return repeatedTextField(v, m_timestampAccuracy);
    case Key::descriptionText:
        return textField(v, m_descriptionText);
    // Unknown members are accepted and ignored, so an object with extra fields can still be read.
    case Key::unknown:
        return true;
    }
    return true;
}

std::optional<model::FrameProvenance> ProvenanceFields::finish() const
{
    // Only presence is tested here; the fields not named are optional and may stay empty in the
    // result.
    if (!m_schemaVersion || !m_captureID || !m_sourceID || !m_capturedAt || !m_timezoneOffsetSeconds
        || !m_creatorTool)
        return std::nullopt;
    model::FrameProvenance p;
    p.schemaVersion = *m_schemaVersion;
    p.captureID = *m_captureID;
    p.sourceID = *m_sourceID;
    p.title = m_title;
    if (m_sourceURL) {
        if (const auto known = m_urls.constFind(*m_sourceURL); known != m_urls.cend()) {
            p.sourceURL = *known;
        } else {
            p.sourceURL = model::Url::fromString(*m_sourceURL);
            // The result is stored before it is checked, so a text that gave no URL is remembered
            // as such and not parsed again.
            if (m_urls.size() < qsizetype(sharedTextsLimit))
                m_urls.insert(*m_sourceURL, p.sourceURL);
        }
        // A source URL that is present but cannot be parsed rejects the whole object, while a
        // missing one does not.
        if (!p.sourceURL)
            return std::nullopt;
    }
    p.videoTimeSeconds = m_videoTimeSeconds;
    p.capturedAt = model::Date{*m_capturedAt};
    p.timezoneOffsetSeconds = *m_timezoneOffsetSeconds;
    p.creatorTool = *m_creatorTool;
    p.captureMethod = m_captureMethod;
    p.timestampAccuracy = m_timestampAccuracy;
    p.descriptionText = m_descriptionText;
    return p;
}

} // namespace storage::jsonevents
