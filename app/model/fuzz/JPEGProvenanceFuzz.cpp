// libFuzzer harness: a JPEG file through the JPEG provenance codec (extended
// XMP included): read, digest and write, with the written file read back.
#include "app/model/JPEGProvenanceCodec.h"
#include "app/model/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace model;
    fuzzsupport::exerciseCodec(fuzzsupport::source(data, size), JPEGProvenanceCodec::read, JPEGProvenanceCodec::write,
                               JPEGProvenanceCodec::contentDigest);
    return 0;
}
