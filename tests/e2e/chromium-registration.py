#!/usr/bin/env python3
"""End to end with a real Chromium: the registration service installs the
host manifest through the real client into a temporary HOME; Chromium,
started with that HOME and its XDG folders and no --user-data-dir, reads the
manifest as a user's browser does. The test extension connects to
"com.quillmote.capture"; the bundle's QuillmoteNativeHost starts and, with no
application listening, its "disconnected" notice reaches the extension, which
reports it to the test page's server. One browser per browser program found:
chromium always, google-chrome when installed. The browsers run under Xvfb:
a headless browser keeps its profile in a temporary folder.

Environment: as registration-service/tests/registrationtesting.py, with
QUILLMOTE_TALLOWMERE built for the test extension's id; CHROMIUM (default
/usr/bin/chromium)."""

import http.server
import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "registration-service", "tests"))
from registrationtesting import Installation  # noqa: E402
sys.path.insert(0, HERE)
from quillmoteapp import UNDER_XVFB  # noqa: E402

EXTENSION = os.path.join(HERE, "chromium-registration-extension")
EXTENSION_ID = "olhmljbngpkbepjhbdkbamfjokbpkppm"  # from the manifest's "key"
BROWSERS = [("chromium", os.environ.get("CHROMIUM", "/usr/bin/chromium"))]
if shutil.which("google-chrome"):
    BROWSERS.append(("google-chrome", shutil.which("google-chrome")))


def serve(reports):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = b"<!doctype html><title>Quillmote registration test</title>"
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            reports.put(json.loads(self.rfile.read(length)))
            self.send_response(204)
            self.end_headers()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def check(name, program, installation):
    reports = queue.Queue()
    server = serve(reports)
    page = "http://127.0.0.1:%d/" % server.server_address[1]
    runtime = os.path.join(installation.root, "run")
    os.makedirs(runtime, 0o700, exist_ok=True)
    env = dict(installation.env, XDG_CACHE_HOME=os.path.join(installation.home, ".cache"), XDG_RUNTIME_DIR=runtime)
    # Under Xvfb, not headless: a headless browser keeps its profile in a
    # temporary folder and would not read the user's NativeMessagingHosts.
    arguments = [UNDER_XVFB, program, "--no-first-run", "--no-default-browser-check", "--disable-gpu",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--password-store=basic",
                 "--disable-extensions-except=" + EXTENSION, "--load-extension=" + EXTENSION,
                 # Needed as root and in containers without user namespaces.
                 "--no-sandbox", page]
    log_path = os.path.join(installation.root, name + ".log")
    log = open(log_path, "wb")
    browser = subprocess.Popen(arguments, env=env, stdout=log, stderr=log, start_new_session=True)
    try:
        while True:
            try:
                record = reports.get(timeout=60)
            except queue.Empty:
                raise AssertionError("%s: nothing reached the page server" % name)
            if record["event"] == "disconnect":
                raise AssertionError("%s: the host did not start or went away: %r" % (name, record))
            message = record["message"]
            if message.get("type") == "status" and message.get("state") == "disconnected":
                print("%s: %r" % (name, message))
                break
        # Chromium read the manifest from the folder the service wrote.
        assert os.path.isdir(os.path.join(installation.config, name)), "the browser used its default folder"
    except Exception:
        with open(log_path, errors="replace") as file:
            sys.stderr.write("--- %s log (tail) ---\n%s" % (name, file.read()[-4000:]))
        raise
    finally:
        if browser.poll() is None:
            os.killpg(browser.pid, signal.SIGTERM)
            try:
                browser.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(browser.pid, signal.SIGKILL)
                browser.wait()
        log.close()
        server.shutdown()


def main():
    installation = Installation(extension_id=EXTENSION_ID)
    try:
        outcome = installation.run("ensure")
        assert outcome == {"current": True}, outcome
        for name, program in BROWSERS:
            check(name, program, installation)
        print("PASS")
        return 0
    finally:
        installation.cleanup()


if __name__ == "__main__":
    sys.exit(main())
