#pragma once

// The one HTTP exchange below the feedback client, and its implementation
// over QNetworkAccessManager.

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <utility>
#include <vector>

namespace feedback {

// Longest response body that is read; a longer one is refused.
inline constexpr qsizetype maxResponseBytes = 65'536;

struct FeedbackHTTPRequest
{
    QUrl url;
    QByteArray method = QByteArrayLiteral("POST");
    // Sent in this order; nothing else is added but what HTTP framing needs.
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    // Shared, never copied, by every attempt of a send.
    QByteArray body;
    // The longest time without any transfer.
    std::chrono::milliseconds timeout{60'000};
};

struct FeedbackHTTPResponse
{
    int status = 0;
    // At most maxResponseBytes.
    QByteArray data;
    // The "Retry-After" header as received.
    std::optional<QByteArray> retryAfter;

    friend bool operator==(const FeedbackHTTPResponse &, const FeedbackHTTPResponse &) = default;
};

// An exchange that brought no HTTP answer: no connection, TLS, a timeout, a
// connection cut.
class FeedbackTransportError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class FeedbackHTTPTransport
{
public:
    virtual ~FeedbackHTTPTransport() = default;

    // One exchange; any HTTP status is an answer. Throws
    // FeedbackClientFailure(invalidResponse) for an answer that is not HTTP
    // or longer than maxResponseBytes, FeedbackCancelled once `stop` is
    // requested, and FeedbackTransportError for everything else.
    virtual QCoro::Task<FeedbackHTTPResponse> upload(FeedbackHTTPRequest request, std::stop_token stop) = 0;
};

// A new QNetworkAccessManager per upload: nothing kept (no cookies, cache or
// credentials, no answer to authentication or proxy authentication), no
// redirect followed, the request's inactivity timeout and a total of
// totalTimeout(body bytes). The headers Qt would add by itself are set:
// "User-Agent: Quillmote", "Accept-Language: *", "Accept-Encoding: identity".
class FeedbackNetworkTransport final : public FeedbackHTTPTransport
{
public:
    struct Options
    {
        // Trusted besides the system's certificate authorities. Tests only.
        QList<QSslCertificate> extraCertificateAuthorities;
    };

    FeedbackNetworkTransport() = default;
    explicit FeedbackNetworkTransport(Options options) : m_options(std::move(options)) {}

    QCoro::Task<FeedbackHTTPResponse> upload(FeedbackHTTPRequest request, std::stop_token stop) override;

    // The limit of a whole exchange: 120 s, or the time the body takes at
    // 32 KiB/s when that is longer.
    static std::chrono::milliseconds totalTimeout(qint64 bodyBytes);

private:
    Options m_options;
};

} // namespace feedback
