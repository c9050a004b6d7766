/*
 * Starts a Python service as a child process and works with it through two files: a script of
 * replies that the tests write and a log of arrivals that they read back. The constructor writes
 * an empty script before it starts the process, then blocks until the child prints its port, which
 * endpoint() puts into URLs. requests() and connections() parse the whole log again through
 * records() on each call, so they show what had been written by that moment.
 */
#include "app/feedback/tests/FeedbackTestServer.h"

#include "tests/support/TestEnvironment.h"

#include <QFile>
#include <QStandardPaths>

#include <stdexcept>

namespace feedback::testing {

FeedbackTestServer::FeedbackTestServer(const QString &folder, const QString &certificate, const QString &key)
    : m_log(folder + QStringLiteral("/feedback-log-%1.jsonl").arg(certificate.isEmpty() ? 0 : 1))
    , m_script(folder + QStringLiteral("/feedback-script-%1.json").arg(certificate.isEmpty() ? 0 : 1))
{
    // Two servers may share a folder: the one without TLS and the one with it.
    setScript({});
    QStringList arguments{testsupport::sourceDirectory() + QStringLiteral("/app/feedback/tests/feedback_server.py"),
                          QStringLiteral("--log"), m_log, QStringLiteral("--script"), m_script};
    if (!certificate.isEmpty())
        arguments << QStringLiteral("--cert") << certificate << QStringLiteral("--key") << key;
    // The child's stderr goes straight to the test output, while stdout stays with this process
    // for the port line.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStandardPaths::findExecutable(QStringLiteral("python3")), arguments);
    if (!m_process.waitForStarted(10'000))
        throw std::runtime_error("the feedback test server did not start");
    // A read may bring only part of a line, so this waits for a full one. The 20 seconds apply to
    // each wait, not to their sum.
    while (!m_process.canReadLine())
        if (!m_process.waitForReadyRead(20'000))
            throw std::runtime_error("the feedback test server did not report its port");
    // The first five characters are dropped and the rest must be the number alone, as toInt()
    // gives 0 for other text.
    m_port = m_process.readLine().trimmed().mid(5).toInt();
}

FeedbackTestServer::~FeedbackTestServer()
{
    m_process.kill();
    m_process.waitForFinished(5'000);
}

QUrl FeedbackTestServer::endpoint(const QString &scheme) const
{
    return QUrl(scheme + QStringLiteral("://127.0.0.1:") + QString::number(m_port) + QStringLiteral("/v1/feedback"));
}

void FeedbackTestServer::setScript(const std::vector<nlohmann::json> &items)
{
    // The new script is completed under another name, so the final name never holds half-written
    // JSON. The old file goes first because QFile::rename() does not overwrite.
    QFile file(m_script + QStringLiteral(".new"));
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::fromStdString(nlohmann::json(items).dump())) < 0)
        throw std::runtime_error("cannot write the server script");
    file.close();
    QFile::remove(m_script);
    QFile::rename(file.fileName(), m_script);
}

void FeedbackTestServer::clearLog()
{
    QFile::remove(m_log);
}

std::vector<nlohmann::json> FeedbackTestServer::records() const
{
    std::vector<nlohmann::json> result;
    QFile file(m_log);
    // No log, as after clearLog(), counts as no records.
    if (!file.open(QIODevice::ReadOnly))
        return result;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            result.push_back(nlohmann::json::parse(line.toStdString()));
    return result;
}

std::vector<FeedbackTestServer::Request> FeedbackTestServer::requests() const
{
    std::vector<Request> result;
    for (const auto &record : records()) {
        if (!record.contains("request"))
            continue;
        Request request;
        request.line = record["request"];
        for (const auto &header : record["headers"])
            request.headers[QByteArray::fromStdString(header[0]).toLower().toStdString()] = header[1];
        request.length = record["length"];
        request.sha256 = record["sha256"];
        // A null id leaves submissionID empty.
        if (record["submission_id"].is_string())
            request.submissionID = record["submission_id"].get<std::string>();
        result.push_back(std::move(request));
    }
    return result;
}

int FeedbackTestServer::connections() const
{
    int count = 0;
    for (const auto &record : records())
        count += record.contains("connection") ? 1 : 0;
    return count;
}

} // namespace feedback::testing
