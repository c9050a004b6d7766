#!/usr/bin/python3
"""A new user's first run, from an installed Quillmote through to its first
saved frame, read over AT-SPI: the build is installed into a prefix as
scripts/run installs it, and the installed copy starts on a fresh HOME, where
it registers its browser helper. Chromium (on the same display, its default
profile in the fresh HOME, no extension yet) plays the test clip. The welcome
screen, then the browser screen: the Chrome row waits, shows how to load the
extension and where its folder is; Install opens that folder in the file
manager (a stand-in for xdg-open records what it was asked to open); the
folder is loaded into the running Chromium as Load unpacked does (over the
DevTools pipe), and the row turns to Connected. Continue leads to the
shortcut screen, whose keycaps name the capture chord. The chord is recorded
anew in the screen's shortcut row and the keycaps follow at once; pressing
the new chord (xdotool) captures the clip's frame through the extension, and
the sheet turns to the saved-frame screen. Return there runs "View Frame":
the sheet closes over the library, the preview shows the frame, and the
setup counts as completed after a restart. Screenshots of each screen go to
the output folder.

Runs on a private session bus with the accessibility bus (grid-atspi.sh).
Arguments: the build folder, the workspace probe (which sets the active
window as a window manager does), an output folder."""

import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from accessible import application, elements, enabled, key, named, screenshot, wait_for, window_of  # noqa: E402
from chromiumpipe import ChromiumPipe, bundled_extension, extension_id  # noqa: E402
from quillmoteapp import AppSession, Xvfb, chromium_env, print_log_tails, wait_until  # noqa: E402
from testpage import TITLE, make_clip, serve  # noqa: E402


def install(build, prefix):
    """The build installed as scripts/run installs it; the installed bundle."""
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(build, "CMakeCache.txt")) as file:
        libdir = next(line.split("=", 1)[1].strip() for line in file if line.startswith("CMAKE_INSTALL_LIBDIR:"))
    return os.path.join(prefix, libdir, "quillmote", "Quillmote.app")


def file_manager_stand_in(session):
    """An xdg-open first on the session's PATH that records its arguments."""
    folder = os.path.join(session.root, "bin")
    os.makedirs(folder)
    record = os.path.join(session.root, "opened.txt")
    with open(os.path.join(folder, "xdg-open"), "w") as script:
        script.write("#!/bin/sh\nprintf '%%s\\n' \"$@\" >> '%s'\n" % record)
    os.chmod(os.path.join(folder, "xdg-open"), 0o755)
    session.env["PATH"] = folder + ":" + session.env["PATH"]
    return record


def press(element):
    element.queryAction().doAction(0)


def text_of(element):
    try:
        text = element.queryText()
        return text.getText(0, text.characterCount)
    except Exception:
        return ""


def showing(pid, name):
    app = application(pid)
    return app is not None and any(e.name == name for e in elements(app))


def chromium_window(session):
    def search():
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "chromium"], env=session.env,
                               capture_output=True, text=True).stdout.split()
        return found[-1] if found else None
    window = wait_until(search, 60)
    assert window, "the Chromium window"
    return window


def bring_to_front(session, probe, window):
    """Sets the root's active window and gives the window the keyboard focus,
    as a window manager does (the extension reports whether its window has
    the focus)."""
    subprocess.run([probe, "activate", window], env=session.env, check=True)
    subprocess.run(["xdotool", "windowfocus", "--sync", window], env=session.env, check=True)
    front = subprocess.run([probe, "query"], env=session.env, capture_output=True, text=True).stdout.strip()
    assert front == "com.google.Chrome", "Chromium in front: %r" % front


def main():
    build, probe, out = sys.argv[1], sys.argv[2], os.path.join(sys.argv[3], "onboarding-capture")
    os.makedirs(out, exist_ok=True)
    xvfb = Xvfb()
    session = chromium = None
    try:
        prefix = os.path.join(out, "prefix")
        subprocess.run(["rm", "-rf", prefix], check=True)
        bundle = install(build, prefix)
        with open(os.path.join(bundle, "Contents", "Resources", "BridgeConfiguration.json")) as file:
            config = json.load(file)
        session = AppSession(bundle, config, xvfb.display, os.path.join(out, "app.log"), first_run=True)
        open(session.log_path, "w").close()
        opened = file_manager_stand_in(session)
        www = os.path.join(session.root, "www")
        os.mkdir(www)
        make_clip(www)
        server = serve(www)
        session.launch()
        pid = session.process.pid
        manifest = os.path.join(session.env["XDG_CONFIG_HOME"], "chromium", "NativeMessagingHosts",
                                "com.quillmote.capture.json")
        assert wait_until(lambda: os.path.exists(manifest), 20), "the installed copy registers its browser helper"

        # The user's browser, without the extension yet.
        arguments = [os.environ.get("CHROMIUM", "/usr/bin/chromium"), "--no-first-run", "--no-default-browser-check",
                     "--disable-gpu", "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--password-store=basic", "--autoplay-policy=no-user-gesture-required",
                     "--enable-unsafe-extension-debugging", "--window-position=1180,640", "--window-size=400,320",
                     # Needed as root and in containers without user namespaces.
                     "--no-sandbox", "http://127.0.0.1:%d/index.html" % server.server_address[1]]
        chromium = ChromiumPipe(arguments, chromium_env(session), open(os.path.join(out, "chromium.log"), "wb"))

        wait_for(pid, named("Welcome to Quillmote"), "the welcome screen")
        window = window_of(session)
        # Chromium shares the display and takes the focus when its window
        # maps: a key pressed before that may reach it instead.
        chromium_window(session)
        key(session, window, "Return")

        # The browser screen: how to load the extension, and where it is.
        wait_for(pid, named("Connect your browser"), "the browser screen")
        folder = bundled_extension(bundle)
        wait_for(pid, lambda e: e.name.startswith("Chrome, Waiting for connection"), "the Chrome row waiting", 30)
        instructions = wait_for(pid, lambda e: folder in (e.name or "") or folder in text_of(e),
                                "the row's sentence naming the extension folder", 10)
        print("instructions: %r" % (instructions.name or text_of(instructions)))
        screenshot(xvfb.display, os.path.join(out, "browser-waiting.png"))
        press(wait_for(pid, named("Install Chrome extension"), "Install"))
        assert wait_until(lambda: os.path.exists(opened) and folder in open(opened).read(), 10), \
            "Install opens the extension folder: %r" % (open(opened).read() if os.path.exists(opened) else None)

        # Load unpacked, in the running browser.
        loaded = chromium.call("Extensions.loadUnpacked", {"path": folder})["id"]
        assert loaded == extension_id(folder) == config["extensionID"], (loaded, config["extensionID"])
        wait_for(pid, named("Chrome, Connected"), "the Chrome row reading Connected", 60)
        screenshot(xvfb.display, os.path.join(out, "browser-connected.png"))
        press(wait_for(pid, lambda e: e.name == "Continue" and enabled(e), "an enabled \"Continue\""))

        # The shortcut screen names the default chord.
        wait_for(pid, named("Capture with a shortcut"), "the shortcut screen")
        keycaps = wait_for(pid, lambda e: e.name.startswith("Capture shortcut: "), "the keycaps")
        print("keycaps: %r" % keycaps.name)
        assert "Super" in keycaps.name, keycaps.name
        screenshot(xvfb.display, os.path.join(out, "shortcut.png"))

        # Recorded anew in the row: the keycaps follow at once.
        # The window keeps the focus: a focus change ends a recording.
        subprocess.run(["xdotool", "windowfocus", "--sync", window], env=session.env, check=True)
        time.sleep(0.3)
        press(wait_for(pid, lambda e: e.name.startswith("Capture Frame, ") and e.name.endswith("Record shortcut"),
                       "the row's recorder"))
        time.sleep(0.5)
        subprocess.run(["xdotool", "key", "ctrl+shift+k"], env=session.env, check=True)
        keycaps = wait_for(pid, lambda e: e.name.startswith("Capture shortcut: ") and "K" in e.name
                           and "Super" not in e.name, "the keycaps of the new chord", 10)
        print("keycaps after recording: %r" % keycaps.name)
        screenshot(xvfb.display, os.path.join(out, "shortcut-recorded.png"))

        # The new chord captures from the browser in front; the sheet turns
        # to the saved frame. Without a window manager, the test says which
        # window is in front.
        bring_to_front(session, probe, chromium_window(session))
        time.sleep(1)
        subprocess.run(["xdotool", "key", "ctrl+shift+k"], env=session.env, check=True)
        wait_for(pid, named("Your first frame, saved."), "the saved-frame screen", 30)
        assert wait_until(lambda: len(session.frames()) == 1, 10), "one frame in Unsorted: %s" % session.frames()
        time.sleep(1.2)  # the celebration
        screenshot(xvfb.display, os.path.join(out, "saved-frame.png"))

        # Return runs "View Frame": the sheet closes, the preview shows the frame.
        key(session, window, "Return")
        assert wait_until(lambda: not showing(pid, "Your first frame, saved."), 10), "the sheet closed"
        wait_for(pid, lambda e: TITLE in e.name, "the frame in the library", 20)
        screenshot(xvfb.display, os.path.join(out, "viewer.png"))

        session.stop()
        with open(session.defaults_path) as file:
            progress = json.load(file).get("onboarding.progress")
        assert progress == "completed", "setup completed: %r" % progress
        print("PASS")
        return 0
    except Exception:
        print_log_tails(out, ("chromium.log", "app.log"))
        screenshot(xvfb.display, os.path.join(out, "failure.png"))
        raise
    finally:
        if chromium is not None:
            chromium.stop()
        if session is not None:
            session.cleanup()
        xvfb.stop()


if __name__ == "__main__":
    sys.exit(main())
