// The client's decisions over a fake transport: answers to errors, Retry-After,
// receipts, what is built and sent, cancellation.
#include "app/feedback/FeedbackCancelled.h"
#include "app/feedback/FeedbackClient.h"

#include "tests/support/WaitFor.h"

#include <QTimeZone>
#include <QTimer>

#include <gmock/gmock.h>

#include <deque>

namespace feedback {
namespace {

using Error = FeedbackClientError;

const QUuid reportID = QUuid::fromString(QStringLiteral("9e2f4c1a-7b3d-4e8f-a1c2-3d4e5f60718a"));

// Answers from a list and records every request.
class ScriptedTransport final : public FeedbackHTTPTransport
{
public:
    // A response, or an exception to throw.
    using Step = std::variant<FeedbackHTTPResponse, std::exception_ptr>;
    std::deque<Step> steps;
    std::vector<FeedbackHTTPRequest> requests;

    QCoro::Task<FeedbackHTTPResponse> upload(FeedbackHTTPRequest request, std::stop_token) override
    {
        requests.push_back(request);
        if (steps.empty())
            throw FeedbackTransportError("unscripted");
        Step step = steps.front();
        steps.pop_front();
        if (const auto *error = std::get_if<std::exception_ptr>(&step))
            std::rethrow_exception(*error);
        co_return std::get<FeedbackHTTPResponse>(step);
    }
};

FeedbackHTTPResponse answer(int status, QByteArray data = {}, std::optional<QByteArray> retryAfter = {})
{
    return FeedbackHTTPResponse{status, std::move(data), std::move(retryAfter)};
}

QByteArray receiptFor(const QUuid &id)
{
    return R"({"submission_id":")" + id.toString(QUuid::WithoutBraces).toLatin1() + R"(","status":"received"})";
}

class FeedbackClientTest : public ::testing::Test
{
protected:
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    std::vector<double> waits;
    std::vector<QString> boundaries;
    FeedbackClient client{QUrl(QStringLiteral("https://feedback.quillmote.example/v1/feedback")), transport,
                          [this](double seconds, std::stop_token) -> QCoro::Task<void> {
                              waits.push_back(seconds);
                              co_return;
                          }};

    FeedbackReceipt send(std::stop_token stop = {})
    {
        return testsupport::waitFor(client.send(
            reportID,
            [this](const QString &boundary) {
                boundaries.push_back(boundary);
                return "body for " + boundary.toLatin1();
            },
            stop));
    }

    static Error errorOf(const std::function<void()> &action)
    {
        try {
            action();
        } catch (const FeedbackClientFailure &failure) {
            return failure.error();
        }
        ADD_FAILURE() << "no FeedbackClientFailure";
        return Error::notConfigured;
    }
};

TEST(FeedbackClientFailureTable, EnvelopeCodesThenStatus)
{
    const auto envelope = [](const char *code) {
        return QByteArray(R"({"error":{"code":")") + code + R"(","detail":1},"other":true})";
    };
    const struct
    {
        int status;
        QByteArray body;
        Error error;
    } cases[] = {
        {409, envelope("invalid_request"), Error::invalidRequest},
        {409, envelope("unsupported_attachment"), Error::unsupportedAttachment},
        {409, envelope("payload_too_large"), Error::payloadTooLarge},
        {409, envelope("idempotency_conflict"), Error::idempotencyConflict},
        {409, envelope("submission_in_progress"), Error::submissionInProgress},
        {409, envelope("rate_limited"), Error::rateLimited},
        {409, envelope("service_unavailable"), Error::serviceUnavailable},
        // The code wins over the status.
        {503, envelope("payload_too_large"), Error::payloadTooLarge},
        // No usable envelope: the status decides.
        {409, envelope("Rate_Limited"), Error::invalidResponse},
        {429, R"({"error":{"code":7}})", Error::rateLimited},
        {400, R"({"error":"invalid_request"})", Error::invalidRequest},
        {413, R"({"code":"rate_limited"})", Error::payloadTooLarge},
        {415, "<html>nope</html>", Error::unsupportedAttachment},
        {500, {}, Error::serviceUnavailable},
        {599, {}, Error::serviceUnavailable},
        {600, {}, Error::invalidResponse},
        {499, {}, Error::invalidResponse},
        {404, {}, Error::invalidResponse},
        {302, {}, Error::invalidResponse},
        {204, {}, Error::invalidResponse},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FeedbackClient::failure(answer(c.status, c.body)), c.error) << c.status << " " << c.body.constData();
}

TEST(FeedbackClientRetryDelay, PlainDecimalsAndHttpDates)
{
    const QDateTime now(QDate(2026, 3, 1), QTime(12, 0, 0), QTimeZone::utc());
    const struct
    {
        std::optional<QByteArray> value;
        std::optional<double> seconds;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"61", 61.0},
        {"0", 0.0},
        {"1.5", 1.5},
        {"007", 7.0},
        {QByteArray(128, '9'), 1e128},
        {QByteArray(129, '9'), std::nullopt},
        // Not plain decimal text.
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"0x10", std::nullopt},
        {"1e2", std::nullopt},
        {"-5", std::nullopt},
        {"+5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {".5", std::nullopt},
        {"5.", std::nullopt},
        {"", std::nullopt},
        {"١٢", std::nullopt},
        // HTTP dates: the seconds until then, 0 once passed.
        {"Sun, 01 Mar 2026 12:01:30 GMT", 90.0},
        {"Sun, 01 Mar 2026 12:01:30 UTC", 90.0},
        {"Sun, 01 Mar 2026 11:59:59 GMT", 0.0},
        {"Wed, 21 Oct 2015 07:28:00 GMT", 0.0},
        {"Sun, 01 Mar 2026 12:01:30 CET", std::nullopt},
        {"Sun, 31 Feb 2026 12:01:30 GMT", std::nullopt},
        {"01 Mar 2026 12:01:30 GMT", std::nullopt},
        {"tomorrow", std::nullopt},
    };
    for (const auto &c : cases) {
        const auto seconds = FeedbackClient::retryDelay(c.value, now);
        if (c.seconds && seconds)
            EXPECT_DOUBLE_EQ(*seconds, *c.seconds) << c.value->constData();
        else
            EXPECT_EQ(seconds.has_value(), c.seconds.has_value()) << (c.value ? c.value->constData() : "absent");
    }
}

TEST(FeedbackClientReceipt, CanonicalIdsInEitherCase)
{
    const QString lower = reportID.toString(QUuid::WithoutBraces);
    const auto body = [](const QString &id, const char *status = "\"received\"") {
        return QByteArray(R"({"extra":[1,2],"submission_id":")") + id.toLatin1() + R"(","status":)" + status + "}";
    };
    EXPECT_EQ(FeedbackClient::receipt(body(lower)), (FeedbackReceipt{reportID, QStringLiteral("received")}));
    EXPECT_EQ(FeedbackClient::receipt(body(lower.toUpper())), (FeedbackReceipt{reportID, QStringLiteral("received")}));
    EXPECT_EQ(FeedbackClient::receipt(body(lower, "\"Received\"")),
              (FeedbackReceipt{reportID, QStringLiteral("Received")}));
    for (const QByteArray &refused : {body(u'{' + lower + u'}'), body(QString(lower).remove(u'-')),
                                      body(lower.left(35)), body(lower + u'0'), body(u' ' + lower),
                                      body(lower, "1"), body(lower, "null"), QByteArray(R"({"status":"received"})"),
                                      QByteArray("[]"), QByteArray(), QByteArray("received")})
        EXPECT_EQ(FeedbackClient::receipt(refused), std::nullopt) << refused.constData();
}

TEST_F(FeedbackClientTest, BuildsOneRequestAndSendsItUnchanged)
{
    transport->steps = {answer(503), std::make_exception_ptr(FeedbackTransportError("reset")),
                        answer(201, receiptFor(reportID))};
    EXPECT_EQ(send(), (FeedbackReceipt{reportID, QStringLiteral("received")}));
    ASSERT_EQ(boundaries.size(), 1u);
    EXPECT_THAT(boundaries[0].toStdString(),
                ::testing::MatchesRegex("Quillmote-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"));
    ASSERT_EQ(transport->requests.size(), 3u);
    const FeedbackHTTPRequest &first = transport->requests[0];
    EXPECT_EQ(first.url, QUrl(QStringLiteral("https://feedback.quillmote.example/v1/feedback")));
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.timeout, std::chrono::seconds(60));
    EXPECT_EQ(first.headers, (std::vector<std::pair<QByteArray, QByteArray>>{
                                 {"Content-Type", "multipart/form-data; boundary=" + boundaries[0].toLatin1()},
                                 {"Accept", "application/json"}}));
    for (const auto &request : transport->requests) {
        EXPECT_EQ(request.headers, first.headers);
        // The very same bytes, not a copy.
        EXPECT_EQ(request.body.constData(), first.body.constData());
    }
    EXPECT_EQ(waits, (std::vector<double>{1, 2}));
}

TEST_F(FeedbackClientTest, FailsWithoutUploading)
{
    FeedbackClient unconfigured(std::nullopt, transport);
    bool built = false;
    EXPECT_EQ(errorOf([&] {
                  testsupport::waitFor(unconfigured.send(
                      reportID,
                      [&](const QString &) {
                          built = true;
                          return QByteArray();
                      },
                      {}));
              }),
              Error::notConfigured);
    EXPECT_FALSE(built);

    // The body's own errors pass unchanged.
    EXPECT_EQ(errorOf([&] {
                  testsupport::waitFor(client.send(
                      reportID,
                      [](const QString &) -> QByteArray { throw FeedbackClientFailure(Error::payloadTooLarge); }, {}));
              }),
              Error::payloadTooLarge);
    EXPECT_THROW(testsupport::waitFor(client.send(
                     reportID, [](const QString &) -> QByteArray { throw std::length_error("json"); }, {})),
                 std::length_error);

    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(send(stopped.get_token()), FeedbackCancelled);
    EXPECT_TRUE(transport->requests.empty());
}

TEST_F(FeedbackClientTest, RefusesWhatIsNotAReceiptOrTooLong)
{
    const QUuid other = QUuid::createUuid();
    QByteArray tooLong = receiptFor(reportID);
    tooLong.append(QByteArray(maxResponseBytes + 1 - tooLong.size(), ' '));
    for (const FeedbackHTTPResponse &response :
         {answer(200, receiptFor(other)), answer(201, {}), answer(202, receiptFor(reportID)), answer(200, tooLong),
          answer(200, R"({"submission_id":null,"status":"received"})")}) {
        transport->steps = {response};
        EXPECT_EQ(errorOf([&] { send(); }), Error::invalidResponse) << response.status;
    }
    // The transport's own refusal ends the send as it is.
    transport->steps = {std::make_exception_ptr(FeedbackClientFailure(Error::invalidResponse))};
    transport->requests.clear();
    EXPECT_EQ(errorOf([&] { send(); }), Error::invalidResponse);
    EXPECT_EQ(transport->requests.size(), 1u);
    EXPECT_TRUE(waits.empty());
}

TEST_F(FeedbackClientTest, RetriesOnlyWhatMayPassLater)
{
    const struct
    {
        const char *name;
        std::vector<FeedbackHTTPResponse> answers;
        Error error;
        std::vector<double> waits;
    } cases[] = {
        {"500, 502, 599", {answer(500), answer(502), answer(599)}, Error::serviceUnavailable, {1, 2}},
        {"429 with a delay of 60 s is waited for",
         {answer(429, {}, "60"), answer(429, {}, "60"), answer(429, {}, "60")}, Error::rateLimited, {60, 60}},
        {"429 with 60.5 s is not", {answer(429, {}, "60.5")}, Error::rateLimited, {}},
        {"503 with 61 s is not", {answer(503, {}, "61")}, Error::serviceUnavailable, {}},
        {"an unreadable Retry-After falls back", {answer(503, {}, "soon"), answer(503, {}, "1e1"), answer(503)},
         Error::serviceUnavailable, {1, 2}},
        {"400 is final", {answer(400)}, Error::invalidRequest, {}},
        {"413 is final", {answer(413, {}, "1")}, Error::payloadTooLarge, {}},
        {"a 3xx is final", {answer(307)}, Error::invalidResponse, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        transport->steps.assign(c.answers.begin(), c.answers.end());
        transport->requests.clear();
        waits.clear();
        EXPECT_EQ(errorOf([&] { send(); }), c.error);
        EXPECT_EQ(transport->requests.size(), c.answers.size());
        EXPECT_EQ(waits, c.waits);
    }

    // Three failed exchanges give "network".
    transport->steps.clear();
    transport->requests.clear();
    waits.clear();
    EXPECT_EQ(errorOf([&] { send(); }), Error::network);
    EXPECT_EQ(transport->requests.size(), 3u);
    EXPECT_EQ(waits, (std::vector<double>{1, 2}));
}

TEST_F(FeedbackClientTest, AStopDuringTheRealPauseEndsTheSend)
{
    // The default wait: stopped long before its second is over.
    FeedbackClient sleeping(client.endpoint(), transport);
    transport->steps = {answer(503), answer(201, receiptFor(reportID))};
    std::stop_source stop;
    QTimer::singleShot(20, [&] { stop.request_stop(); });
    EXPECT_THROW(testsupport::waitFor(sleeping.send(
                     reportID, [](const QString &) { return QByteArray("body"); }, stop.get_token())),
                 FeedbackCancelled);
    EXPECT_EQ(transport->requests.size(), 1u);
}

TEST(FeedbackNetworkTransportLimits, TotalTimeoutGrowsWithTheBody)
{
    using std::chrono::milliseconds;
    EXPECT_EQ(FeedbackNetworkTransport::totalTimeout(0), milliseconds(120'000));
    EXPECT_EQ(FeedbackNetworkTransport::totalTimeout(120 * 32 * 1024), milliseconds(120'000));
    EXPECT_EQ(FeedbackNetworkTransport::totalTimeout(121 * 32 * 1024), milliseconds(121'000));
    // The largest body, 81,000,000 bytes: about 41 minutes at 32 KiB/s.
    EXPECT_EQ(FeedbackNetworkTransport::totalTimeout(81'000'000), milliseconds(2'471'923));
}

} // namespace
} // namespace feedback
