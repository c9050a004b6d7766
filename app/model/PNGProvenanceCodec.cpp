/*
 * Reads the provenance held in a PNG's text chunks and writes a copy of the file that carries new
 * provenance. Both directions list the chunks first and pick them by keyword. The read functions
 * narrow down to readEntries, which answers absent, damaged, needs migration or decoded. write
 * refuses what reading would not accept, builds the new chunks, lets PNGChunks::rewrite copy the
 * rest and then reads the result back through the same path.
 */
#include "app/model/PNGProvenanceCodec.h"

#include "app/model/CodecIO.h"
#include "app/model/PNGChunks.h"
#include "app/model/XmpPacket.h"

#include <QFile>

#include <system_error>
#include <unistd.h>

namespace model::PNGProvenanceCodec {

namespace {

// Compares the keyword alone, not the chunk type; an entry without a keyword matches nothing.
bool hasKeyword(const PNGChunks::Entry &entry, const char *keyword)
{
    return entry.keyword && *entry.keyword == QLatin1String(keyword);
}

std::vector<PNGChunks::Entry> xmpChunks(const std::vector<PNGChunks::Entry> &entries)
{
    std::vector<PNGChunks::Entry> found;
    for (const PNGChunks::Entry &entry : entries)
        if (hasKeyword(entry, xmpKeyword))
            found.push_back(entry);
    return found;
}

ProvenanceRead damagedRead()
{
    return ProvenanceRead{std::nullopt, QString::fromLatin1(ProvenanceError::damagedMessage), false};
}

} // namespace

const QSet<QString> &displayKeywords()
{
    static const QSet<QString> keywords{QString::fromLatin1(xmpKeyword), QStringLiteral("Title"),
                                        QStringLiteral("Description")};
    return keywords;
}

ProvenanceRead read(const QString &path)
{
    const platform::FileDescriptor file = codecio::openForReading(path);
    return readOpenFile(file.get());
}

ProvenanceRead readOpenFile(int fd)
{
    try {
        const std::optional<std::vector<PNGChunks::Entry>> entries = PNGChunks::scan(fd);
        if (!entries)
            return ProvenanceRead::absent;
        return readEntries(*entries, fd);
    } catch (const ProvenanceError &) {
        return damagedRead();
    }
}

ProvenanceRead readEntries(const std::vector<PNGChunks::Entry> &entries, int fd)
{
    try {
        // The legacy form is looked for first, so a file holding both it and an XMP packet gets
        // the migration warning and its packet is not decoded.
        for (const PNGChunks::Entry &entry : entries)
            if (hasKeyword(entry, legacyKeyword))
                return ProvenanceRead{std::nullopt, QString::fromLatin1(migrationWarning), true};
        const std::vector<PNGChunks::Entry> xmp = xmpChunks(entries);
        if (xmp.empty())
            return ProvenanceRead::absent;
        if (xmp.size() > 1)
            return damagedRead();
        return ProvenanceRead{XmpPacket::decode(PNGChunks::text(xmp.front(), fd)), std::nullopt, false};
    } catch (const ProvenanceError &) {
        return damagedRead();
    }
}

void write(const QString &source, const QString &destination, const FrameProvenance &provenance)
{
    // The descriptor stays open until rewrite has run, so the offsets in the entries and the bytes
    // copied belong to the same open file.
    const platform::FileDescriptor file = codecio::openForReading(source);
    const std::optional<std::vector<PNGChunks::Entry>> entries = PNGChunks::scan(file.get());
    if (!entries)
        codecio::throwDamaged();
    for (const PNGChunks::Entry &entry : *entries)
        if (hasKeyword(entry, legacyKeyword))
            codecio::throwDamaged();
    const std::vector<PNGChunks::Entry> xmp = xmpChunks(*entries);
    if (xmp.size() > 1)
        codecio::throwDamaged();
    std::optional<QByteArray> existing;
    if (xmp.size() == 1) {
        existing = PNGChunks::text(xmp.front(), file.get());
        // A packet that reads as damaged is not merged into, as with JPEG:
        // one holding some provenance properties but not all is refused.
        XmpPacket::decode(*existing);
    }

    QByteArray chunks = PNGChunks::textChunk(QString::fromLatin1(xmpKeyword), XmpPacket::packet(provenance, existing));
    // An old Title or Description chunk goes even when the new provenance has none, as rewrite
    // drops by displayKeywords and not by what is added here.
    if (provenance.title)
        chunks += PNGChunks::textChunk(QStringLiteral("Title"), provenance.title->toUtf8());
    if (provenance.descriptionText)
        chunks += PNGChunks::textChunk(QStringLiteral("Description"), provenance.descriptionText->toUtf8());
    PNGChunks::rewrite(source, file.get(), *entries, destination, displayKeywords(), chunks);

    // Never a success for a file that read() would not give back as written.
    bool readsBack = false;
    // read turns metadata faults into a warning, which fails the comparison; a file-system error
    // is swallowed here so that the destination is still removed below.
    try {
        readsBack = read(destination) == ProvenanceRead{provenance, std::nullopt, false};
    } catch (const std::system_error &) {
    }
    if (!readsBack) {
        ::unlink(QFile::encodeName(destination).constData());
        codecio::throwDamaged();
    }
}

} // namespace model::PNGProvenanceCodec
