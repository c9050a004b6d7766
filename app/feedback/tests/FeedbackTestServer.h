#pragma once

#include <nlohmann/json.hpp>

#include <QProcess>
#include <QString>
#include <QUrl>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace feedback::testing {

// The scripted feedback service (feedback_server.py) in a child process.
class FeedbackTestServer
{
public:
    struct Request
    {
        std::string line;
        // Names lowercased; a repeated name keeps its last value.
        std::map<std::string, std::string> headers;
        std::size_t length = 0;
        std::string sha256;
        std::optional<std::string> submissionID;
    };

    // With a certificate and key the server speaks TLS.
    explicit FeedbackTestServer(const QString &folder, const QString &certificate = {}, const QString &key = {});
    ~FeedbackTestServer();

    int port() const { return m_port; }
    QUrl endpoint(const QString &scheme = QStringLiteral("http")) const;
    // Replaces the replies still to come.
    void setScript(const std::vector<nlohmann::json> &items);
    std::vector<Request> requests() const;
    int connections() const;
    // Forgets what was recorded.
    void clearLog();

private:
    std::vector<nlohmann::json> records() const;

    QString m_log;
    QString m_script;
    QProcess m_process;
    int m_port = 0;
};

} // namespace feedback::testing
