/*
 * Connects the browser on stdin and stdout to the application. runHost checks the bundle, the
 * configuration, the caller's origin and the browser's first message, and builds the NativeRelay
 * only when they pass. Two threads then share that relay: a detached one runs readBrowserMessages,
 * which hands browser messages to forward(), while the calling thread runs runConnectionLoop,
 * which hands the application's messages to emit(). Both loops test running() on every pass, so
 * stopping the relay ends them.
 */
#include "native-host/NativeHost.h"

#include "bridge/BridgeConfiguration.h"
#include "bridge/BridgeWire.h"
#include "bridge/FrameReader.h"
#include "native-host/NativeRelay.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/Uuid.h"

#include <fcntl.h>

#include <algorithm>
#include <limits>
#include <thread>

namespace nativehost {

using bridge::BridgeMessage;
namespace wire = bridge::BridgeWire;

namespace {

const QLoggingCategory &hostLog()
{
    return platform::log::category("host");
}

} // namespace

// The size test also keeps out an empty text, for which all_of alone would be true. runHost
// applies this before it builds the origin that argument 1 must equal.
bool isExtensionIdentifier(std::string_view text)
{
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'p'; });
}

// Every way out of the loop reaches relay.stop(), which closes the current connection and cuts the
// connection loop's wait short. A stop made on another thread is noticed here only once the
// blocked read returns.
void readBrowserMessages(int input, const std::string &profileID, NativeRelay &relay)
{
    using FrameText = bridge::IncomingMessage::FrameText;
    // A larger pipe lets a frame arrive in fewer, larger reads (nothing
    // changes when stdin is not a pipe or the size is refused).
    ::fcntl(input, F_SETPIPE_SZ, 1 << 20);
    const bridge::FrameReader::Options options{.largeFrames = true, .decodeText = true};
    while (relay.running()) {
        // Stays empty both at end of input and after an exception, so the two share one exit and
        // only the error is logged.
        std::optional<bridge::IncomingMessage> incoming;
        try {
            incoming = bridge::FrameReader::read(input, options);
        } catch (const std::exception &) {
            qCWarning(hostLog()).noquote() << "A message from the browser could not be read, so QuillmoteNativeHost stopped.";
        }
        if (!incoming)
            break;
        BridgeMessage &message = incoming->message;
        if (message.version != wire::version) {
            qCWarning(hostLog()).noquote()
                << QStringLiteral("The browser sent a message of protocol version %1 instead of %2, so the host "
                                  "stopped; update Quillmote and its Chrome extension together.")
                       .arg(message.version)
                       .arg(wire::version);
            break;
        }
        // A message that names no profile passes. The texts are compared exactly, so the same UUID
        // in another letter case counts as another profile.
        if (message.profileID && *message.profileID != profileID) {
            qCWarning(hostLog()).noquote() << "The browser sent a message for another profile, so QuillmoteNativeHost stopped.";
            break;
        }
        if (message.type == "frame") {
            if (incoming->frameText == FrameText::absent)
                break;
            if (incoming->frameText != FrameText::usable) {
                qCWarning(hostLog()).noquote()
                    << "The browser sent a frame that is not a usable image, so QuillmoteNativeHost stopped.";
                break;
            }
            // Must come before forward(), which takes the message by move. Dereferencing the
            // payload relies on the usable check above.
            relay.logFrame(message.id, static_cast<std::int64_t>(message.payload->size()), incoming->decodeTime);
        }
        relay.forward(std::move(message));
    }
    relay.stop();
}

// The browser is told "disconnected" when the first attempt fails and after each lost connection,
// but not for repeated failures: three failed attempts, a connection and its loss give two such
// messages.
void runConnectionLoop(NativeRelay &relay, const Connector &connect, std::chrono::milliseconds retry)
{
    // Set after the first pass whatever its result and not cleared again, since a lost connection
    // reports itself below.
    bool reported = false;
    while (relay.running()) {
        std::shared_ptr<bridge::BridgeConnection> connection;
        try {
            connection = connect();
            // attach() sends the hello, so it can throw although connect() succeeded. The handler
            // then closes that connection and empties the pointer, and the pass counts as
            // unreachable.
            relay.attach(connection);
        } catch (const std::exception &) {
            if (connection)
                connection->close();
            connection.reset();
        }

        if (connection) {
            qCInfo(hostLog()).noquote() << "Connected to Quillmote.";
            while (relay.running()) {
                std::optional<BridgeMessage> message;
                try {
                    message = connection->receive();
                } catch (const std::exception &) {
                    qCWarning(hostLog()).noquote()
                        << "The connection to Quillmote broke, so QuillmoteNativeHost will connect again when it can.";
                }
                if (!message)
                    break;
                relay.emit(*message);
            }
            // Detached before the status goes out, so that forward() on the reader thread no
            // longer picks this connection once the browser has been told.
            relay.detach(connection);
            relay.emit(disconnectedStatus());
        } else if (!reported) {
            relay.emit(disconnectedStatus());
        }
        reported = true;
        // The wait follows a lost connection too, so an application that accepts and hangs up at
        // once is not retried in a tight loop.
        if (relay.running())
            relay.sleep(retry);
    }
}

int runHost(int argc, char **argv)
{
    // A write to a closed pipe or socket now returns an error instead of ending the process;
    // emit() needs that error to stop the relay.
    wire::ignoreSigpipe();

    const auto &bundle = platform::Bundle::main();
    if (!bundle) {
        qCCritical(hostLog()).noquote()
            << "QuillmoteNativeHost cannot start because it does not run from inside the Quillmote application.";
        return exitUnreadable;
    }
    bridge::BridgeConfiguration configuration;
    try {
        configuration = bridge::BridgeConfiguration::load(*bundle);
    } catch (const std::exception &) {
        qCCritical(hostLog()).noquote()
            << "QuillmoteNativeHost cannot start because the bridge configuration in the Quillmote application "
               "cannot be read.";
        return exitUnreadable;
    }

    if (!isExtensionIdentifier(configuration.extensionID)) {
        qCCritical(hostLog()).noquote() << "QuillmoteNativeHost cannot start because the extension identifier in "
                                           "the Quillmote application's bridge configuration is malformed.";
        return exitWrongCaller;
    }
    const std::string origin = "chrome-extension://" + configuration.extensionID + "/";
    // Chrome passes the caller's origin first; anything else is a person at a terminal.
    if (argc < 2 || !std::string_view(argv[1]).starts_with("chrome-extension://")) {
        qCCritical(hostLog()).noquote()
            << "QuillmoteNativeHost connects Quillmote's Chrome extension to Quillmote and is started by Chrome, "
               "not by hand.";
        return exitWrongCaller;
    }
    // An exact comparison of the text, closing slash included.
    if (argv[1] != origin) {
        qCCritical(hostLog()).noquote()
            << "QuillmoteNativeHost stopped because it was started for another browser extension than Quillmote's.";
        return exitWrongCaller;
    }

    std::optional<BridgeMessage> first;
    try {
        first = wire::read(STDIN_FILENO);
    } catch (const std::exception &) {
        qCCritical(hostLog()).noquote() << "QuillmoteNativeHost stopped because the browser's first message "
                                           "could not be read.";
        return exitUnreadable;
    }
    if (!first)
        return exitIncompatible;
    // The one start-up refusal that is answered on stdout, so that the extension can show it; it
    // is written directly because there is no relay yet.
    if (first->version != wire::version) {
        try {
            wire::write(incompatibleStatus(), STDOUT_FILENO);
        } catch (const std::exception &) {
            return exitUnreadable;
        }
        return exitIncompatible;
    }
    if (first->type != "hello" || !first->profileID || !platform::parseUuid(*first->profileID)) {
        qCCritical(hostLog()).noquote() << "QuillmoteNativeHost stopped because the browser's first message is "
                                           "not a hello with a profile.";
        return exitIncompatible;
    }

    // Copied out before the next statement moves the hello into the relay.
    const std::string profileID = *first->profileID;
    auto relay = std::make_shared<NativeRelay>(std::move(*first), bundle->bundlePath());

    // The reader may stay blocked on stdin after the relay stopped for another
    // reason; it keeps its own reference and is left to the process exit.
    std::thread([relay, profileID] { readBrowserMessages(STDIN_FILENO, profileID, *relay); }).detach();

    // Capturing the configuration by reference works because the loop runs on this thread and
    // returns before runHost does.
    runConnectionLoop(*relay, [&configuration] {
        return bridge::BridgeConnection::connectToApplication(configuration);
    });
    // Any stop after start-up ends here with status 0, including one caused by a wrong profile or
    // version in a later message.
    return exitStopped;
}

} // namespace nativehost
