/*
 * Turns a finished capture into messages for the application and sends them. transferSafariFrame
 * checks the base64 text, has the outgoing record built without it, then takes one of two routes
 * depending on the request's capabilities. The whole-frame route decodes the text and runs the
 * page check while the frame is being sent, withholding "end" until the check has passed. The
 * chunked route completes the check before anything is sent. Both routes shrink the message that
 * carries the record to the writer's limit, and the timing line is written only after a successful
 * transfer.
 */
#include "safari-extension/SafariFrameTransfer.h"

#include "safari-extension/SafariNativeTransport.h"
#include "safari-extension/SafariPageChannel.h"

#include "bridge/BridgeWire.h"
#include "bridge/CaptureError.h"
#include "platform/Log.h"

#include <QByteArray>
#include <QString>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <utility>

namespace safariextension {

namespace {

using bridge::BridgeMessage;
using bridge::CaptureError;
using bridge::ChromeCaptureError;

// Counted in grapheme clusters, not UTF-16 units, so a cut never splits an emoji or separates a
// letter from its accent.
constexpr qsizetype transferTitleGraphemes = 2048;

const QLoggingCategory &transferTimingLog()
{
    static const QLoggingCategory &category = platform::log::namedCategory(
        QString::fromLatin1(bridge::BridgeWire::safariExtensionIdentifier) + QStringLiteral(".capture-timing"));
    return category;
}

// The end of every extended grapheme cluster of `text`, in order.
std::vector<qsizetype> transferGraphemeEnds(const QString &text)
{
    // Offsets are in UTF-16 units, as QString::left expects. For "e", a combining accent and "x"
    // the result is {2, 3}: two clusters in three units. The finder returns -1 after the last
    // boundary, which ends the loop; empty text gives an empty list.
    std::vector<qsizetype> ends;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toStart();
    for (qsizetype position = finder.toNextBoundary(); position > 0; position = finder.toNextBoundary())
        ends.push_back(position);
    return ends;
}

// Standard base64 with its padding and nothing else.
bool transferDecodeBase64(const std::string &text, QByteArray &bytes)
{
    // Qt's decoder accepts text whose padding is missing, so the length is tested here. The abort
    // option below rejects foreign characters, which the decoder would otherwise skip.
    if (text.size() % 4 != 0)
        return false;
    // fromRawData wraps the string's bytes without copying them, so `text` must stay unchanged
    // until decoding is done. The decoded bytes have storage of their own.
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromRawData(text.data(), qsizetype(text.size())),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    bytes = std::move(*decoded);
    return true;
}

bool transferWantsWholeFrame(const BridgeMessage &request)
{
    // A request without a capability list takes the chunked route.
    return request.capabilities
           && std::find(request.capabilities->begin(), request.capabilities->end(),
                        bridge::BridgeWire::wholeFrameCapability)
                  != request.capabilities->end();
}

// A piece of the base64 text as UTF-8: a cut or invalid sequence becomes
// U+FFFD (base64 is ASCII, so a well-formed text is cut exactly).
std::string transferPiece(const std::string &text, std::size_t offset, std::size_t length)
{
    std::string piece = text.substr(offset, length);
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
    // as ASCII.
    if (std::all_of(piece.begin(), piece.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return piece;
    return QString::fromUtf8(piece.data(), qsizetype(piece.size())).toStdString();
}

std::int64_t transferMilliseconds(platform::Clock::BootTime from, platform::Clock::BootTime to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// The page still shows what the frame was taken from: the target is valid and
// the top document's location is the discovered one.
QCoro::Task<void> transferLocationCheck(SafariCaptureHost &host, SafariTarget target, std::string document,
                                        std::string captureID, std::string expectedURL, std::stop_token stop)
{
    co_await host.validate(target, false, stop);
    const std::string command = "location";
    const std::optional<std::string> none;
    const SafariScriptReply reply =
        co_await host.channel().request(target.page, document, command, captureID, none, none, stop);
    // A reply without a location counts as navigated too: the frame goes on only when the page
    // confirms the address.
    if (!reply.url || *reply.url != expectedURL)
        throw CaptureError(ChromeCaptureError::navigated);
}

QCoro::Task<void> transferLocationCheck(SafariCaptureHost &host, const SafariTransferInput &input,
                                        std::stop_token stop)
{
    // Not a coroutine itself: it copies what the check needs from `input` into the parameters of
    // the task it returns.
    return transferLocationCheck(host, input.target, input.topReply.document, input.captureID,
                                 input.topDiscovery.url.value_or(std::string()), std::move(stop));
}

// "frame" on a session of its own while the location check runs, then "end".
QCoro::Task<void> transferWhole(SafariCaptureHost &host, const SafariTransferInput &input, BridgeMessage frameMessage,
                                std::stop_token stop)
{
    // co_await is not allowed inside a catch block, and the failure path of the frame send has to
    // await the check. Errors are therefore carried out of the handlers in this variable and
    // rethrown after the cleanup.
    std::exception_ptr error;
    // Read before the exchange starts, and again before the later ones, so that a failure is
    // reported against the revision it began with, even if the host's value moves on while this
    // coroutine is suspended.
    int noted = host.connectionRevision();
    std::shared_ptr<SafariNativeTransport::Session> session;
    SafariNativeTransport::Environment environment = host.transportEnvironment();
    try {
        session = co_await SafariNativeTransport::Session::open(input.deadline, stop, std::move(environment));
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        host.connectionFailed(noted);
        std::rethrow_exception(error);
    }

    // The check is a child of the capture: the capture's stop reaches it, and
    // it never outlives this function.
    std::stop_source checkStop;
    // A separate stop source lets a failed send end the check without stopping the whole capture.
    // `linked` is declared after `checkStop` and so is destroyed first; its callback never sees a
    // dead source.
    std::stop_callback linked(stop, [&checkStop] { checkStop.request_stop(); });
    // QCoro tasks start when called, so the check is already under way while the frame is sent
    // below.
    QCoro::Task<void> check = transferLocationCheck(host, input, checkStop.get_token());

    const BridgeMessage addressedFrame = host.addressed(std::move(frameMessage));
    noted = host.connectionRevision();
    try {
        co_await session->send(addressedFrame, stop);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        host.connectionFailed(noted);
        // The check refers to `host` and uses this function's stop source, so it is awaited even
        // though its result no longer matters. Its own error is swallowed: the send failure is the
        // one to report.
        checkStop.request_stop();
        try {
            co_await std::move(check);
        } catch (...) {
        }
        session.reset();
        std::rethrow_exception(error);
    }

    try {
        co_await std::move(check);
    } catch (...) {
        error = std::current_exception();
    }
    // The frame exchange itself succeeded, so the host is not told of a connection failure.
    // Dropping the session closes the connection without "end".
    if (error) {
        // The application keeps a "frame" that no "end" follows.
        session.reset();
        std::rethrow_exception(error);
    }

    const BridgeMessage end = host.addressed(BridgeMessage{.type = "end", .id = input.captureID});
    noted = host.connectionRevision();
    try {
        co_await session->send(end, stop);
    } catch (...) {
        error = std::current_exception();
    }
    // Done before the error is looked at, so the connection is closed on success and on failure
    // alike.
    session.reset();
    if (error) {
        host.connectionFailed(noted);
        std::rethrow_exception(error);
    }
}

} // namespace

bridge::ChromeFrame safariOutgoingFrame(const bridge::ChromeFrame &frame, const SafariTransferInput &input)
{
    bridge::ChromeFrame outgoing = frame;
    outgoing.png.reset();
    const std::optional<SafariVideoSource> &source = input.selection.video.source;
    // The title falls back to the top document's when the source has none, but the address below
    // does not: once there is a source, its own url is used.
    std::optional<std::string> title = source && source->title ? source->title : input.topDiscovery.title;
    if (title) {
        const QString text = QString::fromStdString(*title);
        const std::vector<qsizetype> ends = transferGraphemeEnds(text);
        // ends[2047] is where cluster 2,048 stops, so a title of 2,050 clusters loses its last
        // two.
        if (qsizetype(ends.size()) > transferTitleGraphemes)
            title = text.left(ends[std::size_t(transferTitleGraphemes - 1)]).toStdString();
    }
    outgoing.title = std::move(title);
    outgoing.url = source ? source->url : input.topDiscovery.url;
    outgoing.favicon = input.topDiscovery.favicon;
    outgoing.captureMethod = input.screenshot ? "screenshot" : "direct";
    outgoing.timestampAccuracy = input.screenshot ? "approximate" : "frame";
    return outgoing;
}

void safariFitFrameMessage(BridgeMessage &message, const std::function<bool(const BridgeMessage &)> &fits)
{
    if (!message.frame || fits(message))
        return;
    message.frame->favicon.reset();
    // With no title left to shorten, the message goes back as it is, whether or not it fits.
    if (fits(message) || !message.frame->title)
        return;
    // The longest run of whole clusters that fits; none: no title.
    const QString title = QString::fromStdString(*message.frame->title);
    const std::vector<qsizetype> ends = transferGraphemeEnds(title);
    const auto withClusters = [&](std::size_t count) {
        BridgeMessage candidate = message;
        if (count == 0)
            candidate.frame->title.reset();
        else
            candidate.frame->title = title.left(ends[count - 1]).toStdString();
        return candidate;
    };
    // Binary search, relying on a longer title never giving shorter JSON. With 5 clusters of which
    // 3 fit, it tries 2 (fits), 3 (fits) and 4 (too long), then stops at low = 3. `high` starts at
    // the full title, already known not to fit; a title of one cluster is dropped without another
    // test.
    std::size_t low = 0;               // fits, or nothing at all
    std::size_t high = ends.size();    // does not fit
    while (high - low > 1) {
        const std::size_t middle = low + (high - low) / 2;
        if (fits(withClusters(middle)))
            low = middle;
        else
            high = middle;
    }
    message = withClusters(low);
}

std::vector<BridgeMessage> safariChunkedMessages(const std::string &captureID, bridge::ChromeFrame frame,
                                                 std::optional<std::int64_t> browserMajor, const std::string &text)
{
    const std::size_t size = text.size();
    const auto chunk = std::size_t(bridge::BridgeWire::chunkSize);
    std::vector<BridgeMessage> messages;
    // Room for "begin", "end" and a partial last chunk. With a chunk size of 4, 10 bytes reserve 2
    // + 3 = 5 places: "begin", pieces of 4, 4 and 2 bytes with indexes 0 to 2, and "end".
    messages.reserve(size / chunk + 3);
    // `count` is the length of the whole text in bytes, not the number of chunks.
    messages.push_back(BridgeMessage{.type = "begin", .id = captureID, .count = std::int64_t(size),
                                     .frame = std::move(frame), .browserMajor = browserMajor, .stage = "transfer"});
    for (std::size_t offset = 0; offset < size; offset += chunk)
        messages.push_back(BridgeMessage{.type = "chunk", .id = captureID, .index = std::int64_t(offset / chunk),
                                         .text = transferPiece(text, offset, std::min(chunk, size - offset))});
    messages.push_back(BridgeMessage{.type = "end", .id = captureID});
    return messages;
}

QCoro::Task<void> transferSafariFrame(SafariCaptureHost &host, SafariCaptureDiagnostics &diagnostics,
                                      SafariTransferInput input, bridge::ChromeFrame frame, std::stop_token stop)
{
    // An empty text is no image: refused here rather than sent as nothing.
    if (!frame.png || frame.png->empty())
        throw CaptureError(ChromeCaptureError::invalid);
    if (std::int64_t(frame.png->size()) > bridge::BridgeWire::maxEncodedSize)
        throw CaptureError(ChromeCaptureError::invalid);
    // Moved out first, so that the copy of the frame made on the next line does not duplicate the
    // image text.
    std::string text = std::move(*frame.png);
    bridge::ChromeFrame outgoing = safariOutgoingFrame(frame, input);
    diagnostics.advance("transfer");
    platform::Clock &clock = host.clock();
    const platform::Clock::BootTime transferStart = clock.bootNow();
    std::int64_t bytes = std::int64_t(text.size());
    const std::optional<std::int64_t> browserMajor =
        diagnostics.browserMajor ? std::optional<std::int64_t>(*diagnostics.browserMajor) : std::nullopt;

    // The JSON as the writer would write it, envelope and payload size included.
    const auto fits = [&host](const BridgeMessage &message) {
        // Measured on an addressed copy with payloadBytes filled in, because those fields take up
        // room in the JSON as well.
        BridgeMessage written = host.addressed(message);
        if (written.payload)
            written.payloadBytes = written.payload->size();
        return std::int64_t(written.encode().size()) <= bridge::BridgeWire::maxMessage;
    };

    if (transferWantsWholeFrame(input.request)) {
        QByteArray payload;
        if (!transferDecodeBase64(text, payload))
            throw CaptureError(ChromeCaptureError::invalid);
        // Swapping with a temporary releases the memory, which clear() need not do; the text is no
        // longer needed once decoded.
        std::string().swap(text);
        // From here the timing line reports decoded bytes; on the chunked route it reports the
        // base64 length, about a third more for the same image.
        bytes = payload.size();
        BridgeMessage message{.type = "frame", .id = input.captureID, .frame = std::move(outgoing),
                              .browserMajor = browserMajor, .stage = "transfer", .payload = std::move(payload)};
        safariFitFrameMessage(message, fits);
        co_await transferWhole(host, input, std::move(message), stop);
    } else {
        co_await transferLocationCheck(host, input, stop);
        std::vector<BridgeMessage> messages = safariChunkedMessages(input.captureID, std::move(outgoing), browserMajor, text);
        std::string().swap(text);
        // Only the first message, "begin", carries the frame record, so it is the only one to
        // shrink.
        safariFitFrameMessage(messages.front(), fits);
        co_await host.stream(std::move(messages), input.deadline, stop);
    }

    const platform::Clock::BootTime transferEnd = clock.bootNow();
    qCInfo(transferTimingLog()).noquote()
        << QStringLiteral("Capture sent: discovery=%1 extraction=%2 encode=%3 transfer=%4 bytes=%5")
               .arg(transferMilliseconds(input.captureStart, input.extractionStart))
               .arg(transferMilliseconds(input.extractionStart, transferStart))
               .arg(input.encodeMs)
               .arg(transferMilliseconds(transferStart, transferEnd))
               .arg(bytes);
}

} // namespace safariextension
