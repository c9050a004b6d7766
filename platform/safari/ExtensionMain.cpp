// QuillmoteSafariExtension: the extension's process. The browser starts it
// with one end of a socket pair (--socket-fd N); it loads the extension's
// plug-in from its own bundle (Contents/Frameworks/QuillmoteSafariExtension.so
// of the ".appex" that holds this executable, never a path from the arguments
// or the environment), lets the browser call the handler that the plug-in
// makes, and exits when the socket closes.

#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/safari/ExtensionHost.h"
#include "platform/safari/SafariServices.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QPointer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#if defined(__SANITIZE_ADDRESS__)
// The plug-in carries its own copies of the platform libraries, hidden
// inside it: the same definitions twice by design, not a violation of the
// one-definition rule. Leaks inside
// system libraries that Qt keeps for the life of the process are not ours.
extern "C" const char *__asan_default_options()
{
    return "detect_odr_violation=0";
}
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libQt6WaylandClient.so\n";
}
#endif

namespace {

using platform::safari::ExtensionHandler;
using platform::safari::ExtensionHost;

constexpr int usageFailure = 2;
constexpr int startFailure = 1;

int refuse(int code, const char *format, const QString &detail = {})
{
    std::fprintf(stderr, "QuillmoteSafariExtension: ");
    std::fprintf(stderr, format, detail.toLocal8Bit().constData());
    std::fprintf(stderr, "\n");
    return code;
}

// The descriptor from "--socket-fd N", when it is a connected Unix-domain
// stream socket; -1 otherwise.
int extensionSocket(int argc, char **argv, QString *problem)
{
    if (argc != 3 || std::strcmp(argv[1], "--socket-fd") != 0) {
        *problem = QStringLiteral("usage: QuillmoteSafariExtension --socket-fd N");
        return -1;
    }
    bool ok = false;
    const int fd = QByteArray(argv[2]).toInt(&ok);
    if (!ok || fd < 3) {
        *problem = QStringLiteral("not a descriptor number: %1").arg(QString::fromLocal8Bit(argv[2]));
        return -1;
    }
    struct stat info{};
    int domain = 0;
    int type = 0;
    socklen_t size = sizeof(int);
    sockaddr_storage peer{};
    socklen_t peerSize = sizeof(peer);
    if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)
        || ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 || domain != AF_UNIX
        || ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM
        || ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerSize) != 0) {
        *problem = QStringLiteral("descriptor %1 is not a connected Unix-domain stream socket").arg(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

// The plug-in inside this executable's own extension bundle.
std::optional<QString> ownPlugIn(QString *problem)
{
    const auto &bundle = platform::Bundle::main();
    if (!bundle || !bundle->bundlePath().endsWith(QLatin1String(".appex"))
        || bundle->identifier() != QLatin1String(QUILLMOTE_SAFARI_EXTENSION_IDENTIFIER)) {
        *problem = QStringLiteral("not inside the Safari extension's bundle");
        return std::nullopt;
    }
    const QString frameworks = bundle->contentsPath() + QStringLiteral("/Frameworks");
    const QString path = frameworks + QStringLiteral("/QuillmoteSafariExtension.so");
    // Every link resolved, it must still be that file of this bundle.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    const QString folder = QFileInfo(frameworks).canonicalFilePath();
    if (resolved.isEmpty() || folder.isEmpty() || !QFileInfo(resolved).isFile()
        || QFileInfo(resolved).absolutePath() != folder
        || QFileInfo(resolved).fileName() != QLatin1String("QuillmoteSafariExtension.so")) {
        *problem = QStringLiteral("no plug-in at %1").arg(path);
        return std::nullopt;
    }
    return resolved;
}

// Shows the popover as a frameless popup near the top right of the screen.
bool extensionShowPopover(QWidget *popover)
{
    if (!(popover->windowFlags() & Qt::Popup))
        popover->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    popover->adjustSize();
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        popover->move(area.right() - popover->width() - 16, area.top() + 40);
    }
    popover->show();
    popover->raise();
    popover->activateWindow();
    return popover->isVisible();
}

} // namespace

int main(int argc, char **argv)
{
    QString problem;
    const int fd = extensionSocket(argc, argv, &problem);
    if (fd < 0)
        return refuse(usageFailure, "%s", problem);
    const auto plugIn = ownPlugIn(&problem);
    if (!plugIn)
        return refuse(startFailure, "%s", problem);

    platform::log::setSubsystem(QStringLiteral(QUILLMOTE_SAFARI_EXTENSION_IDENTIFIER));
    // Without any display the popover is drawn off screen rather than the process failing.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    auto host = std::make_unique<ExtensionHost>(fd);
    const std::shared_ptr<platform::safari::Browser> browser = host->browser();
    platform::safari::SafariApplication::setBrowser(browser);

    void *library = ::dlopen(QFile::encodeName(*plugIn).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return refuse(startFailure, "%s", QString::fromLocal8Bit(::dlerror()));
    using Factory = ExtensionHandler *(*)();
    const auto factory = reinterpret_cast<Factory>(::dlsym(library, "quillmoteSafariExtensionHandler"));
    if (!factory)
        return refuse(startFailure, "the plug-in has no quillmoteSafariExtensionHandler");
    // The plug-in keeps its own copies of the platform libraries: it is given the browser.
    using SetBrowser = void (*)(const std::shared_ptr<platform::safari::Browser> *);
    const auto setBrowser = reinterpret_cast<SetBrowser>(::dlsym(library, "quillmoteSafariExtensionSetBrowser"));
    if (!setBrowser)
        return refuse(startFailure, "the plug-in has no quillmoteSafariExtensionSetBrowser");
    setBrowser(&browser);
    std::unique_ptr<ExtensionHandler> handler(factory());
    if (!handler)
        return refuse(startFailure, "the plug-in made no handler");

    ExtensionHost::Callbacks callbacks;
    // Called on the entry thread: the widget is shown on the main thread.
    callbacks.showPopover = [](QObject *popover) {
        QPointer<QObject> target(popover);
        bool shown = false;
        QMetaObject::invokeMethod(
            qApp,
            [target] {
                auto *widget = qobject_cast<QWidget *>(target.data());
                return widget && extensionShowPopover(widget);
            },
            Qt::BlockingQueuedConnection, &shown);
        return shown;
    };
    callbacks.closed = [] { QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection); };
    host->serve(*handler, std::move(callbacks));

    const int status = QApplication::exec();
    host->stop();
    handler.reset();
    setBrowser(nullptr);
    platform::safari::SafariApplication::setBrowser(nullptr);
    host.reset();
    return status;
}
