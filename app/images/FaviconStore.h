#pragma once

#include "platform/SerialExecutor.h"

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QImage>
#include <QList>
#include <QPromise>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>

namespace images {

class FaviconDownloader;

// Small site icons for the frames' sources: candidate URLs, 40-pixel icons
// in memory and as PNG copies in "Favicons", downloads without cookies or
// credentials, a back-off for URLs that failed, one load per URL and at most
// four at a time. Every failure gives no icon. State lives on its executor.
class FaviconStore
{
public:
    // Hands the downloaded bytes (or nothing) to `done`, from any thread.
    using Fetch = std::function<void(const QUrl &, std::function<void(std::optional<QByteArray>)> done)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr int iconSize = 40;
    static constexpr qsizetype largestIconData = 524'288;
    static constexpr qsizetype largestEmbeddedData = 16'384;
    static constexpr int largestIconSide = 4096;
    static constexpr std::size_t memoryEntries = 128;
    static constexpr std::size_t backOffEntries = 128;
    static constexpr std::chrono::seconds backOff{300};
    static constexpr int filesKept = 128;
    static constexpr std::size_t loadsInFlight = 4;

    explicit FaviconStore(QString root, Fetch fetch = {}, Clock clock = {});
    ~FaviconStore();
    FaviconStore(const FaviconStore &) = delete;
    FaviconStore &operator=(const FaviconStore &) = delete;

    // The store on the user's cache root, created on first use.
    static FaviconStore &shared();
    // Shuts the shared store down if it was created; see shutDown().
    static void shutDownShared();

    // Ends the store's work for good: no new load starts, and the downloader
    // and its thread are gone before the return. The object stays valid.
    // The destructor calls it.
    void shutDown();

    // The page's own icon first, then "/favicon.ico" of the source's site.
    static QList<QUrl> candidates(const std::optional<QUrl> &favicon, const std::optional<QUrl> &source);

    // The icon of the first candidate that yields one.
    QCoro::Task<std::optional<QImage>> image(QList<QUrl> candidates, std::optional<QByteArray> embedded = {},
                                             std::stop_token token = {});

    // An icon of at most 40 × 40 pixels from untrusted bytes, or nothing.
    static std::optional<QImage> decode(const QByteArray &data);

    QString directory() const { return m_directory; }

private:
    using Result = std::optional<QImage>;
    struct Step
    {
        enum class Kind { hit, awaitLoad, skip, throttle, cancelled } kind;
        Result image;
        QFuture<Result> load;
    };

    Step decide(const QUrl &url, bool cancelled);
    void startLoad(const QUrl &url, std::shared_ptr<QPromise<Result>> promise);
    void finishLoad(const QUrl &url, const std::shared_ptr<QPromise<Result>> &promise, Result image);
    void storeCopy(const QUrl &url, const QImage &image);
    QString copyPath(const QUrl &url) const;

    QString m_directory;
    Fetch m_fetch;
    Clock m_clock;
    std::map<QUrl, QImage> m_memory;
    std::map<QUrl, std::chrono::steady_clock::time_point> m_failedUntil;
    std::map<QUrl, QFuture<Result>> m_pending;
    bool m_shutdown = false;

    std::unique_ptr<FaviconDownloader> m_downloader;
    // Destroyed first: its last jobs still reach the tables above.
    platform::SerialExecutor m_executor{QStringLiteral("Quillmote.favicons")};
};

} // namespace images
