/*
 * Runs usage_server.py in a child process and lets a test steer and inspect it through two files
 * in one folder. The script file carries the replies still to come, while the log file holds one
 * JSON record per line and is read afresh on each query. The constructor blocks until the port
 * line has arrived, so endpoint() can be used as soon as construction succeeds.
 */
#include "app/analytics/tests/UsageTestServer.h"

#include "tests/support/TestEnvironment.h"

#include <QFile>
#include <QStandardPaths>

#include <stdexcept>

namespace analytics::testing {

QString testFile(const char *name)
{
    return testsupport::sourceDirectory() + QStringLiteral("/app/analytics/tests/") + QString::fromUtf8(name);
}

UsageTestServer::UsageTestServer(const QString &folder, const QString &certificate, const QString &key)
    : m_log(folder + QStringLiteral("/server-log.jsonl")), m_script(folder + QStringLiteral("/server-script.json"))
{
    // Written before the start, so a script file already exists when the child receives its path.
    setScript(nlohmann::json::array());
    QStringList arguments{testFile("usage_server.py"), QStringLiteral("--log"), m_log, QStringLiteral("--script"),
                          m_script};
    if (!certificate.isEmpty())
        arguments << QStringLiteral("--cert") << certificate << QStringLiteral("--key") << key;
    // Only stderr is forwarded; stdout stays readable here for the port line.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStandardPaths::findExecutable(QStringLiteral("python3")), arguments);
    if (!m_process.waitForStarted(10'000))
        throw std::runtime_error("the test server did not start");
    // Waits for a complete line. The 20 seconds apply to each wait, not to the whole loop.
    while (!m_process.canReadLine())
        if (!m_process.waitForReadyRead(20'000))
            throw std::runtime_error("the test server did not report its port");
    const QByteArray line = m_process.readLine().trimmed();
    // Skips a five-character prefix and reads the rest as the port.
    m_port = line.mid(5).toInt();
}

UsageTestServer::~UsageTestServer()
{
    m_process.kill();
    m_process.waitForFinished(5'000);
}

QUrl UsageTestServer::endpoint(const QString &scheme) const
{
    return QUrl(scheme + QStringLiteral("://127.0.0.1:") + QString::number(m_port) + QStringLiteral("/v1/events"));
}

void UsageTestServer::setScript(const nlohmann::json &items)
{
    QFile file(m_script + QStringLiteral(".new"));
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::fromStdString(items.dump())) < 0)
        throw std::runtime_error("cannot write the server script");
    file.close();
    // QFile::rename does not overwrite an existing file, so the old script has to go first.
    QFile::remove(m_script);
    QFile::rename(file.fileName(), m_script);
}

std::vector<nlohmann::json> UsageTestServer::records() const
{
    std::vector<nlohmann::json> result;
    QFile file(m_log);
    // A log that cannot be opened counts as no records.
    if (!file.open(QIODevice::ReadOnly))
        return result;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            result.push_back(nlohmann::json::parse(line.toStdString()));
    return result;
}

std::vector<UsageTestServer::Request> UsageTestServer::requests() const
{
    std::vector<Request> result;
    for (const auto &record : records()) {
        // Connection records share the log and are skipped here.
        if (!record.contains("request"))
            continue;
        Request request;
        request.line = record["request"];
        for (const auto &header : record["headers"])
            request.headers.emplace_back(header[0], header[1]);
        request.body = record["body"];
        request.time = record["time"];
        result.push_back(std::move(request));
    }
    return result;
}

int UsageTestServer::connections() const
{
    int count = 0;
    for (const auto &record : records())
        count += record.contains("connection") ? 1 : 0;
    return count;
}

} // namespace analytics::testing
