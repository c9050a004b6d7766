// A stand-in service for the connection tests. It behaves as
// QUILLMOTE_FAKE_SERVICE says (the client passes no arguments):
//   echo      replies {"current": true, "error": null, "request": <the request>,
//             "descriptors": [...], "inputIsSocket": bool}
//   late      the same after 1 s
//   refuse    replies {"current": false, "error": <a record with a path>}
//   misshapen replies {"current": "yes", "error": null}
//   silent    closes without replying
//   crash     aborts after reading the request
//   garbage   replies with bytes that are not a frame of JSON
//   oversize  announces a body longer than allowed
//   hang      never replies and ignores the end of its input
// With QUILLMOTE_FAKE_SERVICE_PIDFILE set it first writes its pid there.
#include "platform/ServiceConnection.h"

#include <QDir>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

int main()
{
    const char *mode = std::getenv("QUILLMOTE_FAKE_SERVICE");
    const std::string behaviour = mode ? mode : "echo";
    if (const char *pidFile = std::getenv("QUILLMOTE_FAKE_SERVICE_PIDFILE"))
        std::ofstream(pidFile) << ::getpid() << "\n";

    const platform::ServiceEndpoint endpoint(STDIN_FILENO);
    if (behaviour == "hang") {
        std::signal(SIGTERM, SIG_IGN);
        for (;;)
            ::pause();
    }
    const auto request = endpoint.receive();
    if (!request || behaviour == "silent")
        return 0;
    if (behaviour == "crash")
        std::abort();
    if (behaviour == "garbage") {
        const char bytes[] = "\x05\x00\x00\x00hello";
        ::send(STDIN_FILENO, bytes, sizeof bytes - 1, MSG_NOSIGNAL);
        endpoint.waitUntilClosed();
        return 0;
    }
    if (behaviour == "oversize") {
        const char bytes[] = "\xff\xff\xff\x7f{}";
        ::send(STDIN_FILENO, bytes, sizeof bytes - 1, MSG_NOSIGNAL);
        endpoint.waitUntilClosed();
        return 0;
    }
    if (behaviour == "refuse") {
        endpoint.reply({{"current", false},
                        {"error", {{"domain", "posix"}, {"code", 13}, {"message", "Refused by the fake."}, {"path", "/x"}}}});
        endpoint.waitUntilClosed();
        return 0;
    }
    if (behaviour == "misshapen") {
        endpoint.reply({{"current", "yes"}, {"error", nullptr}});
        endpoint.waitUntilClosed();
        return 0;
    }
    if (behaviour == "late")
        std::this_thread::sleep_for(std::chrono::seconds(1));

    nlohmann::json descriptors = nlohmann::json::array();
    const auto entries =
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System | QDir::AllEntries);
    for (const QString &entry : entries)
        descriptors.push_back(entry.toInt());
    struct stat input{};
    const bool socket = ::fstat(STDIN_FILENO, &input) == 0 && S_ISSOCK(input.st_mode);
    endpoint.reply({{"current", true},
                    {"error", nullptr},
                    {"request", *request},
                    {"descriptors", descriptors},
                    {"inputIsSocket", socket}});
    endpoint.waitUntilClosed();
    return 0;
}
