// One Safari extension session, driven line by line: tests place this program
// as the "QuillmoteSafariExtension" in the extension plug-in of a test bundle,
// so that the bridge takes its connection for a Safari session.
//
// Argument: the socket path. Commands on stdin, one JSON object a line; one
// JSON line on stdout for each:
//   {"send": {...}}    writes the message; prints the reply, or {"type":"closed"}
//   {"raw": "<base64>"} writes the bytes as they are; prints {"type":"written"}
//   {"read": true}     prints the next message, or {"type":"closed"}
#include "bridge/BridgeConnection.h"
#include "bridge/BridgeWire.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>

#include <sys/socket.h>

#include <iostream>
#include <string>

namespace {

nlohmann::json next(bridge::BridgeConnection &connection)
{
    try {
        if (auto message = connection.receive())
            return nlohmann::json(message->toJson());
    } catch (const std::exception &) {
    }
    return {{"type", "closed"}};
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + done, std::size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    bridge::BridgeWire::ignoreSigpipe();
    std::shared_ptr<bridge::BridgeConnection> connection;
    try {
        connection = bridge::BridgeConnection::connect(QString::fromLocal8Bit(argv[1]), [](int) { return true; });
    } catch (const std::exception &error) {
        std::cout << nlohmann::json{{"type", "unreachable"}}.dump() << std::endl;
        return 1;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        const auto command = nlohmann::json::parse(line);
        nlohmann::json reply;
        if (command.contains("send")) {
            const auto message = bridge::BridgeMessage::fromJson(command["send"]);
            reply = writeAll(connection->fd(), bridge::BridgeWire::frameBytes(message)) ? next(*connection)
                                                                                        : nlohmann::json{{"type", "closed"}};
        } else if (command.contains("raw")) {
            const bool written = writeAll(
                connection->fd(), QByteArray::fromBase64(QByteArray::fromStdString(command["raw"].get<std::string>())));
            reply = {{"type", written ? "written" : "closed"}};
        } else {
            reply = next(*connection);
        }
        std::cout << reply.dump() << std::endl;
    }
    return 0;
}
