/*
 * Picks the platform plugin entry that Qt can start with, or builds one sentence saying why none
 * can open a window. chooseDisplay takes the ordered entries from platformCandidates and hands
 * each to candidateProblem, which finds and loads the plugin and then, for xcb and names beginning
 * with "wayland", tries the display itself. The problem helpers return an empty optional for
 * success and a text fragment for failure. The first entry without a problem wins; the fragments
 * reach the user only when every entry has failed.
 */
#include "app/shell/ui/DisplayAvailability.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <QScopeGuard>

#include <wayland-client.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <optional>
#include <poll.h>
#include <thread>

namespace shell {
namespace {

using Clock = std::chrono::steady_clock;

// The value of Qt's command-line option `-name value` (or `--name value`).
std::optional<QString> argumentValue(const QStringList &arguments, const QString &name)
{
    // Starts at 1 to skip the program name and stops one short of the end, so an option that comes
    // last, with no value after it, counts as absent. The first match wins: "-platform xcb
    // -platform wayland" gives "xcb".
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i)
        if (arguments[i] == QLatin1Char('-') + name || arguments[i] == QStringLiteral("--") + name)
            return arguments[i + 1];
    return std::nullopt;
}

QStringList defaultPluginDirectories()
{
    QStringList directories;
    // The order here is the search order. This variable names the platforms folder itself and is
    // used as it stands, while the entries of QT_PLUGIN_PATH and Qt's own folder are plugin roots
    // that need "/platforms" added.
    if (const QString direct = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH"); !direct.isEmpty())
        directories.push_back(direct);
    for (const QString &path : qEnvironmentVariable("QT_PLUGIN_PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        directories.push_back(path + QStringLiteral("/platforms"));
    directories.push_back(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
    return directories;
}

// Whether the file is a platform plugin whose metadata names this platform.
bool namesPlatform(const QString &file, const QString &name)
{
    const QPluginLoader loader(file);
    // metaData() reads the description without loading the library. A file that is no Qt plugin
    // yields an empty object, whose empty IID fails the prefix test; testing only the prefix
    // leaves the interface's version suffix out of the decision.
    const QJsonObject metaData = loader.metaData();
    if (!metaData.value(QStringLiteral("IID")).toString().startsWith(
            QLatin1String("org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface")))
        return false;
    const QJsonArray keys = metaData.value(QStringLiteral("MetaData")).toObject().value(QStringLiteral("Keys")).toArray();
    return std::any_of(keys.begin(), keys.end(),
                       [&name](const auto &key) { return key.toString().compare(name, Qt::CaseInsensitive) == 0; });
}

// The plugin file whose metadata names this platform, as Qt's loader finds it.
// Reading a plugin's metadata costs a file read, so the files named the way
// Qt's own plugins are (libqxcb.so, libqwayland-generic.so) are asked first;
// the metadata still decides.
std::optional<QString> findPlatformPlugin(const QString &name, const QStringList &directories)
{
    // For "xcb" the usual files are libqxcb.so and libqxcb-generic.so. They are tried in all
    // directories before any other file is read, so a usual name in a later directory beats an
    // unusual one in an earlier directory.
    const QString lowered = name.toLower();
    const QStringList usualFiles{QStringLiteral("libq%1.so").arg(lowered), QStringLiteral("libq%1-generic.so").arg(lowered)};
    for (const QString &directory : directories) {
        const QDir dir(directory);
        for (const QString &file : usualFiles)
            if (dir.exists(file) && namesPlatform(dir.filePath(file), name))
                return dir.filePath(file);
    }
    for (const QString &directory : directories) {
        const QDir dir(directory);
        // The usual names are left out because the first pass has already read and rejected them.
        for (const QString &file : dir.entryList({QStringLiteral("*.so")}, QDir::Files))
            if (!usualFiles.contains(file) && namesPlatform(dir.filePath(file), name))
                return dir.filePath(file);
    }
    return std::nullopt;
}

QString pluginTitle(const QString &name)
{
    if (name.startsWith(QLatin1String("wayland")))
        return QStringLiteral("Qt's Wayland platform plugin \"%1\"").arg(name);
    return QStringLiteral("Qt's platform plugin \"%1\"").arg(name);
}

// The connection is handed to `held` when the display answers.
std::optional<QString> x11Problem(const QStringList &arguments, std::shared_ptr<void> &held)
{
    // The -display option wins over the environment, and the same value is used for the connection
    // and the message.
    const QString display = argumentValue(arguments, QStringLiteral("display")).value_or(qEnvironmentVariable("DISPLAY"));
    if (display.isEmpty())
        return QStringLiteral("no X11 display is set (DISPLAY is not set)");
    // A server that resets when its last client leaves (the previous instance,
    // just quit) refuses connections for a moment: ask again for up to a second.
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    xcb_connection_t *connection = nullptr;
    // The deadline is looked at only after a failed attempt, so there is at least one try.
    // xcb_connect returns an object even on failure, never null, and that object must be released
    // with xcb_disconnect before the next try.
    for (;;) {
        connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
        if (xcb_connection_has_error(connection) == 0)
            break;
        xcb_disconnect(connection);
        if (Clock::now() >= deadline)
            return QStringLiteral("the X11 display \"%1\" cannot be opened").arg(display);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // The deleter closes the connection when the last owner lets go, so the probe stays a client
    // of the server for as long as the caller keeps the pointer.
    held = std::shared_ptr<void>(connection, [](void *opened) { xcb_disconnect(static_cast<xcb_connection_t *>(opened)); });
    return std::nullopt;
}

// Connects as Qt's Wayland plugin does and waits, at most `timeout`, for the
// compositor to answer one round trip.
std::optional<QString> waylandProblem(std::chrono::milliseconds timeout)
{
    // A socket handed over by WAYLAND_SOCKET can be taken only once: Qt's.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_SOCKET"))
        return std::nullopt;
    QString name = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (name.isEmpty())
        name = QStringLiteral("wayland-0");
    const QString unreachable = QStringLiteral("the Wayland display \"%1\" cannot be reached").arg(name);

    // libwayland's own complaints would come before the one sentence.
    wl_log_set_handler_client([](const char *, va_list) {});
    // With a null name libwayland reads WAYLAND_DISPLAY itself and falls back to wayland-0, as
    // `name` does above; `name` serves only the messages.
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return unreachable;
    const auto disconnect = qScopeGuard([display] { wl_display_disconnect(display); });

    bool answered = false;
    wl_callback *callback = wl_display_sync(display);
    // Guards run in reverse order, so the callback is destroyed before its display is
    // disconnected. `answered` is declared earlier still and outlives both, which the listener's
    // pointer to it requires.
    const auto destroy = qScopeGuard([callback] { wl_callback_destroy(callback); });
    static const wl_callback_listener listener{
        [](void *data, wl_callback *, std::uint32_t) { *static_cast<bool *>(data) = true; }};
    wl_callback_add_listener(callback, &listener, &answered);

    const auto deadline = Clock::now() + timeout;
    while (!answered) {
        // prepare_read refuses while events are queued, so these are dispatched until the queue is
        // empty. That may already deliver the answer, hence the check that follows. Once it
        // succeeds, each path must either read the events or cancel the read.
        while (wl_display_prepare_read(display) != 0)
            if (wl_display_dispatch_pending(display) < 0)
                return unreachable;
        if (answered) {
            wl_display_cancel_read(display);
            break;
        }
        // EAGAIN means only that the socket could not take all the data now; the next turn of the
        // loop flushes again.
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            return unreachable;
        }
        // The time left is worked out anew on each turn, so unrelated events and interrupted polls
        // do not extend the wait. With 5000 ms allowed and 1200 ms gone, poll gets 3800; with
        // nothing left, `ready` becomes 0 without polling.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd descriptor{wl_display_get_fd(display), POLLIN, 0};
        const int ready = left.count() > 0 ? ::poll(&descriptor, 1, int(left.count())) : 0;
        if (ready < 0 && errno == EINTR) {
            wl_display_cancel_read(display);
            continue;
        }
        if (ready <= 0) {
            wl_display_cancel_read(display);
            // Zero means the time ran out on a display that did accept the connection; a negative
            // value is a poll error and is reported as unreachable.
            return ready == 0 ? QStringLiteral("the Wayland display \"%1\" does not answer").arg(name) : unreachable;
        }
        if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0)
            return unreachable;
    }
    return std::nullopt;
}

// Why this entry of the platform list cannot open a window, if it cannot.
std::optional<QString> candidateProblem(const QString &candidate, const DisplayCheckOptions &options,
                                        const QStringList &directories, std::shared_ptr<void> &held)
{
    // Only the part before the first colon names the plugin: "offscreen:config" is looked up as
    // "offscreen".
    const QString name = candidate.section(QLatin1Char(':'), 0, 0);
    const auto plugin = findPlatformPlugin(name, directories);
    if (!plugin) {
        if (name.startsWith(QLatin1String("wayland")))
            return QStringLiteral("Qt's Wayland platform plugin is not installed (on Debian, the package qt6-wayland)");
        return pluginTitle(name) + QStringLiteral(" is not installed");
    }
    // Loading reveals failures the metadata cannot show, such as a missing shared library. The
    // loader's destructor does not unload the plugin.
    QPluginLoader loader(*plugin);
    if (!loader.load())
        return pluginTitle(name) + QStringLiteral(" cannot be loaded (%1)").arg(loader.errorString());

    if (name == QLatin1String("xcb"))
        return x11Problem(options.arguments, held);
    if (name.startsWith(QLatin1String("wayland")))
        return waylandProblem(options.waylandTimeout);
    // Other plugins, such as offscreen, get no display check here: being loadable is enough.
    return std::nullopt;
}

} // namespace

QStringList platformCandidates(const QStringList &arguments)
{
    QString requested = argumentValue(arguments, QStringLiteral("platform")).value_or(QString());
    if (requested.isEmpty())
        requested = qEnvironmentVariable("QT_QPA_PLATFORM");
    // "wayland;xcb" gives two entries in that order. A request of separators alone gives an empty
    // list, which chooseDisplay answers with a reason of its own.
    if (!requested.isEmpty())
        return requested.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") || qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland"))
        return {QStringLiteral("wayland"), QStringLiteral("xcb")};
    return {QStringLiteral("xcb")};
}

DisplayChoice chooseDisplay(const DisplayCheckOptions &options)
{
    const QStringList candidates = platformCandidates(options.arguments);
    // Answered before any plugin is looked for, so the user reads about the missing display even
    // if the plugin is missing too.
    if (candidates == QStringList{QStringLiteral("xcb")} && qEnvironmentVariableIsEmpty("DISPLAY")
        && !argumentValue(options.arguments, QStringLiteral("display")))
        return {{}, QStringLiteral("Quillmote cannot open its window because no graphical display is available "
                                   "(neither DISPLAY nor WAYLAND_DISPLAY is set)."), {}};

    const QStringList directories =
        options.pluginDirectories.isEmpty() ? defaultPluginDirectories() : options.pluginDirectories;
    QStringList reasons;
    for (const QString &candidate : candidates) {
        // Fresh for each candidate, so a connection can only come from the entry that is returned.
        // That entry keeps its arguments, unlike the name used for the lookup.
        std::shared_ptr<void> held;
        const auto problem = candidateProblem(candidate, options, directories, held);
        if (!problem)
            return {candidate, {}, std::move(held)};
        reasons.push_back(*problem);
    }
    // Reached with no reasons only when the candidate list was empty; otherwise each failed entry
    // has left one.
    if (reasons.isEmpty())
        reasons.push_back(QStringLiteral("no Qt platform plugin is named"));
    return {{}, QStringLiteral("Quillmote cannot open its window because %1.").arg(reasons.join(QStringLiteral(", and "))),
            {}};
}

} // namespace shell
