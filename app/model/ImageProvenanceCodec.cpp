/*
 * Looks at the first two bytes of an image and hands reading, writing and digesting to the JPEG or
 * the PNG codec. A file too short to hold two bytes counts as not JPEG, so the PNG codec gets to
 * judge it. Reading sniffs and decodes through one descriptor, while writing and digesting sniff
 * through an open of their own and pass the path on.
 */
#include "app/model/ImageProvenanceCodec.h"

#include "app/model/CodecIO.h"
#include "app/model/JPEGProvenanceCodec.h"
#include "app/model/PNGChunks.h"
#include "app/model/PNGProvenanceCodec.h"

namespace model::ImageProvenanceCodec {

namespace {

bool startsAsJPEG(int fd)
{
    char head[2];
    return codecio::readFully(fd, head, 2) == 2 && std::uint8_t(head[0]) == 0xFF && std::uint8_t(head[1]) == 0xD8;
}

} // namespace

bool isJPEG(const QString &path)
{
    const platform::FileDescriptor file = codecio::openForReading(path);
    return startsAsJPEG(file.get());
}

ProvenanceRead read(const QString &path)
{
    // One open for the sniff and the read.
    const platform::FileDescriptor file = codecio::openForReading(path);
    if (!startsAsJPEG(file.get()))
        return PNGProvenanceCodec::readOpenFile(file.get());
    // The sniff consumed two bytes, and the JPEG reader asks for a descriptor at the start of the
    // file.
    codecio::seekTo(file.get(), 0);
    return JPEGProvenanceCodec::readOpenFile(file.get());
}

void write(const QString &source, const QString &destination, const FrameProvenance &provenance)
{
    if (isJPEG(source))
        JPEGProvenanceCodec::write(source, destination, provenance);
    else
        PNGProvenanceCodec::write(source, destination, provenance);
}

QString contentDigest(const QString &path)
{
    if (isJPEG(path))
        return JPEGProvenanceCodec::contentDigest(path);
    return PNGChunks::digest(path, PNGProvenanceCodec::displayKeywords());
}

} // namespace model::ImageProvenanceCodec
