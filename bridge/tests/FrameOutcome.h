#pragma once

// The two ways of reading a host's message that the frame-reader test and the
// differential fuzz harness compare: the ordinary decoder on the whole JSON,
// and any reader the caller passes to outcomeOf.
#include "bridge/BridgeWire.h"
#include "bridge/CaptureError.h"
#include "bridge/FrameReader.h"
#include "platform/Json.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <ostream>
#include <string>

namespace bridgetest {

using bridge::BridgeMessage;
using bridge::CaptureError;
using bridge::IncomingMessage;
namespace wire = bridge::BridgeWire;

// What a read gave, in a form two reads can be compared in: the error's kind
// and text, or the message's JSON, its payload and what became of its text.
struct Outcome
{
    std::string error;
    std::string json;
    std::optional<QByteArray> payload;
    IncomingMessage::FrameText frameText = IncomingMessage::FrameText::notDecoded;

    friend bool operator==(const Outcome &, const Outcome &) = default;
};

inline std::ostream &operator<<(std::ostream &out, const Outcome &outcome)
{
    out << "error=" << outcome.error << " json=" << outcome.json.substr(0, 300)
        << " frameText=" << int(outcome.frameText);
    if (outcome.payload)
        out << " payload=" << outcome.payload->size() << " bytes";
    return out;
}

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
    } catch (const CaptureError &error) {
        outcome.error = std::string("capture: ") + error.what();
    } catch (const nlohmann::json::exception &error) {
        // Encoding a decoded message with text that is not UTF-8.
        outcome.error = std::string("encoding: ") + error.what();
    }
    return outcome;
}

// The host's reading before the streaming reader: the whole JSON through the
// ordinary decoder, then the frame's text through the strict base64 decoder.
inline Outcome ordinaryOutcome(const std::string &json)
{
    return outcomeOf([&] {
        IncomingMessage incoming;
        incoming.message = BridgeMessage::decode(json);
        BridgeMessage &message = incoming.message;
        if (json.size() > std::size_t(wire::maxMessage) && message.type != "frame")
            throw CaptureError(bridge::ChromeCaptureError::invalid);
        if (message.payloadBytes)
            throw CaptureError(bridge::ChromeCaptureError::invalid);
        if (message.type == "frame") {
            if (!message.text) {
                incoming.frameText = IncomingMessage::FrameText::absent;
            } else {
                auto bytes = bridge::decodeStrictBase64(*message.text);
                message.text.reset();
                if (bytes && !bytes->isEmpty() && bytes->size() <= wire::maxPNGBytes) {
                    message.payload = std::move(*bytes);
                    incoming.frameText = IncomingMessage::FrameText::usable;
                } else {
                    incoming.frameText = IncomingMessage::FrameText::unusable;
                }
            }
        }
        return incoming;
    });
}

} // namespace bridgetest
