#!/usr/bin/env python3
"""kill -9 of the bundled Quillmote in the middle of saving a capture: a
scripted extension triggers a capture through the bundle's native host and
answers with a PNG; a preloaded shim kills Quillmote at the rename that would
publish the staged file. Checks that no frame, whole or partial, is in
Unsorted then, and that the next launch resolves the journal: the staged
bytes appear as the frame, with its provenance and the sent pixels, and
neither staged file nor journal is left.

Arguments: the bundle directory, the kill shim, an output folder for logs."""

import hashlib
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillmoteapp import AppSession, ScriptedExtension, Xvfb, make_bundle, print_log_tails, wait_until  # noqa: E402,E501

EXTENSION_ID = "kbpdjfbmlgdooanmhdpokbiilgfamhdi"
WIDTH, HEIGHT = 320, 240
TITLE = "Harbour at dusk"
PAGE = "https://video.example/watch?v=crash"


def test_png():
    return subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=%dx%d:d=1" % (WIDTH, HEIGHT),
                           "-frames:v", "1", "-f", "image2pipe", "-c:v", "png", "-"],
                          check=True, capture_output=True).stdout


def rgb(data_or_path):
    source = ["-i", data_or_path] if isinstance(data_or_path, str) else ["-f", "png_pipe", "-i", "-"]
    return subprocess.run(["ffmpeg", "-v", "error"] + source + ["-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                          input=None if isinstance(data_or_path, str) else data_or_path,
                          check=True, capture_output=True).stdout


def files_under(folder):
    found = []
    for root, _, names in os.walk(folder):
        found += [os.path.relpath(os.path.join(root, name), folder) for name in names]
    return sorted(found)


def main():
    source_bundle, shim, out = sys.argv[1], sys.argv[2], os.path.join(sys.argv[3], "capture-crash")
    os.makedirs(out, exist_ok=True)
    xvfb = Xvfb()
    session = extension = None
    try:
        bundle, config = make_bundle(source_bundle, os.path.join(out, "Quillmote.app"), EXTENSION_ID)
        session = AppSession(bundle, config, xvfb.display, os.path.join(out, "app.log"))
        open(session.log_path, "w").close()
        staging = os.path.join(session.unsorted, ".quillmote-staging")
        journals = os.path.join(session.env["XDG_DATA_HOME"], "Quillmote", "FileOperations-v2")
        png = test_png()

        asan = session.env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
        session.launch(env={"LD_PRELOAD": shim, "ASAN_OPTIONS": asan.lstrip(":")})
        extension = ScriptedExtension(session, EXTENSION_ID, os.path.join(out, "host.log"))
        extension.wait_ready()
        extension.trigger()
        extension.answer_capture(png, WIDTH, HEIGHT, 12.5, TITLE, PAGE)
        status = session.process.wait(timeout=120)
        session.process = None
        assert status == -9, "Quillmote was killed at the publishing rename (status %s)" % status

        assert session.frames() == [], "no frame in Unsorted after the kill: %r" % session.frames()
        staged = [name for name in os.listdir(staging) if name.endswith(".stage")]
        assert len(staged) == 1, "one staged file: %r" % os.listdir(staging)
        with open(os.path.join(staging, staged[0]), "rb") as file:
            staged_digest = hashlib.sha256(file.read()).hexdigest()
        assert files_under(journals), "the journal names the staged file"
        extension.stop()
        extension = None

        session.launch()
        assert wait_until(lambda: session.frames(), 60), "the next launch publishes the journaled frame"
        saved = session.frames()
        assert len(saved) == 1 and saved[0].endswith(".png"), saved
        path = os.path.join(session.unsorted, saved[0])
        with open(path, "rb") as file:
            assert hashlib.sha256(file.read()).hexdigest() == staged_digest, "the staged bytes, whole"
        subprocess.run(["pngcheck", "-q", path], check=True)
        tags = json.loads(subprocess.run(["exiftool", "-json", "-n", "-XMP:all", path], check=True,
                                         capture_output=True, text=True).stdout)[0]
        assert tags.get("Title") == TITLE and tags.get("Source") == PAGE, tags
        assert abs(float(tags.get("VideoSeconds")) - 12.5) < 0.001, tags
        assert rgb(path) == rgb(png), "the sent pixels"
        leftovers = wait_until(lambda: not [n for n in os.listdir(staging) if n.endswith((".stage", ".input"))]
                               and not [n for n in files_under(journals) if n.endswith(".json")], 30)
        assert leftovers, "no staged file or journal left: %r %r" % (os.listdir(staging), files_under(journals))
        session.stop()
        print("PASS: killed before publishing, %s published at the next launch" % saved[0])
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
