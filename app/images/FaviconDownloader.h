#pragma once

#include <QByteArray>
#include <QThread>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace images {

// Downloads small files on a thread of its own with an event loop: no
// cookies, no credentials, no disk cache; redirects only to places at least as
// safe, at most five; a stalled transfer ends after `transferTimeout` and any
// transfer after `abortTimeout`; a body over `largestBody`, announced or
// actual, gives nothing, as does any status outside 200 to 299.
class FaviconDownloader
{
public:
    struct Limits
    {
        std::chrono::milliseconds transferTimeout{8000};
        std::chrono::milliseconds abortTimeout{12000};
        qint64 largestBody = 524'288;
    };

    FaviconDownloader();
    explicit FaviconDownloader(Limits limits);
    ~FaviconDownloader();

    // `done` runs once, on the downloader's thread.
    void download(const QUrl &url, std::function<void(std::optional<QByteArray>)> done);

    static inline const char *const acceptHeader = "image/png,image/x-icon,image/vnd.microsoft.icon,image/*";

private:
    void start(const QUrl &url, std::function<void(std::optional<QByteArray>)> done);

    Limits m_limits;
    QThread m_thread;
    QObject *m_context = nullptr;          // lives on m_thread
    QNetworkAccessManager *m_network = nullptr; // lives on m_thread
};

} // namespace images
