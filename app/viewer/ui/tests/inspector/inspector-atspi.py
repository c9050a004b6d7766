"""The inspector of the bundled Quillmote as assistive technology reads it over
AT-SPI, under Xvfb on a private session bus: the frame info panel names its
rows and values (and has no "Open source" link, hidden or not, for a frame
without a web source), the resize divider is a splitter named "Inspector
width" whose value is the column's width, settable within its range and only
there, and the frame menus opened with a real right click read their rows:
the viewer's, and the grid's for one and for two frames and for a sample.

Run it under dbus-run-session with the system's python3 (pyatspi).
Arguments: bundle directory, output folder, tests/e2e folder."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

bundle, out, e2e = sys.argv[1:4]
sys.path.insert(0, e2e)
import quillmoteapp  # noqa: E402

os.makedirs(out, exist_ok=True)
failures = []


def check(condition, message):
    print(("ok: " if condition else "FAILED: ") + message)
    if not condition:
        failures.append(message)


def png(path, width, height, colour):
    row = b"\x00" + bytes(colour) * width

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(row * height, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as file:
        file.write(data)


def walk(node, depth=0):
    """Every accessible below node, depth first (bounded: a broken tree must not hang the check)."""
    if node is None or depth > 40:
        return
    yield node
    try:
        count = node.childCount
    except Exception:  # noqa: BLE001 - a node that went away
        return
    for i in range(min(count, 500)):
        try:
            child = node.getChildAtIndex(i)
        except Exception:  # noqa: BLE001
            continue
        yield from walk(child, depth + 1)


# The accessibility bus's socket lies in the runtime folder (else in
# ~/.cache/at-spi): one of its own, so that runs side by side keep apart.
runtime = tempfile.mkdtemp(prefix="atspi.")
os.environ["XDG_RUNTIME_DIR"] = runtime
bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def accessible_session(group, log):
    """A display and an app session whose accessibility is on from the start."""
    screen = quillmoteapp.Xvfb("1600x1000x24")
    app = quillmoteapp.AppSession(bundle, {"appGroup": group}, screen.display, os.path.join(out, log))
    app.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
    app.env["QT_ACCESSIBILITY"] = "1"
    return screen, app


display, session = accessible_session("inspector-atspi", "app.log")
try:
    os.makedirs(session.unsorted, exist_ok=True)
    png(os.path.join(session.unsorted, "reading frame.png"), 640, 360, (32, 96, 200))
    png(os.path.join(session.unsorted, "second frame.png"), 640, 360, (200, 96, 32))
    session.process = subprocess.Popen([session.executable()], env=session.env,
                                       stdout=open(os.path.join(out, "app.log"), "wb"), stderr=subprocess.STDOUT)
    import pyatspi  # noqa: E402 - after the bus exists

    def application():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name.lower().startswith("quillmote"):
                return app
        return None

    app = quillmoteapp.wait_until(application, 60)
    check(app is not None, "Quillmote is on the accessibility bus")
    if app is None:
        raise SystemExit(1)

    def find(predicate):
        for node in walk(app):
            try:
                if predicate(node):
                    return node
            except Exception:  # noqa: BLE001
                continue
        return None

    # The frame opened with a click (or selected), then Info.
    def window_id():
        tree = subprocess.run(["xwininfo", "-root", "-tree"], env=session.env, capture_output=True, text=True).stdout
        for line in tree.splitlines():
            if '"Quillmote": (' in line and "1200x800" in line:
                return line.split()[0]
        return None

    window = quillmoteapp.wait_until(window_id, 60)
    check(window is not None, "the library window appears")
    subprocess.run(["xdotool", "windowmove", window, "0", "0"], env=session.env, check=True)
    subprocess.run(["xdotool", "windowfocus", "--sync", window], env=session.env, check=False)
    time.sleep(3)
    # The frame's tile (the grid's first, below its group's header).
    subprocess.run(["xdotool", "mousemove", "--window", window, "400", "200", "click", "1"], env=session.env,
                   check=True)
    time.sleep(0.5)
    subprocess.run(["xdotool", "key", "i"], env=session.env, check=True)

    panel = quillmoteapp.wait_until(lambda: find(lambda n: n.name == "Frame info"), 30)
    check(panel is not None, "the info panel is exposed as \"Frame info\"")
    names = [n.name for n in walk(panel)] if panel else []
    check("Title" in names, "the panel names its Title row: %r" % names[:40])
    check("reading frame.png" in names or "second frame.png" in names, "the panel reads the file name as a value")
    check("640 × 360 pixels" in names, "the panel reads the dimensions")
    check("Open source" not in names, "no \"Open source\" link for a frame without a web source")

    divider = find(lambda n: n.name == "Inspector width")
    check(divider is not None, "the divider is exposed as \"Inspector width\"")
    if divider is not None:
        check(divider.getRole() == pyatspi.ROLE_SPLIT_PANE, "the divider is a splitter (%s)" % divider.getRoleName())
        # Read once the column's opening spring has settled.
        settled = quillmoteapp.wait_until(lambda: divider.queryValue().currentValue == 280, 10)
        value = divider.queryValue()
        check(settled, "its value is the column's width: %r" % value.currentValue)
        lower, upper = value.minimumValue, value.maximumValue
        check(lower <= 280 <= upper and lower < upper, "its range holds the width: %r..%r" % (lower, upper))
        value.currentValue = 320
        check(quillmoteapp.wait_until(lambda: divider.queryValue().currentValue == 320, 10),
              "a value set over AT-SPI resizes the column")
        value.currentValue = upper + 500
        check(quillmoteapp.wait_until(lambda: divider.queryValue().currentValue == upper, 10),
              "a value past the range stops at its end: %r" % divider.queryValue().currentValue)
    subprocess.run(["/usr/bin/convert-im6.q16", "x:" + window, os.path.join(out, "inspector-atspi.png")],
                   env=session.env, check=False)

    # The frame menus. Qt keeps popup menus out of the application's tree: a
    # menu announces itself as showing when it opens, and its rows are its children.
    from gi.repository import GLib  # noqa: E402
    menus = []

    def on_showing(event):
        try:
            if event.detail1 and event.source.getRole() == pyatspi.ROLE_POPUP_MENU:
                menus.append(event.source)
        except Exception:  # noqa: BLE001 - a menu that went away
            pass

    pyatspi.Registry.registerEventListener(on_showing, "object:state-changed:showing")

    def pump():
        # Every event queued so far: a window that starts sends a great many,
        # and one dispatch per poll never reaches the menu's.
        context = GLib.MainContext.default()
        deadline = time.monotonic() + 2
        while context.iteration(False) and time.monotonic() < deadline:
            pass
        return False

    def menu_rows(x, y, name, modifier=None):
        """The rows (name, enabled) of the menu a right click at (x, y) opens; then Escape closes it."""
        for attempt in range(5):
            rows = menu_rows_once(x, y, name if attempt == 0 else "%s-attempt-%d" % (name, attempt + 1))
            if rows:
                return rows
            # Qt sends only the events it knows are listened for, and learns of
            # a new listener some time after it is registered (later still on a
            # loaded machine): ask again.
            print("no menu rows read on attempt %d; listening again" % (attempt + 1))
            pyatspi.Registry.deregisterEventListener(on_showing, "object:state-changed:showing")
            pyatspi.Registry.registerEventListener(on_showing, "object:state-changed:showing")
            time.sleep(2)
        return []

    def menu_rows_once(x, y, name):
        del menus[:]
        subprocess.run(["xdotool", "mousemove", "--window", window, str(x), str(y)], env=session.env, check=True)
        time.sleep(0.3)
        subprocess.run(["xdotool", "click", "3"], env=session.env, check=True)

        def read():
            pump()
            for menu in reversed(menus):
                try:
                    rows = [(row.name, row.getState().contains(pyatspi.STATE_ENABLED))
                            for row in (menu.getChildAtIndex(i) for i in range(menu.childCount))
                            if row is not None and row.getRole() == pyatspi.ROLE_MENU_ITEM]
                except Exception:  # noqa: BLE001 - a menu that went away
                    continue
                if rows:
                    return rows
            return None

        rows = quillmoteapp.wait_until(read, 10) or []
        time.sleep(0.7)  # painted before the shot
        subprocess.run(["/usr/bin/import-im6.q16", "-window", "root", "-screen", os.path.join(out, name + ".png")],
                       env=session.env, check=False)
        subprocess.run(["xdotool", "key", "Escape"], env=session.env, check=True)
        time.sleep(0.5)
        print(name, rows)
        return rows

    def titles(rows):
        return [title.split("\t")[0] for title, _ in rows]

    # The viewer is open on the frame (the click opened it): its menu has no Open row.
    rows = menu_rows(500, 400, "viewer-menu")
    check(titles(rows)[:2] == ["Open With", "Copy"] and "Open" not in titles(rows),
          "the viewer's menu reads its rows over AT-SPI, without Open: %r" % rows)
    check(("Move to Trash…" in titles(rows)) and all(enabled for title, enabled in rows
                                                    if title.startswith(("Copy", "Add to Favorites"))),
          "its rows are read as enabled")

    # Back to the grid (Escape hides the info column, then closes the viewer).
    subprocess.run(["xdotool", "key", "Escape"], env=session.env, check=True)
    time.sleep(0.5)
    subprocess.run(["xdotool", "key", "Escape"], env=session.env, check=True)
    time.sleep(1.5)
    rows = menu_rows(400, 200, "grid-menu-one")
    check(titles(rows)[:2] == ["Open", "Open With"] and "Copy" in titles(rows) and "Add to Favorites" in titles(rows),
          "the grid's menu for one frame reads its rows: %r" % rows)
    subprocess.run(["xdotool", "key", "ctrl+a"], env=session.env, check=True)
    time.sleep(0.5)
    rows = menu_rows(400, 200, "grid-menu-two")
    check(titles(rows)[:2] == ["Preview This Frame", "Open With"] and "Copy 2 Frames" in titles(rows)
          and "Add 2 to Favorites" in titles(rows), "the grid's menu for two frames reads its rows: %r" % rows)
finally:
    session.stop()
    display.stop()

# A fresh start shows the sample library: the menu of a sample frame.
display, session = accessible_session("inspector-atspi-samples", "samples-app.log")
try:
    session.process = subprocess.Popen([session.executable()], env=session.env,
                                       stdout=open(os.path.join(out, "samples-app.log"), "wb"),
                                       stderr=subprocess.STDOUT)
    window = quillmoteapp.wait_until(window_id, 60)
    check(window is not None, "the library window appears with the samples")
    if window is not None:
        # Qt sends only the events asked for since it started: ask again, and
        # give it time to learn of it.
        pyatspi.Registry.deregisterEventListener(on_showing, "object:state-changed:showing")
        pyatspi.Registry.registerEventListener(on_showing, "object:state-changed:showing")
        subprocess.run(["xdotool", "windowmove", window, "0", "0"], env=session.env, check=True)
        time.sleep(3)
        rows = menu_rows(400, 200, "grid-menu-sample")
        plain = [(title.split("\t")[0], enabled) for title, enabled in rows]
        check("Remove Sample…" in titles(rows) and ("Reveal in File Manager", False) in plain,
              "a sample frame's menu reads its rows (Reveal disabled, Remove Sample…): %r" % rows)
finally:
    session.stop()
    display.stop()
    bus.terminate()
    bus.wait()
    shutil.rmtree(runtime, ignore_errors=True)

print("%d failed" % len(failures))
sys.exit(1 if failures else 0)
