// The metadata half of the JPEG codec: assembling the packet that the XMP
// segments carry, and reading and writing a file's provenance.
#include "app/model/JPEGProvenanceCodec.h"

#include "app/model/CodecIO.h"
#include "app/model/FrameProvenance.h"
#include "app/model/XmlDocument.h"
#include "app/model/XmpPacket.h"

#include <QFile>

// jpeglib.h needs size_t and FILE declared first.
#include <cstdio>
#include <jpeglib.h>

#include <csetjmp>
#include <system_error>

#include <unistd.h>

namespace model::JPEGProvenanceCodec {

namespace {

const QString xmpNoteNamespace = QStringLiteral("http://ns.adobe.com/xmp/note/");
const QString rdfNamespace = QString::fromLatin1(xmpns::rdf);

// Compares the namespace URI and not the prefix, since a file may bind any prefix to it. Serves
// both spellings of the property, child element and attribute.
bool isHasExtendedXMP(const xml::Node &node)
{
    return node.namespaceUri() == xmpNoteNamespace && node.localName() == QLatin1String("HasExtendedXMP");
}

// An empty text passes, so the caller has to check the length as well.
bool isHexadecimal(const QString &text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    });
}

// Writes a parsed tree back as XML text, leaving one node out and appending
// extra descriptions to one element. The tree offers no way to detach or copy
// nodes, so the merged packet is written here; its formatting is free as long
// as it parses to the same elements and attributes.
class MergeWriter
{
public:
    // Keeps bare pointers to the nodes, so the documents that own them must outlive the writer.
    MergeWriter(const xml::Node *skipped, const xml::Node *target, QList<const xml::Node *> additions)
        : m_skipped(skipped), m_target(target), m_additions(std::move(additions))
    {
    }

    QString write(const xml::Node &document)
    {
        // Starts at the children because node() writes nothing for a document node.
        for (const auto &child : document.children())
            node(*child, {});
        return m_out;
    }

private:
    // Namespace declarations in scope of `element` that it does not declare itself.
    static std::vector<xml::Node::NamespaceDeclaration> inheritedDeclarations(const xml::Node &element)
    {
        // An addition leaves its ancestors behind when it is written into another tree, and with
        // them the declarations its prefixes rely on. Walking from the parent outwards, the first
        // declaration of a prefix wins, as an inner one shadows those further out.
        std::vector<xml::Node::NamespaceDeclaration> result;
        QSet<QString> seen;
        for (const auto &declaration : element.namespaceDeclarations())
            seen.insert(declaration.prefix);
        for (const xml::Node *ancestor = element.parent(); ancestor; ancestor = ancestor->parent())
            for (const auto &declaration : ancestor->namespaceDeclarations())
                if (!seen.contains(declaration.prefix)) {
                    seen.insert(declaration.prefix);
                    result.push_back(declaration);
                }
        return result;
    }

    void node(const xml::Node &current, const std::vector<xml::Node::NamespaceDeclaration> &extra)
    {
        // Compared by address, so just this one node goes, together with everything below it. This
        // covers a note written as an element; the attribute loop below covers the other spelling.
        if (&current == m_skipped)
            return;
        switch (current.kind()) {
        case xml::Node::Kind::text:
            m_out += xml::escaped(current.value(), false);
            return;
        case xml::Node::Kind::comment:
            m_out += QLatin1String("<!--") + current.value() + QLatin1String("-->");
            return;
        case xml::Node::Kind::processingInstruction:
        case xml::Node::Kind::document:
        case xml::Node::Kind::attribute:
            // Processing instructions (the xpacket wrapper) carry no properties.
            return;
        case xml::Node::Kind::element:
            break;
        }
        m_out += QLatin1Char('<') + current.qualifiedName();
        const auto declare = [&](const xml::Node::NamespaceDeclaration &declaration) {
            m_out += declaration.prefix.isEmpty() ? QStringLiteral(" xmlns=\"")
                                                  : QLatin1String(" xmlns:") + declaration.prefix + QLatin1String("=\"");
            m_out += xml::escaped(declaration.uri, true) + QLatin1Char('"');
        };
        for (const auto &declaration : current.namespaceDeclarations())
            declare(declaration);
        // These never repeat a prefix that the element declares itself; a second xmlns attribute
        // for the same prefix would make the output ill-formed.
        for (const auto &declaration : extra)
            declare(declaration);
        for (const auto &attribute : current.attributes()) {
            if (attribute.get() == m_skipped)
                continue;
            m_out += QLatin1Char(' ') + attribute->qualifiedName() + QLatin1String("=\"")
                + xml::escaped(attribute->value(), true) + QLatin1Char('"');
        }
        m_out += QLatin1Char('>');
        for (const auto &child : current.children())
            node(*child, {});
        // Additions follow the target's own children. They are the one case that passes extra
        // declarations, since nodes of the main tree keep their ancestors in the output.
        if (&current == m_target)
            for (const xml::Node *addition : m_additions)
                node(*addition, inheritedDeclarations(*addition));
        m_out += QLatin1String("</") + current.qualifiedName() + QLatin1Char('>');
    }

    const xml::Node *m_skipped;
    const xml::Node *m_target;
    QList<const xml::Node *> m_additions;
    QString m_out;
};

ProvenanceRead damagedRead()
{
    // No provenance, just the warning text: the readers return this where the code below them
    // throws ProvenanceError.
    return ProvenanceRead{std::nullopt, QString::fromLatin1(ProvenanceError::damagedMessage), false};
}

// The packet the segments carry with its provenance, each packet parsed once.
struct DecodedPacket
{
    QByteArray bytes;
    std::optional<FrameProvenance> provenance;
};

// Takes one of three routes: the standard packet alone, the assembled extended packet when the
// main one holds nothing but the note, or a merge of the two. The bytes and the provenance in the
// result always belong to the same packet.
std::optional<DecodedPacket> decodedPacket(const std::vector<Segment> &segments)
{
    if (segments.empty())
        return std::nullopt;
    std::vector<Segment> extended;
    const Segment *standard = nullptr;
    for (const Segment &segment : segments) {
        if (segment.isExtended) {
            extended.push_back(segment);
        } else {
            // A second standard packet would leave it open which one counts, so it is refused
            // rather than ignored.
            if (standard)
                codecio::throwDamaged();
            standard = &segment;
        }
    }
    if (!standard)
        codecio::throwDamaged();

    if (extended.empty()) {
        // The common case: one packet, read without a tree.
        bool note = false;
        // If the note turns up, this result is dropped and the tree route below starts again from
        // the same payload.
        std::optional<FrameProvenance> provenance = XmpPacket::decode(standard->payload, &note);
        if (!note)
            return DecodedPacket{standard->payload, std::move(provenance)};
    }

    const xml::Document main = XmpPacket::document(standard->payload);
    // Used only if no note is found; with a note, the provenance comes from the assembled or
    // merged packet instead.
    std::optional<FrameProvenance> mainProvenance = XmpPacket::decode(main);

    const xml::Node *note = nullptr;
    int notes = 0;
    for (const xml::Node *description : XmpPacket::descriptions(main.root())) {
        // The counter rises only on a match. The pointer ends up at the last match, which is
        // unambiguous because more than one is refused below.
        for (const auto &child : description->children())
            if (isHasExtendedXMP(*child) && ++notes)
                note = child.get();
        for (const auto &attribute : description->attributes())
            if (isHasExtendedXMP(*attribute) && ++notes)
                note = attribute.get();
    }
    // Extended pieces without a note have no GUID to be checked against, so they count as damage
    // and are not skipped.
    if (notes == 0) {
        if (!extended.empty())
            codecio::throwDamaged();
        return DecodedPacket{standard->payload, std::move(mainProvenance)};
    }
    if (notes > 1)
        codecio::throwDamaged();
    const QString id = note->textContent();
    // The length is tested first, as isHexadecimal() accepts an empty text. A note without any
    // extended piece is damage too.
    if (id.size() != 32 || !isHexadecimal(id) || extended.empty())
        codecio::throwDamaged();

    const QByteArray assembled = assembleExtended(id, extended);
    const xml::Document full = XmpPacket::document(assembled);
    std::optional<FrameProvenance> fullProvenance = XmpPacket::decode(full);

    // Without the note, does the main packet say anything of its own?
    const QList<const xml::Node *> mainDescriptions = XmpPacket::descriptions(main.root());
    // The rdf:about attribute and text or comment children do not count as content. The stub that
    // encoded() writes has one description with an empty rdf:about and the note, so it passes and
    // the assembled packet is returned as it is.
    const bool onlyStub = std::all_of(mainDescriptions.begin(), mainDescriptions.end(), [&](const xml::Node *description) {
        for (const auto &child : description->children())
            if (child->isElement() && child.get() != note)
                return false;
        for (const auto &attribute : description->attributes())
            if (attribute.get() != note
                && !(attribute->namespaceUri() == rdfNamespace && attribute->localName() == QLatin1String("about")))
                return false;
        return true;
    });
    if (onlyStub)
        return DecodedPacket{assembled, std::move(fullProvenance)};

    // The list cannot be empty here, because the note was found inside one of its descriptions.
    const xml::Node *parent = mainDescriptions.front()->parent();
    if (!parent || !parent->isElement())
        codecio::throwDamaged();
    // The extended descriptions join the main ones under the same parent and the note is left out,
    // so the result is one packet that points at no further pieces.
    const QByteArray merged =
        MergeWriter(note, parent, XmpPacket::descriptions(full.root())).write(main.root()).toUtf8();
    // Decoded from the merged text, so the provenance reflects both halves together and not just
    // one of them.
    std::optional<FrameProvenance> mergedProvenance = XmpPacket::decode(merged);
    return DecodedPacket{merged, std::move(mergedProvenance)};
}

ProvenanceRead readData(const QByteArray &data)
{
    try {
        // Data that does not start as a JPEG gives nullopt and reads as absent, whereas a broken
        // marker structure throws and becomes the warning.
        const std::optional<std::vector<Segment>> segments = scan(data);
        if (!segments)
            return ProvenanceRead::absent;
        return readSegments(*segments);
    } catch (const ProvenanceError &) {
        return damagedRead();
    }
}

// Lives in the caller's frame and not in readHeader(): a local variable changed after setjmp has
// an indeterminate value after longjmp, and the cleanup depends on the created flag.
struct HeaderCheck
{
    jpeg_decompress_struct jpeg{};
    jpeg_error_mgr errors{};
    std::jmp_buf jump;
    bool created = false;
};

// libjpeg requires that its error_exit handler does not return, and the default one ends the
// process. The jump leads back to the setjmp in readHeader().
[[noreturn]] void headerError(j_common_ptr info)
{
    std::longjmp(static_cast<HeaderCheck *>(info->client_data)->jump, 1);
}

// Keeps libjpeg from printing its messages to stderr.
void headerMessage(j_common_ptr) {}

// Plain C control flow only: longjmp may leave this function at any library call.
bool readHeader(HeaderCheck &check, const QByteArray &data)
{
    // Returns zero when the jump point is set, and 1 when headerError() comes back here.
    if (setjmp(check.jump) != 0)
        return false;
    check.jpeg.err = jpeg_std_error(&check.errors);
    check.errors.error_exit = headerError;
    check.errors.output_message = headerMessage;
    // Set before the create call, which may already report an error; libjpeg keeps the err and
    // client_data fields when it clears the rest of the struct.
    check.jpeg.client_data = &check;
    jpeg_create_decompress(&check.jpeg);
    // Stays false when the create call itself jumps out, and hasImageHeader() then skips the
    // destroy call.
    check.created = true;
    // libjpeg reads straight from this buffer without copying it, so the data must stay alive and
    // unchanged until the header is read.
    jpeg_mem_src(&check.jpeg, reinterpret_cast<const unsigned char *>(data.constData()),
                 static_cast<unsigned long>(data.size()));
    // TRUE asks for an image: a stream with nothing but tables is an error here.
    return jpeg_read_header(&check.jpeg, TRUE) == JPEG_HEADER_OK && check.jpeg.image_width > 0
           && check.jpeg.image_height > 0;
}

// The frame header, tables and first scan header parse, as a decoder needs them.
bool hasImageHeader(const QByteArray &data)
{
    HeaderCheck check;
    const bool parsed = readHeader(check, data);
    // Runs after success and failure alike, since a jump out of the header parse leaves libjpeg's
    // memory allocated.
    if (check.created)
        jpeg_destroy_decompress(&check.jpeg);
    return parsed;
}

} // namespace

std::optional<QByteArray> packet(const std::vector<Segment> &segments)
{
    // Unlike readSegments(), this lets ProvenanceError through, which stops write() when the
    // existing metadata is damaged.
    std::optional<DecodedPacket> decoded = decodedPacket(segments);
    if (!decoded)
        return std::nullopt;
    return std::move(decoded->bytes);
}

ProvenanceRead read(const QString &path)
{
    const platform::FileDescriptor file = codecio::openForReading(path);
    return readOpenFile(file.get());
}

ProvenanceRead readOpenFile(int fd)
{
    QByteArray data;
    try {
        // Just ProvenanceError turns into the warning; a std::system_error from the read goes on
        // to the caller.
        data = codecio::readWholeFile(fd, maximumFileSize);
    } catch (const ProvenanceError &) {
        return damagedRead();
    }
    return readData(data);
}

ProvenanceRead readSegments(const std::vector<Segment> &segments)
{
    try {
        std::optional<DecodedPacket> xmp = decodedPacket(segments);
        if (!xmp)
            return ProvenanceRead::absent;
        // A sound packet that carries no provenance gives an empty value without a warning.
        return ProvenanceRead{std::move(xmp->provenance), std::nullopt, false};
    } catch (const ProvenanceError &) {
        return damagedRead();
    }
}

void write(const QString &source, const QString &destination, const FrameProvenance &provenance)
{
    const QByteArray data = codecio::readWholeFile(source, maximumFileSize);
    const std::optional<std::vector<Segment>> segments = scan(data);
    if (!segments)
        codecio::throwDamaged();
    // The existing packet goes in as the base for the new one. Damage in the source throws here or
    // above, before the destination exists.
    const QByteArray newPacket = XmpPacket::packet(provenance, packet(*segments));
    // The old XMP has to go first: the offset below counts bytes in the stripped data and would be
    // wrong for the original.
    const QByteArray remaining = removing(*segments, data);
    const qsizetype offset = insertionOffset(remaining);

    // Never replaces a file: the destination is created exclusively.
    codecio::writeNewFile(destination, [&](int output) {
        codecio::writeBytes(output, QByteArrayView(remaining).first(offset));
        codecio::writeBytes(output, encoded(newPacket));
        codecio::writeBytes(output, QByteArrayView(remaining).sliced(offset));
    });

    // Never a success for a file that the readers refuse or give back otherwise.
    bool readsBack = false;
    // Checks the bytes on disk, not those in memory. An exception from either kind of fault leaves
    // the flag false, so a failed read ends like a mismatch.
    try {
        const QByteArray written = codecio::readWholeFile(destination, maximumFileSize);
        readsBack = hasImageHeader(written) && readData(written) == ProvenanceRead{provenance, std::nullopt, false};
    } catch (const std::system_error &) {
    } catch (const ProvenanceError &) {
    }
    // The file removed here was created by this very call, because writeNewFile() does not open an
    // existing one.
    if (!readsBack) {
        ::unlink(QFile::encodeName(destination).constData());
        codecio::throwDamaged();
    }
}

} // namespace model::JPEGProvenanceCodec
