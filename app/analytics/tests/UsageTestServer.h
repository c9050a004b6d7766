#pragma once

#include <nlohmann/json.hpp>

#include <QProcess>
#include <QString>
#include <QUrl>

#include <vector>

namespace analytics::testing {

// The local collection service (usage_server.py) in a child process.
class UsageTestServer
{
public:
    struct Request
    {
        std::string line;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        double time = 0;
    };

    // With a certificate and key the server speaks TLS.
    explicit UsageTestServer(const QString &folder, const QString &certificate = {}, const QString &key = {});
    ~UsageTestServer();

    int port() const { return m_port; }
    QUrl endpoint(const QString &scheme = QStringLiteral("http")) const;
    // Replaces the replies still to come.
    void setScript(const nlohmann::json &items);
    std::vector<Request> requests() const;
    int connections() const;

private:
    std::vector<nlohmann::json> records() const;

    QString m_log;
    QString m_script;
    QProcess m_process;
    int m_port = 0;
};

// The path of a source file beside the tests.
QString testFile(const char *name);

} // namespace analytics::testing
