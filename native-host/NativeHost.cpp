#include "native-host/NativeHost.h"

#include "bridge/BridgeConfiguration.h"
#include "bridge/BridgeWire.h"
#include "native-host/NativeRelay.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/Uuid.h"

#include <openssl/evp.h>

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

std::optional<QByteArray> decodeStrictBase64(std::string_view text)
{
    if (text.size() % 4 != 0 || text.size() > std::size_t(std::numeric_limits<int>::max()))
        return std::nullopt;
    // OpenSSL's decoder is fast but forgiving (it trims white space), so the
    // alphabet and the padding are checked here first.
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    const bool inAlphabet = std::all_of(text.begin(), text.end() - static_cast<std::ptrdiff_t>(padding), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    });
    if (!inAlphabet)
        return std::nullopt;
    QByteArray bytes(static_cast<qsizetype>(text.size() / 4 * 3), Qt::Uninitialized);
    const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(bytes.data()),
                                        reinterpret_cast<const unsigned char *>(text.data()),
                                        static_cast<int>(text.size()));
    if (decoded < 0 || std::size_t(decoded) != text.size() / 4 * 3)
        return std::nullopt;
    bytes.truncate(bytes.size() - static_cast<qsizetype>(padding));
    return bytes;
}

bool isExtensionIdentifier(std::string_view text)
{
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'p'; });
}

void readBrowserMessages(int input, const std::string &profileID, NativeRelay &relay)
{
    while (relay.running()) {
        std::optional<BridgeMessage> message;
        try {
            message = wire::read(input, {.largeFrames = true});
        } catch (const std::exception &) {
            qCWarning(hostLog()).noquote() << "A message from the browser could not be read, so QuillmoteNativeHost stopped.";
        }
        if (!message)
            break;
        if (message->version != wire::version) {
            qCWarning(hostLog()).noquote()
                << QStringLiteral("The browser sent a message of protocol version %1 instead of %2, so the host "
                                  "stopped; update Quillmote and its Chrome extension together.")
                       .arg(message->version)
                       .arg(wire::version);
            break;
        }
        if (message->profileID && *message->profileID != profileID) {
            qCWarning(hostLog()).noquote() << "The browser sent a message for another profile, so QuillmoteNativeHost stopped.";
            break;
        }
        if (message->type == "frame") {
            const auto start = std::chrono::steady_clock::now();
            if (!message->text)
                break;
            auto bytes = decodeStrictBase64(*message->text);
            if (!bytes || bytes->isEmpty() || bytes->size() > wire::maxPNGBytes) {
                qCWarning(hostLog()).noquote()
                    << "The browser sent a frame that is not a usable image, so QuillmoteNativeHost stopped.";
                break;
            }
            const auto decode = std::chrono::steady_clock::now() - start;
            message->text.reset();
            const auto size = static_cast<std::int64_t>(bytes->size());
            message->payload = std::move(*bytes);
            relay.logFrame(message->id, size, decode);
        }
        relay.forward(std::move(*message));
    }
    relay.stop();
}

void runConnectionLoop(NativeRelay &relay, const Connector &connect, std::chrono::milliseconds retry)
{
    bool reported = false;
    while (relay.running()) {
        std::shared_ptr<bridge::BridgeConnection> connection;
        try {
            connection = connect();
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
            relay.detach(connection);
            relay.emit(disconnectedStatus());
        } else if (!reported) {
            relay.emit(disconnectedStatus());
        }
        reported = true;
        if (relay.running())
            relay.sleep(retry);
    }
}

int runHost(int argc, char **argv)
{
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

    const std::string profileID = *first->profileID;
    auto relay = std::make_shared<NativeRelay>(std::move(*first), bundle->bundlePath());

    // The reader may stay blocked on stdin after the relay stopped for another
    // reason; it keeps its own reference and is left to the process exit.
    std::thread([relay, profileID] { readBrowserMessages(STDIN_FILENO, profileID, *relay); }).detach();

    runConnectionLoop(*relay, [&configuration] {
        return bridge::BridgeConnection::connectToApplication(configuration);
    });
    return exitStopped;
}

} // namespace nativehost
