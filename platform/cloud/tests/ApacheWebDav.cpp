#include "platform/cloud/tests/ApacheWebDav.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cloudtests {
namespace {

const QString apacheBinary = QStringLiteral("/usr/sbin/apache2");
const QString apacheModules = QStringLiteral("/usr/lib/apache2/modules");

// A completed TCP connect counts as an answer; no HTTP request is sent. A try blocks for at most
// 200 ms.
bool answers(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket.waitForConnected(200);
}

// Starts a Python script that prints its port on its first line.
std::unique_ptr<QProcess> startPortPrinter(const QStringList &arguments, quint16 &port, QString &error)
{
    auto process = std::make_unique<QProcess>();
    // Python's error messages go straight to the test's own stderr, which leaves stdout for the
    // port number.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QStringLiteral("python3"), arguments);
    const QDeadlineTimer deadline(15'000);
    QByteArray output;
    // Output can arrive in pieces, so it is gathered until a newline shows that the number is
    // complete: "80" followed by "81\n" gives 8081. A 200 ms timeout alone just goes round again,
    // while a script that has exited ends the wait early.
    while (!deadline.hasExpired() && !output.contains('\n')) {
        if (!process->waitForReadyRead(200) && process->state() == QProcess::NotRunning)
            break;
        output += process->readAllStandardOutput();
    }
    bool ok = false;
    // The whole collected text must be one number. Empty output, or more text read along with the
    // first line, leaves ok false and ends up in the error.
    port = quint16(output.trimmed().toUInt(&ok));
    if (!ok || port == 0)
        error = QStringLiteral("the Python server did not start: ") + QString::fromUtf8(output);
    // The process is handed back even after a failure, so the owners' destructors can stop it
    // without a null check.
    return process;
}

void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    // SIGTERM lets the server shut down in an orderly way; the kill is for one that is still
    // running after 10 seconds.
    process.terminate();
    if (!process.waitForFinished(10'000)) {
        process.kill();
        process.waitForFinished(5'000);
    }
}

} // namespace

// Listening on port 0 makes the system pick a free port. The listener closes on return, so the
// number is a hint and not a reservation, and 0 means that none was found.
quint16 freeLoopbackPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

ApacheWebDav::ApacheWebDav(const QStringList &readOnlyFolders)
    : m_readOnlyFolders(readOnlyFolders)
{
    if (!m_folder.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    QDir(m_folder.path()).mkpath(QStringLiteral("dav"));
    QDir(m_folder.path()).mkpath(QStringLiteral("locks"));
    for (const QString &folder : m_readOnlyFolders)
        QDir(m_folder.filePath(QStringLiteral("dav"))).mkpath(folder);
    // Started by root (as in a container), Apache serves as an unprivileged
    // user, which must reach the documents and the lock database.
    if (geteuid() == 0) {
        const passwd *account = getpwnam("www-data");
        if (!account)
            account = getpwnam("nobody");
        if (!account) {
            m_error = QStringLiteral("no unprivileged user for Apache");
            return;
        }
        m_serverUser = account->pw_uid;
        m_serverGroup = account->pw_gid;
        ::chmod(QFile::encodeName(m_folder.path()).constData(), 0755);
        // chown doesn't descend into folders, so the read-only ones are listed by themselves: for
        // "a" the list is dav, locks and dav/a.
        QStringList owned = {QStringLiteral("dav"), QStringLiteral("locks")};
        for (const QString &folder : m_readOnlyFolders)
            owned.append(QStringLiteral("dav/") + folder);
        for (const QString &name : owned)
            if (::chown(QFile::encodeName(m_folder.filePath(name)).constData(), m_serverUser, m_serverGroup) != 0) {
                m_error = QStringLiteral("cannot hand the server its folders");
                return;
            }
    } else {
        // Without root Apache can't change its user, so the configuration simply names the current
        // one.
        m_serverUser = getuid();
        m_serverGroup = getgid();
    }
    QProcess htpasswd;
    // The password is passed as an argument because a prompt would hang the test.
    // waitForFinished() also returns false when the program can't be started.
    htpasswd.start(QStringLiteral("htpasswd"),
                   {QStringLiteral("-cbB"), m_folder.filePath(QStringLiteral("htpasswd")), user, password});
    if (!htpasswd.waitForFinished(20'000) || htpasswd.exitCode() != 0) {
        m_error = QStringLiteral("htpasswd failed: ") + QString::fromLocal8Bit(htpasswd.readAllStandardError());
        return;
    }
    // Another test may take the port between the check and the listen.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // startOnce() copies Apache's output into m_error, which is where this phrase is found. A
        // clash is retried with a newly chosen port; success or a different error ends the loop,
        // and after five clashes the last error stays.
        if (startOnce(freeLoopbackPort()) || !m_error.contains(QLatin1String("Address already in use")))
            return;
    }
}

ApacheWebDav::~ApacheWebDav()
{
    stop();
}

bool ApacheWebDav::startOnce(quint16 port)
{
    const QString folder = m_folder.path();
    QString config;
    const auto line = [&](const QString &text) { config += text + QLatin1Char('\n'); };
    line(QStringLiteral("ServerRoot \"%1\"").arg(folder));
    line(QStringLiteral("ServerName 127.0.0.1"));
    line(QStringLiteral("Listen 127.0.0.1:%1").arg(port));
    line(QStringLiteral("PidFile \"%1/httpd.pid\"").arg(folder));
    line(QStringLiteral("DefaultRuntimeDir \"%1\"").arg(folder));
    line(QStringLiteral("ErrorLog \"%1/error.log\"").arg(folder));
    line(QStringLiteral("LogLevel warn"));
    line(QStringLiteral("User #%1").arg(m_serverUser));
    line(QStringLiteral("Group #%1").arg(m_serverGroup));
    for (const char *module : {"mpm_event", "authn_core", "authn_file", "authz_core", "authz_user", "auth_basic", "dav",
                               "dav_fs", "mime", "dir"})
        line(QStringLiteral("LoadModule %1_module \"%2/mod_%1.so\"").arg(QLatin1String(module), apacheModules));
    // mod_mime would otherwise look for its types file below ServerRoot, and the temporary folder
    // has none.
    line(QStringLiteral("TypesConfig /dev/null"));
    line(QStringLiteral("StartServers 1"));
    // The limits have to agree: 1 process with 16 threads serves the 16 workers allowed below.
    line(QStringLiteral("ServerLimit 1"));
    line(QStringLiteral("ThreadsPerChild 16"));
    line(QStringLiteral("MaxRequestWorkers 16"));
    line(QStringLiteral("DavLockDB \"%1/locks/davlock\"").arg(folder));
    line(QStringLiteral("DocumentRoot \"%1/dav\"").arg(folder));
    line(QStringLiteral("<Directory \"%1/dav\">").arg(folder));
    line(QStringLiteral("  Dav On"));
    line(QStringLiteral("  AuthType Basic"));
    line(QStringLiteral("  AuthName \"Quillmote tests\""));
    line(QStringLiteral("  AuthUserFile \"%1/htpasswd\"").arg(folder));
    line(QStringLiteral("  Require valid-user"));
    line(QStringLiteral("</Directory>"));
    // A nested section's authorization replaces that of the folder above it, so valid-user is
    // required again here. Both conditions must hold, which makes a PUT fail even with the right
    // password.
    for (const QString &readOnly : m_readOnlyFolders) {
        line(QStringLiteral("<Directory \"%1/dav/%2\">").arg(folder, readOnly));
        line(QStringLiteral("  <RequireAll>"));
        line(QStringLiteral("    Require valid-user"));
        line(QStringLiteral("    Require method GET HEAD OPTIONS PROPFIND"));
        line(QStringLiteral("  </RequireAll>"));
        line(QStringLiteral("</Directory>"));
    }
    QFile file(m_folder.filePath(QStringLiteral("httpd.conf")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(config.toUtf8()) < 0) {
        m_error = QStringLiteral("cannot write httpd.conf");
        return false;
    }
    // Apache opens the file by its name, so buffered text must reach the disk before the start.
    file.close();

    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // In the foreground Apache doesn't detach, so m_process remains the server itself and stop()
    // reaches it.
    m_process->start(apacheBinary, {QStringLiteral("-f"), file.fileName(), QStringLiteral("-DFOREGROUND")});
    if (!m_process->waitForStarted(10'000)) {
        m_error = QStringLiteral("apache2 did not start: ") + m_process->errorString();
        return false;
    }
    const QDeadlineTimer deadline(15'000);
    while (!deadline.hasExpired() && m_process->state() != QProcess::NotRunning) {
        if (answers(port)) {
            m_port = port;
            // An earlier attempt may have left its error here, and an empty text is what tells
            // callers that the server runs.
            m_error.clear();
            return true;
        }
        // This is both the pause between two tries and the chance for QProcess to notice an exit,
        // since no event loop runs here.
        m_process->waitForFinished(20);
    }
    // The process is ended first so that the output read next is complete.
    stopProcess(*m_process);
    QByteArray output = m_process->readAll();
    QFile log(m_folder.filePath(QStringLiteral("error.log")));
    if (log.open(QIODevice::ReadOnly))
        output += log.readAll();
    m_error = QStringLiteral("apache2 did not answer on port %1: %2").arg(port).arg(QString::fromUtf8(output));
    return false;
}

// The port in the URL is 0 until a start has succeeded.
QUrl ApacheWebDav::baseURL() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_port));
}

QString ApacheWebDav::documentRoot() const
{
    return m_folder.filePath(QStringLiteral("dav"));
}

void ApacheWebDav::stop()
{
    // The pointer is still null when the constructor gave up before startOnce(). Stopping twice
    // does no harm, so a test may call this ahead of the destructor.
    if (m_process)
        stopProcess(*m_process);
}

CarelessDavServer::CarelessDavServer()
{
    m_process = startPortPrinter({QStringLiteral(QUILLMOTE_CARELESS_DAV_SERVER)}, m_port, m_error);
}

CarelessDavServer::~CarelessDavServer()
{
    stopProcess(*m_process);
}

QUrl CarelessDavServer::baseURL() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_port));
}

// Blocks until the proxy has printed its port, has exited or 15 seconds are over. The script gets
// the upstream URL first and the options after it.
HostileDavProxy::HostileDavProxy(const QUrl &upstream, const QStringList &options)
{
    m_process = startPortPrinter(QStringList{QStringLiteral(QUILLMOTE_HOSTILE_DAV_PROXY), upstream.toString()} + options,
                                 m_port, m_error);
}

HostileDavProxy::~HostileDavProxy()
{
    stopProcess(*m_process);
}

QUrl HostileDavProxy::baseURL() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_port));
}

} // namespace cloudtests
