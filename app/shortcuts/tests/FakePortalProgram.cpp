// The fake desktop portal as a process of its own, for the check in a real
// Wayland session. It serves on the session bus the environment names and
// reads one command per line on stdin:
//   activate | deactivate   -> the capture shortcut of the last bound session
//   refuse                  -> the next bind answers 1 (the user cancelled)
// It prints "ready" once it holds the portal's name, and for each bind
// "bound <shortcut id> <preferred trigger>".
#include "app/shortcuts/tests/FakeShortcutsPortal.h"
#include "tests/support/StdinLines.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <cstdio>

namespace {

void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fputs("no session bus\n", stderr);
        return 1;
    }
    FakeShortcutsPortal portal(bus);
    portal.bindingArrived = [](const FakeShortcutsPortal::Binding &binding) {
        for (const auto &[id, properties] : binding.shortcuts)
            say(QStringLiteral("bound ") + id + QLatin1Char(' ')
                + properties.value(QStringLiteral("preferred_trigger")).toString());
    };
    if (!bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fputs("the portal's name is taken\n", stderr);
        return 1;
    }

    testsupport::readStdinLines(app, [&](const QString &line) {
        const QString command = line.trimmed();
        const QString session = portal.bindings().isEmpty() ? QString() : portal.bindings().last().session;
        if (command == QLatin1String("activate"))
            portal.send(QStringLiteral("Activated"), session, QStringLiteral("capture"));
        else if (command == QLatin1String("deactivate"))
            portal.send(QStringLiteral("Deactivated"), session, QStringLiteral("capture"));
        else if (command == QLatin1String("refuse"))
            portal.bindResponse = 1;
        say(QStringLiteral("done ") + command);
    });
    say(QStringLiteral("ready"));
    return app.exec();
}
