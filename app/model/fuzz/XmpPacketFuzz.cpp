// libFuzzer harness: arbitrary bytes as an XMP packet. Both readers agree; a parsed document
// writes back its own text; a merge gives a packet that decodes to the
// provenance merged, also after the JPEG codec split it into segments.
#include "app/model/JPEGProvenanceCodec.h"
#include "app/model/XmlDocument.h"
#include "app/model/XmpPacket.h"
#include "app/model/fuzz/FuzzSupport.h"

#include <QStringDecoder>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace model;
    using fuzzsupport::check;
    const QByteArray packet(reinterpret_cast<const char *>(data), qsizetype(size));
    // The event reader of the index and the tree reader agree: the same
    // provenance, or both nothing, or both the damaged error.
    std::optional<std::optional<FrameProvenance>> events, tree;
    try {
        events = XmpPacket::decode(packet);
    } catch (const ProvenanceError &) {
    }
    try {
        tree = XmpPacket::decode(XmpPacket::document(packet));
    } catch (const ProvenanceError &) {
    }
    check(events == tree, "the event reader and the tree reader disagree");
    try {
        const xml::Document document = XmpPacket::document(packet);
        check(document.toString() == QString::fromUtf8(packet), "a parsed document does not write back its text");
    } catch (const ProvenanceError &) {
    }
    QByteArray merged;
    try {
        merged = XmpPacket::packet(fuzzsupport::provenance(), packet);
    } catch (const ProvenanceError &) {
        return 0;
    }
    bool extensionNote = false;
    check(XmpPacket::decode(merged, &extensionNote) == fuzzsupport::provenance(),
          "a merged packet does not decode as merged");
    const QByteArray jpeg = QByteArray("\xFF\xD8", 2) + JPEGProvenanceCodec::encoded(merged) + QByteArray("\xFF\xD9", 2);
    const auto segments = JPEGProvenanceCodec::scan(jpeg);
    check(segments.has_value(), "the segments of a packet do not scan");
    // Only a packet in one segment that announces extended XMP may be called
    // damaged: the extended segments it names are missing.
    std::optional<QByteArray> carried;
    try {
        carried = JPEGProvenanceCodec::packet(*segments);
    } catch (const ProvenanceError &) {
        check(extensionNote && segments->size() == 1, "the JPEG reader calls its own segments damaged");
        return 0;
    }
    check(carried && XmpPacket::decode(*carried) == fuzzsupport::provenance(), "the segments do not carry the packet");
    return 0;
}
