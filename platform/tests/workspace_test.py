#!/usr/bin/env python3
"""The frontmost application on a real X server.

Starts a private Xvfb. Copies of the probe program under browser names own
windows carrying _NET_WM_PID; the probe sets the root's _NET_ACTIVE_WINDOW as a
window manager would, and asks Workspace which application is in front. A
probe that follows the workspace's events reports each change of the active
application and the end of each browser that was in front.
"""
import os
import queue
import threading
import shutil
import subprocess
import sys
import tempfile

PROBE = sys.argv[1]
TIMEOUT = 30


def run(program, *args, env):
    done = subprocess.run([program, *args], env=env, capture_output=True, text=True, timeout=TIMEOUT)
    assert done.returncode == 0, f"{program} {args}: {done.returncode} {done.stderr}"
    return done.stdout.strip()


def query(env):
    return run(PROBE, "query", env=env)


class Window:
    """A window owned by a copy of the probe named `name`, started from a temporary folder."""

    def __init__(self, folder, name, env, with_pid=True):
        self.path = os.path.join(folder, name)
        shutil.copy(PROBE, self.path)
        args = [self.path, "window"] + ([] if with_pid else ["--no-pid"])
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)
        self.id = self.process.stdout.readline().strip()
        assert self.id, f"{name} window did not start"

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=TIMEOUT)


def activate(window_id, env):
    run(PROBE, "activate", window_id, env=env)


def test_without_x_server(env):
    without = {k: v for k, v in env.items() if k != "DISPLAY"}
    assert query(without) == "none"
    # A display nothing listens on.
    assert query(dict(env, DISPLAY=":65000")) == "none"


def test_windows(env, folder):
    assert query(env) == "none", "no active window yet"
    windows = {name: Window(folder, name, env) for name in ("chromium", "google-chrome", "chrome", "firefox", "Safari")}
    nameless = Window(folder, "chromium-unnamed", env, with_pid=False)
    try:
        expected = {"chromium": "com.google.Chrome", "google-chrome": "com.google.Chrome",
                    "chrome": "com.google.Chrome", "firefox": "none", "Safari": "none"}
        for name, identifier in expected.items():
            activate(windows[name].id, env)
            assert query(env) == identifier, f"{name}: {query(env)}"

        # No _NET_WM_PID on the window.
        activate(nameless.id, env)
        assert query(env) == "none"
        # No active window.
        activate("0", env)
        assert query(env) == "none"

        # A browser whose executable was replaced while it runs.
        activate(windows["chromium"].id, env)
        os.remove(windows["chromium"].path)
        assert query(env) == "com.google.Chrome"

        # The active window's client has gone: the window no longer exists.
        windows["chrome"].close()
        activate(windows["chrome"].id, env)
        assert query(env) == "none"
    finally:
        for window in [*windows.values(), nameless]:
            if window.process.poll() is None:
                window.close()


class Events:
    """The probe following WorkspaceEvents, one line per report."""

    def __init__(self, env):
        self.process = subprocess.Popen([PROBE, "events"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        env=env, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        first = self.next()
        assert first.startswith("watching ") and first.endswith(" x"), first

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.strip())
        self.lines.put(None)

    def next(self):
        try:
            return self.lines.get(timeout=TIMEOUT)
        except queue.Empty:
            raise AssertionError("no report within %d s" % TIMEOUT)

    def close(self):
        self.process.stdin.close()
        assert self.process.wait(timeout=TIMEOUT) == 0
        rest = []
        while (line := self.next()) is not None:
            rest.append(line)
        return rest


def test_events(env, folder):
    activate("0", env)
    events = Events(env)
    windows = {name: Window(folder, name, env) for name in ("chromium", "google-chrome", "firefox")}
    try:
        activate(windows["chromium"].id, env)
        assert events.next() == "activated com.google.Chrome"
        activate(windows["firefox"].id, env)
        assert events.next() == "activated none"
        # Another window of the same application, and the same window again:
        # the application in front did not change, so nothing is reported.
        activate(windows["google-chrome"].id, env)
        assert events.next() == "activated com.google.Chrome"
        activate(windows["google-chrome"].id, env)
        activate(windows["chromium"].id, env)
        activate(windows["firefox"].id, env)
        assert events.next() == "activated none"

        # Both browsers were in front once, so both are watched; firefox is not.
        windows["google-chrome"].close()
        assert events.next() == "terminated com.google.Chrome"
        windows["firefox"].close()
        windows["chromium"].close()
        assert events.next() == "terminated com.google.Chrome"
        assert events.close() == [], "nothing more"
    finally:
        for window in windows.values():
            if window.process.poll() is None:
                window.close()
        if events.process.poll() is None:
            events.process.kill()


def main():
    server = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        number = server.stdout.readline().strip()
        assert number, "Xvfb did not start"
        env = dict(os.environ, DISPLAY=":" + number)
        test_without_x_server(env)
        with tempfile.TemporaryDirectory() as folder:
            test_windows(env, folder)
        with tempfile.TemporaryDirectory() as folder:
            test_events(env, folder)
    finally:
        server.terminate()
        server.wait(timeout=TIMEOUT)
    print("ok")


if __name__ == "__main__":
    main()
