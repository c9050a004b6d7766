#!/usr/bin/env python3
"""The settings window of the bundled Quillmote on an Xvfb display of its own,
with a fresh profile: Ctrl+, opens it on General, a click on each sidebar row
shows that page (the window's title follows, and the picture changes), About's
Copy gives another X client "Quillmote <version> (Build <build>)", and its
diagnostics export, saved through the save panel under the suggested name,
is JSON that names none of the test's folders. A screenshot of the window per
step goes to the out folder; the pages again in dark at scale 2 go to
out/dark-2x.

Usage: settings-window.py <bundle> <out folder>
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillmoteapp import (AppSession, Failed, Xvfb, check, failures, print_log_tails, require,  # noqa: E402
                          wait_until)

PAGES = ("General", "Appearance", "Shortcuts", "Capture", "Extensions", "Storage", "Sync", "Updates", "About")
# The sidebar's page rows in the 940x700 window: 34 px rows 2 px apart,
# below the search field.
ROW_X, FIRST_ROW_Y, ROW_PITCH = 80, 69, 36
# About's Copy button, right of the version, and Export Diagnostics…, in the
# same window.
COPY_BUTTON, EXPORT_BUTTON = (861, 201), (328, 475)

source_bundle, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
def run(session, *arguments):
    return subprocess.run(list(arguments), env=session.env, capture_output=True, text=True, timeout=30)


def xdotool(session, *arguments):
    subprocess.run(["xdotool"] + list(arguments), env=session.env, check=True, timeout=30)


def window_named(session, title, minimum=200):
    """A visible window of the session's Quillmote with exactly this title."""
    def find():
        # The name given to search is a pattern, and a poor one for the em dash:
        # the title is compared as text.
        found = run(session, "xdotool", "search", "--onlyvisible", "--pid", str(session.process.pid),
                    "--name", "Quillmote").stdout.split()
        for window in found:
            if title_of(session, window) != title:
                continue
            geometry = run(session, "xdotool", "getwindowgeometry", "--shell", window).stdout
            values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
            if int(values.get("WIDTH", 0)) >= minimum and int(values.get("HEIGHT", 0)) >= minimum:
                return window, int(values["WIDTH"]), int(values["HEIGHT"])
        return None
    return wait_until(find, 60, 0.2)


def other_window(session, known):
    """A visible window of the session's Quillmote other than those known."""
    found = run(session, "xdotool", "search", "--onlyvisible", "--pid", str(session.process.pid),
                "--name", "").stdout.split()
    for window in found:
        if window in known:
            continue
        geometry = run(session, "xdotool", "getwindowgeometry", "--shell", window).stdout
        values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        if int(values.get("WIDTH", 0)) >= 200 and int(values.get("HEIGHT", 0)) >= 150:
            return window
    return None


def title_of(session, window):
    return run(session, "xdotool", "getwindowname", window).stdout.strip()


def screenshot(session, window, name):
    """The window's picture in out/<name>.png, and the hash of its pixels."""
    path = os.path.join(out, name + ".png")
    subprocess.run(["import", "-display", session.env["DISPLAY"], "-window", window, path], check=False,
                   capture_output=True, timeout=30)
    pixels = subprocess.run(["convert", path, "rgb:-"], capture_output=True, timeout=30).stdout
    return hashlib.sha256(pixels).hexdigest() if pixels else None


def clipboard(session):
    result = run(session, "xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING")
    return result.stdout if result.returncode == 0 else None


def open_settings(session, scale):
    """Ctrl+, over the library window: the settings window's id, on General."""
    library = window_named(session, "Quillmote")
    require(library, "the library window shows")
    xdotool(session, "windowfocus", "--sync", library[0])
    xdotool(session, "key", "--clearmodifiers", "ctrl+comma")
    found = window_named(session, "General — Quillmote")
    require(found, "Ctrl+, opens the settings window on General")
    settings, width, height = found
    check((width, height) == (940 * scale, 700 * scale),
          "the settings window is 940x700 at scale %d (%dx%d)" % (scale, width, height))
    xdotool(session, "windowfocus", "--sync", settings)
    time.sleep(0.5)
    return library[0], settings


def click(session, window, point, scale=1):
    xdotool(session, "mousemove", "--window", window, str(point[0] * scale), str(point[1] * scale), "click", "1")


def visit_pages(session, settings, scale, prefix):
    """Each sidebar row in turn, General last, coming back from About: the
    title follows, and each page has a picture of its own."""
    hashes = {}
    previous = screenshot(session, settings, prefix + "start")
    for index, page in list(enumerate(PAGES))[1:] + [(0, PAGES[0])]:
        click(session, settings, (ROW_X, FIRST_ROW_Y + index * ROW_PITCH), scale)
        title = page + " — Quillmote"
        shown = wait_until(lambda: title_of(session, settings) == title, 10, 0.1)
        check(shown, "%sa click on the %s row shows %s (title %r)" % (prefix, page, page, title_of(session, settings)))
        time.sleep(0.6)
        picture = screenshot(session, settings, prefix + page.lower())
        check(picture and picture != previous, "%sthe window's picture changes for %s" % (prefix, page))
        hashes[page] = previous = picture
    check(len(set(hashes.values())) == len(PAGES), "%snine different pictures for nine pages" % prefix)


def about_copy_and_export(session, library, settings, expected_copy):
    click(session, settings, (ROW_X, FIRST_ROW_Y + 8 * ROW_PITCH))
    require(wait_until(lambda: title_of(session, settings) == "About — Quillmote", 10, 0.1), "back on About")
    time.sleep(0.5)
    click(session, settings, COPY_BUTTON)
    copied = wait_until(lambda: clipboard(session) == expected_copy and expected_copy, 10, 0.2)
    check(copied, "Copy puts %r on the clipboard (xclip reads %r)" % (expected_copy, clipboard(session)))
    screenshot(session, settings, "about-copied")

    # The save panel opens in HOME on the suggested name; Return saves there.
    click(session, settings, EXPORT_BUTTON)
    panel = wait_until(lambda: other_window(session, {library, settings}), 20, 0.2)
    require(panel, "Export Diagnostics… opens a save panel")
    time.sleep(0.8)
    screenshot(session, panel, "about-save-panel")
    xdotool(session, "windowfocus", "--sync", panel)
    xdotool(session, "key", "--clearmodifiers", "Return")
    exported = os.path.join(session.home, "Quillmote Diagnostics.json")
    require(wait_until(lambda: os.path.exists(exported), 20, 0.2),
            "the diagnostics are saved under the suggested name in HOME (%r)" % os.listdir(session.home))
    time.sleep(0.5)
    screenshot(session, settings, "about-exported")
    parsed = subprocess.run(["jq", "-e", "type == \"object\"", exported], capture_output=True, text=True)
    check(parsed.returncode == 0, "jq reads the diagnostics as a JSON object (%s)" % parsed.stderr.strip())
    shutil.copy(exported, os.path.join(out, "diagnostics.json"))
    with open(exported, errors="replace") as file:
        text = file.read()
    for folder in (session.root, os.path.realpath(session.root), out, source_bundle, "/tmp/"):
        check(folder not in text, "the diagnostics hold no path of the test (%s)" % folder)


def main():
    if os.path.exists(out):
        shutil.rmtree(out)
    os.makedirs(os.path.join(out, "dark-2x"))
    with open(os.path.join(source_bundle, "Contents", "Info.json")) as file:
        info = json.load(file)
    with open(os.path.join(source_bundle, "Contents", "Resources", "BridgeConfiguration.json")) as file:
        config = json.load(file)
    expected_copy = "Quillmote %s (Build %s)" % (info["CFBundleShortVersionString"], info["CFBundleVersion"])
    started = time.monotonic()
    # Light at scale 1 with About's buttons, then dark at scale 2: pages only.
    # The first profile is left as it comes (the system's light appearance).
    for scale, appearance, prefix in ((1, None, ""), (2, "Dark", "dark-2x/")):
        xvfb = Xvfb("1600x1000x24" if scale == 1 else "2400x1800x24")
        session = None
        log = "app.log" if scale == 1 else "app-dark-2x.log"
        try:
            session = AppSession(source_bundle, config, xvfb.display, os.path.join(out, log))
            if appearance:
                session.set_defaults(appearance=appearance)
            session.launch(env={"QT_SCALE_FACTOR": str(scale)})
            library, settings = open_settings(session, scale)
            visit_pages(session, settings, scale, prefix)
            if scale == 1:
                about_copy_and_export(session, library, settings, expected_copy)
        except Failed:
            pass
        finally:
            if failures and session is not None:
                print_log_tails(out, [log])
            if session is not None:
                session.cleanup()
            xvfb.stop()
        if failures:
            break
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("settings window: all checks passed in %.1f s" % (time.monotonic() - started))
    return 0


sys.exit(main())
