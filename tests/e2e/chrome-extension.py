#!/usr/bin/env python3
"""The bundled Chrome extension in a real, headless Chromium, with the
bundle's Quillmote under Xvfb (temporary XDG folders) and the bundle's
QuillmoteNativeHost named by the profile's host manifest. The extension is
driven through its service worker the way its toolbar popup and keyboard
command drive it, and its popup and settings page are read as a user sees
them.

  1. Same-origin video, paused: the saved PNG's pixels equal the page's own
     drawing of the video, and the XMP names the title, page, video seconds,
     "direct" and "frame" exactly.
  2. A clip from another origin without CORS: with "ask", the failure offers
     a screenshot and the extension's offer saves one; the settings page then
     switches Quillmote to "automatic" and the next capture saves the
     screenshot by itself: the video's rectangle, "screenshot", "approximate".
  3. A page without a video: the failure names it; nothing is saved.
  4. The host killed while a large frame is on its way to a stopped
     Quillmote: nothing is saved, the extension connects again by itself and
     hears the failure of its capture, and the next capture saves.
  5. Quillmote not running: the popup says so and offers to open it; started
     again (with JPEG), the extension reconnects and a JPEG is saved.

Arguments: the bundle directory, an output folder.
Environment: CHROMIUM (default /usr/bin/chromium)."""

import json
import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chromiumpipe import ChromiumPipe, ExtensionDriver, bundled_extension, extension_id  # noqa: E402
from quillmoteapp import (PUBLIC_HOST_NAME, AppSession, Xvfb, check, chromium_env, failures,  # noqa: E402
                          print_log_tails, wait_until, write_host_manifests)
from testpage import HEIGHT, RATE, TITLE, WIDTH, clip_frames, difference, make_clip, rgb, serve, write_foreign_page  # noqa: E402,E501

NO_VIDEO = "No ready video was found in the selected browser tab. Start playback and try again."
EXPORT_BLOCKED = ("The browser blocked exporting this video frame as PNG. The player\u2019s pixel-access "
                  "restrictions prevent capture.")
CLOSED_DURING = "The connection to Chrome closed during the capture. Try Capture again."
# Mean difference per channel of a screenshot of the paused clip from the
# clip's frame (neighbouring frames differ by about 60).
SCREENSHOT_TOLERANCE = 12


def run(command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def xmp(path):
    return json.loads(run(["exiftool", "-json", "-n", "-XMP:all", "-ImageWidth", "-ImageHeight", path]))[0]


def new_frame(session, before, form="png"):
    added = sorted(set(session.frames()) - before)
    check(len(added) == 1 and added[0].endswith("." + form), "one new %s file in Unsorted: %r" % (form, added))
    return os.path.join(session.unsorted, added[0]) if added else None


class Tab:
    """A page of the test site in its own tab."""

    def __init__(self, browser, url):
        self.browser = browser
        self.target, self.session = browser.open_page(url)
        browser.call("Target.activateTarget", {"targetId": self.target})
        loaded = wait_until(lambda: self.js("location.href === %s && document.readyState === 'complete'"
                                            % json.dumps(url)), 20)
        check(loaded, "the page %s loaded" % url)

    def js(self, expression, timeout=30):
        return self.browser.evaluate(self.session, expression, timeout)

    def pause_playing(self):
        """Waits until the video plays, pauses it, and returns its time."""
        return self.js("""(async () => {
            const v = document.querySelector('video');
            const deadline = Date.now() + 20000;
            while ((v.readyState < 2 || v.currentTime < 0.5) && Date.now() < deadline)
              await new Promise(r => setTimeout(r, 50));
            v.pause();
            await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
            return v.currentTime; })()""")

    def drawing(self):
        """The page's own drawing of its (same-origin) video, as PNG bytes."""
        import base64
        url = self.js("""(() => { const v = document.querySelector('video');
            const c = document.createElement('canvas'); c.width = v.videoWidth; c.height = v.videoHeight;
            c.getContext('2d').drawImage(v, 0, 0); return c.toDataURL('image/png'); })()""")
        return base64.b64decode(url.split(",", 1)[1])

    def close(self):
        self.browser.call("Target.closeTarget", {"targetId": self.target})


def capture(extension, session, since=None):
    since = since if since is not None else extension.now()
    answer = extension.capture()
    check(answer.get("ok"), "the extension sent its trigger: %r" % answer)
    return extension.wait_result(since)


def same_origin(extension, session, browser, page, out):
    tab = Tab(browser, page)
    seconds = tab.pause_playing()
    before = set(session.frames())
    result = capture(extension, session)
    check(result["kind"] == "saved" and result["detail"] == "Frame saved", "saved: %r" % result)
    path = new_frame(session, before)
    if path:
        run(["pngcheck", "-q", path])
        drawn = os.path.join(out, "page-drawing.png")
        with open(drawn, "wb") as file:
            file.write(tab.drawing())
        check(rgb(path) == rgb(drawn), "the saved pixels equal the page's own drawing of the video")
        tags = xmp(path)
        check(tags.get("Title") == TITLE, "title: %r" % tags.get("Title"))
        check(tags.get("Source") == page, "source: %r" % tags.get("Source"))
        check(abs(float(tags.get("VideoSeconds", -1)) - seconds) < 1e-6,
              "video seconds %r, the page says %r" % (tags.get("VideoSeconds"), seconds))
        check(tags.get("CaptureMethod") == "direct", "method: %r" % tags.get("CaptureMethod"))
        check(tags.get("TimestampAccuracy") == "frame", "accuracy: %r" % tags.get("TimestampAccuracy"))
        check((tags.get("ImageWidth"), tags.get("ImageHeight")) == (WIDTH, HEIGHT), "natural size: %r" % tags)
    tab.close()


def check_screenshot(path, frames, seconds):
    tags = xmp(path)
    check(tags.get("CaptureMethod") == "screenshot", "method: %r" % tags.get("CaptureMethod"))
    check(tags.get("TimestampAccuracy") == "approximate", "accuracy: %r" % tags.get("TimestampAccuracy"))
    # Headless Chromium draws at scale 1: the video's rectangle is its natural size.
    check((tags.get("ImageWidth"), tags.get("ImageHeight")) == (WIDTH, HEIGHT), "the video's rectangle: %r" % tags)
    if (tags.get("ImageWidth"), tags.get("ImageHeight")) == (WIDTH, HEIGHT):
        shown = min(int(seconds * RATE), len(frames) - 1)
        pixels = rgb(path)
        nearest = min(difference(pixels, frames[n]) for n in range(max(shown - 1, 0), min(shown + 2, len(frames))))
        check(nearest < SCREENSHOT_TOLERANCE, "the screenshot shows the paused frame (difference %.1f)" % nearest)


def foreign_origin(extension, session, browser, page, frames):
    tab = Tab(browser, page)
    seconds = tab.pause_playing()
    before = set(session.frames())
    result = capture(extension, session)
    check(result["kind"] == "failure" and result["detail"] == EXPORT_BLOCKED, "blocked, asked: %r" % result)
    check(bool(result.get("fallbackHandle")), "the failure carries the screenshot offer")
    check(extension.page_text("popup.html", "#offer") == "Save a Screenshot Instead", "the popup offers a screenshot")
    check(set(session.frames()) == before, "nothing saved before the offer is taken")
    if result.get("fallbackHandle"):
        since = extension.now()
        extension.capture(result["fallbackHandle"])
        taken = extension.wait_result(since)
        check(taken["kind"] == "saved" and re.fullmatch(r"Screenshot saved \u00b7 \d+ \u00d7 \d+", taken["detail"]),
              "the offer saved a screenshot: %r" % taken)
        path = new_frame(session, before)
        if path:
            check_screenshot(path, frames, seconds)

    # The settings page changes Quillmote's own setting.
    target, options = browser.open_page("chrome-extension://%s/options.html" % extension.id)
    enabled = wait_until(lambda: browser.evaluate(
        options, "(() => { const s = document.getElementById('fallback-mode'); return !!s && !s.disabled; })()"), 10)
    check(enabled, "the settings page offers the fallback mode while connected")
    browser.evaluate(options, """(() => { const s = document.getElementById('fallback-mode');
        s.value = 'automatic'; s.dispatchEvent(new Event('change')); })()""")
    extension.wait_state(lambda s: s.get("fallbackMode") == "automatic", 10, "the automatic mode")
    browser.call("Target.closeTarget", {"targetId": target})
    def stored():
        with open(session.defaults_path) as file:
            return json.load(file).get("chromeScreenshotFallback")
    check(wait_until(lambda: stored() == "automatic", 10), "Quillmote keeps the mode the extension set: %r" % stored())

    browser.call("Target.activateTarget", {"targetId": tab.target})
    before = set(session.frames())
    result = capture(extension, session)
    check(result["kind"] == "saved" and result["detail"].startswith("Screenshot saved"), "automatic: %r" % result)
    path = new_frame(session, before)
    if path:
        check_screenshot(path, frames, seconds)
    tab.close()


def no_video(extension, session, browser, page):
    tab = Tab(browser, page)
    before = set(session.frames())
    result = capture(extension, session)
    check(result["kind"] == "failure" and result["detail"] == NO_VIDEO, "no video: %r" % result)
    check(extension.page_text("popup.html", "#result") == NO_VIDEO, "the popup names the failure")
    check(set(session.frames()) == before, "nothing saved without a video")
    tab.close()


def native_hosts(session):
    """The native hosts of this session's Chromium."""
    found = []
    mark = ("XDG_RUNTIME_DIR=" + session.env["XDG_RUNTIME_DIR"]).encode()
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % name, "rb") as file:
                command = file.read().split(b"\0")
        except OSError:
            continue
        if not command or not command[0].endswith(b"QuillmoteNativeHost"):
            continue
        try:
            with open("/proc/%s/environ" % name, "rb") as file:
                if mark in file.read().split(b"\0"):
                    found.append(int(name))
        except OSError:
            pass
    return found


def host_killed(extension, session, browser, page):
    tab = Tab(browser, page)
    tab.pause_playing()
    before = set(session.frames())
    hosts = native_hosts(session)
    check(len(hosts) == 1, "one native host runs: %r" % hosts)
    since = extension.now()
    # The page keeps its thread busy for a while, and the extension's drawing
    # with it: time to stop Quillmote once it has asked for the frame.
    tab.js("setTimeout(() => { const end = Date.now() + 2500; while (Date.now() < end); }, 30); true")
    answer = extension.capture()
    extension.wait_state(lambda s: s["capturing"], 10, "the capture in the browser")
    # Stopped, Quillmote reads none of the frame: the host blocks inside it.
    session.process.send_signal(signal.SIGSTOP)
    try:
        extension.wait_state(lambda s: not s["capturing"], 20, "the frame sent")
        time.sleep(0.5)
        for host in hosts:
            os.kill(host, signal.SIGKILL)
        extension.wait_state(lambda s: s["connection"] != "ready", 10, "the lost host")
    finally:
        session.process.send_signal(signal.SIGCONT)
    ready = extension.wait_state(lambda s: s["connection"] == "ready", 30, "a new connection")
    check(native_hosts(session) != hosts, "a new host runs")
    result = extension.wait_result(since, 30)
    check(result["kind"] == "failure" and result["detail"] == CLOSED_DURING,
          "the capture cut off by the host's end failed: %r (trigger %r)" % (result, answer))
    check(set(session.frames()) == before, "nothing saved from the cut-off frame")
    print("reconnected:", ready["detail"], flush=True)
    result = capture(extension, session)
    check(result["kind"] == "saved", "after the new connection a capture saves: %r" % result)
    new_frame(session, before)
    tab.close()


def app_stopped(extension, session, browser, page):
    session.stop()
    state = extension.wait_state(lambda s: s["connection"] == "disconnected", 20, "the app gone")
    check(state["detail"] == "Open Quillmote to connect.", "the extension says why: %r" % state["detail"])
    check(extension.page_text("popup.html", "#connection") == "Open Quillmote to connect.", "the popup says so")
    check(extension.page_text("popup.html", "#open-app") == "Open Quillmote", "the popup offers to open Quillmote")
    answer = extension.capture()
    check(not answer.get("ok"), "a capture without Quillmote is refused at once: %r" % answer)

    session.set_defaults(captureImageFormat="jpg")
    session.launch()
    extension.wait_state(lambda s: s["connection"] == "ready", 30, "the reconnection")
    tab = Tab(browser, page)
    tab.pause_playing()
    before = set(session.frames())
    result = capture(extension, session)
    check(result["kind"] == "saved", "saved as JPEG: %r" % result)
    path = new_frame(session, before, "jpg")
    if path:
        decoded = subprocess.run(["djpeg", "-pnm", path], check=True, capture_output=True).stdout
        check(decoded.startswith(b"P6\n%d %d\n" % (WIDTH, HEIGHT)), "a JPEG of the clip's size")
        check(xmp(path).get("Title") == TITLE, "the JPEG's XMP names the title")
    tab.close()


def main():
    source_bundle, out = os.path.abspath(sys.argv[1]), os.path.join(sys.argv[2], "chrome-extension")
    os.makedirs(out, exist_ok=True)
    folder = bundled_extension(source_bundle)
    identifier = extension_id(folder)
    with open(os.path.join(source_bundle, "Contents", "Resources", "BridgeConfiguration.json")) as file:
        config = json.load(file)
    check(config["extensionID"] == identifier and config["hostName"] == PUBLIC_HOST_NAME,
          "the bundle's configuration allows the bundled extension: %r" % config)
    xvfb = Xvfb()
    session = browser = None
    try:
        session = AppSession(source_bundle, config, xvfb.display, os.path.join(out, "app.log"))
        open(session.log_path, "w").close()
        session.set_defaults(chromeScreenshotFallback="ask")
        www = os.path.join(session.root, "www")
        os.mkdir(www)
        frames = clip_frames(make_clip(www))
        # A frame larger than the host's socket can hold (8 MiB at most).
        make_clip(www, 3200, 1800, 1, "large.webm", noise=True, pages=False)
        with open(os.path.join(www, "large.html"), "w") as file:
            file.write("<!doctype html><title>Large</title><video src=\"large.webm\" muted autoplay loop></video>")
        server, other = serve(www), serve(www)
        site = "http://127.0.0.1:%d/" % server.server_address[1]
        write_foreign_page(www, "http://localhost:%d/clip.webm" % other.server_address[1])
        session.launch()

        profile = os.path.join(session.root, "profile")
        write_host_manifests(session, identifier, profile, PUBLIC_HOST_NAME)
        arguments = [os.environ.get("CHROMIUM", "/usr/bin/chromium"), "--headless=new", "--user-data-dir=" + profile,
                     "--no-first-run", "--no-default-browser-check", "--disable-gpu", "--window-size=1280,800",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--password-store=basic", "--autoplay-policy=no-user-gesture-required",
                     "--disable-extensions-except=" + folder, "--load-extension=" + folder,
                     # Needed as root and in containers without user namespaces.
                     "--no-sandbox", "about:blank"]
        browser = ChromiumPipe(arguments, chromium_env(session), open(os.path.join(out, "chromium.log"), "wb"))
        extension = ExtensionDriver(browser, identifier)
        extension.wait_state(lambda s: s["connection"] == "ready", 30, "the connection to Quillmote")
        check(extension.page_text("popup.html", "#connection") == "Connected to Quillmote", "the popup is connected")

        for name, scenario in [
                ("same origin", lambda: same_origin(extension, session, browser, site + "index.html", out)),
                ("another origin", lambda: foreign_origin(extension, session, browser, site + "foreign.html", frames)),
                ("no video", lambda: no_video(extension, session, browser, site + "novideo.html")),
                ("host killed", lambda: host_killed(extension, session, browser, site + "large.html")),
                ("app stopped", lambda: app_stopped(extension, session, browser, site + "index.html"))]:
            print("--", name, flush=True)
            started = len(failures)
            try:
                scenario()
            except AssertionError as error:
                check(False, "%s: %s" % (name, error))
            print("--", name, "passed" if len(failures) == started else "FAILED", flush=True)
    except Exception:
        print_log_tails(out, ("chromium.log", "app.log"))
        raise
    finally:
        if browser is not None:
            browser.stop()
        if session is not None:
            session.cleanup()
        xvfb.stop()
    if failures:
        print_log_tails(out, ("chromium.log", "app.log"))
        print("%d checks failed" % len(failures))
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
