#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace cloudtests {

// An unprivileged Apache serving WebDAV (mod_dav_fs) with Basic
// authorization on a free loopback port, with its configuration, documents,
// lock database and logs in a temporary folder of its own.
class ApacheWebDav
{
public:
    static inline const QString user = QStringLiteral("quill");
    static inline const QString password = QStringLiteral("mote-secret");

    // In each of `readOnlyFolders` (made below the documents), the user may
    // read but every write is refused with 403 Forbidden.
    explicit ApacheWebDav(const QStringList &readOnlyFolders = {});
    ~ApacheWebDav();
    ApacheWebDav(const ApacheWebDav &) = delete;
    ApacheWebDav &operator=(const ApacheWebDav &) = delete;

    // Empty when the server runs; otherwise why not.
    const QString &startError() const { return m_error; }
    // The WebDAV collection, with a trailing slash.
    QUrl baseURL() const;
    // The folder on disk behind baseURL().
    QString documentRoot() const;
    // Stops the server (SIGTERM, then waits); the port stays closed.
    void stop();

private:
    bool startOnce(quint16 port);

    QStringList m_readOnlyFolders;
    QTemporaryDir m_folder;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    uint m_serverUser = 0;
    uint m_serverGroup = 0;
    QString m_error;
};

// A small WebDAV-like server in Python that honours If-None-Match but
// ignores If-Match, as a plain file share would.
class CarelessDavServer
{
public:
    CarelessDavServer();
    ~CarelessDavServer();

    const QString &startError() const { return m_error; }
    QUrl baseURL() const;

private:
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_error;
};

// hostile_dav_proxy.py in front of a server: it passes every request on and
// twists the answers as its options say (see the script).
class HostileDavProxy
{
public:
    HostileDavProxy(const QUrl &upstream, const QStringList &options);
    ~HostileDavProxy();

    const QString &startError() const { return m_error; }
    QUrl baseURL() const;

private:
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_error;
};

// A loopback port nothing listens on at the moment of the call.
quint16 freeLoopbackPort();

} // namespace cloudtests
