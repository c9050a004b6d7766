#!/usr/bin/env python3
"""End to end with a real Chromium and the bundled Quillmote: headless
Chromium runs the test extension, which reaches Quillmote (under Xvfb, with
temporary XDG folders) through the bundle's QuillmoteNativeHost. The test page
plays a clip in which every frame differs. For each format (PNG, then JPEG,
Quillmote restarted in between with that preference) the page's server asks
the extension for a "trigger"; Quillmote captures the trigger's tab and saves
the frame into Unsorted. Checks one new file per run, that pngcheck or djpeg
accept it, that exiftool and exiv2 both read the title, page URL, video
seconds and capture method, that the pixels are the clip's frame at those
seconds, and that the extension received "saved" for its trigger.

Arguments: the bundle directory, an output folder for logs.
Environment: CHROMIUM (default /usr/bin/chromium)."""

import json
import os
import re
import subprocess
import sys
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillmoteapp import AppSession, Xvfb, chromium_env, make_bundle, print_log_tails, stop_group, write_host_manifests  # noqa: E402,E501
from testpage import (HEIGHT, RATE, SECONDS, TITLE, WIDTH, clip_frames, difference, make_clip, next_report,  # noqa: E402
                      received, rgb, serve)

EXTENSION = os.path.join(os.path.dirname(os.path.abspath(__file__)), "chromium-extension")
EXTENSION_ID = "olhmljbngpkbepjhbdkbamfjokbpkppm"  # from the manifest's "key"
# Mean absolute difference per RGB channel from ffmpeg's decode of the same
# frame. Neighbouring frames of the clip differ by about 60.
PNG_TOLERANCE = 6
JPEG_TOLERANCE = 12


def run(command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout








def xmp_tags(path):
    """exiftool's and exiv2's reading of the file's XMP."""
    exiftool = json.loads(run(["exiftool", "-json", "-n", "-XMP:all", path]))[0]
    exiv2 = {}
    for line in run(["exiv2", "-px", path]).splitlines():
        parts = line.split(None, 3)
        if len(parts) >= 3:
            exiv2[parts[0]] = parts[3] if len(parts) == 4 else ""
    return exiftool, exiv2


def exiv2_value(tags, name):
    value = tags.get(name, "")
    return re.sub(r'^lang="x-default" ', "", value)


def check_file(path, form, page, seconds, frames):
    if form == "png":
        run(["pngcheck", "-q", path])
    else:
        decoded = subprocess.run(["djpeg", "-pnm", path], check=True, capture_output=True).stdout
        assert decoded.startswith(b"P6\n%d %d\n" % (WIDTH, HEIGHT)), decoded[:20]

    exiftool, exiv2 = xmp_tags(path)
    assert exiftool.get("Title") == TITLE, exiftool
    assert exiftool.get("Source") == page, exiftool
    assert abs(float(exiftool.get("VideoSeconds")) - seconds) < 0.001, (exiftool, seconds)
    assert exiftool.get("CaptureMethod") == "direct", exiftool
    assert exiv2_value(exiv2, "Xmp.dc.title") == TITLE, exiv2
    assert exiv2_value(exiv2, "Xmp.dc.source") == page, exiv2
    videoSeconds = [v for k, v in exiv2.items() if k.endswith(".VideoSeconds")]
    methods = [v for k, v in exiv2.items() if k.endswith(".CaptureMethod")]
    assert len(videoSeconds) == 1 and abs(float(videoSeconds[0]) - seconds) < 0.001, exiv2
    assert methods == ["direct"], exiv2

    # The saved moment: the clip's frame at those seconds. A paused video may
    # already show the frame after the one that starts at its current time,
    # so that one counts too. Under load, a video paused just after a frame
    # boundary may still show the frame before it: that one counts only when
    # the time lies within a quarter frame of the boundary. Any frame further
    # away does not.
    shown = min(int(seconds * RATE + 1e-6), len(frames) - 1)
    accepted = [shown, shown + 1]
    if seconds * RATE - shown < 0.25 and shown > 0:
        accepted.append(shown - 1)
    pixels = rgb(path)
    distances = {n: difference(pixels, frames[n]) for n in range(max(shown - 2, 0), min(shown + 4, len(frames)))}
    tolerance = PNG_TOLERANCE if form == "png" else JPEG_TOLERANCE
    nearest = min(distances, key=distances.get)
    print("%s: %s at %.3f s (frame %d); mean difference by frame: %s"
          % (form, os.path.basename(path), seconds, shown,
             ", ".join("%d: %.1f" % item for item in sorted(distances.items()))))
    assert nearest in accepted, "the nearest frame is the one at the saved seconds"
    assert distances[nearest] < tolerance, "the file shows the clip's frame at the saved seconds"


def capture_once(session, server, form, page, frames, screenshot=None):
    before = set(session.frames())
    for _ in range(20):
        trigger = str(uuid.uuid4()).upper()
        server.commands.put({"trigger": trigger})
        outcome = next_report(server, lambda r: received("saved", id=trigger)(r) or received("failure", id=trigger)(r),
                              60)["message"]
        # A trigger that arrives before the capture handler is in place, or while
        # the library is still being restored, is refused this way.
        if outcome["type"] == "failure" and outcome.get("detail") in (
                "Preparing capture. Try again shortly.", "Preparing your capture folder. Try again shortly."):
            time.sleep(0.5)
            continue
        break
    assert outcome["type"] == "saved", "Quillmote saved the trigger's frame: %r" % outcome
    if screenshot:
        # To look at: the top of the screen while the saved badge shows.
        display, path = screenshot
        subprocess.run(["import", "-display", display, "-window", "root", "-crop", "800x300+400+0", path], check=False)
    assert trigger in server.sent, "the capture request carried the trigger's id"
    sent = server.sent[trigger]
    added = sorted(set(session.frames()) - before)
    assert len(added) == 1 and added[0].endswith("." + form), "one new %s file in Unsorted: %r" % (form, added)
    check_file(os.path.join(session.unsorted, added[0]), form, page, sent["seconds"], frames)


def main():
    source_bundle, out = sys.argv[1], os.path.join(sys.argv[2], "chromium-capture")
    os.makedirs(out, exist_ok=True)
    xvfb = Xvfb()
    session = chromium = None
    try:
        bundle, config = make_bundle(source_bundle, os.path.join(out, "Quillmote.app"), EXTENSION_ID)
        session = AppSession(bundle, config, xvfb.display, os.path.join(out, "app.log"))
        open(session.log_path, "w").close()
        profile = os.path.join(session.root, "profile")
        write_host_manifests(session, EXTENSION_ID, profile)

        www = os.path.join(session.root, "www")
        os.mkdir(www)
        clip = make_clip(www)
        frames = clip_frames(clip)
        assert len(frames) == RATE * SECONDS
        server = serve(www)
        page = "http://127.0.0.1:%d/index.html" % server.server_address[1]

        session.launch()
        arguments = [os.environ.get("CHROMIUM", "/usr/bin/chromium"), "--user-data-dir=" + profile,
                     "--no-first-run", "--no-default-browser-check", "--disable-gpu",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--password-store=basic", "--autoplay-policy=no-user-gesture-required",
                     "--disable-extensions-except=" + EXTENSION, "--load-extension=" + EXTENSION,
                     # Needed as root and in containers without user namespaces.
                     "--no-sandbox", "--headless=new", page]
        chromium_log = open(os.path.join(out, "chromium.log"), "wb")
        chromium = subprocess.Popen(arguments, env=chromium_env(session), stdout=chromium_log, stderr=chromium_log,
                                    start_new_session=True)

        next_report(server, received("status", state="ready"), 60)
        capture_once(session, server, "png", page, frames,
                     screenshot=(xvfb.display, os.path.join(out, "saved-badge.png")))

        # The format is read at start: Quillmote restarts with "jpg", and the
        # native host connects to the new process by itself.
        session.stop()
        next_report(server, received("status", state="disconnected"), 30)
        session.set_defaults(captureImageFormat="jpg")
        session.launch()
        next_report(server, received("status", state="ready"), 60)
        capture_once(session, server, "jpg", page, frames)
        assert len(session.frames()) == 2
        print("PASS")
        return 0
    except Exception:
        print_log_tails(out, ("chromium.log", "app.log"))
        raise
    finally:
        stop_group(chromium)
        if session is not None:
            session.cleanup()
        xvfb.stop()


if __name__ == "__main__":
    sys.exit(main())
