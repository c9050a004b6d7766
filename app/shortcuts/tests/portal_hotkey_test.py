#!/usr/bin/env python3
"""The global capture hot key in a real Wayland session, through the desktop portal.

Starts a headless Weston and a private session bus (no services started on
demand), serves a fake GlobalShortcuts portal on it from a process of its own,
and runs the hot-key probe on Qt's Wayland platform with no X display: the
chord must go to the portal as its preferred trigger, the portal's Activated
and Deactivated must be its press and release, a refusal and the portal's
ending must make it unavailable with the desktop's cause, and a portal that
comes back must get the chord again.
"""
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from hotkey_test import CONTROL, KEY_C, KEY_S, LIVE, TIMEOUT, Probe

FAKE_PORTAL = sys.argv[2]
NO_GLOBAL = "This desktop offers no global shortcuts to applications; in the browser, capture with the " \
            "extension\u2019s Capture Frame button."
NOT_GRANTED = "The desktop did not grant the capture shortcut; choose the shortcut again to ask once more."
STOPPED = "The desktop\u2019s global shortcut service stopped; the capture shortcut comes back when it restarts."
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class Lines:
    """A process whose stdout is read line by line on a thread of its own."""

    def __init__(self, command, env):
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env, text=True, bufsize=1)
        LIVE.append(self.process)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def expect(self, prefix):
        while True:
            line = self.lines.get(timeout=TIMEOUT)
            if line is None:
                raise AssertionError(f"{self.process.args[0]} ended: " + self.process.stderr.read())
            if line.startswith(prefix):
                return line

    def tell(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        self.expect("done " + command)

    def end(self):
        self.process.kill()
        self.process.wait()


def wait_for(check, what):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def main():
    folder = tempfile.mkdtemp(prefix="quillmote-portal-")
    runtime = os.path.join(folder, "runtime")
    os.mkdir(runtime, 0o700)
    config = os.path.join(folder, "bus.conf")
    with open(config, "w") as file:
        file.write(BUS_CONFIG)
    base = {k: v for k, v in os.environ.items()
            if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS")}
    base["XDG_RUNTIME_DIR"] = runtime
    weston = subprocess.Popen(["weston", "--backend=headless-backend.so", "--socket=quillmote-portal",
                               "--idle-time=0"], env=base, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    daemon = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address"],
                              env=base, stdout=subprocess.PIPE, text=True)
    try:
        address = daemon.stdout.readline().strip()
        assert address, "dbus-daemon did not start"
        wait_for(lambda: os.path.exists(os.path.join(runtime, "quillmote-portal")), "Weston")
        bus = dict(base, DBUS_SESSION_BUS_ADDRESS=address)
        # As a Wayland desktop starts its applications; libwayland-client has no
        # frame pointers, so only the slow unwinder reaches the suppressed Qt frames.
        session = dict(bus, WAYLAND_DISPLAY="quillmote-portal", XDG_SESSION_TYPE="wayland", QT_QPA_PLATFORM="wayland")
        session["ASAN_OPTIONS"] = (os.environ.get("ASAN_OPTIONS", "") + ":fast_unwind_on_malloc=0").lstrip(":")

        # Without a portal on the bus: taken, then unavailable for the desktop's want of global shortcuts.
        probe = Probe(session)
        assert probe.ask("available", "available") == "available true"
        assert probe.ask(f"register 1 {KEY_C} {CONTROL}", "register") == "register 1 true"
        wait_for(lambda: probe.ask("outage 1", "outage") == "outage 1 " + NO_GLOBAL, "no global shortcuts")
        line = probe.ask(f"assign {KEY_S} {CONTROL}", "commit")
        assert line == "commit false " + NO_GLOBAL, line

        # A portal appears: the chord is bound, unasked, with its trigger.
        portal = Lines([FAKE_PORTAL], bus)
        portal.expect("ready")
        assert portal.expect("bound") == "bound capture LOGO+c"
        wait_for(lambda: probe.ask("outage 1", "outage") == "outage 1 none", "the binding")

        # Press, hold (a second Activated), release, press again: two presses.
        for command in ("activate", "activate", "deactivate", "activate"):
            portal.tell(command)
        probe.expect("fired 1")
        probe.expect("fired 1")
        portal.tell("deactivate")

        # The user cancels the desktop's dialog for another chord.
        portal.tell("refuse")
        assert probe.ask(f"register 1 {KEY_S} {CONTROL}", "register") == "register 1 true"
        assert portal.expect("bound") == "bound capture LOGO+s"
        wait_for(lambda: probe.ask("outage 1", "outage") == "outage 1 " + NOT_GRANTED, "the refusal")

        # The portal ends: the shortcut is lost until a portal comes back.
        portal.end()
        LIVE.remove(portal.process)
        assert probe.ask(f"register 1 {KEY_C} {CONTROL}", "register") == "register 1 true"
        portal = Lines([FAKE_PORTAL], bus)
        portal.expect("ready")
        assert portal.expect("bound") == "bound capture LOGO+c"
        wait_for(lambda: probe.ask("outage 1", "outage") == "outage 1 none", "the new binding")
        portal.tell("activate")
        probe.expect("fired 1")
        portal.tell("deactivate")
        portal.end()
        LIVE.remove(portal.process)
        wait_for(lambda: probe.ask("outage 1", "outage") == "outage 1 " + STOPPED, "the loss")
        probe.close()
        print("ok the hot key through the portal", flush=True)
        return 0
    except Exception as error:  # noqa: BLE001 - report and clean up
        import traceback
        traceback.print_exc()
        print("FAILED", repr(error), flush=True)
        return 1
    finally:
        for process in LIVE:
            if process.poll() is None:
                process.kill()
                process.wait()
        for process in (daemon, weston):
            process.terminate()
            process.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
