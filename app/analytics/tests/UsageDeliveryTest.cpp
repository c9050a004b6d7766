// Delivery against the local collection service: replies, limits, headers, TLS.
#include "app/analytics/UsageDelivery.h"

#include "app/analytics/tests/UsageTestServer.h"

#include "tests/support/TemporaryDirectory.h"
#include "tests/support/WaitFor.h"

#include <QDateTime>
#include <QLocale>
#include <QProcess>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTimeZone>

#include <gmock/gmock.h>

namespace analytics {
namespace {

using testing::UsageTestServer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using PlainJson = nlohmann::json;

// The ids in the expected replies below refer to these three events.
const QByteArray body = R"({"events":[{"event_id":"id-1"},{"event_id":"id-2"},{"event_id":"id-3"}]})";

// Blocks until the exchange ends. A failed exchange leaves through waitFor() as an exception,
// which the tests catch with EXPECT_THROW.
UsageDelivery::Response post(const QUrl &url, UsageDelivery::Options options = {})
{
    return testsupport::waitFor(UsageDelivery::send(url, body, std::move(options)));
}

class UsageDeliveryTest : public ::testing::Test
{
protected:
    // Must stay above server: members are built in this order, the server needs the path, and it
    // is destroyed before the folder goes away.
    testsupport::TemporaryDirectory folder;
    UsageTestServer server{folder.path()};
};

// One scripted server reply and the Response expected from it; retryAfter is in seconds, empty
// when the header is missing or unreadable.
struct ReplyCase
{
    const char *name;
    PlainJson script;
    int status;
    std::set<std::string> accepted;
    std::set<std::string> invalid;
    std::optional<double> retryAfter;
};

// The status is reported even when the body is of no use, so a 200 alone does not mean that events
// were taken. A body lacking the invalid key, or with an invalid entry lacking its reason, yields
// no ids at all, not even the accepted one it lists. Replies of 400 and 503 can carry ids too: 503
// with accept 1 still reports id-1. Negative waits and past dates become 0, while unreadable ones
// stay empty.
TEST_F(UsageDeliveryTest, ClassifiesReplies)
{
    const ReplyCase cases[] = {
        {"all accepted", {{"status", 200}}, 200, {"id-1", "id-2", "id-3"}, {}, {}},
        {"accepted and invalid", {{"status", 200}, {"accept", 1}, {"invalid", 2}}, 200, {"id-1"}, {"id-2", "id-3"}, {}},
        {"empty body", {{"status", 200}, {"body", ""}}, 200, {}, {}, {}},
        {"invalid without reason", {{"status", 200}, {"body", R"({"accepted_ids":["id-1"],"invalid":[{"event_id":"id-2"}]})"}},
         200, {}, {}, {}},
        {"no invalid key", {{"status", 200}, {"body", R"({"accepted_ids":["id-1"]})"}}, 200, {}, {}, {}},
        {"repeated ids", {{"status", 200}, {"body", R"({"accepted_ids":["id-1","id-1","id-2"],"invalid":[]})"}}, 200,
         {"id-1", "id-2"}, {}, {}},
        {"not json", {{"status", 200}, {"body", "<html>ok</html>"}}, 200, {}, {}, {}},
        {"400 with ids", {{"status", 400}, {"invalid", 2}}, 400, {}, {"id-2", "id-3"}, {}},
        {"400 without ids", {{"status", 400}}, 400, {}, {}, {}},
        {"413", {{"status", 413}}, 413, {}, {}, {}},
        {"429", {{"status", 429}, {"headers", {{"Retry-After", "120"}}}}, 429, {}, {}, 120.0},
        {"500", {{"status", 500}}, 500, {}, {}, {}},
        {"503 seconds", {{"status", 503}, {"accept", 1}, {"headers", {{"Retry-After", "1.5"}}}}, 503, {"id-1"}, {}, 1.5},
        {"503 negative", {{"status", 503}, {"accept", "none"}, {"headers", {{"Retry-After", "-5"}}}}, 503, {}, {}, 0.0},
        {"503 past date",
         {{"status", 503}, {"accept", "none"}, {"headers", {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}}}, 503,
         {}, {}, 0.0},
        {"503 unreadable", {{"status", 503}, {"accept", "none"}, {"headers", {{"Retry-After", "soon"}}}}, 503, {}, {},
         std::nullopt},
        {"302 not followed", {{"status", 302}, {"headers", {{"Location", "http://127.0.0.1:9/v1/events"}}}}, 302, {},
         {}, {}},
        {"reply of 65,536 bytes", {{"status", 200}, {"size", 65536}}, 200, {"id-1", "id-2", "id-3"}, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new script does not clear the server's request log, which the count after the loop
        // relies on.
        server.setScript(PlainJson::array({c.script}));
        const auto response = post(server.endpoint());
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.accepted, c.accepted);
        EXPECT_EQ(response.invalid, c.invalid);
        EXPECT_EQ(response.retryAfter, c.retryAfter);
    }
    // Every call was one request: the redirect was not followed.
    EXPECT_EQ(server.requests().size(), std::size(cases));
}

// Two calls are made so that anything carried over from the first would show in the headers of the
// second.
TEST_F(UsageDeliveryTest, SendsOnlyTheBatchWithItsContentType)
{
    post(server.endpoint());
    post(server.endpoint());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].line, "POST /v1/events HTTP/1.1");
    EXPECT_EQ(requests[0].body, body.toStdString());
    std::map<std::string, std::string> headers;
    // HTTP header names ignore case, so they are put in lower case before the lookup.
    for (const auto &[name, value] : requests[1].headers)
        headers[QByteArray::fromStdString(name).toLower().toStdString()] = value;
    EXPECT_EQ(headers["content-type"], "application/json");
    for (const char *absent : {"cookie", "authorization", "referer"})
        EXPECT_FALSE(headers.contains(absent)) << absent;
    // No connection is reused across calls.
    EXPECT_EQ(server.connections(), 2);
}

// The first reply sets a cookie, so the second request is the one that could send it back.
TEST_F(UsageDeliveryTest, DoesNotKeepCookies)
{
    server.setScript(PlainJson::array({{{"status", 200}, {"headers", {{"Set-Cookie", "tracker=1; Path=/"}}}}}));
    post(server.endpoint());
    post(server.endpoint());
    for (const auto &request : server.requests())
        for (const auto &[name, value] : request.headers)
            EXPECT_NE(QByteArray::fromStdString(name).toLower(), "cookie");
}

TEST_F(UsageDeliveryTest, TransportFailures)
{
    // One byte above the 65,536 that ClassifiesReplies accepts; the whole reply then fails,
    // despite its status 200.
    server.setScript(PlainJson::array({{{"status", 200}, {"size", 65537}}}));
    EXPECT_THROW(post(server.endpoint()), UsageDelivery::TransportError);

    server.setScript(PlainJson::array({{{"status", 200}, {"hold", 5}}}));
    UsageDelivery::Options shortLimit;
    // Shorter than the time the server holds its reply, so the exchange runs into its own limit.
    shortLimit.exchangeTimeout = std::chrono::milliseconds(500);
    EXPECT_THROW(post(server.endpoint(), shortLimit), UsageDelivery::TransportError);

    // Listening without a port number lets the system pick a free one. Once closed, nothing
    // answers there and the connection is refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    EXPECT_THROW(post(QUrl(QStringLiteral("http://127.0.0.1:%1/v1/events").arg(port))), UsageDelivery::TransportError);
}

// The current time is passed in, so dates give fixed results: 12:01:30 against 12:00:00 is 90 s,
// and 11:00:00 is past and gives 0 instead of −3,600.
TEST(UsageDeliveryRetryAfter, NumbersAndDates)
{
    const QDateTime now(QDate(2026, 3, 1), QTime(12, 0, 0), QTimeZone::utc());
    EXPECT_EQ(UsageDelivery::retryAfterSeconds("120", now), 120.0);
    EXPECT_EQ(UsageDelivery::retryAfterSeconds("1e2", now), 100.0);
    EXPECT_EQ(UsageDelivery::retryAfterSeconds("-5", now), 0.0);
    EXPECT_EQ(UsageDelivery::retryAfterSeconds("Sun, 01 Mar 2026 12:01:30 GMT", now), 90.0);
    EXPECT_EQ(UsageDelivery::retryAfterSeconds("Sun, 01 Mar 2026 11:00:00 GMT", now), 0.0);
    // Spaces, infinities, NaN, a number beyond the range of double and a date without weekday and
    // GMT are refused. Empty differs from 0: no usable wait was given, as against no wait at all.
    for (const char *bad : {" 120", "120 ", "inf", "nan", "1e999", "", "tomorrow", "01 Mar 2026 12:01:30"})
        EXPECT_EQ(UsageDelivery::retryAfterSeconds(bad, now), std::nullopt) << bad;
}

TEST(UsageDeliveryTls, TrustsOnlyTheInjectedCertificate)
{
    testsupport::TemporaryDirectory folder;
    const QString cert = folder.filePath(QStringLiteral("cert.pem")), key = folder.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    // Creates a self-signed certificate for one day. The key is written without a passphrase, and
    // the address is entered as an IP name because clients check the host against it.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"), key,
                   QStringLiteral("-out"), cert});
    // Also false when openssl could not be started, so the test needs that program on the path.
    ASSERT_TRUE(openssl.waitForFinished(60'000));
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    UsageTestServer server(folder.path(), cert, key);

    // The default certificate authorities do not include the new certificate, so the handshake
    // fails before any reply is read.
    EXPECT_THROW(post(server.endpoint(QStringLiteral("https"))), UsageDelivery::TransportError);

    UsageDelivery::Options trusted;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Replaces the list of authorities instead of adding to it. A self-signed certificate is its
    // own issuer, so listing it is enough.
    tls.setCaCertificates(QSslCertificate::fromPath(cert));
    trusted.tls = tls;
    const auto response = post(server.endpoint(QStringLiteral("https")), trusted);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.accepted.size(), 3u);
}

} // namespace
} // namespace analytics
