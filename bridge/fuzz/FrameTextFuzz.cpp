// libFuzzer harness: the streaming reader of the native host against the
// ordinary decoder. Arbitrary JSON, fed in pieces whose sizes the first byte
// picks, must give the same error text, or the same message, payload and
// frame-text verdict, as decoding it whole and then its text as strict base64.
#include "bridge/CaptureError.h"
#include "bridge/FrameReader.h"
#include "platform/Json.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using bridge::IncomingMessage;

struct Outcome
{
    std::string error;
    std::string json;
    std::optional<QByteArray> payload;
    IncomingMessage::FrameText frameText = IncomingMessage::FrameText::notDecoded;
    friend bool operator==(const Outcome &, const Outcome &) = default;
};

template<typename Read>
Outcome outcomeOf(Read read)
{
    Outcome outcome;
    try {
        IncomingMessage incoming = read();
        outcome.json = incoming.message.encode();
        outcome.payload = incoming.message.payload;
        outcome.frameText = incoming.frameText;
    } catch (const platform::json::DecodingError &error) {
        outcome.error = std::string("decoding: ") + error.what();
    } catch (const bridge::CaptureError &error) {
        outcome.error = std::string("capture: ") + error.what();
    } catch (const nlohmann::json::exception &error) {
        // Encoding a decoded message with text that is not UTF-8.
        outcome.error = std::string("encoding: ") + error.what();
    }
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t piece = data[0] % 16 + 1;
    const std::string_view json(reinterpret_cast<const char *>(data + 1), size - 1);

    const Outcome ordinary = outcomeOf([&] {
        IncomingMessage incoming;
        incoming.message = bridge::BridgeMessage::decode(json);
        bridge::BridgeMessage &message = incoming.message;
        if (message.payloadBytes)
            throw bridge::CaptureError(bridge::ChromeCaptureError::invalid);
        if (message.type == "frame") {
            if (!message.text) {
                incoming.frameText = IncomingMessage::FrameText::absent;
            } else {
                auto bytes = bridge::decodeStrictBase64(*message.text);
                message.text.reset();
                if (bytes && !bytes->isEmpty()) {
                    message.payload = std::move(*bytes);
                    incoming.frameText = IncomingMessage::FrameText::usable;
                } else {
                    incoming.frameText = IncomingMessage::FrameText::unusable;
                }
            }
        }
        return incoming;
    });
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
