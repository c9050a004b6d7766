// A small program that owns GlobalCaptureShortcut instances and a shortcut
// store for the X11 end-to-end checks. It reads one command per line on stdin
// and answers on stdout:
//   new                      -> "instance <id>"
//   register <id> <key> <m>  -> "register <id> true|false"
//   unregister <id> | stop <id>
//   available                -> "available true|false"
//   outage <id>              -> "outage <id> none|refused|<the desktop's cause>"
//   assign <key> <m>         -> "commit true|false <failure sentence>" (capture, through the store)
//   revision                 -> "revision <n>"
//   label <key> <m>          -> "label <text>"
//   window                   -> "window <X id>" (a window of the probe's own, shown and exposed)
// Each press of an instance's chord prints "fired <id>"; each key typed in the
// probe's window prints "typed <text>".
#include "app/preferences/DesktopWording.h"
#include "app/preferences/KeyboardLayout.h"
#include "app/preferences/Preferences.h"
#include "app/shortcuts/GlobalCaptureShortcut.h"
#include "app/shortcuts/ShortcutStore.h"
#include "platform/UserDefaults.h"
#include "tests/support/StdinLines.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QRasterWindow>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <memory>

using shortcuts::GlobalCaptureShortcut;

namespace {

void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

QString yes(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Tells of every key it receives that types something (modifiers alone do not).
class KeyWindow : public QRasterWindow
{
protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (!event->text().isEmpty())
            say(QStringLiteral("typed ") + event->text());
    }
};

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QTemporaryDir settings;
    platform::UserDefaults defaults(settings.filePath(QStringLiteral("defaults.json")));
    preferences::Preferences preferences(defaults);
    shortcuts::ShortcutStore store(preferences);

    std::map<std::uint32_t, std::unique_ptr<GlobalCaptureShortcut>> instances;
    const auto create = [&] {
        auto shortcut = std::make_unique<GlobalCaptureShortcut>();
        const std::uint32_t id = shortcut->identifier();
        shortcut->action = [id] { say(QStringLiteral("fired %1").arg(id)); };
        instances[id] = std::move(shortcut);
        return id;
    };
    const std::uint32_t first = create();
    store.replaceGlobal = [&](std::optional<preferences::ShortcutChord> chord) {
        auto &hotKey = *instances.at(first);
        if (!chord) {
            hotKey.unregister();
            return true;
        }
        return hotKey.registerChord(*chord);
    };
    // As the application words a refusal.
    store.globalRefusal = [&] {
        return shortcuts::outageCause(instances.at(first)->lastRefusal())
            .value_or(preferences::desktopSentence(preferences::DesktopSentence::captureShortcutNotRegistered));
    };

    // Made on request; it goes before the application does.
    std::unique_ptr<KeyWindow> window;
    testsupport::readStdinLines(app, [&](const QString &line) {
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty())
            return;
        const QString &verb = words.first();
        const auto number = [&](int i) { return words.value(i).toLongLong(); };
        const auto instance = [&]() -> GlobalCaptureShortcut * {
            const auto found = instances.find(std::uint32_t(number(1)));
            return found == instances.end() ? nullptr : found->second.get();
        };
        if (verb == QLatin1String("new")) {
            say(QStringLiteral("instance %1").arg(create()));
        } else if (verb == QLatin1String("register") && instance()) {
            const bool ok = instance()->registerChord(std::uint16_t(number(2)), number(3));
            say(QStringLiteral("register %1 %2").arg(number(1)).arg(yes(ok)));
        } else if (verb == QLatin1String("unregister") && instance()) {
            instance()->unregister();
            say(QStringLiteral("unregistered %1").arg(number(1)));
        } else if (verb == QLatin1String("stop") && instance()) {
            instance()->stop();
            say(QStringLiteral("stopped %1").arg(number(1)));
        } else if (verb == QLatin1String("available")) {
            say(QStringLiteral("available ") + yes(instances.at(first)->isAvailable()));
        } else if (verb == QLatin1String("outage") && instance()) {
            const auto outage = instance()->outage();
            const QString plain = outage == GlobalCaptureShortcut::Outage::none ? QStringLiteral("none")
                                                                                : QStringLiteral("refused");
            say(QStringLiteral("outage %1 ").arg(number(1)) + shortcuts::outageCause(outage).value_or(plain));
        } else if (verb == QLatin1String("assign")) {
            const bool ok = store.assign(preferences::ShortcutChord{std::uint16_t(number(1)), number(2)},
                                         preferences::ShortcutCommand::capture);
            say(QStringLiteral("commit ") + yes(ok) + QLatin1Char(' ')
                + (store.failure() ? store.failure()->message : QString()));
        } else if (verb == QLatin1String("window")) {
            // A window of the probe's own, for checks with the keyboard focus in it.
            if (!window)
                window = std::make_unique<KeyWindow>();
            window->resize(200, 100);
            window->show();
            // Focus can go only to a window the server has mapped.
            QElapsedTimer waited;
            waited.start();
            while (!window->isExposed() && waited.elapsed() < 10000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            say(QStringLiteral("window %1").arg(window->winId()));
        } else if (verb == QLatin1String("revision")) {
            say(QStringLiteral("revision %1").arg(store.layoutRevision()));
        } else if (verb == QLatin1String("label")) {
            say(QStringLiteral("label ") + preferences::ShortcutChord{std::uint16_t(number(1)), number(2)}.label());
        } else {
            say(QStringLiteral("unknown ") + verb);
        }
    });
    say(QStringLiteral("ready"));
    return app.exec();
}
