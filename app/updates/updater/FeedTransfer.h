#pragma once

// One GET for the updater: https only, always from the network, no cookies,
// streamed chunk by chunk and cut off above a limit. A redirect is decided
// from its head alone, without reading its body: followed to another path of
// the same https origin up to maximumRedirects times, refused at once to http
// or to another server.

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <QNetworkRequest>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace updater {

class FeedTransfer
{
public:
    struct Failure
    {
        QString sentence;
        bool canceled = false;
    };
    // Each chunk of a 200 answer from an https URL; a sentence ends the transfer.
    using Chunk = std::function<std::optional<QString>(const QByteArray &)>;
    // Once, from the event loop; nothing when the whole body arrived. The
    // transfer may be destroyed inside.
    using Done = std::function<void(const std::optional<Failure> &)>;

    // `tooLarge` is the sentence for a body above `limit` bytes.
    FeedTransfer(QNetworkAccessManager &manager, const QUrl &url, const QByteArray &accept,
                 const QList<QSslCertificate> &authorities, qint64 limit, QString tooLarge, Chunk chunk, Done done);
    // Aborts a running transfer without reporting it.
    ~FeedTransfer();
    FeedTransfer(const FeedTransfer &) = delete;
    FeedTransfer &operator=(const FeedTransfer &) = delete;

    // Ends the transfer; Done reports it as canceled.
    void cancel();

    static constexpr int maximumRedirects = 5;

    static QString unreachable();
    static QString insecure();
    static QString insecureRedirect();
    static QString redirectElsewhere();
    static QString tooManyRedirects();
    static QString serviceError(int status);

private:
    QNetworkRequest request(const QUrl &url) const;
    void send(const QUrl &url);
    void decideHead();
    void redirect(int status);
    void follow(const QUrl &target);
    void take();
    void fail(const QString &sentence);
    void finished();

    QNetworkAccessManager &m_manager;
    QByteArray m_accept;
    QList<QSslCertificate> m_authorities;
    // Queued work that needs this transfer goes with it.
    std::unique_ptr<QObject> m_context;
    QNetworkReply *m_reply = nullptr;
    int m_redirects = 0;
    qint64 m_limit;
    qint64 m_received = 0;
    QString m_tooLarge;
    Chunk m_chunk;
    Done m_done;
    std::optional<Failure> m_verdict;
    bool m_headDecided = false;
};

} // namespace updater
