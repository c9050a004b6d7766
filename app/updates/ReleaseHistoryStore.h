#pragma once

// Downloads the signed release history and its signature over HTTPS, checks
// them, and keeps the last verified copy in a cache file that is checked
// again, with the running build's key, whenever it is read.

#include "app/updates/ReleaseHistory.h"
#include "app/updates/ReleaseHistorySource.h"
#include "app/updates/UpdateConfiguration.h"

#include <QList>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>
#include <stdexcept>
#include <stop_token>

namespace updates {

// Fixed when the program is compiled (the CMake value QUILLMOTE_BUILD_KIND).
enum class UpdateBuildKind { development, testing, release };
UpdateBuildKind thisUpdateBuildKind();

// A download that brought no usable HTTP answer: no connection, TLS, a time-out,
// a cut connection, or cancellation.
class HistoryTransportError : public std::runtime_error
{
public:
    HistoryTransportError(QNetworkReply::NetworkError code, const QString &message)
        : std::runtime_error(message.toStdString()), m_code(code)
    {
    }
    QNetworkReply::NetworkError code() const { return m_code; }
    bool cancelled() const { return m_code == QNetworkReply::OperationCanceledError; }

private:
    QNetworkReply::NetworkError m_code;
};

class ReleaseHistoryStore final : public ReleaseHistorySource
{
public:
    static constexpr qsizetype documentLimit = 2'000'000;
    static constexpr qsizetype signatureLimit = 1'024;

    // Without a cache file: $XDG_CACHE_HOME/Quillmote/Updates/history-cache.json.
    // Reads testAuthorities() of this build.
    explicit ReleaseHistoryStore(UpdateConfiguration configuration, std::optional<QString> cacheFile = std::nullopt);

    const UpdateConfiguration &configuration() const { return m_configuration; }
    const QString &cacheFile() const { return m_cacheFile; }
    static QString defaultCacheFile();

    // The history URL with ".sig" after its last path component, before any query.
    static QUrl signatureURL(const QUrl &historyURL);

    // Downloads the document and its signature together, verifies them,
    // replaces the cache file and returns the history. Both downloads have
    // ended, finished or cancelled, when it returns or throws. Throws
    // HistoryError, HistoryTransportError (cancellation through `stop`
    // included), the errors of ReleaseHistory::verified(), or std::system_error
    // when the cache cannot be written; the cache file is then as it was.
    // The store may go away while it runs.
    QCoro::Task<ReleaseHistory> refresh(std::stop_token stop = {}) const override;

    // The verified history of the cache file, or nothing, silently, when the
    // file is missing, unreadable, damaged, from another history URL or not
    // signed with this build's key.
    std::optional<ReleaseHistory> cachedHistory() const override;

    // Trusted besides the system's certificate authorities: those of the file
    // named by QUILLMOTE_TEST_CA_FILE, in development and testing builds only.
    static QList<QSslCertificate> testAuthorities(UpdateBuildKind build);

private:
    UpdateConfiguration m_configuration;
    QString m_cacheFile;
    QList<QSslCertificate> m_authorities;
};

} // namespace updates
