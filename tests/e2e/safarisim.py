"""Drives quillmote-safari-sim: the Chromium-backed Safari with the bundle's
extension running in its own process. The simulator serves the app's Safari
socket in the session's runtime folder; commands go to its stdin, and each
happening comes back as one line on its stdout."""

import os
import queue
import subprocess
import threading
import time


class SafariSim:
    def __init__(self, executable, bundle, env, log_path, allowed_domains=("127.0.0.1", "localhost"),
                 chromium=None):
        command = [executable, "--bundle", bundle, "--log", log_path + ".chromium"]
        if allowed_domains:
            command += ["--allowed-domains", ",".join(allowed_domains)]
        if chromium or os.environ.get("CHROMIUM"):
            command += ["--chromium", chromium or os.environ["CHROMIUM"]]
        self.log_path = log_path
        self.lines = queue.Queue()
        self.seen = []
        self._log = open(log_path, "a")
        # Stdin stays open: its end quits the simulator.
        self.process = subprocess.Popen(command, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self._log, text=True, bufsize=1)
        threading.Thread(target=self._read, daemon=True).start()
        self.socket = self.expect(lambda line: line.startswith("ready "), 60).split(" ", 1)[1]

    def _read(self):
        for line in self.process.stdout:
            line = line.rstrip("\n")
            self._log.write("sim> " + line + "\n")
            self._log.flush()
            self.lines.put(line)
        self.lines.put(None)

    def command(self, text):
        self._log.write("sim< " + text + "\n")
        self._log.flush()
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()

    def expect(self, predicate, timeout=30):
        """The next line that satisfies the predicate; lines before it are kept in `seen`."""
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError("the simulator did not report in %ss (see %s)" % (timeout, self.log_path))
            try:
                line = self.lines.get(timeout=remaining)
            except queue.Empty:
                continue
            if line is None:
                raise AssertionError("the simulator ended (see %s)" % self.log_path)
            self.seen.append(line)
            if predicate(line):
                return line

    def open(self, url, private=False):
        """Opens a window on the address; returns its index once loaded."""
        self.command(("private " if private else "open ") + url)
        window = int(self.expect(lambda line: line.startswith("window ")).split()[1])
        self.expect(lambda line: line == "loaded %d" % window)
        return window

    def toolbar_click(self):
        self.command("toolbar-click")
        return self.expect(lambda line: line.startswith("popover ")) == "popover shown"

    def stop(self):
        if self.process.poll() is None:
            try:
                self.command("quit")
                self.process.wait(15)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        self._log.close()
