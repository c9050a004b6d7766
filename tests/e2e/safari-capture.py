#!/usr/bin/env python3
"""End to end with the Safari extension: the bundled Quillmote (under Xvfb,
temporary XDG folders, captures routed to Safari) and quillmote-safari-sim,
which plays Safari over headless Chromium and runs the bundle's real extension
process. Captures start from the extension's toolbar popover (Return runs its
Capture Frame, a click its Take Screenshot) or from the app's capture shortcut
(xdotool). The popover and the app's windows are read over AT-SPI (run under
grid-atspi.sh). Checks, with one Xvfb, one simulator and the test clip (and a
black one):
- a copy of the extension's executable in another bundle, with the same
  identifier, is refused by the app's peer check: the app never answers it,
  its Capture Frame saves nothing and the app's Extensions settings show
  Safari running but "Waiting for connection";
- the bundle's own extension reaches the app, which shows Safari "Connected";
  a capture saves one PNG in Unsorted whose pixels are the clip's frame at its
  seconds, with title, the clip's address, "direct" and "frame" read by
  exiftool; the popover shows "Frame saved" and clears it after 3 s;
- the app's capture shortcut with the simulator in front saves the same kind
  of file;
- a private window: the popover offers no capture and the shortcut's capture
  ends "permission";
- at device scale 2, a cross-origin clip without CORS ends
  "pixelExportBlocked" and leaves an offer: the app shows its screenshot offer
  (the handle reached it) and the popover its Take Screenshot, whose click
  saves a "screenshot"/"approximate" file of the video's rectangle times 2
  (identify);
- the popover's switch turns on the app's automatic screenshot mode, which
  the app keeps across its restart;
- kill -9 of the app during a capture's transfer ends it "disconnected" at
  stage "transfer"; the relaunched app and the extension reach each other
  again within 4 s (the app's answer goes out through the browser) and a
  capture saves again;
- a navigation once the video is found ends the capture with the code of the
  step it hits ("timedOut" for the extraction's lost reply, else "navigated");
- in the automatic mode the blocked clip gives the screenshot by itself; a
  resize between the screenshot's two discoveries ends it "navigated"; a black
  clip ends "screenshotBlocked" and saves nothing.
The extension's codes are read from its log lines on the simulator's stderr;
frame-saved.png and offer.png in the output folder show the screen then.

Arguments: the bundle directory, the simulator executable, an output folder.
Environment: CHROMIUM (default /usr/bin/chromium)."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import accessible  # noqa: E402
import pyatspi  # noqa: E402
from gi.repository import GLib  # noqa: E402
from quillmoteapp import AppSession, Xvfb, make_bundle, print_log_tails, wait_until  # noqa: E402
from safarisim import SafariSim  # noqa: E402
from testpage import HEIGHT, RATE, TITLE, WIDTH, clip_frames, difference, make_clip, rgb, serve  # noqa: E402

TOLERANCE = 6  # mean absolute difference per channel; neighbouring frames differ by about 60
LOGGING = "com.quillmote.ui-preview.SafariExtension.*=true"
# The video's rectangle in the cross-origin pages, in points.
VIDEO = (21, 41, 320, 240)
# The app's default capture chord (Control-C there, Super+C under X11).
SHORTCUT = "super+c"
# The popover's switch, and what the app says of a private page.
SWITCH = "Automatically capture visible player area if needed"
PERMISSION = "Allow the Quillmote extension access to this site and its embedded video host in your browser."


class Popover:
    """The extension's popover, read over AT-SPI. Qt keeps popups out of the
    application's tree: the popover is found once per extension process
    through the showing events of its widgets (listened for before the process
    starts, since Qt sends only the events it knows are wanted), then read from
    its root, which lasts as long as the process; a hidden popover shows no
    elements."""

    def __init__(self):
        self.sources = []
        self.roots = {}
        pyatspi.Registry.registerEventListener(self._showing, "object:state-changed:showing")

    def _showing(self, event):
        try:
            if event.detail1:
                self.sources.append((event.source.get_process_id(), event.source))
        except Exception:  # noqa: BLE001 - gone meanwhile
            pass

    def root(self, pid):
        if pid in self.roots:
            return self.roots[pid]
        while GLib.MainContext.default().iteration(False):
            pass
        for owner, source in reversed(self.sources):
            if owner != pid:
                continue
            try:
                node = source
                while node.parent is not None and node.parent.getRole() != pyatspi.ROLE_APPLICATION:
                    node = node.parent
            except Exception:  # noqa: BLE001 - gone meanwhile
                continue
            self.roots[pid] = node
            return node
        return None

    def find(self, pid, predicate, timeout=10):
        """The first showing element of the popover that satisfies the predicate, or None."""
        def look():
            root = self.root(pid)
            return accessible.find(root, predicate) if root is not None else None
        return wait_until(look, timeout, 0.1)

    def names(self, pid):
        root = self.root(pid)
        return [element.name for element in accessible.elements(root)] if root is not None else []


def centre(element):
    box = element.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x + box.width // 2, box.y + box.height // 2


def click(env, element):
    x, y = centre(element)
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], env=env, check=True)


def checked(element):
    return element.getState().contains(pyatspi.STATE_CHECKED)


class ExtensionsSettings:
    """The app's settings window on its Extensions page, read over AT-SPI."""

    def __init__(self, session):
        self.session = session
        library = accessible.window_of(session)
        accessible.key(session, library, "ctrl+comma")
        self.window = accessible.window_named(session, "General — Quillmote")
        item = accessible.wait_for(session.process.pid, lambda e: e.getRole() == pyatspi.ROLE_LIST_ITEM
                                   and e.name == "Extensions", "the settings' Extensions row")
        click(session.env, item)
        accessible.window_named(session, "Extensions — Quillmote")

    def safari(self, expected, timeout=20):
        """Waits for the Safari row to read "Safari, <expected>"; returns what it read last."""
        seen = []

        def row():
            element = accessible.find(accessible.application(self.session.process.pid),
                                      lambda e: e.name.startswith("Safari, "))
            seen.append(element.name if element is not None else None)
            return element is not None and element.name == "Safari, " + expected
        wait_until(row, timeout, 0.2)
        return seen[-1] if seen else None

    def close(self):
        accessible.key(self.session, self.window, "ctrl+w")
        assert wait_until(lambda: accessible.visible_window(self.session, "Extensions — Quillmote") is None, 10), \
            "Ctrl+W closes the settings window"


def frame_queued(pid, least=16384):
    """Whether a connection of the process that its peer has not accepted yet
    (peer inode 0: the app is stopped) holds at least `least` bytes in its
    send queue: a frame on its way (a progress report or a greeting takes a
    few hundred bytes, a kilobyte or two of queue)."""
    listing = subprocess.run(["ss", "-x", "-H", "-n", "-p"], capture_output=True, text=True).stdout
    for line in listing.splitlines():
        fields = line.split()
        if "pid=%d," % pid in line and len(fields) > 7 and fields[1] == "ESTAB" and fields[7] == "0" \
                and int(fields[3]) >= least:
            return True
    return False



def xmp(path):
    return json.loads(subprocess.run(["exiftool", "-json", "-n", "-XMP:all", path], check=True,
                                     capture_output=True, text=True).stdout)[0]


class Browser:
    """The simulator with its log, and the popover driven with xdotool."""

    def __init__(self, executable, bundle, env, log_path, popover):
        self.env = env
        self.popover = popover
        self.sim = SafariSim(executable, bundle, env, log_path)
        self.log_path = log_path

    def log_size(self):
        return os.path.getsize(self.log_path)

    def log_line(self, pattern, since, timeout=30, step=0.05):
        """The first line of the simulator's stderr after `since` bytes that matches."""
        expression = re.compile(pattern)

        def find():
            with open(self.log_path, errors="replace") as file:
                file.seek(since)
                for line in file:
                    if expression.search(line):
                        return line.strip()
            return None
        line = wait_until(find, timeout, step)
        assert line, "the extension logged %r (see %s)" % (pattern, self.log_path)
        return line

    def answered(self, since, timeout=10):
        """Waits for the app's answer to the extension's report of a failed
        capture (a dispatch after the "Capture ended" line): the popover is
        ready for the next capture then."""
        def find():
            with open(self.log_path, errors="replace") as file:
                file.seek(since)
                text = file.read()
            end = text.find("Capture ended: ")
            return end >= 0 and "sim> dispatch quillmote failure" in text[end:]
        assert wait_until(find, timeout), "the app answered the failed capture (see %s)" % self.log_path

    def extension_pid(self):
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as file:
                    fields = file.read().rsplit(")", 1)[1].split()
                with open("/proc/%s/comm" % entry) as file:
                    name = file.read().strip()
            except OSError:
                continue
            if int(fields[1]) == self.sim.process.pid and name.startswith("QuillmoteSafari"):
                return int(entry)
        return None

    def popover_element(self, predicate, timeout=10):
        return self.popover.find(self.extension_pid(), predicate, timeout)

    def popover_names(self):
        return self.popover.names(self.extension_pid())

    def popover_capture(self, connected=True):
        """Opens the popover and runs its default action, Capture Frame. Returns the log offset before it."""
        since = self.open_popover(connected)
        subprocess.run(["xdotool", "key", "Return"], env=self.env, check=True)
        return since

    def open_popover(self, connected=True):
        """Shows the popover, ready once it has its target. Returns the log offset before it."""
        since = self.log_size()
        for attempt in range(3):
            assert self.sim.toolbar_click(), "the toolbar click shows the popover"
            pid = wait_until(self.extension_pid, 10)
            # A window that comes forward meanwhile (the app's, as it starts)
            # closes the popover again: click again.
            try:
                subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(pid)], env=self.env,
                               check=True, capture_output=True, timeout=5)
                break
            except subprocess.TimeoutExpired:
                print("the popover closed at once (attempt %d)" % (attempt + 1))
        else:
            raise AssertionError("the popover stays open")
        self.popover.find(pid, lambda element: True, 5)
        if connected:
            # The popover has its target once it greeted the app, whose answer
            # comes through the browser: Capture Frame is ready then. A popover
            # that is still busy with an earlier capture does not greet.
            def greeted():
                with open(self.log_path, errors="replace") as file:
                    file.seek(since)
                    text = file.read()
                shown = text.find("sim> popover shown")
                return shown >= 0 and "sim> dispatch quillmote status" in text[shown:]
            wait_until(greeted, 3)
        return since

    def close_popover(self):
        pid = self.extension_pid()
        subprocess.run(["xdotool", "key", "Escape"], env=self.env, check=True)

        def closed():
            return subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env=self.env,
                                  capture_output=True).returncode != 0
        assert pid and wait_until(closed, 10), "Escape closes the popover"

    def ended(self, since, timeout=30, skip=()):
        """The code of the first "Capture ended" line after `since` whose code is not in `skip`."""
        pattern = r"Capture ended: stage=\S* code=(?!(?:%s)\b)\S+" % "|".join(skip) if skip else \
            r"Capture ended: stage=\S* code=\S+"
        line = self.log_line(pattern, since, timeout)
        return re.search(r"code=(\S+)", line).group(1), line


def check_direct_frame(session, added, port, frames, what):
    """One PNG whose pixels are the clip's frame at its seconds, with the clip's title, address and method."""
    assert len(added) == 1 and added[0].endswith(".png"), added
    path = os.path.join(session.unsorted, added[0])
    tags = xmp(path)
    print(what + ":", added[0], {k: tags.get(k) for k in ("Title", "Source", "CaptureMethod", "VideoSeconds")})
    assert tags.get("Title") == TITLE, tags
    # The frame names the video's own address when it has one.
    assert tags.get("Source") == "http://127.0.0.1:%d/clip.webm" % port, tags
    assert tags.get("CaptureMethod") == "direct", tags
    assert tags.get("TimestampAccuracy") == "frame", tags
    seconds = float(tags["VideoSeconds"])
    shown = min(int(seconds * RATE + 1e-6), len(frames) - 1)
    pixels = rgb(path)
    distances = {n: difference(pixels, frames[n]) for n in range(max(shown - 2, 0), min(shown + 4, len(frames)))}
    nearest = min(distances, key=distances.get)
    print("frame %d at %.3f s; differences: %s" % (shown, seconds, distances))
    # The clip plays while it is captured: under load the drawn frame may
    # still be the one before the reported seconds, or already the next.
    accepted = [shown - 1, shown, shown + 1]
    assert nearest in accepted and distances[nearest] < TOLERANCE, "the file shows the frame at its seconds"


def new_files(session, before, count=1, timeout=20):
    added = wait_until(lambda: sorted(set(session.frames()) - before) if
                       len(set(session.frames()) - before) >= count else None, timeout)
    assert added, "a new file in Unsorted"
    return added


def main():
    source_bundle, simulator, out = sys.argv[1], sys.argv[2], os.path.join(sys.argv[3], "safari-capture")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    xvfb = Xvfb()
    session = browser = None
    try:
        bundle, config = make_bundle(source_bundle, os.path.join(out, "Quillmote.app"), "x")
        session = AppSession(bundle, config, xvfb.display, os.path.join(out, "app.log"))
        session.set_defaults(captureRouting="safari")
        www = os.path.join(session.root, "www")
        os.mkdir(www)
        clip = make_clip(www)
        frames = clip_frames(clip)
        server = serve(www)
        port = server.server_address[1]
        page = "http://127.0.0.1:%d/index.html" % port
        # The same clip from another origin, sent without CORS headers.
        other = serve(www)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=black:s=320x240:r=25:d=2",
                        "-c:v", "libvpx", "-pix_fmt", "yuv420p", os.path.join(www, "black.webm")], check=True)
        for name, source in (("cross.html", "clip.webm"), ("black.html", "black.webm")):
            with open(os.path.join(www, name), "w") as file:
                file.write("<!doctype html><title>%s</title><style>body{margin:0}video{position:absolute;"
                           "left:%dpx;top:%dpx;width:%dpx;height:%dpx}</style><video src=\"http://localhost:%d/%s\" "
                           "muted autoplay loop playsinline></video>"
                           % ((TITLE,) + VIDEO + (other.server_address[1], source)))
        cross = "http://127.0.0.1:%d/cross.html" % port
        black = "http://127.0.0.1:%d/black.html" % port
        env = dict(session.env, QT_LOGGING_RULES=LOGGING)
        popover = Popover()
        session.launch()

        # A real copy of the extension's executable in another bundle: same
        # identifier and layout, another file. The app refuses it.
        copy = os.path.join(out, "Copy.app")
        if subprocess.run(["cp", "-al", source_bundle, copy], stderr=subprocess.DEVNULL).returncode != 0:
            shutil.rmtree(copy, ignore_errors=True)
            subprocess.run(["cp", "-a", source_bundle, copy], check=True)
        executable = os.path.join("Contents", "PlugIns", "QuillmoteSafariExtension.appex", "Contents", "MacOS",
                                  "QuillmoteSafariExtension")
        os.unlink(os.path.join(copy, executable))  # a hard link: the copy gets a file of its own
        shutil.copy2(os.path.join(source_bundle, executable), os.path.join(copy, executable))
        browser = Browser(simulator, copy, env, os.path.join(out, "sim-copy.log"), popover)
        browser.sim.expect(lambda line: line == "app connected")
        browser.sim.open(page)
        settings = ExtensionsSettings(session)
        # The app answers a verified extension through the browser ("dispatch");
        # the copy's hello and its Capture Frame get no answer and save nothing.
        before = set(session.frames())
        browser.popover_capture(connected=False)
        try:
            browser.sim.expect(lambda line: line == "dispatch quillmote status", 3)
            answered = True
        except AssertionError:
            answered = False
        answered = answered or set(session.frames()) != before
        assert not answered, "the app refused the copy"
        # The app sees Safari running, yet no extension it trusts.
        read = settings.safari("Waiting for connection")
        print("with the copy:", read)
        assert read == "Safari, Waiting for connection", read
        browser.sim.stop()

        browser = Browser(simulator, bundle, env, os.path.join(out, "sim.log"), popover)
        browser.sim.expect(lambda line: line == "app connected")
        window = browser.sim.open(page)
        read = settings.safari("Connected")
        print("with the bundle's extension:", read)
        assert read == "Safari, Connected", read
        settings.close()

        # The direct capture; the popover says so for 3 s.
        before = set(session.frames())
        since = browser.popover_capture()
        print(browser.log_line(r"Capture sent: ", since))
        added = new_files(session, before)
        saved_at = time.monotonic()
        assert browser.popover_element(accessible.named("Frame saved")), \
            "the popover shows Frame saved: %r" % browser.popover_names()
        shown_at = time.monotonic()
        accessible.screenshot(xvfb.display, os.path.join(out, "frame-saved.png"))
        assert wait_until(lambda: "Frame saved" not in browser.popover_names(), 10, 0.1), "Frame saved clears"
        cleared_at = time.monotonic()
        check_direct_frame(session, added, port, frames, "direct")
        print("Frame saved read %.2f s after the file, cleared %.2f s after the file" %
              (shown_at - saved_at, cleared_at - saved_at))
        assert cleared_at - saved_at > 2.5, "Frame saved shows for 3 s"

        # The app's own capture shortcut with the simulator's window in front:
        # the app routes it to the browser in front, whose active tab is captured.
        # The open popover holds the keyboard: Escape closes it first.
        browser.close_popover()
        before = set(session.frames())
        since = browser.log_size()
        subprocess.run(["xdotool", "key", SHORTCUT], env=env, check=True)
        print(browser.log_line(r"Capture sent: ", since))
        check_direct_frame(session, new_files(session, before), port, frames, "shortcut")

        # A private window: the app's capture of it ends "permission", and the
        # popover has no capture to offer.
        private_window = browser.sim.open(page, private=True)
        assert private_window != window
        since = browser.log_size()
        before = set(session.frames())
        subprocess.run(["xdotool", "key", SHORTCUT], env=env, check=True)
        code, line = browser.ended(since)
        print("private:", line)
        assert code == "permission", line
        assert set(session.frames()) == before, "nothing saved from the private window"
        browser.open_popover()
        assert browser.popover_element(accessible.named(PERMISSION)), \
            "the popover says why: %r" % browser.popover_names()
        button = browser.popover_element(accessible.named("Capture Frame"))
        assert button is not None and not accessible.enabled(button), \
            "Capture Frame is disabled on a private page: %r" % browser.popover_names()
        browser.close_popover()

        # At device scale 2, the cross-origin clip in another window: blocked,
        # with an offer that both the app and the popover show.
        browser.sim.command("scale 2")
        browser.sim.expect(lambda line: line == "scale 2")
        cross_window = browser.sim.open(cross)
        since = browser.popover_capture()
        code, line = browser.ended(since)
        print("cross-origin:", line)
        assert code == "pixelExportBlocked", line
        browser.answered(since)
        accessible.wait_for(session.process.pid, accessible.named("Capture a screenshot instead?"),
                            "the app's screenshot offer", 20)
        take = browser.popover_element(lambda e: e.name == "Take Screenshot" and accessible.enabled(e))
        assert take is not None, "the popover offers Take Screenshot: %r" % browser.popover_names()
        accessible.screenshot(xvfb.display, os.path.join(out, "offer.png"))

        def check_screenshot(path):
            tags = xmp(path)
            size = subprocess.run(["identify", "-format", "%wx%h", path], check=True, capture_output=True,
                                  text=True).stdout.strip()
            print("screenshot:", os.path.basename(path), tags.get("CaptureMethod"), tags.get("TimestampAccuracy"),
                  size)
            assert tags.get("CaptureMethod") == "screenshot" and tags.get("TimestampAccuracy") == "approximate", tags
            assert size == "%dx%d" % (VIDEO[2] * 2, VIDEO[3] * 2), "the video's rectangle at scale 2: %s" % size

        before = set(session.frames())
        since = browser.log_size()
        click(env, take)
        check_screenshot(os.path.join(session.unsorted, new_files(session, before)[0]))
        print(browser.log_line(r"Capture sent: ", since))

        # The popover's switch turns on the app's automatic screenshot mode,
        # which the app keeps for its next start.
        switch = browser.popover_element(lambda e: e.name == SWITCH and e.getRole() == pyatspi.ROLE_CHECK_BOX)
        assert switch is not None and not checked(switch), "the switch is off: %r" % browser.popover_names()
        wait_until(lambda: accessible.enabled(switch), 10)
        click(env, switch)

        def saved_mode():
            with open(session.defaults_path) as file:
                return json.load(file).get("screenshotFallback")
        assert wait_until(lambda: saved_mode() == "automatic", 10), "the app keeps the automatic mode: %r" % \
            saved_mode()
        assert wait_until(lambda: checked(switch), 10), "the switch shows the app's new mode"
        browser.close_popover()
        # Back to the first window, whose clip has been playing all along.
        browser.sim.command("activate %d" % window)
        browser.sim.expect(lambda line: line == "active %d" % window)

        # kill -9 of the app while the frame is on its way (the app stopped
        # first, so that the transfer waits for it); the relaunched app is
        # answered by the extension again.
        since = browser.popover_capture()
        browser.log_line(r"Discovery finished: ", since, 30, step=0.01)
        session.process.send_signal(signal.SIGSTOP)
        extension = browser.extension_pid()
        queued = wait_until(lambda: frame_queued(extension), 10, 0.01)
        session.kill9()
        code, line = browser.ended(since)
        print("killed:", line)
        assert queued, "the frame reached the app's socket"
        assert code == "disconnected" and "stage=transfer" in line, line
        browser.sim.expect(lambda line: line == "app disconnected", 10)
        # The relaunched app captures a screenshot by itself where direct capture is blocked.
        started = time.monotonic()
        session.launch()
        browser.sim.expect(lambda line: line == "app connected", 10)
        browser.sim.expect(lambda line: line == "dispatch quillmote status", 10)
        reached = time.monotonic() - started
        print("reached again after %.2f s" % reached)
        assert reached < 4, "the extension is reached within 4 s of the relaunch"
        # Its library window, once it shows, takes the focus and so closes a
        # popover opened before it.
        accessible.window_of(session)
        # While it restores its library the app refuses triggers: try again.
        before = set(session.frames())
        for _ in range(6):
            browser.popover_capture()
            if wait_until(lambda: set(session.frames()) != before, 5):
                break
        new_files(session, before)

        # Navigation during a capture: once the video is found, the page goes.
        before = set(session.frames())
        since = browser.popover_capture()
        browser.log_line(r"Discovery finished: ", since, 30, step=0.01)
        browser.sim.command("navigate " + page + "?again")
        # The step the navigation hits gives the code: the extraction's reply
        # never comes ("timedOut"), or the page's location differs ("navigated").
        code, line = browser.ended(since)
        print("navigated:", line)
        assert code == "navigated" or "stage=extraction code=timedOut" in line, line
        browser.answered(since)
        assert set(session.frames()) == before, "nothing saved from the page that went"
        browser.sim.expect(lambda line: line == "loaded %d" % window)

        # In the automatic mode the blocked clip gives the screenshot by itself.
        browser.sim.command("activate %d" % cross_window)
        browser.sim.expect(lambda line: line == "active %d" % cross_window)
        before = set(session.frames())
        since = browser.popover_capture()
        path = os.path.join(session.unsorted, new_files(session, before)[0])
        code, line = browser.ended(since)
        assert code == "pixelExportBlocked", line
        check_screenshot(path)

        # A resize between the screenshot's two discoveries (the one that finds
        # the video and the one after the browser's screenshot).
        before = set(session.frames())
        since = browser.popover_capture()

        def screenshot_discovery():
            with open(browser.log_path, errors="replace") as file:
                file.seek(since)
                text = file.read()
            blocked = text.find("code=pixelExportBlocked")
            return blocked >= 0 and "Discovery finished: " in text[blocked:]
        assert wait_until(screenshot_discovery, 30, 0.005), "the screenshot's first discovery"
        browser.sim.command("resize 1000x700")
        code, line = browser.ended(since, skip=("pixelExportBlocked",))
        print("resized:", line)
        assert code == "navigated" and "stage=screenshot" in line, line
        assert set(session.frames()) == before, "nothing saved after the resize"
        browser.answered(since)

        # A black clip: the screenshot is blank and nothing is saved.
        browser.sim.command("navigate " + black)
        browser.sim.expect(lambda line: line == "loaded %d" % cross_window)
        before = set(session.frames())
        code, line = browser.ended(browser.popover_capture(), skip=("pixelExportBlocked",))
        print("black:", line)
        assert code == "screenshotBlocked", line
        assert set(session.frames()) == before, "nothing saved from the black clip"

        browser.sim.stop()
        print("PASS")
        return 0
    except Exception:
        print_log_tails(out, ("sim-copy.log", "sim.log", "app.log"))
        accessible.screenshot(xvfb.display, os.path.join(out, "failure.png"))
        if session is not None and session.process is not None:
            accessible.dump(session.process.pid, os.path.join(out, "failure-atspi.txt"))
        raise
    finally:
        if browser is not None:
            browser.sim.stop()
        if session is not None:
            session.cleanup()
        xvfb.stop()


if __name__ == "__main__":
    sys.exit(main())
