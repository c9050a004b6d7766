#!/usr/bin/env python3
"""The bundled Quillmote saving into a capture folder whose disk is full: a
preloaded shim makes every write into the folder's staging directory fail
with ENOSPC while a marker file exists. A scripted extension triggers
captures through the bundle's native host. Checks that the extension is
told the real cause (the full folder, by name and path, and what to do),
that the alert "Frame could not be saved" comes up and does not hold the
next capture: a trigger while it is up is answered at once with the same
cause, and once space is free again the next trigger saves, the alert still
up.

Arguments: the bundle directory, the shim, an output folder for logs."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillmoteapp import AppSession, ScriptedExtension, Xvfb, make_bundle, print_log_tails, wait_until  # noqa: E402,E501

EXTENSION_ID = "kbpdjfbmlgdooanmhdpokbiilgfamhdi"
WIDTH, HEIGHT = 320, 240


def test_png():
    return subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=%dx%d:d=1" % (WIDTH, HEIGHT),
                           "-frames:v", "1", "-f", "image2pipe", "-c:v", "png", "-"],
                          check=True, capture_output=True).stdout


def alert_windows(session):
    """Quillmote's visible dialog windows (the alert is the only dialog here)."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(session.process.pid), "--name", ""],
                           env=session.env, capture_output=True, text=True)
    dialogs = []
    for window in found.stdout.split():
        kind = subprocess.run(["xprop", "-id", window, "_NET_WM_WINDOW_TYPE"], env=session.env,
                              capture_output=True, text=True).stdout
        if "_NET_WM_WINDOW_TYPE_DIALOG" in kind:
            dialogs.append(window)
    return dialogs


def capture(extension, png, seconds):
    """One trigger, answered with the frame; the extension's answer to it."""
    trigger = extension.trigger()
    request = extension.next(lambda m: m.get("type") == "capture", 15)
    assert request.get("id") == trigger, "the capture asked for is the trigger's: %r" % request
    extension.answer_capture(png, WIDTH, HEIGHT, seconds, "Harbour at dusk", "https://video.example/watch?v=full",
                             request=request)
    started = time.monotonic()
    answer = extension.next(lambda m: m.get("id") == trigger and m.get("type") in ("saved", "failure"), 15)
    return answer, time.monotonic() - started


def main():
    source_bundle, shim, out = sys.argv[1], sys.argv[2], os.path.join(sys.argv[3], "capture-disk-full")
    os.makedirs(out, exist_ok=True)
    xvfb = Xvfb()
    session = extension = None
    try:
        bundle, config = make_bundle(source_bundle, os.path.join(out, "Quillmote.app"), EXTENSION_ID)
        session = AppSession(bundle, config, xvfb.display, os.path.join(out, "app.log"))
        open(session.log_path, "w").close()
        marker = os.path.join(session.root, "disk-full")
        png = test_png()

        asan = session.env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
        session.launch(env={"LD_PRELOAD": shim, "ASAN_OPTIONS": asan.lstrip(":"), "QUILLMOTE_TEST_FULL_WHILE": marker})
        extension = ScriptedExtension(session, EXTENSION_ID, os.path.join(out, "host.log"))
        extension.wait_ready()
        assert not alert_windows(session), "no alert before the first capture"
        open(marker, "w").close()
        full = ("The capture folder \u201cUnsorted\u201d (%s) is full. Free some space or choose another capture "
                "folder in Settings \u2192 Capture." % session.unsorted)

        answer, _ = capture(extension, png, 1.0)
        assert answer.get("type") == "failure" and answer.get("error") == "saveFailed", answer
        assert answer.get("detail") == full, "the extension hears the real cause: %r" % answer.get("detail")
        assert wait_until(lambda: alert_windows(session), 15), "the alert \"Frame could not be saved\" is up"

        answer, waited = capture(extension, png, 2.0)
        assert answer.get("type") == "failure" and answer.get("error") == "saveFailed", \
            "a trigger while the alert is up is not refused as busy: %r" % answer
        assert answer.get("detail") == full, answer
        assert waited < 10, "answered in %.1f s" % waited
        assert wait_until(lambda: len(alert_windows(session)) == 1, 10), \
            "the second failure's alert replaced the first: %r" % alert_windows(session)

        os.unlink(marker)
        answer, _ = capture(extension, png, 3.0)
        assert answer.get("type") == "saved", "with space free again the frame is saved: %r" % answer
        assert len(session.frames()) == 1, session.frames()
        assert alert_windows(session), "the alert is still up, waiting for its answer"
        session.stop()
        print("PASS: the full folder named to the extension; the alert held no capture; saved once space was free")
        return 0
    except Exception:
        print_log_tails(out, ("app.log",))
        raise
    finally:
        if extension is not None:
            extension.stop()
        if session is not None:
            session.cleanup()
        xvfb.stop()


if __name__ == "__main__":
    sys.exit(main())
