#!/usr/bin/env python3
"""The global capture hot key and the layout watcher on a real X server.

Starts a private Xvfb, runs the probe program (which owns GlobalCaptureShortcut
instances and a shortcut store), presses keys with xdotool and checks which
instance fired. A marker chord on a second instance closes every check: X
delivers events in order, so once the marker fired, every earlier press has
been handled, and counting is exact without waiting on the clock.
"""
import os
import queue
import subprocess
import sys
import threading
import time

PROBE = sys.argv[1]
CONTROL = 4096  # stored mask: Control, which is Super here
COMMAND = 256   # stored mask: Command, which is Ctrl here
KEY_C, KEY_S, KEY_M, KEY_Z = 8, 1, 46, 6
TIMEOUT = 30
LIVE = []  # probes of the running check, ended after it whatever happened


class Probe:
    def __init__(self, env):
        self.process = subprocess.Popen([PROBE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env, text=True, bufsize=1)
        LIVE.append(self.process)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.expect("ready")

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def next_line(self):
        line = self.lines.get(timeout=TIMEOUT)
        if line is None:
            raise AssertionError("probe ended: " + self.process.stderr.read())
        return line

    def expect(self, prefix):
        """Lines up to the first that starts with prefix; returns (that line, lines before)."""
        before = []
        while True:
            line = self.next_line()
            if line.startswith(prefix):
                return line, before
            before.append(line)

    def ask(self, command, answer):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        line, before = self.expect(answer)
        assert not before, f"unexpected output before {answer!r}: {before}"
        return line

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                raise AssertionError("probe did not quit")
        assert self.process.returncode == 0, f"probe exited with {self.process.returncode}: {self.process.stderr.read()}"


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


class Session:
    """A probe whose instance 1 holds the capture chord and whose marker instance holds Super+M."""

    def __init__(self, env):
        self.probe = Probe(env)
        self.marker = int(self.probe.ask("new", "instance").split()[1])
        assert self.probe.ask(f"register {self.marker} {KEY_M} {CONTROL}", "register") == f"register {self.marker} true"

    def register(self, instance, key, mask):
        return self.probe.ask(f"register {instance} {key} {mask}", "register").endswith("true")

    def fired_until_marker(self, typed=None):
        """The instances that fired since the last call, in order; the keys the
        probe's window got meanwhile go to the list `typed` when one is given."""
        xdotool("key", "super+m")
        _, before = self.probe.expect(f"fired {self.marker}")
        fired = []
        for line in before:
            if typed is not None and line.startswith("typed "):
                typed.append(line[len("typed "):])
                continue
            assert line.startswith("fired "), f"unexpected line {line!r}"
            fired.append(int(line.split()[1]))
        return fired


def test_press_hold_and_press_again(env):
    s = Session(env)
    assert s.register(1, KEY_C, CONTROL)
    xdotool("key", "super+c")
    assert s.fired_until_marker() == [1]
    # Held for a second (the server repeats the key): one press.
    xdotool("keydown", "super+c")
    time.sleep(1)
    xdotool("keyup", "c")
    xdotool("keyup", "super")
    assert s.fired_until_marker() == [1]
    xdotool("key", "super+c")
    xdotool("key", "super+c")
    assert s.fired_until_marker() == [1, 1]
    # Other modifiers make another chord.
    xdotool("key", "super+shift+c")
    xdotool("key", "ctrl+c")
    xdotool("key", "c")
    assert s.fired_until_marker() == []
    s.probe.close()


def test_focus_in_a_window_of_our_own(env):
    # The keyboard focus in one of the application's own windows: the chord
    # fires once a press, every time, and none of it reaches the window as
    # typing (the grab reports the release and the repeats of a held chord to
    # that window); plain typing there reaches the window and fires nothing.
    s = Session(env)
    assert s.register(1, KEY_C, CONTROL)
    window = s.probe.ask("window", "window").split()[1]
    xdotool("windowfocus", "--sync", window)

    def tap():
        xdotool("key", "super+c")

    def hold():
        xdotool("keydown", "super+c")
        time.sleep(1)  # the server repeats the key
        xdotool("keyup", "c")
        xdotool("keyup", "super")

    for name, press in (("tap", tap), ("hold", hold)):
        typed = []
        press()
        press()
        assert s.fired_until_marker(typed) == [1, 1], name
        assert typed == [], f"{name}: the window got {typed!r}"
    typed = []
    xdotool("key", "c")
    assert s.fired_until_marker(typed) == [] and typed == ["c"], typed
    s.probe.close()


def test_lock_modifiers(env):
    s = Session(env)
    assert s.register(1, KEY_C, CONTROL)
    for lock in (["Num_Lock"], ["Caps_Lock"], ["Num_Lock", "Caps_Lock"]):
        for key in lock:
            xdotool("key", key)
        xdotool("key", "super+c")
        assert s.fired_until_marker() == [1], lock
        for key in lock:
            xdotool("key", key)
    s.probe.close()


def test_unregister_and_reregister(env):
    s = Session(env)
    assert s.register(1, KEY_C, CONTROL)
    assert s.register(1, KEY_C, CONTROL), "the same chord again"
    s.probe.ask("unregister 1", "unregistered 1")
    xdotool("key", "super+c")
    assert s.fired_until_marker() == []
    assert s.register(1, KEY_C, CONTROL)
    assert s.register(1, KEY_S, CONTROL | COMMAND), "moved to Ctrl+Super+S"
    xdotool("key", "super+c")
    assert s.fired_until_marker() == []
    xdotool("key", "ctrl+super+s")
    assert s.fired_until_marker() == [1]
    # Never a chord without Ctrl or Super; the previous one stays.
    assert not s.register(1, KEY_C, 512 | 2048)
    xdotool("key", "ctrl+super+s")
    assert s.fired_until_marker() == [1]
    s.probe.ask("stop 1", "stopped 1")
    assert not s.register(1, KEY_C, CONTROL)
    xdotool("key", "ctrl+super+s")
    assert s.fired_until_marker() == []
    s.probe.close()


def test_two_instances(env):
    s = Session(env)
    second = int(s.probe.ask("new", "instance").split()[1])
    assert s.register(1, KEY_C, CONTROL)
    assert s.register(second, KEY_S, CONTROL)
    assert not s.register(second, KEY_C, CONTROL), "a chord another instance holds"
    xdotool("key", "super+s")
    assert s.fired_until_marker() == [second]
    xdotool("key", "super+c")
    assert s.fired_until_marker() == [1]
    s.probe.close()


def xlib_python():
    """An interpreter that has python3-xlib (the build's may be another one)."""
    for candidate in (sys.executable, "/usr/bin/python3"):
        if os.path.exists(candidate) and subprocess.run([candidate, "-c", "import Xlib"],
                                                        capture_output=True).returncode == 0:
            return candidate
    raise AssertionError("python3-xlib is not installed")


def test_chord_taken_by_another_client(env):
    rival = subprocess.Popen([xlib_python(), os.path.join(os.path.dirname(__file__), "rival_grab.py"), "s"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)
    assert rival.stdout.readline().strip() == "grabbed"

    s = Session(env)
    # The store commits capture through instance 1: the old chord stays in force.
    assert s.probe.ask(f"assign {KEY_C} {CONTROL}", "commit").startswith("commit true")
    line = s.probe.ask(f"assign {KEY_S} {CONTROL}", "commit")
    assert line == "commit false The desktop could not register Capture Frame. The previous shortcuts are " \
                   "unchanged. Try another combination.", line
    assert not s.register(1, KEY_S, CONTROL)
    xdotool("key", "super+c")
    assert s.fired_until_marker() == [1]
    # With the rival gone the chord can be taken.
    rival.stdin.close()
    rival.wait(timeout=TIMEOUT)
    assert s.register(1, KEY_S, CONTROL)
    xdotool("key", "super+s")
    assert s.fired_until_marker() == [1]
    s.probe.close()


def test_layout_switch(env):
    subprocess.run(["setxkbmap", "us"], check=True, env=env)
    probe = Probe(env)
    before = int(probe.ask("revision", "revision").split()[1])
    assert probe.ask(f"label {KEY_Z} 0", "label") == "label Z"
    subprocess.run(["setxkbmap", "de"], check=True, env=env)
    for _ in range(300):
        if int(probe.ask("revision", "revision").split()[1]) > before:
            break
        time.sleep(0.05)
    else:
        raise AssertionError("the layout revision did not rise")
    assert probe.ask(f"label {KEY_Z} 0", "label") == "label Y"
    probe.close()
    subprocess.run(["setxkbmap", "us"], check=True, env=env)


def test_without_display(env):
    plain = {k: v for k, v in env.items() if k != "DISPLAY"}
    plain["QT_QPA_PLATFORM"] = "offscreen"
    probe = Probe(plain)
    assert probe.ask("available", "available") == "available false"
    assert probe.ask(f"register 1 {KEY_C} {CONTROL}", "register") == "register 1 false"
    line = probe.ask(f"assign {KEY_S} {CONTROL}", "commit")
    assert line == "commit false This desktop offers no global shortcuts to applications; in the browser, " \
                   "capture with the extension\u2019s Capture Frame button.", line
    probe.close()


def main():
    out = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        number = out.stdout.readline().strip()
        assert number, "Xvfb did not start"
        env = dict(os.environ, DISPLAY=":" + number, QT_QPA_PLATFORM="xcb")
        os.environ["DISPLAY"] = env["DISPLAY"]
        tests = [test_press_hold_and_press_again, test_focus_in_a_window_of_our_own, test_lock_modifiers,
                 test_unregister_and_reregister, test_two_instances, test_chord_taken_by_another_client, test_layout_switch, test_without_display]
        passed = failed = 0
        for test in tests:
            try:
                test(env)
                passed += 1
                print("ok", test.__name__, flush=True)
            except Exception as error:  # noqa: BLE001 - report every failure and go on
                failed += 1
                print("FAILED", test.__name__, repr(error), flush=True)
            for process in LIVE:
                if process.poll() is None:
                    process.kill()
                    process.wait()
            LIVE.clear()
        print(f"{passed} passed, {failed} failed")
        return 1 if failed else 0
    finally:
        out.kill()
        out.wait()


if __name__ == "__main__":
    sys.exit(main())
