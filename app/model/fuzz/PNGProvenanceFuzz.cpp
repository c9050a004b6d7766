// libFuzzer harness: a PNG file through the PNG provenance codec: read,
// digest and write, with the written file read back.
#include "app/model/PNGChunks.h"
#include "app/model/PNGProvenanceCodec.h"
#include "app/model/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace model;
    fuzzsupport::exerciseCodec(
        fuzzsupport::source(data, size), PNGProvenanceCodec::read, PNGProvenanceCodec::write,
        [](const QString &path) { return PNGChunks::digest(path, PNGProvenanceCodec::displayKeywords()); });
    return 0;
}
