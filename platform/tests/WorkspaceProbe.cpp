// X11 client for the frontmost-application check.
//   window [--no-pid]  creates and maps a window (with _NET_WM_PID unless
//                      told not to), prints its id and stays until stdin ends
//   activate <id>      sets the root window's _NET_ACTIVE_WINDOW, as a window
//                      manager does
//   query              prints Workspace::frontmostApplication() or "none"
//   events             prints "activated <id|none>" and "terminated <id>" as
//                      WorkspaceEvents reports them, until stdin ends (no
//                      scan of running browsers: other users of the machine
//                      start and end them)
#include "platform/Workspace.h"
#include "platform/WorkspaceEvents.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

namespace {

// Looks up the atom for a name in a round trip to the server. The 0 asks the server to create the
// atom if it does not exist yet, so the result is XCB_ATOM_NONE only when the request fails. The
// reply is allocated by xcb and has to be freed here; freeing null is harmless.
xcb_atom_t atom(xcb_connection_t *connection, std::string_view name)
{
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data());
    auto *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return result;
}

// Sets the screen and returns a connection that the caller must close with xcb_disconnect. The
// screen belongs to the connection's setup data, so it must not be used after that.
xcb_connection_t *connectOrExit(xcb_screen_t *&screen)
{
    int screenNumber = 0;
    auto *connection = xcb_connect(nullptr, &screenNumber);
    // xcb_connect does not return null on failure, so the error has to be asked for.
    if (xcb_connection_has_error(connection)) {
        std::cerr << "no X server\n";
        std::exit(2);
    }
    // Steps to the screen that the display name selects: with DISPLAY set to ":0.1", screenNumber
    // is 1 and the iterator advances once.
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    screen = screens.data;
    return connection;
}

int window(bool withPid)
{
    xcb_screen_t *screen = nullptr;
    auto *connection = connectOrExit(screen);
    const xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    // Set before the window is mapped, so the property is already there for anyone who reacts to
    // the window appearing.
    if (withPid) {
        const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom(connection, "_NET_WM_PID"),
                            XCB_ATOM_CARDINAL, 32, 1, &pid);
    }
    xcb_map_window(connection, window);
    // A round trip: the window and its properties exist once this returns.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    // The window id is written with a flush, so a caller reading through a pipe gets it while this
    // process keeps running.
    std::cout << window << std::endl;
    std::string line;
    // Input lines are thrown away; only the end of input matters. The window lives as long as the
    // connection, so leaving earlier would remove it.
    while (std::getline(std::cin, line)) {
    }
    xcb_disconnect(connection);
    return 0;
}

int activate(xcb_window_t window)
{
    xcb_screen_t *screen = nullptr;
    auto *connection = connectOrExit(screen);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, screen->root, atom(connection, "_NET_ACTIVE_WINDOW"),
                        XCB_ATOM_WINDOW, 32, 1, &window);
    // Waits for a reply so that the server has handled the property change before the connection
    // closes. Requests are only buffered at first and could be lost if the program disconnected
    // straight away.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    xcb_disconnect(connection);
    return 0;
}

// Connects both signals before start(), so that a report made during the start is printed too.
// Lines are flushed one by one for a caller that reads them as they come.
int events(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    platform::WorkspaceEvents workspace(false);
    QObject::connect(&workspace, &platform::WorkspaceEvents::applicationActivated, [](const QString &identifier) {
        std::cout << "activated " << (identifier.isEmpty() ? std::string("none") : identifier.toStdString())
                  << std::endl;
    });
    QObject::connect(&workspace, &platform::WorkspaceEvents::applicationTerminated, [](const QString &identifier) {
        std::cout << "terminated " << identifier.toStdString() << std::endl;
    });
    workspace.start();
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&app] {
        char buffer[256];
        // Reading empties the input, without which the notifier would keep firing for the same
        // bytes. A result of 0, the end of input, or an error ends the event loop.
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    // Printed after start(), so a caller can wait for this line before it causes events. It gives
    // the number of watched processes, followed by " x" if activation is observed.
    std::cout << "watching " << workspace.watchedProcesses() << (workspace.observesActivation() ? " x" : "")
              << std::endl;
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "window")
        return window(!(argc > 2 && std::string_view(argv[2]) == "--no-pid"));
    // Takes the id in decimal, as the window command prints it. Without an id the command falls
    // through to the usage message.
    if (command == "activate" && argc > 2)
        return activate(static_cast<xcb_window_t>(std::stoul(argv[2])));
    if (command == "events")
        return events(argc, argv);
    if (command == "query") {
        std::cout << platform::Workspace::frontmostApplication().value_or("none") << std::endl;
        return 0;
    }
    // An unknown or incomplete command ends with 64, which a caller can tell from the 2 used when
    // there is no X server.
    std::cerr << "usage: window [--no-pid] | activate <id> | query | events\n";
    return 64;
}
