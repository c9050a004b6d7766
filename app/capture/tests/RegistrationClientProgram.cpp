// Runs one registration request through the real client, as the application
// would, and prints the outcome as one JSON line:
//   {"current": bool}  or  {"error": {"domain", "code", "message", "path"?}}
// Tests place it in a test bundle as that bundle's "Quillmote".
// Usage: <program> check|ensure
#include "app/capture/ChromeRegistrationClient.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>

#include <qcoro/qcorotask.h>

#include <cstring>
#include <iostream>

namespace {

QCoro::Task<nlohmann::json> ask(bool ensure)
{
    nlohmann::json outcome;
    try {
        const bool current = co_await capture::ChromeRegistrationClient::request(ensure);
        outcome = {{"current", current}};
    } catch (const capture::ChromeSetupError &error) {
        outcome = {{"error",
                    {{"domain", error.domain().toStdString()},
                     {"code", error.code()},
                     {"message", error.message().toStdString()}}}};
        if (error.path())
            outcome["error"]["path"] = error.path()->toStdString();
    }
    co_return outcome;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2 || (std::strcmp(argv[1], "check") != 0 && std::strcmp(argv[1], "ensure") != 0)) {
        std::cerr << "usage: " << argv[0] << " check|ensure\n";
        return 2;
    }
    const nlohmann::json outcome = QCoro::waitFor(ask(std::strcmp(argv[1], "ensure") == 0));
    std::cout << outcome.dump() << std::endl;
    return 0;
}
