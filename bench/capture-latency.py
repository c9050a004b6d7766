#!/usr/bin/env python3
"""Whole-program benchmark: capture latency of the bundled Quillmote, from the
request (a scripted extension sends "trigger" through the bundle's
QuillmoteNativeHost, then answers the capture request with the frame) to the
"saved" that follows the fsynced file. Frames of 1920x1080 and 3840x2160, as
PNG and as JPEG "high". Beside it, in the same run and alternating round by
round, the same PNG written by the codec alone (`ffmpeg -i frame.png out.png`,
or `-q:v 2 out.jpg`, then `sync out`), copied (`cp`, then `sync`) and written
by `dd conv=fsync`. Prints one line per size and format with the medians, the
ratio to the ffmpeg save, the save itself (from the frame's last byte at the
app to the published file: the "decoded", "barrier" and "file" stages that
Quillmote logs) against dd writing and fsyncing the frame's bytes (goal: at
most 1.5), and the median of each CaptureSaveTiming stage.

Run against a Release build of the whole bundle (Quillmote starts under its own Xvfb):
  scripts/build release quillmote_bundle
  bench/capture-latency.py build/release/Quillmote.app [rounds]"""

import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from quillmoteapp import AppSession, ScriptedExtension, Xvfb, make_bundle  # noqa: E402

EXTENSION_ID = "kbpdjfbmlgdooanmhdpokbiilgfamhdi"
SIZES = [(1920, 1080), (3840, 2160)]
FORMATS = [("png", "png"), ("jpg", "jpg")]
TIMING = re.compile(r"Capture saved: (.*)$")


def make_frame(folder, width, height):
    """A video-like frame: a moving test pattern with grain, as PNG."""
    path = os.path.join(folder, "frame-%dx%d.png" % (width, height))
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=%dx%d:d=1" % (width, height),
                    "-vf", "noise=alls=12:allf=t", "-frames:v", "1", path], check=True)
    return path


def timed(command):
    start = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return (time.monotonic() - start) * 1000


def floor_ffmpeg(frame, folder, form):
    out = os.path.join(folder, "out." + form)
    if os.path.exists(out):
        os.unlink(out)
    quality = ["-q:v", "2"] if form == "jpg" else []
    start = time.monotonic()
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", frame] + quality + [out], check=True)
    subprocess.run(["sync", out], check=True)
    return (time.monotonic() - start) * 1000


def floor_cp(frame, folder):
    out = os.path.join(folder, "copy.png")
    if os.path.exists(out):
        os.unlink(out)
    start = time.monotonic()
    subprocess.run(["cp", frame, out], check=True)
    subprocess.run(["sync", out], check=True)
    return (time.monotonic() - start) * 1000


def floor_dd(frame, folder):
    out = os.path.join(folder, "dd.out")
    if os.path.exists(out):
        os.unlink(out)
    start = time.monotonic()
    subprocess.run(["dd", "if=" + frame, "of=" + out, "bs=4M", "conv=fsync", "status=none"], check=True)
    return (time.monotonic() - start) * 1000


SAVE_STAGES = ("decoded", "barrier", "file")


def capture(extension, png, width, height):
    # Right after "saved" the app may still be presenting the last capture and
    # answers a new trigger with "busy": the round starts at the trigger it takes.
    while True:
        start = time.monotonic()
        trigger = extension.trigger()
        first = extension.next(lambda m: m.get("type") == "capture"
                               or (m.get("type") == "failure" and m.get("id") == trigger), 120)
        if first["type"] == "capture":
            break
        assert first.get("error") == "busy", first
        time.sleep(0.05)
    extension.answer_capture(png, width, height, 61.25, "Benchmark clip", "https://video.example/watch?v=bench",
                             request=first)
    answer = extension.next(lambda m: m.get("type") in ("saved", "failure") and m.get("id") == trigger, 120)
    elapsed = (time.monotonic() - start) * 1000
    assert answer["type"] == "saved", answer
    return elapsed


def stages(log_path, since):
    """Medians of the stage figures of the timing lines logged after `since`
    bytes, and the save time of each capture (the sum of SAVE_STAGES)."""
    with open(log_path, errors="replace") as file:
        file.seek(since)
        lines = [m.group(1) for m in map(TIMING.search, file.read().splitlines()) if m]
    values = {}
    saves = []
    for line in lines:
        save = 0.0
        for item in line.split():
            if "=" in item:
                name, value = item.split("=", 1)
                try:
                    values.setdefault(name, []).append(float(value))
                    if name in SAVE_STAGES:
                        save += float(value)
                except ValueError:
                    pass
        saves.append(save)
    return " ".join("%s_ms=%.0f" % (name, statistics.median(v)) for name, v in values.items()), saves


def main():
    source = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    work = tempfile.mkdtemp(prefix="qmbench", dir=os.environ.get("TMPDIR", "/tmp"))
    xvfb = Xvfb()
    bundle, config = make_bundle(source, os.path.join(work, "Quillmote.app"), EXTENSION_ID)
    session = AppSession(bundle, config, xvfb.display, os.path.join(work, "app.log"))
    session.env["QT_LOGGING_RULES"] = "*.capture-timing.info=true"
    extension = None
    try:
        frames = {size: make_frame(work, *size) for size in SIZES}
        for form, preference in FORMATS:
            if extension is not None:
                extension.stop()
            session.stop()
            session.set_defaults(captureImageFormat=preference, captureJPGQuality="high", captureConfirmation=False)
            session.launch()
            extension = ScriptedExtension(session, EXTENSION_ID, os.path.join(work, "host.log"))
            extension.wait_ready(60)
            for width, height in SIZES:
                frame = frames[(width, height)]
                with open(frame, "rb") as file:
                    png = file.read()
                capture(extension, png, width, height)  # warm-up
                since = os.path.getsize(session.log_path)
                app, ffmpeg, cp, dd = [], [], [], []
                for _ in range(rounds):
                    app.append(capture(extension, png, width, height))
                    ffmpeg.append(floor_ffmpeg(frame, work, form))
                    cp.append(floor_cp(frame, work))
                    dd.append(floor_dd(frame, work))
                ratio = statistics.median(a / f for a, f in zip(app, ffmpeg))
                stage_text, saves = stages(session.log_path, since)
                save_ratio = statistics.median(s / d for s, d in zip(saves, dd)) if len(saves) == len(dd) else float("nan")
                print("capture-latency size=%dx%d format=%s png_bytes=%d rounds=%d quillmote_ms=%.0f ffmpeg_ms=%.0f "
                      "cp_ms=%.0f ratio_to_ffmpeg=%.2f save_ms=%.0f dd_fsync_ms=%.0f save_ratio_to_dd=%.2f goal=1.5 "
                      "load=%.1f %s"
                      % (width, height, form, len(png), rounds, statistics.median(app), statistics.median(ffmpeg),
                         statistics.median(cp), ratio, statistics.median(saves) if saves else float("nan"),
                         statistics.median(dd), save_ratio, os.getloadavg()[0], stage_text),
                      flush=True)
    finally:
        if extension is not None:
            extension.stop()
        session.cleanup()
        xvfb.stop()
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
