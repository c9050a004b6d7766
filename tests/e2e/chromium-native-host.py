#!/usr/bin/env python3
"""End to end with a real Chromium: the test extension connects to
QuillmoteNativeHost through a native-messaging manifest, greets the test
application server through it, and answers the server's capture request with
a frame drawn from a <video> playing on a localhost page. Checks that the
PNG bytes reaching the server decode to that frame's pixels and size, and
that the frame's metadata arrived.

Arguments: the host executable, the test server executable.
Environment: CHROMIUM (default /usr/bin/chromium), QUILLMOTE_E2E_DISPLAY=xvfb
to run under Xvfb instead of headless."""

import functools
import http.server
import json
import os
import signal
import struct
import subprocess
import sys
import threading
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "native-host", "tests"))
from hosttesting import Environment, Server, configuration, host_path, make_bundle  # noqa: E402

EXTENSION = os.path.join(os.path.dirname(os.path.abspath(__file__)), "chromium-extension")
EXTENSION_ID = "olhmljbngpkbepjhbdkbamfjokbpkppm"  # from the manifest's "key"
HOST_NAME = "com.quillmote.nativehost.test"
WIDTH, HEIGHT = 320, 240
TITLE = "Quillmote test clip"


def make_clip(folder):
    """Four coloured quadrants for 4 seconds, VP8 in WebM, and a page that plays it."""
    clip = os.path.join(folder, "clip.webm")
    half_w, half_h = WIDTH // 2, HEIGHT // 2
    boxes = ",".join("drawbox=x=%d:y=%d:w=%d:h=%d:color=%s:t=fill" % box for box in [
        (half_w, 0, half_w, half_h, "0x30C050"), (0, half_h, half_w, half_h, "0x3050D0"),
        (half_w, half_h, half_w, half_h, "0xE0E0E0")])
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "color=c=0xD04030:s=%dx%d:r=25:d=4" % (WIDTH, HEIGHT), "-vf", boxes,
                    "-c:v", "libvpx", "-b:v", "2M", "-pix_fmt", "yuv420p", clip], check=True)
    with open(os.path.join(folder, "index.html"), "w") as page:
        page.write("<!doctype html><title>%s</title>"
                   "<video src=\"clip.webm\" muted autoplay loop playsinline></video>" % TITLE)
    return clip


def rgb(source, seconds=None):
    """The RGB24 pixels of an image, or of a video's frame at `seconds`."""
    seek = ["-ss", "%.3f" % seconds] if seconds is not None else []
    return subprocess.run(["ffmpeg", "-v", "error"] + seek + ["-i", source, "-frames:v", "1",
                           "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], check=True, capture_output=True).stdout


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(folder):
    handler = functools.partial(QuietHandler, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    host, test_server = sys.argv[1], sys.argv[2]
    os.environ["QUILLMOTE_NATIVE_HOST"] = host
    os.environ["QUILLMOTE_TEST_SERVER"] = test_server
    environment = Environment()
    chromium = None
    server = None
    try:
        root = environment.root
        bundle = make_bundle(root, configuration(extensionID=EXTENSION_ID, hostName=HOST_NAME))
        manifest = {"name": HOST_NAME, "description": "Quillmote test host", "type": "stdio",
                    "path": host_path(bundle),
                    "allowed_origins": ["chrome-extension://%s/" % EXTENSION_ID]}
        config_home = os.path.join(root, "config")
        profile = os.path.join(root, "profile")
        for folder in (os.path.join(config_home, "chromium", "NativeMessagingHosts"),
                       os.path.join(profile, "NativeMessagingHosts")):
            os.makedirs(folder)
            with open(os.path.join(folder, HOST_NAME + ".json"), "w") as file:
                json.dump(manifest, file)

        www = os.path.join(root, "www")
        os.mkdir(www)
        clip = make_clip(www)
        http_server = serve(www)
        page = "http://127.0.0.1:%d/index.html" % http_server.server_address[1]

        payloads = os.path.join(root, "payloads")
        os.mkdir(payloads)
        server = Server(bundle, environment, payloads)

        env = dict(environment.env, HOME=root, XDG_CONFIG_HOME=config_home,
                   XDG_CACHE_HOME=os.path.join(root, "cache"))
        arguments = [os.environ.get("CHROMIUM", "/usr/bin/chromium"), "--user-data-dir=" + profile,
                     "--no-first-run", "--no-default-browser-check", "--disable-gpu",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--password-store=basic", "--autoplay-policy=no-user-gesture-required",
                     "--disable-extensions-except=" + EXTENSION, "--load-extension=" + EXTENSION]
        # Needed as root, and in containers without user namespaces; the
        # browser's own sandbox is not what this test is about.
        arguments.append("--no-sandbox")
        xvfb = os.environ.get("QUILLMOTE_E2E_DISPLAY") == "xvfb"
        if xvfb:
            arguments = ["xvfb-run", "-a"] + arguments
        else:
            arguments.append("--headless=new")
        chromium_log = open(os.path.join(root, "chromium.log"), "wb")
        chromium = subprocess.Popen(arguments + [page], env=env, stdout=chromium_log, stderr=chromium_log,
                                    start_new_session=True)

        connected = server.expect("connected", timeout=40)
        assert connected["peerVerified"], "the server sees the bundle's own host"
        hello = server.expect("message", timeout=20)["message"]
        assert hello["type"] == "hello" and uuid.UUID(hello["profileID"]), hello
        assert hello["capabilities"] == ["capture-whole-v1"], hello

        request = str(uuid.uuid4()).upper()
        server.command({"send": {"version": 2, "type": "capture", "id": request,
                                 "capabilities": ["capture-whole-v1"]}})
        record = server.expect("message", timeout=40)
        message = record["message"]
        assert message["type"] == "frame" and message["id"] == request, message
        assert message["profileID"] == hello["profileID"] and "text" not in message, message
        details = message["frame"]
        assert (details["width"], details["height"]) == (WIDTH, HEIGHT), details
        assert details["title"] == TITLE and details["url"] == page, details
        assert isinstance(details["seconds"], (int, float)) and 0 < details["seconds"] <= 4, details

        with open(record["payloadFile"], "rb") as file:
            png = file.read()
        assert record["payloadBytes"] == len(png) == message["payloadBytes"]
        assert png[:8] == b"\x89PNG\r\n\x1a\n", "a PNG"
        assert struct.unpack(">II", png[16:24]) == (WIDTH, HEIGHT), "PNG size"
        got = rgb(record["payloadFile"])
        want = rgb(clip, details["seconds"])
        assert len(got) == len(want) == WIDTH * HEIGHT * 3
        difference = sum(abs(a - b) for a, b in zip(got, want)) / len(got)
        print("frame of %d bytes at %.3f s; mean difference from the clip's frame: %.2f"
              % (len(png), details["seconds"], difference))
        assert difference < 6, "the PNG shows the video's frame"
        print("PASS")
        return 0
    except Exception:
        log = os.path.join(environment.root, "chromium.log")
        if os.path.exists(log):
            with open(log, errors="replace") as file:
                sys.stderr.write("--- chromium log (tail) ---\n" + file.read()[-4000:])
        raise
    finally:
        if chromium is not None and chromium.poll() is None:
            os.killpg(chromium.pid, signal.SIGTERM)
            try:
                chromium.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(chromium.pid, signal.SIGKILL)
                chromium.wait()
        if server is not None:
            server.stop()
        environment.cleanup()


if __name__ == "__main__":
    sys.exit(main())
