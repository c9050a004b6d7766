#include "app/model/ImageProvenanceCodec.h"

#include "app/model/CodecIO.h"
#include "app/model/JPEGProvenanceCodec.h"
#include "app/model/PNGChunks.h"
#include "app/model/PNGProvenanceCodec.h"

namespace model::ImageProvenanceCodec {

bool isJPEG(const QString &path)
{
    const platform::FileDescriptor file = codecio::openForReading(path);
    char head[2];
    return codecio::readFully(file.get(), head, 2) == 2 && std::uint8_t(head[0]) == 0xFF
        && std::uint8_t(head[1]) == 0xD8;
}

ProvenanceRead read(const QString &path)
{
    return isJPEG(path) ? JPEGProvenanceCodec::read(path) : PNGProvenanceCodec::read(path);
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
