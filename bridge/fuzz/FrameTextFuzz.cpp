// libFuzzer harness: the streaming reader of the native host against the
// ordinary decoder. Arbitrary JSON, fed in pieces whose sizes the first byte
// picks, must give the same error text, or the same message, payload and
// frame-text verdict, as decoding it whole and then its text as strict base64.
#include "bridge/FrameReader.h"
#include "bridge/tests/FrameOutcome.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using bridgetest::Outcome;
using bridgetest::outcomeOf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t piece = data[0] % 16 + 1;
    const std::string_view json(reinterpret_cast<const char *>(data + 1), size - 1);

    const Outcome ordinary = bridgetest::ordinaryOutcome(std::string(json));
    const Outcome streamed = outcomeOf([&] {
        bridge::FrameReader reader(std::uint32_t(json.size()), {.largeFrames = true, .decodeText = true});
        for (std::size_t at = 0; at < json.size(); at += piece)
            reader.feed(json.substr(at, piece));
        return reader.finish();
    });
    if (!(ordinary == streamed))
        std::abort();
    return 0;
}
