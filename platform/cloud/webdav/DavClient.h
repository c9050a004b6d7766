#pragma once

#include "platform/cloud/WebDavDatabase.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <utility>

namespace platform::cloud::webdav {

struct DavReply
{
    int status = 0;
    QByteArray body;
    // The ETag header as sent, weak prefix included; empty when none.
    QByteArray etag;
    // The request it answers.
    QByteArray method;
    QUrl url;
};

using DavHeaders = QList<std::pair<QByteArray, QByteArray>>;

// HTTP for the WebDAV database: Basic authorization on every request, no
// cookies or cache, TLS verified, plain http only to a loopback host, no
// redirect to another origin, a cap on each reply's body. Transport failures
// throw CloudError; any HTTP status is returned.
class DavClient
{
public:
    explicit DavClient(const WebDavOptions &options);

    // Throws CloudError when the base URL is not one we talk to.
    void checkBaseURL() const;
    // The URL of a path below the base, its segments already percent-encoded.
    QUrl url(const QString &encodedPath) const;

    QCoro::Task<DavReply> send(QByteArray method, QUrl url, QByteArray body, DavHeaders headers, qint64 maximumBytes);

private:
    WebDavOptions m_options;
    QUrl m_base;
    QNetworkAccessManager m_manager;
};

bool isWeakETag(const QByteArray &etag);

// Throws the CloudError that stands for an HTTP status no caller expects:
// 401 notAuthenticated, 403 permissionFailure (naming the folder of the
// request), 429 requestRateLimited, 5xx serviceUnavailable, 413/507 quota or
// limit, anything else serverRejectedRequest.
[[noreturn]] void throwForStatus(const DavReply &reply);

} // namespace platform::cloud::webdav
