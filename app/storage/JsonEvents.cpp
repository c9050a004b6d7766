#include "app/storage/JsonEvents.h"

namespace storage::jsonevents {

ProvenanceFields::Key ProvenanceFields::keyOf(std::string_view name)
{
    static constexpr KeyName<Key> keys[] = {
        {"schemaVersion", Key::schemaVersion}, {"captureID", Key::captureID}, {"sourceID", Key::sourceID},
        {"title", Key::title}, {"sourceURL", Key::sourceURL}, {"videoTimeSeconds", Key::videoTimeSeconds},
        {"capturedAt", Key::capturedAt}, {"timezoneOffsetSeconds", Key::timezoneOffsetSeconds},
        {"creatorTool", Key::creatorTool}, {"captureMethod", Key::captureMethod},
        {"timestampAccuracy", Key::timestampAccuracy}, {"descriptionText", Key::descriptionText}};
    return keyIn(keys, name);
}

bool ProvenanceFields::value(Key key, const Value &v)
{
    switch (key) {
    case Key::schemaVersion:
        return integerField(v, m_schemaVersion);
    case Key::captureID:
        return textField(v, m_captureID);
    case Key::sourceID:
        return textField(v, m_sourceID);
    case Key::title:
        return textField(v, m_title);
    case Key::sourceURL:
        return textField(v, m_sourceURL);
    case Key::videoTimeSeconds:
        return numberField(v, m_videoTimeSeconds);
    case Key::capturedAt:
        return numberField(v, m_capturedAt);
    case Key::timezoneOffsetSeconds:
        return integerField(v, m_timezoneOffsetSeconds);
    case Key::creatorTool:
        return textField(v, m_creatorTool);
    case Key::captureMethod:
        return textField(v, m_captureMethod);
    case Key::timestampAccuracy:
        return textField(v, m_timestampAccuracy);
    case Key::descriptionText:
        return textField(v, m_descriptionText);
    case Key::unknown:
        return true;
    }
    return true;
}

std::optional<model::FrameProvenance> ProvenanceFields::finish() const
{
    if (!m_schemaVersion || !m_captureID || !m_sourceID || !m_capturedAt || !m_timezoneOffsetSeconds
        || !m_creatorTool)
        return std::nullopt;
    model::FrameProvenance p;
    p.schemaVersion = *m_schemaVersion;
    p.captureID = *m_captureID;
    p.sourceID = *m_sourceID;
    p.title = m_title;
    if (m_sourceURL) {
        p.sourceURL = model::Url::fromString(*m_sourceURL);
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
