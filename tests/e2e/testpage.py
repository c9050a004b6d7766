"""The test pages for end-to-end checks with a real Chromium: a clip in which
every frame differs, served with the page that plays it, a page that plays it
from another origin without CORS, and a page without a video; /command hands
a scripted extension the test's next command, /report takes what it saw."""

import functools
import http.server
import json
import os
import queue
import subprocess
import threading
import time

WIDTH, HEIGHT, RATE, SECONDS = 320, 240, 25, 4
TITLE = "Quillmote test clip"


def make_clip(folder, width=WIDTH, height=HEIGHT, seconds=SECONDS, name="clip.webm", noise=False, pages=True):
    """A test pattern that scrolls 16 pixels and turns its hue a little every
    frame, with a frame counter: no two frames alike. VP8 in WebM. With
    `noise`, every pixel is noisy, so that its PNG hardly compresses. With
    `pages`, the page that plays it (index.html) and one without a video
    (novideo.html) are written beside it."""
    clip = os.path.join(folder, name)
    pattern = "testsrc2=s=%dx%d:r=%d:d=%d,scroll=h=0.05,hue=H=t*PI/2" % (width, height, RATE, seconds)
    quality = ["-deadline", "good", "-cpu-used", "4", "-threads", "1", "-b:v", "2M"]
    if noise:
        pattern += ",noise=alls=80:allf=t"
        quality = ["-deadline", "realtime", "-cpu-used", "8", "-threads", "4", "-b:v", "20M"]
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", pattern, "-c:v", "libvpx"] + quality
                   + ["-pix_fmt", "yuv420p", clip], check=True)
    if not pages:
        return clip
    with open(os.path.join(folder, "index.html"), "w") as page:
        page.write("<!doctype html><title>%s</title>"
                   "<video src=\"%s\" muted autoplay loop playsinline></video>" % (TITLE, name))
    with open(os.path.join(folder, "novideo.html"), "w") as page:
        page.write("<!doctype html><title>No video here</title><p>Only text.</p>")
    return clip


def write_foreign_page(folder, clip_url, name="foreign.html"):
    """A page that plays `clip_url` (another origin, served without CORS
    headers), so that the browser refuses to export its pixels."""
    with open(os.path.join(folder, name), "w") as page:
        page.write("<!doctype html><title>%s elsewhere</title><style>body{margin:0}video{display:block}</style>"
                   "<video src=\"%s\" muted autoplay loop playsinline></video>" % (TITLE, clip_url))
    return name


class Page(http.server.SimpleHTTPRequestHandler):
    """The page and its clip; /command hands the extension the test's next
    command, /report takes what the extension saw."""

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path == "/command":
            try:
                command = self.server.commands.get_nowait()
            except queue.Empty:
                command = {}
            self.answer(json.dumps(command).encode())
            return
        super().do_GET()

    def do_POST(self):
        if self.path == "/report":
            length = int(self.headers.get("Content-Length", 0))
            report = json.loads(self.rfile.read(length))
            if report.get("type") == "frameSent":
                self.server.sent[report["id"]] = report
            self.server.reports.put(report)
            self.answer(b"{}")
            return
        self.send_error(404)

    def answer(self, body):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def serve(folder):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Page, directory=folder))
    server.commands, server.reports, server.sent = queue.Queue(), queue.Queue(), {}
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def next_report(server, predicate, timeout):
    """The next report satisfying predicate; the ones before it are dropped."""
    deadline = time.monotonic() + timeout
    while True:
        remaining = deadline - time.monotonic()
        assert remaining > 0, "nothing awaited arrived from the extension within %s s" % timeout
        try:
            report = server.reports.get(timeout=remaining)
        except queue.Empty:
            continue
        if os.environ.get("QUILLMOTE_E2E_VERBOSE"):
            print("report:", json.dumps(report)[:300], flush=True)
        if predicate(report):
            return report


def received(kind, **fields):
    def match(report):
        message = report.get("message", {})
        return report.get("type") == "received" and message.get("type") == kind and all(
            message.get(k) == v for k, v in fields.items())
    return match


def rgb(path):
    """The first frame of an image or video file as RGB24, decoded by ffmpeg."""
    return subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo",
                           "-pix_fmt", "rgb24", "-"], check=True, capture_output=True).stdout


def clip_frames(clip):
    """Every frame of the clip as RGB24, decoded by ffmpeg."""
    data = subprocess.run(["ffmpeg", "-v", "error", "-i", clip, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                          check=True, capture_output=True).stdout
    size = WIDTH * HEIGHT * 3
    return [data[i:i + size] for i in range(0, len(data), size)]


def difference(a, b):
    """Mean absolute difference per byte of two equally long images."""
    assert len(a) == len(b), "%d and %d bytes" % (len(a), len(b))
    return sum(abs(x - y) for x, y in zip(a, b)) / len(a)
