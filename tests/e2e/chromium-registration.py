#!/usr/bin/env python3
"""End to end with a real Chromium: the registration service installs the
host manifest through the real client into a temporary HOME; Chromium,
started with that HOME and its XDG folders and no --user-data-dir, reads the
manifest as a user's browser does. The bundled Chrome extension connects to
"com.quillmote.capture"; the bundle's QuillmoteNativeHost starts and, with no
application listening, its "disconnected" notice reaches the extension,
which says "Open Quillmote to connect.". One browser per browser program
found: chromium always, google-chrome when installed. The browsers run under
Xvfb: a headless browser keeps its profile in a temporary folder.

Environment: as registration-service/tests/registrationtesting.py, with
QUILLMOTE_EXTENSION_FOLDER the bundled extension; CHROMIUM (default
/usr/bin/chromium)."""

import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "registration-service", "tests"))
from registrationtesting import Installation  # noqa: E402
sys.path.insert(0, HERE)
from chromiumpipe import ChromiumPipe, ExtensionDriver, extension_id  # noqa: E402
from quillmoteapp import Xvfb  # noqa: E402

EXTENSION = os.environ["QUILLMOTE_EXTENSION_FOLDER"]
BROWSERS = [("chromium", os.environ.get("CHROMIUM", "/usr/bin/chromium"))]
if shutil.which("google-chrome"):
    BROWSERS.append(("google-chrome", shutil.which("google-chrome")))


def check(name, program, installation):
    runtime = os.path.join(installation.root, "run")
    os.makedirs(runtime, 0o700, exist_ok=True)
    xvfb = Xvfb()
    env = dict(installation.env, XDG_CACHE_HOME=os.path.join(installation.home, ".cache"), XDG_RUNTIME_DIR=runtime,
               DISPLAY=xvfb.display)
    # Under Xvfb, not headless: a headless browser keeps its profile in a
    # temporary folder and would not read the user's NativeMessagingHosts.
    arguments = [program, "--no-first-run", "--no-default-browser-check", "--disable-gpu",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--password-store=basic",
                 "--disable-extensions-except=" + EXTENSION, "--load-extension=" + EXTENSION,
                 # Needed as root and in containers without user namespaces.
                 "--no-sandbox", "about:blank"]
    log_path = os.path.join(installation.root, name + ".log")
    browser = ChromiumPipe(arguments, env, open(log_path, "wb"))
    try:
        extension = ExtensionDriver(browser, extension_id(EXTENSION), 60)
        state = extension.wait_state(lambda s: s["connection"] not in ("connecting", "notInstalled"), 60,
                                     "the host's answer")
        print("%s: %r" % (name, state))
        assert state["connection"] == "disconnected" and state["detail"] == "Open Quillmote to connect.", state
        # Chromium read the manifest from the folder the service wrote.
        assert os.path.isdir(os.path.join(installation.config, name)), "the browser used its default folder"
    except Exception:
        with open(log_path, errors="replace") as file:
            sys.stderr.write("--- %s log (tail) ---\n%s" % (name, file.read()[-4000:]))
        raise
    finally:
        browser.stop()
        xvfb.stop()


def main():
    installation = Installation(extension_id=extension_id(EXTENSION))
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
