// The client over the real network transport against the scripted local
// feedback service: answers, retries, limits, redirects, headers and TLS.
#include "app/feedback/FeedbackCancelled.h"
#include "app/feedback/FeedbackClient.h"

#include "app/feedback/tests/FeedbackTestServer.h"

#include "tests/support/TemporaryDirectory.h"
#include "tests/support/WaitFor.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTimeZone>
#include <QTimer>

#include <gmock/gmock.h>

#include <variant>

namespace feedback {
namespace {

using testing::FeedbackTestServer;
using Json = nlohmann::json;
using Outcome = std::variant<FeedbackReceipt, FeedbackClientError>;

// The id contains hex letters, so its upper-case form really differs from the lower-case text that
// QUuid prints.
const QUuid submissionID = QUuid::fromString(QStringLiteral("5b0c6f4e-93a1-4d2e-8f61-0c7d2b9e4a15"));
// The client takes this as the current time, which puts the 2015 Retry-After date below firmly in
// the past.
const QDateTime fixedNow(QDate(2026, 3, 1), QTime(12, 0, 0), QTimeZone::utc());

std::string upperID()
{
    return submissionID.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

std::string receiptBody(const std::string &id, const std::string &status = "received")
{
    return Json{{"submission_id", id}, {"status", status}}.dump();
}

// The error shape the service uses. The tests expect the code to decide the outcome; the message
// is filler.
std::string envelope(const std::string &code)
{
    return Json{{"error", {{"code", code}, {"message", "ignored"}}}}.dump();
}

// A multipart body that names the submission and carries every byte value.
QByteArray reportBody(const QString &boundary)
{
    // All 256 values, among them NUL, CR and LF, so a transport that treated the body as text
    // would change its length or digest.
    QByteArray binary;
    for (int i = 0; i < 256; ++i)
        binary.append(char(i));
    const QByteArray b = boundary.toLatin1();
    return "--" + b + "\r\nContent-Disposition: form-data; name=\"metadata\"\r\nContent-Type: application/json\r\n\r\n"
           + R"({"submission_id":")" + submissionID.toString(QUuid::WithoutBraces).toLatin1() + "\"}\r\n--" + b
           + "\r\nContent-Disposition: form-data; name=\"attachment_x\"; filename=\"a.bin\"\r\n"
             "Content-Type: application/octet-stream\r\n\r\n"
           + binary + "\r\n--" + b + "--\r\n";
}

// The folder is declared before the server because the server's initializer needs its path, and it
// is also destroyed after it. The vectors collect across sends, so a test that makes several must
// clear them or expect the sum.
class FeedbackTransportTest : public ::testing::Test
{
protected:
    testsupport::TemporaryDirectory folder;
    FeedbackTestServer server{folder.path()};
    std::vector<double> waits;
    std::vector<QByteArray> bodies;

    // Uses the real network transport but a fake sleep: each requested delay is recorded and ends
    // at once, so waits of 1 and 2 seconds cost no time and can be compared exactly. The sleep
    // captures the fixture, which must outlive the client.
    FeedbackClient client(std::optional<QUrl> endpoint, FeedbackNetworkTransport::Options options = {})
    {
        return FeedbackClient(
            std::move(endpoint), std::make_shared<FeedbackNetworkTransport>(std::move(options)),
            [this](double seconds, std::stop_token) -> QCoro::Task<void> {
                waits.push_back(seconds);
                co_return;
            },
            [] { return fixedNow; });
    }

    // Runs one send to its end and turns a FeedbackClientFailure into its error code, so success
    // and failure compare as one Outcome. Other exceptions, FeedbackCancelled among them, pass
    // through to the test.
    Outcome send(FeedbackClient &client, std::stop_token stop = {})
    {
        try {
            return testsupport::waitFor(client.send(
                submissionID,
                [this](const QString &boundary) {
                    // The client picks the boundary and asks for the body. Keeping each result
                    // shows how often it asked and which bytes the server should have seen.
                    bodies.push_back(reportBody(boundary));
                    return bodies.back();
                },
                stop));
        } catch (const FeedbackClientFailure &failure) {
            return failure.error();
        }
    }

    Outcome send()
    {
        auto c = client(server.endpoint());
        return send(c);
    }
};

// The script holds the server's replies in order, uploads is how many requests must arrive, and
// waits are the delays between them, so there is one wait fewer than uploads.
struct ExchangeCase
{
    const char *name;
    std::vector<Json> script;
    Outcome outcome;
    std::size_t uploads;
    std::vector<double> waits;
};

TEST_F(FeedbackTransportTest, AnswersRetriesAndLimits)
{
    const FeedbackReceipt received{submissionID, QStringLiteral("received")};
    const auto reply = [](int status, std::string body = {}, Json headers = Json::object()) {
        return Json{{"status", status}, {"body", body}, {"headers", headers}};
    };
    const Json ok201 = reply(201, receiptBody(upperID()));
    const Json unavailable = reply(503);
    // The same valid receipt at a chosen size. Only the size separates success at 65,536 bytes
    // from invalidResponse at 65,537, and the limit must hold with and without framing.
    const auto padded = [&](int size, bool framed) {
        Json item = reply(200, receiptBody(upperID()));
        item["size"] = size;
        item["unframed"] = !framed;
        return item;
    };
    // Without a usable Retry-After, the waits are 1 and then 2 seconds and the third failure is
    // final. A usable value replaces the wait: 0 and a past date give 0, and 1.5 gives 1.5. A
    // value of 61 ends the send after one upload, while "inf" is ignored and the wait is 1 again.
    std::vector<ExchangeCase> cases = {
        {"201 with an upper-case id", {ok201}, received, 1, {}},
        {"\"Received\" is not \"received\"", {reply(201, receiptBody(upperID(), "Received"))},
         FeedbackClientError::invalidResponse, 1, {}},
        {"another submission's receipt", {reply(200, receiptBody("0b0c6f4e-93a1-4d2e-8f61-0c7d2b9e4a15"))},
         FeedbackClientError::invalidResponse, 1, {}},
        {"an empty 200", {reply(200)}, FeedbackClientError::invalidResponse, 1, {}},
        {"503 three times", {unavailable, unavailable, unavailable}, FeedbackClientError::serviceUnavailable, 3,
         {1, 2}},
        {"503 twice, then 201", {unavailable, unavailable, ok201}, received, 3, {1, 2}},
        {"409 submission_in_progress three times",
         {reply(409, envelope("submission_in_progress")), reply(409, envelope("submission_in_progress")),
          reply(409, envelope("submission_in_progress"))},
         FeedbackClientError::submissionInProgress, 3, {1, 2}},
        {"409 submission_in_progress, then 201", {reply(409, envelope("submission_in_progress")), ok201}, received,
         2, {1}},
        {"429 with Retry-After 61", {reply(429, {}, {{"Retry-After", "61"}})}, FeedbackClientError::rateLimited, 1,
         {}},
        {"429 with Retry-After 0, then 201", {reply(429, {}, {{"Retry-After", "0"}}), ok201}, received, 2, {0}},
        {"429 with a past date, then 201",
         {reply(429, {}, {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}), ok201}, received, 2, {0}},
        {"503 with Retry-After 1.5, then 201", {reply(503, {}, {{"Retry-After", "1.5"}}), ok201}, received, 2, {1.5}},
        {"503 with Retry-After inf, then 201", {reply(503, {}, {{"Retry-After", "inf"}}), ok201}, received, 2, {1}},
        {"a body of 65,536 bytes", {padded(65'536, true)}, received, 1, {}},
        {"a body of 65,537 bytes", {padded(65'537, true)}, FeedbackClientError::invalidResponse, 1, {}},
        {"an unframed body of 65,536 bytes", {padded(65'536, false)}, received, 1, {}},
        {"an unframed body of 65,537 bytes", {padded(65'537, false)}, FeedbackClientError::invalidResponse, 1, {}},
    };
    // All of these arrive with status 409, so the code in the envelope has to win over the status.
    // For example, service_unavailable gives serviceUnavailable after one upload, although a 503
    // is tried three times.
    for (const char *code : {"invalid_request", "unsupported_attachment", "payload_too_large", "idempotency_conflict",
                             "rate_limited", "service_unavailable"}) {
        static const std::map<std::string, FeedbackClientError> mapped = {
            {"invalid_request", FeedbackClientError::invalidRequest},
            {"unsupported_attachment", FeedbackClientError::unsupportedAttachment},
            {"payload_too_large", FeedbackClientError::payloadTooLarge},
            {"idempotency_conflict", FeedbackClientError::idempotencyConflict},
            {"rate_limited", FeedbackClientError::rateLimited},
            {"service_unavailable", FeedbackClientError::serviceUnavailable}};
        // Only "submission_in_progress" makes a 409 worth repeating.
        cases.push_back({code, {reply(409, envelope(code))}, mapped.at(code), 1, {}});
    }

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one server, so the log, the script and the recorded waits and bodies
        // start afresh; otherwise the counts below would include earlier cases.
        server.clearLog();
        server.setScript(c.script);
        waits.clear();
        bodies.clear();
        EXPECT_EQ(send(), c.outcome);
        EXPECT_EQ(waits, c.waits);
        // One body per send, the same bytes and submission id in every attempt.
        ASSERT_EQ(bodies.size(), 1u);
        // Hashed from the bytes handed to the client and compared with the digest in the server's
        // log, so a retry that altered the body would show up.
        const std::string sha256 =
            QCryptographicHash::hash(bodies[0], QCryptographicHash::Sha256).toHex().toStdString();
        const auto requests = server.requests();
        EXPECT_EQ(requests.size(), c.uploads);
        for (const auto &request : requests) {
            EXPECT_EQ(request.line, "POST /v1/feedback HTTP/1.1");
            EXPECT_EQ(request.length, std::size_t(bodies[0].size()));
            EXPECT_EQ(request.sha256, sha256);
            EXPECT_EQ(request.submissionID, submissionID.toString(QUuid::WithoutBraces).toStdString());
        }
    }
}

TEST_F(FeedbackTransportTest, SendsOnlyTheRequestHeadersAndKeepsNoCookies)
{
    // Both replies set a cookie. One sent back with the second request would add a header name
    // there, and the exact list of names below would no longer match.
    const Json ok = {{"status", 201},
                     {"body", receiptBody(upperID())},
                     {"headers", {{"Set-Cookie", "tracker=1; Path=/"}}}};
    server.setScript({ok, ok});
    ASSERT_TRUE(std::holds_alternative<FeedbackReceipt>(send()));
    ASSERT_TRUE(std::holds_alternative<FeedbackReceipt>(send()));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto &request : requests) {
        std::vector<std::string> names;
        for (const auto &[name, value] : request.headers)
            names.push_back(name);
        // Content-Length, Host and Connection are HTTP's framing; the three
        // Qt would add by itself carry fixed values.
        EXPECT_THAT(names, ::testing::UnorderedElementsAre("accept", "accept-encoding", "accept-language", "connection",
                                                           "content-length", "content-type", "host", "user-agent"));
        EXPECT_EQ(request.headers.at("accept"), "application/json");
        EXPECT_THAT(request.headers.at("content-type"),
                    ::testing::MatchesRegex("multipart/form-data; boundary=Quillmote-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-"
                                            "[0-9a-f]{4}-[0-9a-f]{12}"));
        EXPECT_EQ(request.headers.at("user-agent"), "Quillmote");
        EXPECT_EQ(request.headers.at("accept-language"), "*");
        EXPECT_EQ(request.headers.at("accept-encoding"), "identity");
    }
    // Each send has its own boundary, and each upload its own connection.
    EXPECT_NE(requests[0].headers.at("content-type"), requests[1].headers.at("content-type"));
    // A connection kept alive and used again would make this 1.
    EXPECT_EQ(server.connections(), 2);
}

TEST_F(FeedbackTransportTest, ARedirectIsNotFollowed)
{
    // The redirect's target, with a log of its own.
    testsupport::TemporaryDirectory elsewhere;
    // This server needs its own folder: both run without TLS, so in a shared one their log and
    // script would have the same names, both ending in 0.
    FeedbackTestServer other(elsewhere.path());
    // The target is a running server, so following the redirect would leave a connection in its
    // log instead of merely failing.
    server.setScript({Json{{"status", 302}, {"headers", {{"Location", other.endpoint().toString().toStdString()}}}}});
    EXPECT_EQ(send(), Outcome(FeedbackClientError::invalidResponse));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(other.connections(), 0);
    EXPECT_TRUE(waits.empty());
}

TEST_F(FeedbackTransportTest, ARefusedConnectionIsTriedThreeTimes)
{
    // Listening without a port number lets the system choose a free one. Closing the socket again
    // leaves a port where nothing answers, so the connection is refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    auto refused = client(QUrl(QStringLiteral("http://127.0.0.1:%1/v1/feedback").arg(port)));
    EXPECT_EQ(send(refused), Outcome(FeedbackClientError::network));
    EXPECT_EQ(waits, (std::vector<double>{1, 2}));
}

TEST_F(FeedbackTransportTest, StoppingEndsAHeldExchange)
{
    // The held reply keeps the exchange open, so the stop reaches a request that is still waiting
    // for its answer.
    server.setScript({Json{{"status", 201}, {"body", receiptBody(upperID())}, {"hold", 30}}});
    auto held = client(server.endpoint());
    std::stop_source stop;
    // The timer is set before the send because send() returns only when the exchange is over. It
    // fires while send() waits, and the objects it refers to outlive that wait.
    QTimer::singleShot(200, [&] {
        // Stopped only once the request has arrived.
        if (!server.requests().empty())
            stop.request_stop();
        else
            QTimer::singleShot(50, [&] { stop.request_stop(); });
    });
    // Cancellation is not a FeedbackClientFailure, so send() does not turn it into an Outcome. The
    // checks after it show that a stopped send is not repeated either.
    EXPECT_THROW(send(held, stop.get_token()), FeedbackCancelled);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(waits.empty());
}

// A throwaway certificate authority and a certificate for 127.0.0.1 signed by it.
struct TestAuthority
{
    QString authority, certificate, key;
};

// Waits for one openssl command. A program that cannot start, a timeout or a nonzero exit code
// adds a test failure with openssl's own message and returns false.
bool run(const QStringList &arguments, const QString &folder)
{
    QProcess openssl;
    openssl.setWorkingDirectory(folder);
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(60'000) || openssl.exitCode() != 0) {
        ADD_FAILURE() << openssl.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

// Makes a self-signed authority, then a key and signing request for the server, and finally signs
// that request with the authority's key. The order matters, as each step reads files written by
// earlier ones; the first failure ends it with nullopt.
std::optional<TestAuthority> makeAuthority(const QString &folder)
{
    const auto path = [&](const char *name) { return folder + u'/' + QLatin1String(name); };
    QFile extensions(path("leaf.ext"));
    if (!extensions.open(QIODevice::WriteOnly) || extensions.write("subjectAltName=IP:127.0.0.1\n") < 0)
        return std::nullopt;
    extensions.close();
    // With -nodes the keys are written unencrypted; otherwise openssl would ask for a passphrase
    // that nobody can enter here.
    const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    if (!run(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec
                 + QStringList{QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                               QStringLiteral("/CN=Quillmote Test Authority"), QStringLiteral("-keyout"),
                               path("ca.key"), QStringLiteral("-out"), path("ca.pem")},
             folder))
        return std::nullopt;
    if (!run(QStringList{QStringLiteral("req")} + ec
                 + QStringList{QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-keyout"),
                               path("leaf.key"), QStringLiteral("-out"), path("leaf.csr")},
             folder))
        return std::nullopt;
    if (!run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), path("leaf.csr"),
              QStringLiteral("-CA"), path("ca.pem"), QStringLiteral("-CAkey"), path("ca.key"),
              QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("1"),
              QStringLiteral("-extfile"), path("leaf.ext"), QStringLiteral("-out"), path("leaf.pem")},
             folder))
        return std::nullopt;
    return TestAuthority{path("ca.pem"), path("leaf.pem"), path("leaf.key")};
}

TEST_F(FeedbackTransportTest, TrustsATestAuthorityOnlyWhenGiven)
{
    const auto authority = makeAuthority(folder.path());
    ASSERT_TRUE(authority);
    // Sharing the fixture's folder works because a server with a certificate uses file names
    // ending in 1, not 0.
    FeedbackTestServer tls(folder.path(), authority->certificate, authority->key);
    const Json ok = {{"status", 201}, {"body", receiptBody(upperID())}};
    // One reply is enough for both clients: the untrusted one never gets as far as a request, so
    // the reply is still there for the trusted one.
    tls.setScript({ok});

    // The system's authorities do not know it: three failed handshakes.
    auto untrusted = client(tls.endpoint(QStringLiteral("https")));
    EXPECT_EQ(send(untrusted), Outcome(FeedbackClientError::network));
    EXPECT_EQ(waits, (std::vector<double>{1, 2}));
    // Connections are logged even when the handshake fails, which is how three attempts can be
    // counted with no request recorded.
    EXPECT_EQ(tls.connections(), 3);
    EXPECT_TRUE(tls.requests().empty());

    FeedbackNetworkTransport::Options options;
    options.extraCertificateAuthorities = QSslCertificate::fromPath(authority->authority);
    // fromPath() returns an empty list for a file it cannot read, which would otherwise look like
    // a failure of trust in the next send.
    ASSERT_EQ(options.extraCertificateAuthorities.size(), 1);
    auto trusted = client(tls.endpoint(QStringLiteral("https")), options);
    EXPECT_EQ(send(trusted), Outcome(FeedbackReceipt{submissionID, QStringLiteral("received")}));
    ASSERT_EQ(tls.requests().size(), 1u);
    EXPECT_EQ(tls.requests()[0].submissionID, submissionID.toString(QUuid::WithoutBraces).toStdString());
}

} // namespace
} // namespace feedback
