#!/usr/bin/python3
"""The first start of the bundled Quillmote from a fresh HOME, as a user walks
through it, read over AT-SPI: the setup sheet opens on its welcome screen;
Return moves to the browser screen, whose Chrome row is not connected and
whose "Continue" is disabled. Chromium, started under its own Xvfb (not
headless) with the bundled extension, reaches Quillmote through the bundle's
native host: the row turns to "Connected" and "Continue" becomes enabled
(a fresh library captures into its Unsorted inbox, so no folder is missing).
Ctrl+Q with the sheet up exits 0, and the next start resumes at the browser
screen. Screenshots of each screen go to the output folder.

Runs on a private session bus with the accessibility bus (grid-atspi.sh).
Arguments: the bundle directory, an output folder.
Environment: CHROMIUM (default /usr/bin/chromium)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from accessible import enabled, key, named, screenshot, wait_for, window_of  # noqa: E402
from quillmoteapp import AppSession, Xvfb, make_bundle, print_log_tails, start_chromium, stop_group  # noqa: E402



def chrome_row(pid):
    return wait_for(pid, lambda e: e.name.startswith("Chrome, "), "the Chrome row")


def main():
    source_bundle, out = sys.argv[1], os.path.join(sys.argv[2], "onboarding-first-run")
    os.makedirs(out, exist_ok=True)
    xvfb = Xvfb()
    session = chromium = None
    try:
        bundle, config = make_bundle(source_bundle, os.path.join(out, "Quillmote.app"))
        session = AppSession(bundle, config, xvfb.display, os.path.join(out, "app.log"), first_run=True)
        open(session.log_path, "w").close()
        session.launch()
        pid = session.process.pid

        # The welcome screen, over the library window.
        wait_for(pid, named("Welcome to Quillmote"), "the welcome screen")
        start = wait_for(pid, named("Get Started"), "\"Get Started\"")
        assert enabled(start)
        screenshot(xvfb.display, os.path.join(out, "welcome.png"))
        window = window_of(session)
        key(session, window, "Return")

        # The browser screen: nothing connected yet.
        wait_for(pid, named("Connect your browser"), "the browser screen after Return")
        row = chrome_row(pid)
        print("Chrome row before connecting: %r" % row.name)
        assert row.name != "Chrome, Connected", row.name
        continue_button = wait_for(pid, named("Continue"), "\"Continue\"")
        assert not enabled(continue_button), "Continue is disabled until capture is ready"
        screenshot(xvfb.display, os.path.join(out, "browser-not-connected.png"))

        # Chromium connects through the native host.
        chromium = start_chromium(session, out)
        wait_for(pid, named("Chrome, Connected"), "the Chrome row reading Connected", 90)
        continue_button = wait_for(pid, lambda e: e.name == "Continue" and enabled(e), "an enabled \"Continue\"")
        screenshot(xvfb.display, os.path.join(out, "browser-connected.png"))

        # Ctrl+Q with the sheet up quits cleanly.
        key(session, window, "ctrl+q")
        assert session.process.wait(30) == 0, "Ctrl+Q with the sheet up exits 0"
        session.process = None

        # The next start resumes where the user left.
        session.launch()
        wait_for(session.process.pid, named("Connect your browser"), "the browser screen after a restart", 120)
        print("PASS")
        return 0
    except Exception:
        print_log_tails(out, ("chromium.log", "app.log"))
        screenshot(xvfb.display, os.path.join(out, "failure.png"))
        raise
    finally:
        stop_group(chromium)
        if session is not None:
            session.cleanup()
        xvfb.stop()


if __name__ == "__main__":
    sys.exit(main())
