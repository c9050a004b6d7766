#pragma once

// The signed release history: the document that lists every published
// release with its notes, checked against the build's Ed25519 key before any
// of it is parsed.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace updates {

class HistoryError : public std::exception
{
public:
    enum class Kind { service, invalidSignature, invalidFormat, unavailable };

    static HistoryError service(int status) { return HistoryError(Kind::service, status); }
    static HistoryError invalidSignature() { return HistoryError(Kind::invalidSignature); }
    static HistoryError invalidFormat() { return HistoryError(Kind::invalidFormat); }
    static HistoryError unavailable() { return HistoryError(Kind::unavailable); }

    Kind kind() const { return m_kind; }
    // The HTTP status of a service error; 0 otherwise.
    int status() const { return m_status; }
    QString errorDescription() const;
    const char *what() const noexcept override { return m_what.c_str(); }

    friend bool operator==(const HistoryError &a, const HistoryError &b)
    {
        return a.m_kind == b.m_kind && a.m_status == b.m_status;
    }

private:
    explicit HistoryError(Kind kind, int status = 0);

    Kind m_kind;
    int m_status;
    std::string m_what;
};

// OpenSSL refused the public key.
class HistoryKeyError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct UpdateRelease
{
    struct Notes
    {
        std::vector<QString> newFeatures; // "new"
        std::vector<QString> improvements;
        std::vector<QString> fixes;

        friend bool operator==(const Notes &, const Notes &) = default;
    };

    QString version;
    std::int64_t build = 0;
    // "yyyy-MM-dd" as published; not checked.
    QString date;
    // "stable" or "beta".
    QString channel;
    QString minimumSystemVersion;
    Notes notes;

    friend bool operator==(const UpdateRelease &, const UpdateRelease &) = default;

    // The day as "Mar 4, 2026" in every language and time zone; `date`
    // unchanged when it is not a "yyyy-MM-dd" day.
    QString displayDate() const;
};

struct ReleaseHistory
{
    std::int64_t schemaVersion = 1;
    std::vector<UpdateRelease> releases;

    friend bool operator==(const ReleaseHistory &, const ReleaseHistory &) = default;

    // Checks `signature` over the exact bytes of `data` with the raw 32-byte
    // Ed25519 `publicKey`, then decodes and checks the document. Throws
    // HistoryKeyError when OpenSSL refuses the key, HistoryError
    // (invalidSignature, invalidFormat), or platform::json::DecodingError for
    // a document that does not decode (a missing key, a wrong type, a number
    // that is not an integer in range).
    static ReleaseHistory verified(const QByteArray &data, const QByteArray &signature, const QByteArray &publicKey);

    // Stable releases (every release with `includingBeta`), highest build first.
    std::vector<UpdateRelease> visible(bool includingBeta) const;

    // Standard base64 with padding; nothing is skipped: any byte outside the
    // alphabet, whitespace included, or a misplaced "=" gives nothing.
    static std::optional<QByteArray> strictBase64(const QByteArray &text);
};

} // namespace updates
