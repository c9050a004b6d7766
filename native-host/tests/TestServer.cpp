// A stand-in for the application's bridge server, placed as the "Quillmote"
// executable of a test bundle so that the host's peer check passes for real.
//
// It listens on the bundle's socket and reports on stdout, one JSON object a
// line: {"event":"listening"}, {"event":"connected","peerVerified":…},
// {"event":"message","message":…,"payloadBytes":…,"payloadFile":…},
// {"event":"closed"}. Payloads are written to numbered files in the folder
// named by QUILLMOTE_TEST_PAYLOADS (or not at all).
// Commands come on stdin, one JSON object a line:
//   {"send": <message>}   send on the current connection
//   {"close": true}       close the current connection
//   {"quit": true}        stop listening and exit
#include "bridge/BridgeConfiguration.h"
#include "bridge/BridgeConnection.h"
#include "bridge/BridgeWire.h"
#include "platform/Bundle.h"

#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

// main() and the command thread both call report(). Holding this across the whole write keeps
// their JSON lines from mixing.
std::mutex outputMutex;
std::mutex connectionMutex;
// The connection that commands act on. main() sets it after accepting and empties it after
// closing, while the command thread reads it, so each access holds connectionMutex.
std::shared_ptr<bridge::BridgeConnection> current;

void report(const nlohmann::json &record)
{
    std::lock_guard lock(outputMutex);
    std::cout << record.dump() << std::endl;
}

void commands(int listener)
{
    std::string line;
    while (std::getline(std::cin, line)) {
        nlohmann::json command;
        try {
            // A malformed line throws here and is reported as commandFailed, and the loop goes on
            // with the next line.
            command = nlohmann::json::parse(line);
            std::shared_ptr<bridge::BridgeConnection> connection;
            {
                // The lock covers only the copy, so a slow send never holds up main() on the
                // mutex. The copied pointer keeps the connection alive even if main() resets
                // current meanwhile.
                std::lock_guard lock(connectionMutex);
                connection = current;
            }
            // The keys are tried in this order and only the first match acts: an object with both
            // "send" and "quit" sends and does not quit.
            if (command.contains("send")) {
                if (connection)
                    connection->send(bridge::BridgeMessage::fromJson(command["send"]));
                else
                    report({{"event", "notSent"}});
            } else if (command.contains("close")) {
                if (connection)
                    connection->close();
            } else if (command.contains("quit")) {
                // Leaves the loop just as end of input does. Both reach the shutdown below, which
                // makes accept4() in main() fail; a connection already open is served to its end
                // first.
                break;
            }
        } catch (const std::exception &error) {
            report({{"event", "commandFailed"}, {"error", error.what()}});
        }
    }
    ::shutdown(listener, SHUT_RDWR);
}

} // namespace

int main()
{
    // The default action of SIGPIPE ends the process, so a peer hanging up during a send could
    // otherwise take the server with it.
    bridge::BridgeWire::ignoreSigpipe();
    const auto &bundle = platform::Bundle::main();
    if (!bundle)
        return 1;
    const auto configuration = bridge::BridgeConfiguration::load(*bundle);
    const QString directory = configuration.directory();
    QDir().mkpath(directory);
    ::chmod(QFile::encodeName(directory).constData(), 0700);
    const QString path = configuration.socketPath();
    // bind() does not replace an existing path: a socket file left by an earlier run would make it
    // fail with EADDRINUSE.
    QFile::remove(path);

    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto address = bridge::BridgeWire::address(path);
    // Connections are served one at a time; the backlog lets a few more wait in the kernel
    // meanwhile.
    if (listener < 0 || ::bind(listener, address.get(), address.length) != 0 || ::listen(listener, 4) != 0) {
        std::perror("listen");
        return 1;
    }
    const char *payloads = std::getenv("QUILLMOTE_TEST_PAYLOADS");
    // Sent only once listen() has succeeded, so a test that waits for this line can connect at
    // once, and before the command thread starts, so it is the first event.
    report({{"event", "listening"}});
    // Detached because the thread may be blocked reading stdin when accept4() fails, and a join
    // would then hang.
    std::thread(commands, listener).detach();

    // Counts across connections: if the first one writes payload-1 and payload-2, the next starts
    // at payload-3.
    int payloadCount = 0;
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            break;
        // The result is only reported; the connection is served either way.
        const bool verified = bridge::BridgeWire::verifyPeer(fd, configuration,
                                                             bridge::BridgeWire::nativeHostIdentifier);
        auto connection = std::make_shared<bridge::BridgeConnection>(fd);
        {
            std::lock_guard lock(connectionMutex);
            current = connection;
        }
        report({{"event", "connected"}, {"peerVerified", verified}});
        for (;;) {
            // Still empty after an exception, so a failed read leaves by the same break as an
            // ordinary end, with readFailed reported first.
            std::optional<bridge::BridgeMessage> message;
            try {
                message = connection->receive({.allowPayload = true});
            } catch (const std::exception &error) {
                report({{"event", "readFailed"}, {"error", error.what()}});
            }
            if (!message)
                break;
            nlohmann::json record = {{"event", "message"}, {"message", message->toJson()}};
            if (message->payload) {
                record["payloadBytes"] = message->payload->size();
                if (payloads) {
                    const QString file = QDir(QString::fromLocal8Bit(payloads))
                                             .filePath(QStringLiteral("payload-%1").arg(++payloadCount));
                    QFile out(file);
                    // The path is recorded only when every byte was accepted. The file object is
                    // destroyed, and so flushed, before report() runs, so whoever reads the event
                    // finds the finished file.
                    if (out.open(QIODevice::WriteOnly) && out.write(*message->payload) == message->payload->size())
                        record["payloadFile"] = file.toStdString();
                }
            }
            report(record);
        }
        connection->close();
        {
            std::lock_guard lock(connectionMutex);
            // Once this is dropped, a "send" is answered with notSent until the next connection
            // arrives.
            if (current == connection)
                current.reset();
        }
        report({{"event", "closed"}});
    }
    ::close(listener);
    QFile::remove(path);
    return 0;
}
