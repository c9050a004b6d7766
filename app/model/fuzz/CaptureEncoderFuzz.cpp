// libFuzzer harness: arbitrary bytes as a captured PNG through the JPEG
// capture encoder, at the quality the size picks. Whatever it accepts must
// be a JPEG without XMP.
#include "app/model/CaptureImageEncoder.h"
#include "app/model/JPEGProvenanceCodec.h"
#include "app/model/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace model;
    const QByteArray png(reinterpret_cast<const char *>(data), qsizetype(size));
    const CaptureJPGQuality quality = allCaptureJPGQualities[size % std::size(allCaptureJPGQualities)];
    QByteArray jpeg;
    try {
        jpeg = CaptureImageEncoder::encode(png, CaptureImageFormat::jpg, quality);
    } catch (const ProvenanceError &) {
        return 0;
    }
    const auto segments = JPEGProvenanceCodec::scan(jpeg);
    fuzzsupport::check(segments && segments->empty(), "an encoded JPEG does not scan, or carries XMP");
    return 0;
}
