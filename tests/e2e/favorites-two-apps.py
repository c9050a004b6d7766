#!/usr/bin/env python3
"""Favorites sync between two bundled Quillmote instances, each on an Xvfb
display of its own: A and B have their own HOME and XDG folders (the runtime folder included, so
each has its own instance lock), are signed in to the same account on a
loopback Apache and connect the same folder. A captures a frame into it
through a scripted extension, so both index the same capture. The frame
favorited on A with the keyboard is sent, and B fetches it when it becomes
the active application again (its Sync Now); B's grid then shows the badge.

Usage: favorites-two-apps.py <bundle> <out folder>
"""
import base64
import json
import os
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillmoteapp import (AppSession, Failed, ScriptedExtension, Xvfb, check, failures, make_bundle,  # noqa: E402
                          print_log_tails, require, wait_until)
from webdavserver import PASSWORD, USER, Apache  # noqa: E402

EXTENSION_ID = "kbpdjfbmlgdooanmhdpokbiilgfamhdi"
WIDTH, HEIGHT = 640, 360
# The "shared" row of the library window's sidebar (Recents, Favorite,
# Unsorted, Folders, All folders, then the connected folder).
SHARED_ROW = (80, 234)

source_bundle, out = sys.argv[1], os.path.abspath(sys.argv[2])
def folder_bookmark(path):
    """The bookmark bytes the app keeps for a connected folder: its path with
    the device and inode it has."""
    path = os.path.realpath(path)
    status = os.stat(path)
    encoded = os.fsencode(path)
    return b"QMFB" + struct.pack("<BQQI", 1, status.st_dev, status.st_ino, len(encoded)) + encoded


def connect_shared_folder(session, folder):
    entry = {"id": "shared", "name": "Shared", "bookmark": base64.b64encode(folder_bookmark(folder)).decode()}
    data = base64.b64encode(json.dumps([entry]).encode()).decode()
    session.set_defaults(connectedFolders={"$data": data}, defaultCaptureFolderID="shared", captureToSelection=False,
                         syncFavoritesWithICloud=True)


def test_png():
    return subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=%dx%d:d=1" % (WIDTH, HEIGHT),
                           "-frames:v", "1", "-f", "image2pipe", "-c:v", "png", "-"],
                          check=True, capture_output=True).stdout


def sign_in(session):
    result = subprocess.run([session.executable(), "--sync-sign-in", session.apache_url, USER],
                            input=PASSWORD + "\n", env=session.env, capture_output=True, text=True, timeout=120)
    require(result.returncode == 0, "%s signs in (%r %r)" % (session.name, result.stdout, result.stderr))


def query(session, sql, *arguments):
    database = os.path.join(session.env["XDG_DATA_HOME"], "Quillmote", "PersonalState", "library.sqlite")
    if not os.path.exists(database):
        return []
    try:
        with sqlite3.connect("file:%s?mode=ro" % database, uri=True, timeout=5) as connection:
            return connection.execute(sql, arguments).fetchall()
    except sqlite3.Error:
        return []


def favorite_value(session, key):
    """The favorite flag of `key` in the active scope, or None."""
    rows = query(session, "SELECT f.value FROM favorites f JOIN settings s ON s.key='activeScope' "
                          "AND f.scope=s.value WHERE f.key=?", key)
    return rows[0][0] if rows else None


def library_window(session):
    """The visible X window of the session's Quillmote titled "Quillmote"."""
    def find():
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(session.process.pid),
                                 "--name", "^Quillmote$"], env=session.env, capture_output=True, text=True)
        best = None
        for window in result.stdout.split():
            geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=session.env,
                                      capture_output=True, text=True).stdout
            values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
            area = int(values.get("WIDTH", 0)) * int(values.get("HEIGHT", 0))
            if area > 200 * 200 and (best is None or area > best[0]):
                best = (area, window, int(values["WIDTH"]), int(values["HEIGHT"]))
        return best
    found = wait_until(find, 60, 0.2)
    require(found, "%s shows its library window" % session.name)
    return found[1:]


def xdotool(session, *arguments):
    subprocess.run(["xdotool"] + list(arguments), env=session.env, check=True)


def screenshot(session, path):
    subprocess.run(["import", "-display", session.env["DISPLAY"], "-window", "root", path], check=False)


def main():
    if os.path.exists(out):
        shutil.rmtree(out)
    os.makedirs(out)
    apache = Apache(tempfile.mkdtemp(prefix="qmdav3", dir="/tmp"))
    displays = [Xvfb(), Xvfb()]
    sessions, extension = [], None
    started = time.monotonic()
    try:
        bundle, config = make_bundle(source_bundle, os.path.join(out, "Quillmote.app"), EXTENSION_ID)
        shared = os.path.join(out, "shared")
        os.makedirs(shared)
        for name, xvfb in zip(("A", "B"), displays):
            session = AppSession(bundle, config, xvfb.display, os.path.join(out, name + ".log"))
            session.name, session.apache_url = name, apache.url
            sign_in(session)
            connect_shared_folder(session, shared)
            sessions.append(session)
        a, b = sessions

        # A saves a frame into the shared folder.
        a.launch()
        extension = ScriptedExtension(a, EXTENSION_ID, os.path.join(out, "host.log"))
        extension.wait_ready()
        # A trigger that comes while the library is still preparing the
        # connected folder is answered with a notice and no capture request:
        # press again, as a user would.
        request, tries_until = None, time.monotonic() + 120
        while request is None:
            extension.trigger()
            try:
                request = extension.next(lambda m: m.get("type") == "capture", 10)
            except AssertionError:
                if time.monotonic() > tries_until:
                    raise
        extension.answer_capture(test_png(), WIDTH, HEIGHT, 42.0, "Two devices", "https://video.example/watch?v=2",
                                 request=request)
        saved = wait_until(lambda: [n for n in os.listdir(shared) if n.endswith((".png", ".jpg"))], 60)
        require(saved, "A saves the frame into the shared folder (%r; A's Unsorted: %r)"
                % (os.listdir(shared), a.frames()))
        extension.stop()
        extension = None
        tags = json.loads(subprocess.run(["exiftool", "-json", "-XMP:CaptureID", os.path.join(shared, saved[0])],
                                         check=True, capture_output=True, text=True).stdout)[0]
        capture = str(tags.get("CaptureID", "")).lower()
        require(capture, "the frame carries its capture id (%r)" % tags)

        b.launch()
        require(wait_until(lambda: query(a, "SELECT 1 FROM occurrences WHERE capture=?", capture), 60),
                "A records the frame's occurrence with its capture id")
        zone = os.path.join(apache.documents, "Quillmote", "zones", "QuillmoteFavorites-v1", "zone.json")
        require(wait_until(lambda: os.path.exists(zone), 60), "sync creates the favorites zone on the server")

        # On A: the shared folder is chosen in the sidebar, the grid takes the
        # keyboard, everything is selected and L toggles the favorite.
        window_a, width, height = library_window(a)
        xdotool(a, "windowfocus", "--sync", window_a)
        xdotool(a, "mousemove", "--window", window_a, str(SHARED_ROW[0]), str(SHARED_ROW[1]), "click", "1")
        time.sleep(1)
        xdotool(a, "mousemove", "--window", window_a, str(width * 2 // 3), str(height * 3 // 4), "click", "1")
        xdotool(a, "key", "--clearmodifiers", "ctrl+a")
        xdotool(a, "key", "--clearmodifiers", "l")
        check(wait_until(lambda: favorite_value(a, capture) == 1, 20),
              "the keyboard favorites the frame on A (%r)" % favorite_value(a, capture))
        screenshot(a, os.path.join(out, "A-favorited.png"))

        def on_server():
            record = apache.records().get(capture)
            return record and next(iter(record["fields"]["favorite"].values())) == 1
        check(wait_until(on_server, 60), "A sends the favorite to the server")

        # B becomes the active application again: its Sync Now fetches the favorite.
        window_b, _, _ = library_window(b)
        check(favorite_value(b, capture) != 1, "B has not seen the favorite before its Sync Now")
        # Focus leaves B for the root window, then comes back.
        root = subprocess.run(["xdotool", "search", "--maxdepth", "0", "--name", ""], env=b.env,
                              capture_output=True, text=True).stdout.split()
        xdotool(b, "windowfocus", root[0] if root else "0")
        time.sleep(2.5)
        xdotool(b, "windowfocus", "--sync", window_b)
        check(wait_until(lambda: favorite_value(b, capture) == 1, 60),
              "B shows the frame as favorite after its Sync Now (%r)" % favorite_value(b, capture))
        xdotool(b, "mousemove", "--window", window_b, str(SHARED_ROW[0]), str(SHARED_ROW[1]), "click", "1")
        time.sleep(1.5)
        screenshot(b, os.path.join(out, "B-favorite.png"))

        for session in sessions:
            session.stop()
        for session in sessions:
            check(favorite_value(session, capture) == 1, "%s keeps the favorite after quitting" % session.name)
            check(not query(session, "SELECT key FROM outbox"), "%s's outbox is empty" % session.name)
            with open(session.log_path, errors="replace") as log:
                check(PASSWORD not in log.read(), "%s's log never holds the password" % session.name)
    except Failed:
        pass
    finally:
        if extension is not None:
            extension.stop()
        if failures:
            print_log_tails(out, ["A.log", "B.log"])
            print_log_tails(apache.root, ["error.log"])
        for session in sessions:
            session.cleanup()
        for xvfb in displays:
            xvfb.stop()
        apache.stop()
        shutil.rmtree(apache.root, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("two apps: all checks passed in %.1f s" % (time.monotonic() - started))
    return 0


sys.exit(main())
