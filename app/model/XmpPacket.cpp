/*
 * Turns capture provenance into XMP packet bytes and back. There are two readers: one gathers what
 * it needs from expat's events, the other looks properties up in a parsed tree. Both go through
 * checkedText() and hand a lookup function to provenanceFrom(), which holds the field rules, so a
 * change to how one reader finds a value has to be matched in the other. Writing parses an
 * existing packet or a minimal new one, adds the missing properties to its first description,
 * refuses contradictions, and decodes the finished bytes to compare them with the input. Malformed
 * input ends in a ProvenanceError, while a well-formed packet with no provenance property gives an
 * empty result.
 */
#include "app/model/XmpPacket.h"

#include "app/model/NumberText.h"
#include "platform/Uuid.h"

#include <QLatin1StringView>

#include <expat.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

namespace model {

namespace {

QString ns(const char *uri)
{
    return QString::fromLatin1(uri);
}

// Being noreturn, it lets callers dereference an optional or take front() right after the check
// that calls it.
[[noreturn]] void damaged()
{
    throw ProvenanceError::damaged();
}

// A local name cannot contain "#", so the last "#" in a key divides it without ambiguity, even
// when the namespace itself ends in or contains one.
QString key(const QString &uri, const QString &name)
{
    return uri + QLatin1Char('#') + name;
}

// Walks the tree depth first and adds a description before its descendants, so the result is in
// document order and includes nested descriptions. The template serves const and mutable trees
// alike.
template<typename NodeT, typename List>
void collectDescriptions(NodeT &node, List &out)
{
    if (node.isElement() && node.localName() == QLatin1String("Description") && node.namespaceUri() == ns(xmpns::rdf))
        out << &node;
    for (const auto &child : node.children())
        collectDescriptions(*child, out);
}

// The first non-empty prefix the document declares for the namespace.
std::optional<QString> prefixInUse(const xml::Node &node, const QString &uri)
{
    // A default declaration is skipped because packet() builds names as prefix, colon, local name,
    // and an empty prefix would give ":title".
    for (const auto &declaration : node.namespaceDeclarations())
        if (declaration.uri == uri && !declaration.prefix.isEmpty())
            return declaration.prefix;
    for (const auto &child : node.children())
        if (child->isElement())
            if (auto prefix = prefixInUse(*child, uri))
                return prefix;
    return std::nullopt;
}

// Added to seconds since the reference date, this gives Unix seconds; parseDate() subtracts it
// again.
constexpr auto referenceUnixSeconds = static_cast<std::int64_t>(Date::unixOffset);
// 0001-01-01T00:00:00 and 9999-12-31T23:59:59 as Unix seconds.
constexpr std::int64_t earliestUnixSeconds = -62135596800;
constexpr std::int64_t latestUnixSeconds = 253402300799;
// The bound dateString() puts on offsets in either direction. parseDate() spells the same 14 hours
// out in its own check, so the two must change together.
constexpr std::int64_t maximumOffset = 14 * 3600;

// The packet's text for the XML parser, within the size, encoding and
// declaration limits that both readers keep.
QByteArray checkedText(const QByteArray &packet)
{
    // A packet of exactly maximumSize bytes still passes; packet() applies the same bound to what
    // it writes.
    if (packet.size() > XmpPacket::maximumSize)
        damaged();
    if (!packet.isValidUtf8())
        damaged();
    // The needles are ASCII: a search in the bytes finds what one in the text would.
    // Both open with "<!", which most packets never hold.
    const QLatin1StringView bytes(packet);
    if (bytes.contains(QLatin1String("<!"))
        && (bytes.contains(QLatin1String("<!DOCTYPE"), Qt::CaseInsensitive)
            || bytes.contains(QLatin1String("<!ENTITY"), Qt::CaseInsensitive)))
        damaged();
    // A byte order mark opens no part of the text.
    static constexpr char byteOrderMark[] = "\xef\xbb\xbf";
    // The mark is three bytes in UTF-8, hence the slice. Only one at the very start is removed.
    return packet.startsWith(byteOrderMark) ? packet.sliced(3) : packet;
}

// The properties the provenance is read from.
enum class Field { schemaVersion, captureID, sourceGroupID, videoSeconds, captureMethod, timestampAccuracy,
                   createDate, creatorTool, title, description, source, count };

struct FieldName
{
    const char *uri;
    const char *name;
};

// Indexed by the numeric value of Field, so the entries must stay in the order of the enumerators.
// Both readers use this table: the scan to recognise a property, the tree reader to build its key.
constexpr std::array<FieldName, std::size_t(Field::count)> fieldNames{{
    {xmpns::provenance, "SchemaVersion"},
    {xmpns::provenance, "CaptureID"},
    {xmpns::provenance, "SourceGroupID"},
    {xmpns::provenance, "VideoSeconds"},
    {xmpns::provenance, "CaptureMethod"},
    {xmpns::provenance, "TimestampAccuracy"},
    {xmpns::xmpBasic, "CreateDate"},
    {xmpns::xmpBasic, "CreatorTool"},
    {xmpns::dublinCore, "title"},
    {xmpns::dublinCore, "description"},
    {xmpns::dublinCore, "source"},
}};

// The provenance from its properties' values (value(field, alternative) is
// nothing for a missing property and throws for a wrong one), or nothing when
// the packet holds no property of the provenance namespace.
template<typename Value>
std::optional<FrameProvenance> provenanceFrom(bool any, Value &&value)
{
    // Checked before any property is looked up, so a packet without provenance is not refused for,
    // say, a duplicate title. Once one provenance property exists, the required ones below must
    // all be there.
    if (!any)
        return std::nullopt;
    FrameProvenance p;

    // An empty optional compares unequal to any string, so a missing version is refused here
    // together with a wrong one.
    if (value(Field::schemaVersion, false) != QStringLiteral("1"))
        damaged();
    p.schemaVersion = 1;

    const auto captureID = value(Field::captureID, false);
    if (!captureID || !platform::parseUuid(*captureID))
        damaged();
    // packet() writes the identifier in lower case too, so both directions settle on one spelling.
    p.captureID = captureID->toLower();

    const auto sourceID = value(Field::sourceGroupID, false);
    if (!sourceID || sourceID->isEmpty())
        damaged();
    p.sourceID = *sourceID;

    // A missing date and an unreadable one both leave the optional empty and are refused alike.
    // The offset is kept beside the instant because the instant alone cannot tell which local time
    // was written.
    const auto createDate = value(Field::createDate, false);
    const auto date = createDate ? XmpPacket::parseDate(*createDate) : std::nullopt;
    if (!date)
        damaged();
    p.capturedAt = date->instant;
    p.timezoneOffsetSeconds = date->offsetSeconds;

    p.title = value(Field::title, true);
    p.descriptionText = value(Field::description, true);

    // The source may be absent, but one that is present must parse, use http or https in any
    // letter case, and carry neither a user name nor a password.
    if (const auto source = value(Field::source, false)) {
        const auto url = Url::fromString(*source);
        if (!url)
            damaged();
        const QString scheme = url->scheme().toLower();
        const QUrl parsedUrl = url->toQUrl();
        if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || !parsedUrl.userName().isEmpty()
            || !parsedUrl.password().isEmpty())
            damaged();
        p.sourceURL = url;
    }

    // Zero and maximumVideoSeconds itself are both accepted. Text that is no number refuses the
    // whole packet instead of being dropped as if the property were missing.
    if (const auto seconds = value(Field::videoSeconds, false)) {
        const auto number = parseCDouble(*seconds);
        if (!number || *number < 0 || *number > maximumVideoSeconds)
            damaged();
        p.videoTimeSeconds = number;
    }

    // A missing creator tool becomes an empty string, whereas the two fields after it keep the
    // difference between missing and empty.
    p.creatorTool = value(Field::creatorTool, false).value_or(QString());
    p.captureMethod = value(Field::captureMethod, false);
    p.timestampAccuracy = value(Field::timestampAccuracy, false);
    return p;
}

// Reads the provenance straight from the parser's events, without a tree:
// for each property of the provenance only what the tree reader consults
// (how many nodes it has, its text, its element children and, for a language
// alternative, the items of its rdf:Alt). Nodes are counted and nested as the
// tree builder counts them, so both readers refuse the same packets.
class ProvenanceScan
{
public:
    // Runs the whole parse first and judges the gathered values afterwards. The handlers report a
    // refusal through m_failed and never call damaged(), so no ProvenanceError has to unwind
    // through expat's C frames.
    static std::optional<FrameProvenance> read(const QByteArray &packet, bool *extensionNote)
    {
        const QByteArray text = checkedText(packet);
        // XML_Parse() takes its length as an int, so a larger size would not survive the
        // conversion below.
        if (text.size() > std::numeric_limits<int>::max())
            damaged();
        // One parser per thread, reset for each packet: a fresh one costs
        // more to make and free than a small packet costs to parse.
        thread_local const std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
            XML_ParserCreateNS("UTF-8", separator), XML_ParserFree);
        // A reset clears the handlers, which is why they are all set again for each packet. The
        // user data must be renewed as well, because the scan of the previous call was a local
        // object that no longer exists.
        if (!parser || !XML_ParserReset(parser.get(), "UTF-8"))
            damaged();
        XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
        ProvenanceScan scan(parser.get());
        XML_SetUserData(parser.get(), &scan);
        XML_SetElementHandler(parser.get(), startElement, endElement);
        XML_SetCharacterDataHandler(parser.get(), characters);
        XML_SetCdataSectionHandler(parser.get(), startCdata, endCdata);
        XML_SetCommentHandler(parser.get(), comment);
        XML_SetProcessingInstructionHandler(parser.get(), processingInstruction);
        XML_SetStartDoctypeDeclHandler(parser.get(), refuseDocumentType);
        // The text is passed in one piece and marked as final, so an unclosed element is an error
        // here. Having no description is refused just as document() refuses it.
        if (XML_Parse(parser.get(), text.constData(), int(text.size()), XML_TRUE) != XML_STATUS_OK || scan.m_failed
            || scan.m_descriptions == 0)
            damaged();
        // Set once the packet has parsed, before the provenance is judged, so the caller learns of
        // the note even when the result is empty or the fields are refused. A packet that fails to
        // parse leaves the flag untouched.
        if (extensionNote)
            *extensionNote = scan.m_extensionNote;
        return provenanceFrom(scan.m_any, [&](Field field, bool alternative) { return scan.value(field, alternative); });
    }

private:
    // XML 1.0 does not allow this character in a document, even as a reference, so it cannot occur
    // within a namespace or a name and the split is unambiguous.
    static constexpr char separator = '\x01';

    // One child element of an rdf:Alt. A child that is not rdf:li is stored too, so that value()
    // can refuse it.
    struct Item
    {
        bool isLi = false;
        // Empty when there is no xml:lang at all, which value() refuses; an attribute with an
        // empty value still counts as a language.
        std::optional<QByteArray> language;
        QByteArray text;
    };

    // The first node of a property; a second one only counts.
    struct Property
    {
        // Counts elements and attributes together. Above one, value() refuses the property, so the
        // remaining members need to describe just the first node.
        int nodes = 0;
        bool element = false;
        int elementChildren = 0;
        bool firstChildIsAlt = false;
        QByteArray text;
        std::vector<Item> items;
    };

    // The role of one open element, kept on a stack that mirrors the nesting. The indexes point
    // into m_properties, and -1 means the element does not have that role.
    struct Frame
    {
        bool description = false;
        int property = -1; // this element is the property's node
        int alt = -1; // this element is the rdf:Alt of the property
        int item = -1; // this element is an item of the property's rdf:Alt
    };

    explicit ProvenanceScan(XML_Parser parser) : m_parser(parser) {}

    // "uri␁local" or "local".
    static std::pair<std::string_view, std::string_view> split(const XML_Char *name)
    {
        // expat joins namespace and local name with the separator, and reports a name in no
        // namespace bare, which yields an empty first part. Both views point into expat's buffer
        // and hold only during the callback.
        const char *mark = std::strchr(name, separator);
        if (!mark)
            return {{}, name};
        return {std::string_view(name, std::size_t(mark - name)), mark + 1};
    }

    static bool isProvenanceNamespace(std::string_view uri)
    {
        // The tree reader's keys are "<namespace>#<local name>": one starting
        // with the provenance namespace and "#".
        const std::string_view provenance(xmpns::provenance);
        // For a provenance namespace N, both "N" and "N#x" match, since their keys start with
        // "N#"; "Nx" does not.
        return uri.starts_with(provenance) && (uri.size() == provenance.size() || uri[provenance.size()] == '#');
    }

    // The property's index, when this node of it is the first.
    int property(std::string_view uri, std::string_view local, bool element, const XML_Char *value)
    {
        // Done before the name is looked up, so an unknown property in the provenance namespace
        // also marks the packet as having provenance. The required fields are then demanded of it.
        m_any = m_any || isProvenanceNamespace(uri);
        if (uri == "http://ns.adobe.com/xmp/note/" && local == "HasExtendedXMP")
            m_extensionNote = true;
        for (std::size_t i = 0; i < fieldNames.size(); ++i) {
            if (uri != fieldNames[i].uri || local != fieldNames[i].name)
                continue;
            Property &found = m_properties[i];
            // Returning -1 keeps the text of a second node from being appended to the first one's.
            // The count alone is enough for value() to refuse the property later.
            if (++found.nodes > 1)
                return -1;
            found.element = element;
            // Given for attributes, whose value arrives whole; an element's text is collected
            // later by characters().
            if (value)
                found.text = value;
            return int(i);
        }
        return -1;
    }

    // A node the tree builder would add, within its limits.
    bool count()
    {
        // The new node's depth is the number of open elements plus one. With the default limits, a
        // node inside 30 open elements has depth 31 and passes, and one inside 31 is refused.
        // Attributes are not counted, in line with the limits being about child lists.
        if (++m_nodes > m_limits.maximumNodes || int(m_stack.size()) + 1 > m_limits.maximumDepth) {
            m_failed = true;
            XML_StopParser(m_parser, XML_FALSE);
            return false;
        }
        return true;
    }

    static void startElement(void *data, const XML_Char *name, const XML_Char **attributes)
    {
        auto &self = *static_cast<ProvenanceScan *>(data);
        if (!self.count()) {
            // expat may still report the end of an empty element.
            self.m_stack.emplace_back();
            return;
        }
        const auto [uri, local] = split(name);
        const bool rdf = uri == xmpns::rdf;
        Frame frame;
        frame.description = rdf && local == "Description";
        if (!self.m_stack.empty()) {
            const Frame parent = self.m_stack.back();
            // Only the first element child can take the role of the rdf:Alt, because the tree
            // reader looks at the front child as well. An rdf:Alt in second place is counted and
            // otherwise ignored.
            if (parent.property >= 0) {
                Property &owner = self.m_properties[std::size_t(parent.property)];
                if (++owner.elementChildren == 1 && rdf && local == "Alt") {
                    owner.firstChildIsAlt = true;
                    frame.alt = parent.property;
                }
            }
            if (parent.alt >= 0) {
                Item item;
                item.isLi = rdf && local == "li";
                // expat passes attributes as alternating names and values ended by a null pointer,
                // hence the step of two.
                for (const XML_Char **attribute = attributes; *attribute; attribute += 2) {
                    const auto [attributeUri, attributeLocal] = split(attribute[0]);
                    if (attributeUri == xmpns::xml && attributeLocal == "lang")
                        item.language = QByteArray(attribute[1]);
                }
                self.m_properties[std::size_t(parent.alt)].items.push_back(std::move(item));
                // Marks just this element as the item. An element nested inside it gets a frame
                // without the role, so its text stays out of the item, as textContent() takes only
                // the text children.
                frame.item = parent.alt;
            }
            // Names without a namespace are no XMP properties here; propertyMap() skips them in
            // the same way.
            if (parent.description && !uri.empty() && !local.empty())
                frame.property = self.property(uri, local, true, nullptr);
        }
        // A property may also be written as an attribute of the description. These go through the
        // same counting, so a title given once as an attribute and once as an element has two
        // nodes and is refused.
        if (frame.description) {
            ++self.m_descriptions;
            for (const XML_Char **attribute = attributes; *attribute; attribute += 2) {
                const auto [attributeUri, attributeLocal] = split(attribute[0]);
                if (!attributeUri.empty() && !attributeLocal.empty())
                    self.property(attributeUri, attributeLocal, false, attribute[1]);
            }
        }
        self.m_stack.push_back(frame);
        // A start tag ends the current run of text, so characters that follow it begin a new node.
        self.m_lastWasText = false;
    }

    static void endElement(void *data, const XML_Char *)
    {
        auto &self = *static_cast<ProvenanceScan *>(data);
        if (!self.m_stack.empty())
            self.m_stack.pop_back();
        self.m_lastWasText = false;
    }

    // expat may deliver one stretch of text in several calls, for instance around a reference as
    // in "a&amp;b". Those calls must count as one node, yet each piece has to be appended.
    static void characters(void *data, const XML_Char *text, int length)
    {
        auto &self = *static_cast<ProvenanceScan *>(data);
        if (self.m_stack.empty())
            return;
        // Text next to text (or inside a CDATA section) joins one node.
        if (!self.m_inCdata && !self.m_lastWasText) {
            if (!self.count())
                return;
            self.m_lastWasText = true;
        }
        const Frame &frame = self.m_stack.back();
        if (frame.property >= 0)
            self.m_properties[std::size_t(frame.property)].text.append(text, length);
        // The open item is the last one in the list, because a sibling cannot start before it has
        // ended.
        if (frame.item >= 0)
            self.m_properties[std::size_t(frame.item)].items.back().text.append(text, length);
    }

    // The section is a node of its own, counted here even if it is empty. So "a<![CDATA[b]]>c"
    // makes three nodes while the gathered text is still "abc".
    static void startCdata(void *data)
    {
        auto &self = *static_cast<ProvenanceScan *>(data);
        if (self.count())
            self.m_inCdata = true;
        self.m_lastWasText = false;
    }

    static void endCdata(void *data) { static_cast<ProvenanceScan *>(data)->m_inCdata = false; }

    // A comment separates the text on either side into two nodes but adds nothing to the value:
    // "a<!--x-->b" costs three nodes and reads as "ab".
    static void comment(void *data, const XML_Char *)
    {
        auto &self = *static_cast<ProvenanceScan *>(data);
        self.count();
        self.m_lastWasText = false;
    }

    static void processingInstruction(void *data, const XML_Char *, const XML_Char *)
    {
        auto &self = *static_cast<ProvenanceScan *>(data);
        self.count();
        self.m_lastWasText = false;
    }

    // Backs up the search in checkedText(): if a document type does reach the parser, parsing
    // stops at its start.
    static void refuseDocumentType(void *data, const XML_Char *, const XML_Char *, const XML_Char *, int)
    {
        auto &self = *static_cast<ProvenanceScan *>(data);
        self.m_failed = true;
        XML_StopParser(self.m_parser, XML_FALSE);
    }

    // XmpPacket::value() over what was gathered.
    std::optional<QString> value(Field field, bool alternative) const
    {
        const Property &property = m_properties[std::size_t(field)];
        if (property.nodes == 0)
            return std::nullopt;
        if (property.nodes > 1)
            damaged();
        if (!alternative) {
            // Text mixed with child elements is no simple value, and returning only the text would
            // silently drop the rest. An attribute has no element children and passes.
            if (property.elementChildren > 0)
                damaged();
            return xml::textFromUtf8(property.text);
        }
        // A language alternative needs an element whose first child is an rdf:Alt with at least
        // one item, so the attribute form is refused for title and description.
        if (!property.element || !property.firstChildIsAlt || property.items.empty())
            damaged();
        QStringList languages;
        const QByteArray *defaultText = nullptr;
        for (const Item &item : property.items) {
            if (!item.isLi || !item.language)
                damaged();
            // Normalised so that two spellings of the same characters, composed and decomposed,
            // count as a duplicate language.
            const QString normalized = xml::textFromUtf8(*item.language).normalized(QString::NormalizationForm_C);
            if (languages.contains(normalized))
                damaged();
            languages << normalized;
            if (!defaultText && *item.language == "x-default")
                defaultText = &item.text;
        }
        // The x-default item wins wherever it stands; without one, the first item is used. Items
        // in "fr" and "x-default" give the second, items in "fr" and "de" the first.
        return xml::textFromUtf8(defaultText ? *defaultText : property.items.front().text);
    }

    XML_Parser m_parser;
    // Default limits, the same ones document() gets by passing none to the tree parser. Giving
    // either reader other limits would make them disagree on which packets to refuse.
    const xml::Limits m_limits;
    std::array<Property, std::size_t(Field::count)> m_properties;
    std::vector<Frame> m_stack;
    // The document node is the first.
    int m_nodes = 1;
    int m_descriptions = 0;
    bool m_any = false;
    bool m_extensionNote = false;
    bool m_lastWasText = false;
    bool m_inCdata = false;
    bool m_failed = false;
};

} // namespace

xml::Document XmpPacket::document(const QByteArray &packet)
{
    // The tree parser leaves the UTF-8 and document type checks to its caller, and checkedText()
    // makes both before it runs.
    auto document = xml::Document::parseUtf8(checkedText(packet));
    if (!document || descriptions(document->root()).isEmpty())
        damaged();
    // A Document can be moved but not copied, and the value inside the optional is not moved
    // without being asked.
    return std::move(*document);
}

QList<const xml::Node *> XmpPacket::descriptions(const xml::Node &node)
{
    QList<const xml::Node *> out;
    collectDescriptions(node, out);
    return out;
}

QList<xml::Node *> XmpPacket::descriptions(xml::Node &node)
{
    QList<xml::Node *> out;
    // Children are owned by their parent; walking them mutably is safe.
    collectDescriptions(node, out);
    return out;
}

// Groups the nodes of all descriptions by key, so a property spread over two descriptions shows up
// as two nodes. The pointers belong to the document's tree and must not outlive it.
XmpPacket::PropertyMap XmpPacket::propertyMap(const xml::Document &document)
{
    PropertyMap map;
    for (const xml::Node *description : descriptions(document.root())) {
        for (const auto &child : description->children())
            if (child->isElement() && !child->namespaceUri().isEmpty() && !child->localName().isEmpty())
                map[key(child->namespaceUri(), child->localName())] << child.get();
        for (const auto &attribute : description->attributes())
            if (!attribute->namespaceUri().isEmpty() && !attribute->localName().isEmpty())
                map[key(attribute->namespaceUri(), attribute->localName())] << attribute.get();
    }
    return map;
}

// Builds the whole map for a single lookup; code that needs several properties should build the
// map once and use value().
QList<const xml::Node *> XmpPacket::fields(const xml::Document &document, const QString &uri, const QString &name)
{
    return propertyMap(document).value(key(uri, name));
}

// Returns nothing for a missing property and throws for a repeated or malformed one, so callers
// can tell absence from damage. ProvenanceScan::value() has to give the same answers.
std::optional<QString> XmpPacket::value(const PropertyMap &map, const QString &uri, const QString &name,
                                        bool alternative)
{
    const auto nodes = map.value(key(uri, name));
    if (nodes.isEmpty())
        return std::nullopt;
    if (nodes.size() > 1)
        damaged();
    const xml::Node &node = *nodes.front();
    if (!alternative) {
        if (!node.elementChildren().isEmpty())
            damaged();
        return node.textContent();
    }

    const auto children = node.isElement() ? node.elementChildren() : QList<const xml::Node *>();
    if (children.isEmpty())
        damaged();
    // Further children after the first are not examined, which ProvenanceScan reproduces by
    // testing only its first child.
    const xml::Node &alt = *children.front();
    if (alt.namespaceUri() != ns(xmpns::rdf) || alt.localName() != QLatin1String("Alt"))
        damaged();
    const auto items = alt.elementChildren();
    if (items.isEmpty())
        damaged();
    QStringList languages;
    std::optional<QString> defaultText;
    for (const xml::Node *item : items) {
        if (item->namespaceUri() != ns(xmpns::rdf) || item->localName() != QLatin1String("li"))
            damaged();
        std::optional<QString> language;
        for (const auto &attribute : item->attributes())
            if (attribute->namespaceUri() == ns(xmpns::xml) && attribute->localName() == QLatin1String("lang"))
                language = attribute->value();
        if (!language)
            damaged();
        const QString normalized = language->normalized(QString::NormalizationForm_C);
        if (languages.contains(normalized))
            damaged();
        languages << normalized;
        if (!defaultText && *language == QLatin1String("x-default"))
            defaultText = item->textContent();
    }
    // Falls back to the first item in document order when none is marked x-default.
    return defaultText ? *defaultText : items.front()->textContent();
}

// Writes local time followed by its offset, with nine fraction digits. That makes 19 + 10 + 6 = 35
// characters, the longest text parseDate() accepts.
QString XmpPacket::dateString(Date instant, std::int64_t offsetSeconds)
{
    const double seconds = instant.secondsSinceReferenceDate;
    // The offset is printed in hours and minutes, so one with leftover seconds could not be read
    // back unchanged and is refused.
    if (!std::isfinite(seconds) || offsetSeconds % 60 != 0 || offsetSeconds < -maximumOffset
        || offsetSeconds > maximumOffset)
        damaged();
    // Rounding down keeps the fraction from being negative before the reference date: -0.25 splits
    // into -1 and 0.75.
    double whole = std::floor(seconds);
    // Whole nanoseconds first, carried into the seconds, so that a fraction
    // just below one never prints as ten digits or the wrong second.
    auto nanoseconds = static_cast<std::int64_t>(std::llround((seconds - whole) * 1e9));
    // A fraction of 0.9999999999 rounds to 1000000000 nanoseconds, which becomes 0 here and one
    // more second.
    if (nanoseconds >= 1000000000) {
        nanoseconds -= 1000000000;
        whole += 1;
    }
    const double unixWhole = whole + double(referenceUnixSeconds) + double(offsetSeconds);
    // Tested on the local time, since that is what gets printed, and while still a double, so the
    // conversion below stays in range. It also holds the year to four digits.
    if (unixWhole < double(earliestUnixSeconds) || unixWhole > double(latestUnixSeconds))
        damaged();
    const auto local = static_cast<std::int64_t>(unixWhole);
    std::int64_t days = local / 86400;
    std::int64_t secondOfDay = local % 86400;
    // Integer division rounds toward zero, so times before 1970 need a step back. Local second -1
    // gives day 0 and second -1, corrected to day -1 and second 86399, which is
    // 1969-12-31T23:59:59.
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        days -= 1;
    }
    const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
    // The sign is printed separately, so the digits come from the absolute value: -5400 becomes
    // "-01:30".
    const std::int64_t magnitude = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
    return QString::asprintf("%04d-%02u-%02uT%02d:%02d:%02d.%09lld%c%02d:%02d", int(date.year()),
                             unsigned(date.month()), unsigned(date.day()), int(secondOfDay / 3600),
                             int(secondOfDay / 60 % 60), int(secondOfDay % 60), static_cast<long long>(nanoseconds),
                             offsetSeconds < 0 ? '-' : '+', int(magnitude / 3600), int(magnitude / 60 % 60));
}

std::optional<XmpPacket::ParsedDate> XmpPacket::parseDate(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    const qsizetype length = bytes.size();
    // The shortest form is 19 characters of date and time plus "Z". This bound also makes the
    // fixed positions read below valid, up to and including index 19.
    if (length < 20 || length > 35)
        return std::nullopt;
    auto at = [&](qsizetype i) { return bytes.at(i); };
    // Includes the bounds check, so number() and the fraction loop can run up to the end of the
    // text without reading past it.
    auto isDigit = [&](qsizetype i) { return i < length && at(i) >= '0' && at(i) <= '9'; };
    auto number = [&](qsizetype from, qsizetype count) -> std::optional<int> {
        int value = 0;
        for (qsizetype i = from; i < from + count; ++i) {
            if (!isDigit(i))
                return std::nullopt;
            value = value * 10 + (at(i) - '0');
        }
        return value;
    };
    if (at(4) != '-' || at(7) != '-' || at(10) != 'T' || at(13) != ':' || at(16) != ':')
        return std::nullopt;
    const auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const auto hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (!year || !month || !day || !hour || !minute || !second)
        return std::nullopt;
    // A leap second written as 60 is refused. Days are checked against 31 here and against the
    // actual month further down.
    if (*year < 1 || *month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;

    qsizetype zone = 19;
    double fraction = 0;
    if (at(19) == '.') {
        qsizetype i = 20;
        std::int64_t digits = 0;
        std::int64_t scale = 1;
        while (isDigit(i)) {
            digits = digits * 10 + (at(i) - '0');
            scale *= 10;
            ++i;
            // Nine digits are the limit, matching the nanoseconds dateString() writes; a tenth
            // refuses the text instead of being cut off.
            if (i - 20 > 9)
                return std::nullopt;
        }
        // A point needs at least one digit after it, and a zone has to follow the digits.
        if (i == 20 || i >= length)
            return std::nullopt;
        fraction = double(digits) / double(scale);
        zone = i;
    }

    std::int64_t offset = 0;
    if (at(zone) == 'Z') {
        if (zone != length - 1)
            return std::nullopt;
    } else if (at(zone) == '+' || at(zone) == '-') {
        // The sign and "hh:mm" must be exactly the last six characters, which rules out trailing
        // text and makes the reads that follow valid.
        if (zone != length - 6 || at(zone + 3) != ':')
            return std::nullopt;
        const auto hours = number(zone + 1, 2), minutes = number(zone + 4, 2);
        // "+14:00" is accepted and "+14:01" is not.
        if (!hours || !minutes || *hours > 14 || *minutes > 59 || (*hours == 14 && *minutes != 0))
            return std::nullopt;
        offset = (*hours * 3600 + *minutes * 60) * (at(zone) == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }

    const std::chrono::year_month_day date{std::chrono::year{*year}, std::chrono::month{unsigned(*month)},
                                           std::chrono::day{unsigned(*day)}};
    // Catches days the month does not have, such as 30 February, or 29 February outside a leap
    // year.
    if (!date.ok())
        return std::nullopt;
    const std::int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
    const std::int64_t unixWhole = days * 86400 + *hour * 3600 + *minute * 60 + *second;
    // The text gives local time, so the offset is taken away to reach the instant: 12:00 at +02:00
    // is 10:00 UTC.
    const std::int64_t whole = unixWhole - referenceUnixSeconds - offset;
    return ParsedDate{Date{double(whole) + fraction}, offset};
}

// decode() reads this text back through parseCDouble(), and packet() then compares the result with
// its input, so the text must restore the same number.
QString XmpPacket::videoSecondsText(double seconds)
{
    return shortestDecimalText(seconds);
}

std::optional<FrameProvenance> XmpPacket::decode(const QByteArray &packet, bool *extensionNote)
{
    return ProvenanceScan::read(packet, extensionNote);
}

std::optional<FrameProvenance> XmpPacket::decode(const xml::Document &parsed)
{
    const PropertyMap map = propertyMap(parsed);
    const QString provenancePrefix = ns(xmpns::provenance) + QLatin1Char('#');
    bool any = false;
    // A test on the key prefix, so unknown properties of the provenance namespace count as well;
    // isProvenanceNamespace() applies the same rule to raw names.
    for (auto it = map.cbegin(); it != map.cend() && !any; ++it)
        any = it.key().startsWith(provenancePrefix);
    return provenanceFrom(any, [&](Field field, bool alternative) {
        const FieldName &name = fieldNames[std::size_t(field)];
        return value(map, ns(name.uri), QString::fromLatin1(name.name), alternative);
    });
}

QByteArray XmpPacket::packet(const FrameProvenance &provenance, const std::optional<QByteArray> &existing)
{
    // Fields decode() would refuse are turned away before an existing packet is parsed.
    if (provenance.schemaVersion != 1 || !platform::parseUuid(provenance.captureID) || provenance.sourceID.isEmpty())
        damaged();

    static const QByteArray fresh = QByteArrayLiteral(
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\"></rdf:Description>"
        "</rdf:RDF></x:xmpmeta>");
    xml::Document parsed = document(existing ? *existing : fresh);
    // document() refuses a packet without a description.
    xml::Node &target = *descriptions(parsed.root()).front();
    // Each property is looked up once and only missing ones are added, so the
    // properties the packet holds before the additions are all there is to consult.
    const PropertyMap existingProperties = propertyMap(parsed);

    const QString prov = ns(xmpns::provenance), dc = ns(xmpns::dublinCore), xmp = ns(xmpns::xmpBasic),
                  rdf = ns(xmpns::rdf);
    // XMP toolkits refuse a packet that binds one namespace to different
    // prefixes in different descriptions, or the RDF namespace to a second
    // prefix. So a namespace the packet already uses keeps its prefix, and
    // language alternatives are written with the target's own RDF prefix.
    const std::pair<QString, QString> prefixes[] = {
        {QStringLiteral("qmprov"), prov},
        {QStringLiteral("qmdc"), dc},
        {QStringLiteral("qmxmp"), xmp},
    };
    QHash<QString, QString> prefixFor;
    for (const auto &[tablePrefix, uri] : prefixes) {
        // A prefix from the table that already means something else at the target is refused, even
        // if the packet has another prefix for the namespace.
        const auto bound = target.namespaceForPrefix(tablePrefix);
        if (bound && *bound != uri)
            damaged();
        QString prefix = tablePrefix;
        if (const auto used = prefixInUse(parsed.root(), uri)) {
            // The prefix may come from a different part of the tree and be bound to another
            // namespace at the target. It is taken over only if it is free or means the same
            // there; otherwise the table's prefix stays.
            const auto usedBound = target.namespaceForPrefix(*used);
            if (!usedBound || *usedBound == uri)
                prefix = *used;
        }
        // Looks at the target's own declarations, not at those in scope, because declaring one
        // prefix twice on an element is not well-formed. If it is declared here, the checks above
        // have established that it names this namespace.
        bool declaredHere = false;
        for (const auto &declaration : target.namespaceDeclarations())
            declaredHere = declaredHere || declaration.prefix == prefix;
        if (!declaredHere)
            target.declareNamespace(prefix, uri);
        prefixFor.insert(uri, prefix);
    }
    // Keeps the colon, so "rdf:Description" yields "rdf:". A target without a prefix uses the
    // default namespace, and its new elements are then named plainly "Alt" and "li".
    const qsizetype colon = target.qualifiedName().indexOf(QLatin1Char(':'));
    const QString rdfPrefix = colon < 0 ? QString() : target.qualifiedName().left(colon + 1);

    struct Property
    {
        QString uri;
        const char *name;
        bool alternative;
        std::optional<QString> value;
    };
    const Property properties[] = {
        {dc, "title", true, provenance.title},
        {dc, "description", true, provenance.descriptionText},
        {dc, "source", false,
         provenance.sourceURL ? std::optional<QString>(provenance.sourceURL->text()) : std::nullopt},
        // Made in turn, so that a conflict of an earlier property is named first.
        {xmp, "CreateDate", false, std::nullopt},
        {xmp, "CreatorTool", false, provenance.creatorTool},
        {prov, "SchemaVersion", false, QStringLiteral("1")},
        {prov, "CaptureID", false, provenance.captureID.toLower()},
        {prov, "SourceGroupID", false, provenance.sourceID},
        {prov, "VideoSeconds", false,
         provenance.videoTimeSeconds ? std::optional<QString>(videoSecondsText(*provenance.videoTimeSeconds))
                                     : std::nullopt},
        {prov, "CaptureMethod", false, provenance.captureMethod},
        {prov, "TimestampAccuracy", false, provenance.timestampAccuracy},
    };

    // Taken by copy because the creation date is filled in here. The order of the table is also
    // the order in which new elements are appended.
    for (Property property : properties) {
        const QString name = QLatin1String(property.name);
        if (property.uri == xmp && name == QLatin1String("CreateDate"))
            property.value = dateString(provenance.capturedAt, provenance.timezoneOffsetSeconds);
        const auto nodes = existingProperties.value(key(property.uri, name));
        if (nodes.size() > 1)
            damaged();
        if (!nodes.isEmpty()) {
            // Only an existing packet can hold the property already.
            const auto current = value(existingProperties, property.uri, name, property.alternative);
            // A property the packet holds but the provenance lacks is a conflict too, since the
            // merged packet would decode to something else. Equal values are left as they stand,
            // which keeps their source text.
            if (!property.value || !current || !canonicallyEqual(*current, *property.value))
                throw ProvenanceError(QStringLiteral("Existing XMP conflicts with capture provenance (%1).").arg(name));
            continue;
        }
        // Optional fields with no value produce no element, so they decode as missing and not as
        // empty.
        if (!property.value)
            continue;
        const QString qualified = prefixFor.value(property.uri) + QLatin1Char(':') + name;
        auto element = xml::Node::makeElement(property.uri, qualified);
        if (property.alternative) {
            // Built from the inside out, as each appendChild() takes ownership of the node it is
            // given. The single x-default item is the one value() picks when the packet is read.
            auto alt = xml::Node::makeElement(rdf, rdfPrefix + QStringLiteral("Alt"));
            auto item = xml::Node::makeElement(rdf, rdfPrefix + QStringLiteral("li"));
            item->addAttribute(ns(xmpns::xml), QStringLiteral("xml:lang"), QStringLiteral("x-default"));
            item->appendChild(xml::Node::makeText(*property.value));
            alt->appendChild(std::move(item));
            element->appendChild(std::move(alt));
        } else {
            element->appendChild(xml::Node::makeText(*property.value));
        }
        target.appendChild(std::move(element));
    }

    const QByteArray bytes = parsed.toString().toUtf8();
    if (bytes.size() > maximumSize)
        damaged();
    // Confirms that the merged packet reads back as the provenance it was made from. A title with
    // a character XML forbids, such as U+0001, is stopped here because the parser refuses the
    // bytes.
    if (decode(bytes) != provenance)
        damaged();
    return bytes;
}

} // namespace model
