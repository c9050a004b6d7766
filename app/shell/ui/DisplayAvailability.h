#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace shell {

// What the display check looks at besides the environment.
struct DisplayCheckOptions
{
    // The command line, for Qt's own -platform and -display options.
    QStringList arguments;
    // Where Qt's platform plugins are looked for; empty: where Qt looks
    // (QT_QPA_PLATFORM_PLUGIN_PATH, QT_PLUGIN_PATH, Qt's plugin folder).
    QStringList pluginDirectories;
    // How long a Wayland compositor has to answer its first round trip.
    std::chrono::milliseconds waylandTimeout{5000};
};

// The result of the check: the platform plugin entry (with its arguments,
// "wayland", "xcb", "offscreen:…") that Qt is to use, or one sentence for the
// user that says why none of those Qt would try can open a window.
struct DisplayChoice
{
    QString platform;
    QString problem;
    // The check's own connection to the X display, to be let go once Qt has
    // its own: an X server left without clients resets and drops the
    // connections that arrive meanwhile, Qt's among them.
    std::shared_ptr<void> heldConnection;
};

// The platform plugins Qt tries, in its order: -platform, else
// QT_QPA_PLATFORM, else Wayland first in a Wayland session, then X11.
QStringList platformCandidates(const QStringList &arguments);

// Runs before any Qt GUI object exists. Qt itself aborts the process when no
// platform plugin starts; this finds the one that will, by checking that its
// plugin is installed and loads and that its display answers.
DisplayChoice chooseDisplay(const DisplayCheckOptions &options = {});

} // namespace shell
