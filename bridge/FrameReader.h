#pragma once

// Reading one length-prefixed bridge message from a descriptor in large
// chunks. Both ends use it: the application's socket server reads a frame's
// raw payload straight into its buffer, and the native-messaging host decodes
// a "frame"'s base64 "text" as it streams in, straight into the payload, so
// that the text is never held whole.
//
// What is accepted and refused is exactly what BridgeMessage::decode and the
// strict base64 rules accept and refuse, with the same errors: the fields
// around the text are read by the ordinary decoder, and any message the
// streaming pass is not sure of is put together again and read the ordinary
// way.

#include "bridge/BridgeMessage.h"
#include "bridge/BridgeWire.h"

#include <QByteArray>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bridge {

// A message as read, with what became of a frame's base64 text.
struct IncomingMessage
{
    enum class FrameText {
        // Not a "frame", or read without decodeText.
        notDecoded,
        // A frame without "text" (missing or null).
        absent,
        // Standard base64 of 1 to maxPNGBytes bytes: now in message.payload.
        usable,
        // Anything else: no payload.
        unusable,
    };

    BridgeMessage message;
    FrameText frameText = FrameText::notDecoded;
    // Time spent decoding the message, waiting for its bytes not included.
    std::chrono::nanoseconds decodeTime{};
};

// Standard base64 with padding; nothing for any other character, a missing
// or misplaced "=", or a length that is not a multiple of 4.
std::optional<QByteArray> decodeStrictBase64(std::string_view text);

class FrameReader
{
public:
    struct Options
    {
        // Accept JSON up to maxFrameMessage for type "frame" (the native host's stdin).
        bool largeFrames = false;
        // Accept a payload after the JSON of a "frame" (the application's peers).
        bool allowPayload = false;
        // Decode a "frame"'s base64 "text" into its payload; message.text is
        // then unset (the native host's stdin).
        bool decodeText = false;
        // Largest single read: small enough that the buffer stays in the
        // cache and its first use costs few page faults.
        std::size_t chunkSize = std::size_t(256) << 10;
    };

    // Reads one message. Nothing when the stream ended cleanly before the
    // first byte. Never reads past the message. Retries EINTR. Throws what
    // BridgeWire::read throws.
    static std::optional<IncomingMessage> read(int fd, const Options &options);

    // The JSON of one message of `length` bytes (already checked against the
    // limits), fed in pieces of any size.
    FrameReader(std::uint32_t length, const Options &options);
    void feed(std::string_view bytes);
    // Once all `length` bytes were fed: the message, its frame text decoded.
    // Throws platform::json::DecodingError for JSON the ordinary decoder
    // refuses, CaptureError `invalid` for a message over maxMessage that is
    // not a frame, or a payload the options do not allow.
    IncomingMessage finish();

    // Payload bytes that follow the JSON (0: none); valid after finish().
    std::int64_t payloadBytes() const { return m_payloadBytes; }

private:
    enum class Scan { value, string, stringEscape, textContent, verbatim };

    void scan(std::string_view bytes);
    void scanText(const char *&at, const char *end);
    void beginText(std::size_t remaining);
    void endText();
    void takeQuad();
    // Puts the text read so far back into the JSON and reads the rest verbatim.
    void fallBack();
    std::string reconstructed() const;
    QByteArray textSoFar() const;

    const std::uint32_t m_length;
    const Options m_options;
    std::size_t m_fed = 0;
    std::string m_json;
    std::chrono::nanoseconds m_decodeTime{};

    // The structure around the text, followed at the top level only.
    Scan m_scan = Scan::value;
    bool m_started = false;
    bool m_topLevelObject = false;
    bool m_topLevelDone = false;
    int m_depth = 0;
    bool m_keyExpected = false;
    bool m_stringIsKey = false;
    std::size_t m_keyStart = 0;
    enum class AfterKey { none, colon, value } m_afterTextKey = AfterKey::none;

    // The streamed text: where it sits in m_json, what it decoded to so far,
    // the characters of an unfinished quad.
    bool m_textStreamed = false;
    std::size_t m_textOffset = 0;
    QByteArray m_payload;
    qsizetype m_decoded = 0;
    char m_pending[4] = {};
    int m_pendingCount = 0;
    bool m_padded = false;
    bool m_textComplete = false;
    bool m_textValid = false;

    std::int64_t m_payloadBytes = 0;
};

} // namespace bridge
