#!/usr/bin/python3
"""The first run of the bundled Quillmote through to its first saved frame,
read over AT-SPI, with Chromium (under its own Xvfb, the bundled extension
loaded) playing the test clip: the welcome screen, the browser screen (Chrome
connected), then the shortcut screen, whose keycaps name the capture chord.
The chord is recorded anew in the screen's shortcut row and the keycaps
follow at once; pressing the new chord (xdotool) captures the clip's frame
through the extension, and the sheet turns to the saved-frame screen. Return there runs
"View Frame": the sheet closes over the library, the preview shows the frame,
and the setup counts as completed after a restart. Screenshots of each screen
go to the output folder.

Runs on a private session bus with the accessibility bus (grid-atspi.sh).
Arguments: the bundle directory, the workspace probe (which sets the active
window as a window manager does), an output folder."""

import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from accessible import application, elements, enabled, key, named, screenshot, wait_for, window_of  # noqa: E402
from quillmoteapp import (AppSession, Xvfb, make_bundle, print_log_tails, start_chromium, stop_group,  # noqa: E402
                          wait_until)
from testpage import TITLE, make_clip, serve  # noqa: E402



def press(element):
    element.queryAction().doAction(0)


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
    source_bundle, probe, out = sys.argv[1], sys.argv[2], os.path.join(sys.argv[3], "onboarding-capture")
    os.makedirs(out, exist_ok=True)
    xvfb = Xvfb()
    session = chromium = None
    try:
        bundle, config = make_bundle(source_bundle, os.path.join(out, "Quillmote.app"))
        session = AppSession(bundle, config, xvfb.display, os.path.join(out, "app.log"), first_run=True)
        open(session.log_path, "w").close()
        www = os.path.join(session.root, "www")
        os.mkdir(www)
        make_clip(www)
        server = serve(www)
        session.launch()
        pid = session.process.pid
        chromium = start_chromium(session, out, "http://127.0.0.1:%d/index.html" % server.server_address[1],
                                  own_display=False)

        wait_for(pid, named("Welcome to Quillmote"), "the welcome screen")
        window = window_of(session)
        # Chromium shares the display and takes the focus when its window
        # maps: a key pressed before that may reach it instead.
        chromium_window(session)
        key(session, window, "Return")
        wait_for(pid, named("Chrome, Connected"), "the Chrome row reading Connected", 60)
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
        stop_group(chromium)
        if session is not None:
            session.cleanup()
        xvfb.stop()


if __name__ == "__main__":
    sys.exit(main())
