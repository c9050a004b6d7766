// libFuzzer harness: decodes arbitrary text as a bridge message and as a
// bridge configuration; what decodes must encode and decode to the same JSON,
// and a frame's page address must give a source key.
#include "bridge/BridgeConfiguration.h"
#include "bridge/BridgeMessage.h"
#include "platform/Json.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    try {
        const bridge::BridgeMessage message = bridge::BridgeMessage::decode(text);
        const std::string encoded = message.encode();
        if (bridge::BridgeMessage::decode(encoded).encode() != encoded)
            std::abort();
        if (message.frame && message.frame->url)
            static_cast<void>(bridge::ChromeFrame::sourceKey(*message.frame->url));
    } catch (const platform::json::DecodingError &) {
    }
    try {
        static_cast<void>(bridge::BridgeConfiguration::decode(text).toJson());
    } catch (const platform::json::DecodingError &) {
    }
    static_cast<void>(bridge::ChromeFrame::sourceKey(text));
    return 0;
}
