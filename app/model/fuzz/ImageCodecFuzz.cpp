// libFuzzer harness: any file through the codec dispatcher, which picks the
// JPEG or PNG codec from the first two bytes; read, digest and write, with
// the written file read back by the codec the dispatcher picks for it.
#include "app/model/ImageProvenanceCodec.h"
#include "app/model/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace model;
    const QString input = fuzzsupport::source(data, size);
    const bool jpeg = ImageProvenanceCodec::isJPEG(input);
    fuzzsupport::check(jpeg == (size >= 2 && data[0] == 0xFF && data[1] == 0xD8), "the codec choice is not the first two bytes");
    fuzzsupport::exerciseCodec(input, ImageProvenanceCodec::read, ImageProvenanceCodec::write,
                               ImageProvenanceCodec::contentDigest);
    return 0;
}
