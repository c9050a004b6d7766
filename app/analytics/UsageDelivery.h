#pragma once

#include <QByteArray>
#include <QSslConfiguration>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

namespace analytics {

// The one HTTP exchange of usage analytics: posts a batch and reads the
// server's answer. Any HTTP status is an answer; only transport problems fail.
namespace UsageDelivery {

struct Response
{
    int status = 0;
    std::set<std::string> accepted;
    std::set<std::string> invalid;
    std::optional<double> retryAfter;

    bool operator==(const Response &) const = default;
};

// A failed exchange: no connection, TLS, timeouts, a cut or oversized reply.
class TransportError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

inline constexpr qsizetype maxReplyBytes = 65'536;

struct Options
{
    // Replaces the default TLS settings (tests trust their own certificate).
    std::optional<QSslConfiguration> tls;
    std::chrono::milliseconds transferTimeout{25'000};
    std::chrono::milliseconds exchangeTimeout{30'000};
};

// The recorder's transport: endpoint and body in, a response out.
using Transport = std::function<QCoro::Task<Response>(QUrl, QByteArray)>;

// POSTs the body as "application/json" with its own network manager: no
// redirects followed, no cookies, no cache, a 25 s transfer and a 30 s
// exchange limit, and a reply of at most 65,536 bytes.
QCoro::Task<Response> send(QUrl endpoint, QByteArray body, Options options = {});

// The reply body's "accepted_ids" and "invalid" identifiers; empty sets when it is not a reply object.
void readReplyBody(const QByteArray &body, Response &response);
// Seconds from a "Retry-After" value: a decimal number (negative → 0) or an
// HTTP date (past → 0), measured from `now`; nothing when it is neither.
std::optional<double> retryAfterSeconds(const QByteArray &value, const QDateTime &now);

} // namespace UsageDelivery
} // namespace analytics
