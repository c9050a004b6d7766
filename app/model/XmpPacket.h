#pragma once

// The XMP packet that carries a frame's provenance inside PNG and JPEG files:
// the strict reader and the builder that makes a fresh packet or merges into
// an existing one without changing anything foreign in it.

#include "app/model/FrameProvenance.h"
#include "app/model/XmlDocument.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace model {

namespace xmpns {
// The provenance namespace. Files written today must read tomorrow: this
// text never changes and never comes from configuration.
inline constexpr const char *provenance = "https://quillmote.com/ns/provenance/1.0/";
inline constexpr const char *dublinCore = "http://purl.org/dc/elements/1.1/";
inline constexpr const char *xmpBasic = "http://ns.adobe.com/xap/1.0/";
inline constexpr const char *rdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr const char *xml = "http://www.w3.org/XML/1998/namespace";
inline constexpr const char *meta = "adobe:ns:meta/";
} // namespace xmpns

class XmpPacket
{
public:
    // Largest packet read or written, in bytes.
    static constexpr qsizetype maximumSize = 0x40000;

    // The packet for the provenance: a fresh one, or the existing packet with
    // the missing properties added to its first description (namespaces the
    // packet already uses keep its prefix; nothing else in it changes). Throws ProvenanceError: the damaged-metadata
    // error, or "Existing XMP conflicts with capture provenance (<name>)."
    // when the existing packet holds another value.
    static QByteArray packet(const FrameProvenance &provenance, const std::optional<QByteArray> &existing);

    // The provenance in the packet; nothing when it holds no property of the
    // provenance namespace. Throws the damaged-metadata error. Read from the
    // parser's events without building the tree; extensionNote, when given,
    // tells whether a description holds xmpNote:HasExtendedXMP.
    static std::optional<FrameProvenance> decode(const QByteArray &packet, bool *extensionNote = nullptr);
    // decode() of a packet already parsed by document(), read from the tree.
    static std::optional<FrameProvenance> decode(const xml::Document &parsed);

    // The parsed packet, within the size, encoding, declaration and tree limits.
    static xml::Document document(const QByteArray &packet);
    // Every rdf:Description in or under the node, in document order.
    static QList<const xml::Node *> descriptions(const xml::Node &node);
    static QList<xml::Node *> descriptions(xml::Node &node);

    // "<namespace>#<local name>" → the children and attributes of the descriptions with that name.
    using PropertyMap = QHash<QString, QList<const xml::Node *>>;
    static PropertyMap propertyMap(const xml::Document &document);
    // A property's text; nothing when it has no node. Throws for two nodes or a wrong structure.
    static std::optional<QString> value(const PropertyMap &map, const QString &uri, const QString &name,
                                        bool alternative);
    // The nodes of the descriptions with the namespace and local name: children first, then attributes.
    static QList<const xml::Node *> fields(const xml::Document &document, const QString &uri, const QString &name);

    // "yyyy-MM-ddTHH:mm:ss.nnnnnnnnn±hh:mm" at the offset (seconds east of UTC).
    // Throws the damaged-metadata error for a non-finite instant or an offset
    // that is not whole minutes within ±14:00.
    static QString dateString(Date instant, std::int64_t offsetSeconds);

    struct ParsedDate
    {
        Date instant;
        std::int64_t offsetSeconds = 0;
        friend bool operator==(const ParsedDate &, const ParsedDate &) = default;
    };
    static std::optional<ParsedDate> parseDate(const QString &text);

    // The text VideoSeconds holds for a position.
    static QString videoSecondsText(double seconds);
};

} // namespace model
