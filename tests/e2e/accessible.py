"""Reading the bundled Quillmote through AT-SPI and driving it with xdotool,
for end-to-end checks that run under grid-atspi.sh (a private session bus
with the accessibility bus). Needs /usr/bin/python3, where pyatspi lives."""

import re
import subprocess
import time

import pyatspi

from quillmoteapp import wait_until

# A call to an application that has just ended waits for D-Bus's timeout
# (25 s by default) while the registry still lists it: fail such calls fast.
pyatspi.setTimeout(3000, 15000)


def application(pid):
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue  # gone meanwhile
    return None


def walk(node, depth=0):
    """(depth, element) for the showing elements under node, depth first."""
    if node is None or depth > 60:
        return
    try:
        showing = node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return
    if depth and not showing:
        return
    yield depth, node
    for i in range(node.childCount):
        yield from walk(node.getChildAtIndex(i), depth + 1)


def elements(node):
    """The showing elements under node, depth first."""
    return (element for _, element in walk(node))


def find(app, predicate):
    for element in elements(app):
        try:
            if predicate(element):
                return element
        except Exception:
            continue
    return None


def dump(pid, path):
    """Writes the application's showing elements, a line each (role and name,
    indented by depth), for a check that failed to find one."""
    app = application(pid)
    lines = [] if app is not None else ["no application with process %d on the accessibility bus" % pid]
    for depth, element in walk(app):
        try:
            lines.append("%s%s %r" % ("  " * depth, element.getRoleName(), element.name))
        except Exception as error:  # noqa: BLE001 - gone meanwhile
            lines.append("%s(unreadable: %s)" % ("  " * depth, error))
    with open(path, "w") as file:
        file.write("\n".join(lines) + "\n")


def named(name):
    return lambda element: element.name == name


def wait_for(pid, predicate, what, timeout=60):
    def look():
        app = application(pid)
        return find(app, predicate) if app is not None else None
    start = time.monotonic()
    found = wait_until(look, timeout, 0.2)
    assert found is not None, "%s within %s s" % (what, timeout)
    if time.monotonic() - start > 5:
        print("%s after %.1f s" % (what, time.monotonic() - start), flush=True)
    return found


def enabled(element):
    return element.getState().contains(pyatspi.STATE_ENABLED)


def visible_window(session, name):
    """The visible X window of the session's Quillmote whose whole title
    matches the regular expression `name`, or None."""
    def title(window):
        return subprocess.run(["xdotool", "getwindowname", window], env=session.env, capture_output=True,
                              text=True).stdout.rstrip("\n")
    # xdotool may also list other windows of the client: check each title.
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(session.process.pid),
                             "--name", "^%s$" % name],
                            env=session.env, capture_output=True, text=True)
    return next((w for w in result.stdout.split() if re.fullmatch(name, title(w))), None)


def window_named(session, name, timeout=30):
    window = wait_until(lambda: visible_window(session, name), timeout)
    assert window, "the window %r appeared" % name
    return window


def window_of(session):
    return window_named(session, "Quillmote")


def key(session, window, *keys):
    subprocess.run(["xdotool", "windowfocus", "--sync", window], env=session.env, check=True)
    subprocess.run(["xdotool", "key"] + list(keys), env=session.env, check=True)


def screenshot(display, path):
    subprocess.run(["import", "-display", display, "-window", "root", path], check=False)
