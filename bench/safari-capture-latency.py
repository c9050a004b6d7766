#!/usr/bin/env python3
"""Whole-program benchmark: capture latency of the Safari path beside the
Chromium path, on the same page, from the trigger to the saved file in
Unsorted. One Quillmote (under its own Xvfb, "captureRouting" "safari")
serves both browsers at once:

- Safari: quillmote-safari-sim (headless Chromium playing Safari) with the
  bundle's real extension process; the trigger is a click (XTest) on the
  Capture Frame button of the extension's popover, shown before the round
  starts. The extension sends its "trigger", Quillmote asks for the frame, and
  the extension discovers the page's video, extracts and encodes the frame in
  the page and sends it over the app's capture socket. (The popover's button
  rather than the app's shortcut: one Quillmote serves both browsers here, and
  the shortcut aims at the browser in front.)
- Chromium: headless Chromium with the bundle's Chrome extension behind the
  bundle's QuillmoteNativeHost; the trigger is the extension's "trigger" for
  the page's tab, started in its service worker as its toolbar popup starts it
  (timed from the DevTools call), then Quillmote's capture request, the frame
  drawn from the same page's video and encoded as PNG in the page, and the
  save.

The page plays a looping clip of 1920x1080, then of 3840x2160 (a moving test
pattern under fixed grain, so that frames are of much the same size; 5 frames
a second, so that the player that waits costs little). It resumes playing
whenever it is paused: both paths take a playing video. Rounds alternate the
two paths. One line per size: the medians of both paths, the median of the
round-by-round ratio (goal: at most 1.5), the medians of the extension's
"Capture sent" figures (sent_*) and of the app's "Capture saved" stages for
each path (safari_saved_*, chromium_saved_*).

Run against a Release build of the bundle with the simulator, which is built
with the tests or the benchmarks (here: on top of scripts/build release's
configuration), pinned like the other benchmarks:
  scripts/build release quillmote_bundle
  cmake build/release -DQUILLMOTE_BUILD_BENCHMARKS=ON
  scripts/build release quillmote-safari-sim
  taskset -c 4,5 bench/safari-capture-latency.py build/release/Quillmote.app \\
      build/release/platform/safari/sim/quillmote-safari-sim [rounds, default 5]
Environment: CHROMIUM (default /usr/bin/chromium); QUILLMOTE_BENCH_LOGGING
replaces the logging rules of the app and the extension (default
"*.capture-timing.info=true"); QUILLMOTE_BENCH_KEEP keeps the work folder
with the logs."""

import ctypes
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

E2E = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e")
sys.path.insert(0, E2E)
from chromiumpipe import ChromiumPipe, ExtensionDriver, bundled_extension, extension_id  # noqa: E402
from quillmoteapp import PUBLIC_HOST_NAME, AppSession, Xvfb, make_bundle, write_host_manifests  # noqa: E402
from safarisim import SafariSim  # noqa: E402
from testpage import serve  # noqa: E402
SIZES = [(1920, 1080), (3840, 2160)]
SAVED = re.compile(r"Capture saved: (.*)$")
SENT = re.compile(r"Capture sent: (.*)$")
ENDED = re.compile(r"Capture ended: (.*)$")
TIMEOUT = 60
# Inside the popover's first row, its Capture Frame button (the popover pads its content by 20 points).
POPOVER_BUTTON = (120, 30)


def make_page(folder, width, height):
    name = "clip-%d" % height
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=s=%dx%d:r=5:d=4,noise=alls=12" % (width, height),
                    "-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-threads", "2",
                    "-crf", "8", "-b:v", "%dM" % (width * height // 100000), "-pix_fmt", "yuv420p",
                    os.path.join(folder, name + ".webm")], check=True)
    with open(os.path.join(folder, name + ".html"), "w") as page:
        page.write("<!doctype html><title>Benchmark clip %dp</title>"
                   "<style>body{margin:0} video{width:100%%}</style>"
                   "<video src=\"%s.webm\" muted autoplay loop playsinline></video>"
                   "<script>const v = document.querySelector('video');"
                   "v.addEventListener('pause', () => setTimeout(() => v.play(), 0));</script>" % (height, name))
    return name + ".html"


def start_chromium(session, url):
    """Headless Chromium with the bundle's extension, and the extension's driver."""
    extension = bundled_extension(session.bundle)
    profile = os.path.join(session.root, "profile")
    write_host_manifests(session, extension_id(extension), profile, PUBLIC_HOST_NAME)
    arguments = [os.environ.get("CHROMIUM", "/usr/bin/chromium"), "--user-data-dir=" + profile,
                 "--no-first-run", "--no-default-browser-check", "--disable-gpu",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--password-store=basic", "--autoplay-policy=no-user-gesture-required",
                 "--disable-extensions-except=" + extension, "--load-extension=" + extension,
                 "--no-sandbox", "--headless=new", url]
    browser = ChromiumPipe(arguments, session.env, open(os.path.join(session.root, "chromium.log"), "ab"))
    driver = ExtensionDriver(browser, extension_id(extension), TIMEOUT)
    driver.wait_state(lambda s: s["connection"] == "ready", TIMEOUT, "the connection to Quillmote")
    return browser, driver


def log_size(path):
    return os.path.getsize(path) if os.path.exists(path) else 0


def log_lines(path, since, pattern):
    with open(path, errors="replace") as file:
        file.seek(since)
        return [m.group(1) for m in map(pattern.search, file.read().splitlines()) if m]


def figures(line):
    values = {}
    for item in line.split():
        name, _, value = item.partition("=")
        try:
            values[name] = float(value)
        except ValueError:
            pass
    return values


def new_frame(session, before, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        added = set(session.frames()) - before
        if added:
            return time.monotonic(), added.pop()
        time.sleep(0.002)
    return None, None


def wait_line(path, since, pattern, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        lines = log_lines(path, since, pattern)
        if lines:
            return lines[0]
        time.sleep(0.01)
    return None


class Pointer:
    """Button 1 of the X pointer through XTest, without a process start
    (xdotool takes 0.1-0.3 s to start, which would count in the round)."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        for function in (self.x11.XFlush, self.x11.XCloseDisplay):
            function.argtypes = [ctypes.c_void_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            raise AssertionError("cannot open the display " + display)

    def press(self):
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1, 0)
        self.x11.XSync(self.display, 0)

    def release(self):
        self.xtst.XTestFakeButtonEvent(self.display, 1, 0, 0)
        self.x11.XFlush(self.display)

    def close(self):
        self.x11.XCloseDisplay(self.display)


def extension_pid(sim):
    """The extension's process: the simulator's child started from the bundle's appex."""
    found = subprocess.run(["pgrep", "-n", "-P", str(sim.process.pid), "-f", "QuillmoteSafariExtension"],
                           capture_output=True, text=True).stdout.split()
    if not found:
        raise AssertionError("the extension's process is not running (see %s)" % sim.log_path)
    return found[0]


def popover_window(session, sim):
    """Shows the extension's popover (toolbar click) and returns its X window."""
    for _ in range(10):
        if sim.toolbar_click():
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", extension_pid(sim)],
                                   env=session.env, capture_output=True, text=True).stdout.split()
            if found:
                return found[0]
        time.sleep(0.3)
    raise AssertionError("the extension's popover did not show")


def capture_safari(session, sim, pointer):
    """One capture through the popover's Capture Frame button: (milliseconds,
    the app's Capture saved figures, the extension's Capture sent figures)."""
    for _ in range(5):
        window = popover_window(session, sim)
        # The button is held down; the round starts as it is let go (a click).
        subprocess.run(["xdotool", "mousemove", "--window", window, str(POPOVER_BUTTON[0]), str(POPOVER_BUTTON[1])],
                       env=session.env, check=True)
        pointer.press()
        time.sleep(0.2)
        before = set(session.frames())
        app_since, sim_since = log_size(session.log_path), log_size(sim.log_path)
        start = time.monotonic()
        pointer.release()
        end, name = new_frame(session, before, 20)
        if end is None:
            # Not taken (the app still presenting the last capture, the popover not ready): again.
            sys.stderr.write("Safari capture not saved; extension: %s\n" % log_lines(sim.log_path, sim_since, ENDED))
            continue
        saved = wait_line(session.log_path, app_since, SAVED)
        sent = wait_line(sim.log_path, sim_since, SENT)
        return (end - start) * 1000, figures(saved or ""), figures(sent or "")
    raise AssertionError("no Safari capture saved (see %s)" % sim.log_path)


def capture_chromium(session, driver):
    """One capture triggered in the Chromium extension: (milliseconds, the
    app's Capture saved figures)."""
    for _ in range(20):
        before = set(session.frames())
        app_since = log_size(session.log_path)
        since = driver.now()
        start = time.monotonic()
        driver.capture()
        end, name = new_frame(session, before, TIMEOUT)
        result = driver.wait_result(since, TIMEOUT)
        if result["kind"] == "failure":
            # Refused while the library is restored or a capture is still presented.
            time.sleep(0.3)
            continue
        assert end is not None, "the saved file appeared"
        return (end - start) * 1000, figures(wait_line(session.log_path, app_since, SAVED) or "")
    raise AssertionError("the app kept refusing the Chromium trigger")


def medians(prefix, records):
    names = []
    for record in records:
        names += [n for n in record if n not in names]
    return " ".join("%s%s=%.0f" % (prefix, n, statistics.median(r[n] for r in records if n in r)) for n in names)


def main():
    source, simulator = sys.argv[1], os.path.abspath(sys.argv[2])
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    work = tempfile.mkdtemp(prefix="qmsafaribench", dir=os.environ.get("TMPDIR", "/tmp"))
    xvfb = Xvfb()
    bundle, config = make_bundle(source, os.path.join(work, "Quillmote.app"))
    session = AppSession(bundle, config, xvfb.display, os.path.join(work, "app.log"))
    session.env["QT_LOGGING_RULES"] = os.environ.get("QUILLMOTE_BENCH_LOGGING", "*.capture-timing.info=true")
    session.set_defaults(captureRouting="safari", captureImageFormat="png", captureConfirmation=False)
    sim = chromium = pointer = None
    try:
        www = os.path.join(work, "www")
        os.mkdir(www)
        pages = {size: make_page(www, *size) for size in SIZES}
        server = serve(www)
        base = "http://127.0.0.1:%d/" % server.server_address[1]

        session.launch()
        pointer = Pointer(xvfb.display)
        sim = SafariSim(simulator, bundle, session.env, os.path.join(work, "sim.log"))
        sim.expect(lambda line: line == "app connected", TIMEOUT)
        window = None
        for width, height in SIZES:
            url = base + pages[(width, height)]
            if chromium is not None:
                chromium.stop()
            chromium, driver = start_chromium(session, url)
            if window is None:
                window = sim.open(url)
            else:
                sim.command("navigate " + url)
                sim.expect(lambda line: line == "loaded %d" % window)
            capture_chromium(session, driver)  # warm-up
            capture_safari(session, sim, pointer)
            safari, chromium_ms, ratios, sent, safari_saved, chromium_saved = [], [], [], [], [], []
            for _ in range(rounds):
                ms, saved = capture_chromium(session, driver)
                chromium_ms.append(ms)
                chromium_saved.append(saved)
                ms, saved, figures_sent = capture_safari(session, sim, pointer)
                safari.append(ms)
                safari_saved.append(saved)
                sent.append(figures_sent)
                ratios.append(safari[-1] / chromium_ms[-1])
            print("safari-capture-latency size=%dx%d rounds=%d safari_ms=%.0f chromium_ms=%.0f ratio=%.2f goal=1.5 "
                  "load=%.1f %s %s %s"
                  % (width, height, rounds, statistics.median(safari), statistics.median(chromium_ms),
                     statistics.median(ratios), os.getloadavg()[0], medians("sent_", sent),
                     medians("safari_saved_", safari_saved), medians("chromium_saved_", chromium_saved)),
                  flush=True)
    finally:
        if pointer is not None:
            pointer.close()
        if sim is not None:
            sim.stop()
        if chromium is not None:
            chromium.stop()
        session.cleanup()
        xvfb.stop()
        if os.environ.get("QUILLMOTE_BENCH_KEEP"):
            print("kept:", work)
        else:
            subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
