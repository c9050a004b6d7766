#include "app/preferences/KeyboardLayout.h"
#include "app/shell/launch/ApplicationEntry.h"
#include "app/shell/launch/Relaunch.h"
#include "app/shell/ui/ApplicationIcon.h"
#include "app/shell/ui/CaptureCoordinatorControl.h"
#include "app/shell/ui/DisplayAvailability.h"
#include "app/shell/ui/QuillmoteApp.h"
#include "app/shell/ui/SingleInstance.h"
#include "app/sync/SyncSignInDriver.h"
#include "app/ui-kit/SessionBus.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/UnixSignals.h"

#include <QApplication>
#include <QTextStream>

#include <cstdio>
#include <memory>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace {

// While QApplication starts its platform plugin, Qt's messages are held back:
// should the plugin still fail, Qt would abort with its own advice, so the
// user gets one sentence and status 1 instead, followed by the messages in
// which Qt said why; otherwise they are passed on.
class PlatformStartGuard
{
public:
    explicit PlatformStartGuard(QString platform)
    {
        s_platform = std::move(platform);
        s_previous = qInstallMessageHandler(&PlatformStartGuard::hold);
    }
    ~PlatformStartGuard()
    {
        qInstallMessageHandler(s_previous);
        for (const Held &message : s_held) {
            const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
            if (s_previous)
                s_previous(message.type, context, message.text);
            else
                std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(message.type, context, message.text)));
        }
        s_held.clear();
    }
    PlatformStartGuard(const PlatformStartGuard &) = delete;
    PlatformStartGuard &operator=(const PlatformStartGuard &) = delete;

private:
    struct Held
    {
        QtMsgType type;
        QByteArray category;
        QString text;
    };

    static void hold(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (type == QtFatalMsg) {
            QString report = QStringLiteral("Quillmote cannot open its window because Qt's platform plugin \"%1\" did "
                                            "not start.\n")
                                 .arg(s_platform);
            for (const Held &message : s_held) {
                const QMessageLogContext held(nullptr, 0, nullptr, message.category.constData());
                report += qFormatLogMessage(message.type, held, message.text) + QLatin1Char('\n');
            }
            const QByteArray bytes = report.toLocal8Bit();
            [[maybe_unused]] const auto written = ::write(STDERR_FILENO, bytes.constData(), std::size_t(bytes.size()));
            ::_exit(1);
        }
        s_held.push_back({type, QByteArray(context.category ? context.category : ""), text});
    }

    static inline QString s_platform;
    static inline QtMessageHandler s_previous = nullptr;
    static inline std::vector<Held> s_held;
};

QString bundleIdentifier()
{
    if (const auto &bundle = platform::Bundle::main(); bundle && !bundle->identifier().isEmpty())
        return bundle->identifier();
    return QStringLiteral("com.quillmote.ui-preview");
}

} // namespace

// Whether the application asked the Quillmote executable to start again once
// the entry has returned (after an update).
extern "C" __attribute__((visibility("default"))) int quillmoteRelaunchRequested()
{
    static_assert(std::is_same_v<decltype(quillmoteRelaunchRequested), QuillmoteRelaunchRequested>);
    return shell::launch::relaunchRequested() ? 1 : 0;
}

// The application, entered from the Quillmote executable once it has settled
// that this start goes on (see app/shell/launch).
extern "C" __attribute__((visibility("default"))) int quillmoteApplicationMain(int argc, char **argv, int instanceRole)
{
    static_assert(std::is_same_v<decltype(quillmoteApplicationMain), QuillmoteApplicationMain>);
    const bool holdsInstanceLock = shell::launch::InstanceRole(instanceRole) == shell::launch::InstanceRole::primary;

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(QString::fromLocal8Bit(argv[i]));

    // Signing in to sync from the command line needs no display.
    if (favoritesync::isSyncSignInDriverCommand(arguments.mid(1))) {
        platform::log::setSubsystem(bundleIdentifier());
        QCoreApplication core(argc, argv);
        kit::closeUnnamedSessionBus();
        QTextStream in(stdin);
        QTextStream out(stdout);
        return favoritesync::runSyncSignInDriver(arguments.mid(1), in, out);
    }

    shell::DisplayCheckOptions options;
    options.arguments = arguments;
    shell::DisplayChoice display = shell::chooseDisplay(options);
    if (!display.problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", display.problem.toLocal8Bit().constData());
        return 1;
    }
    // Qt is to use exactly the platform that was found to work; -platform on
    // the command line names it too.
    qputenv("QT_QPA_PLATFORM", display.platform.toLocal8Bit());
    QByteArray platformArgument = display.platform.toLocal8Bit();
    for (int i = 1; i + 1 < argc; ++i)
        if (qstrcmp(argv[i], "-platform") == 0 || qstrcmp(argv[i], "--platform") == 0)
            argv[i + 1] = platformArgument.data();

    const QString identifier = bundleIdentifier();
    platform::log::setSubsystem(identifier);

    // The menus print their chords on the desktop's layout: compiled while Qt starts.
    preferences::KeyboardLayouts::shared().prepareInBackground();

    std::unique_ptr<QApplication> app;
    {
        const PlatformStartGuard guard(display.platform);
        app = std::make_unique<QApplication>(argc, argv);
    }
    display.heldConnection.reset();
    QApplication::setApplicationName(QStringLiteral("Quillmote"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quillmote"));
    QApplication::setDesktopFileName(identifier);
    platform::quitOnTerminationSignals();
    // The bus is closed by changing the environment for a moment: first the
    // keyboard layout's background read (xkbcommon reads the environment
    // without Qt's lock) has to end. The menus would wait for it anyway.
    preferences::KeyboardLayouts::shared().current();
    kit::closeUnnamedSessionBus();

    shell::QuillmoteApp::Options appOptions;
    // Decoding the icon's pictures would delay the first frame; the windows
    // take it up when it is set.
    appOptions.afterFirstFrame = [] {
        if (const auto &bundle = platform::Bundle::main())
            QApplication::setWindowIcon(shell::applicationIcon(*bundle));
    };
    // The capture coordinator starts the browser extensions' connection from
    // the first start-up task and keeps it for the life of the process.
    appOptions.makeCapture = shell::makeCaptureCoordinatorControl;
    shell::QuillmoteApp quillmote(std::move(appOptions));

    shell::InstanceServer instanceServer;
    const QString instanceDirectory = shell::instanceDirectory();
    if (holdsInstanceLock) {
        QObject::connect(&instanceServer, &shell::InstanceServer::activationRequested, &quillmote,
                         [&quillmote](const QString &token) { quillmote.bringForward(token); });
        if (!instanceServer.listen(instanceDirectory + QStringLiteral("/instance.sock")))
            std::fprintf(stderr, "Quillmote cannot listen on %s; a later start will wait for this one to quit.\n",
                         qPrintable(instanceDirectory + QStringLiteral("/instance.sock")));
    }
    quillmote.showLibraryWindow();
    return QApplication::exec();
}
