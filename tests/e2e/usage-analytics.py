#!/usr/bin/env python3
"""Usage analytics end to end: the bundled Quillmote under one Xvfb posts to one
local collection service (app/analytics/tests/usage_server.py).

A copy of the bundle (hard links, with its own InsightsConfiguration.json naming
the local server and "production") runs each case with its own HOME and XDG
folders. Every request the server captured and every state.json seen is
scanned at the end. Usage: usage-analytics.py <bundle> <server.py> <out folder>
"""
import getpass
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import uuid

bundle, server_script, out = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
CANARY = "quillmote-canary-5e1f"
failures = []
states_seen = []
lock = threading.Lock()


def check(condition, message):
    if not condition:
        with lock:
            failures.append(message)
        print("FAIL:", message, flush=True)
    return condition


def wait_until(predicate, timeout, step=0.1):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


class Server:
    def __init__(self, name):
        self.log = os.path.join(out, name + "-log.jsonl")
        self.script = os.path.join(out, name + "-script.json")
        self.set_script([])
        self.process = subprocess.Popen([sys.executable, server_script, "--log", self.log, "--script", self.script],
                                        stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline().split()[1])

    def set_script(self, items):
        with open(self.script + ".new", "w") as f:
            json.dump(items, f)
        os.replace(self.script + ".new", self.script)

    def records(self):
        try:
            with open(self.log) as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def requests(self):
        return [r for r in self.records() if "request" in r]

    def connections(self):
        return sum(1 for r in self.records() if "connection" in r)

    def stop(self):
        self.process.kill()
        self.process.wait()


def batch_ids(request):
    return [e["event_id"] for e in json.loads(request["body"])["events"]]


def make_bundle(name, port):
    copy = os.path.join(out, name, "Quillmote.app")
    shutil.rmtree(os.path.dirname(copy), ignore_errors=True)
    os.makedirs(os.path.dirname(copy))
    try:
        subprocess.run(["cp", "-al", bundle, copy], check=True)
    except subprocess.CalledProcessError:
        subprocess.run(["cp", "-a", bundle, copy], check=True)
    resource = os.path.join(copy, "Contents", "Resources", "InsightsConfiguration.json")
    os.unlink(resource)
    with open(resource, "w") as f:
        json.dump({"analyticsEndpoint": "http://127.0.0.1:%d/v1/events" % port, "analyticsCollectionPermitted": True,
                   "analyticsEnvironment": "production", "privacyNoticeVersion": "2026-01",
                   "releaseChannel": "beta"}, f)
    return copy


class Case:
    """One HOME with its own state, and the app started from a bundle copy."""

    def __init__(self, name, server, display):
        self.name, self.server = name, server
        self.home = os.path.join(out, name, "home-" + CANARY)
        self.app_bundle = make_bundle(name, server.port)
        self.env = dict(os.environ, HOME=self.home, DISPLAY=display, QT_QPA_PLATFORM="xcb",
                        XDG_DATA_HOME=self.home + "/data", XDG_CONFIG_HOME=self.home + "/config",
                        XDG_CACHE_HOME=self.home + "/cache", XDG_RUNTIME_DIR=self.home + "/run",
                        LANG="pt_BR.UTF-8", ASAN_OPTIONS="detect_leaks=0")
        for folder in ("data", "config", "cache", "run"):
            os.makedirs(os.path.join(self.home, folder), mode=0o700, exist_ok=True)
        # The first-run setup was completed: its events are not this check's.
        os.makedirs(os.path.join(self.home, "config", "Quillmote"), exist_ok=True)
        with open(os.path.join(self.home, "config", "Quillmote", "com.quillmote.ui-preview.json"), "w") as f:
            json.dump({"onboarding.progress": "completed"}, f)
        self.state_path = os.path.join(self.home, "data/Quillmote/Analytics/com.quillmote.ui-preview/"
                                       "release-production/state.json")
        self.process = None

    def launch(self, prefix=()):
        log = open(os.path.join(out, self.name, "app.log"), "a")
        self.process = subprocess.Popen(list(prefix) + [os.path.join(self.app_bundle, "Contents/MacOS/Quillmote")],
                                        env=self.env, stdout=log, stderr=subprocess.STDOUT)
        return self.process

    def window(self):
        def find():
            result = subprocess.run(["xdotool", "search", "--pid", str(self.process.pid), "--name", "^Quillmote$"],
                                    env=self.env, capture_output=True, text=True)
            return result.stdout.split()[0] if result.stdout.split() else None
        return wait_until(find, 30)

    def click(self):
        window = self.window()
        if check(window, "%s: the library window appeared" % self.name):
            subprocess.run(["xdotool", "mousemove", "--window", window, "200", "200", "click", "1"], env=self.env)

    def state(self):
        try:
            with open(self.state_path) as f:
                text = f.read()
            state = json.loads(text)
        except (FileNotFoundError, ValueError):
            return None
        with lock:
            states_seen.append(text)
        return state

    def kill9(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                return self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                return self.process.wait()
        return self.process.returncode if self.process else None

    def seed(self, count):
        """A state file of this destination holding `count` valid envelopes."""
        installation = str(uuid.uuid4())
        now = int(time.time()) * 1000
        queue = []
        for i in range(count):
            queue.append({
                "schema_version": 2, "event_id": str(uuid.uuid4()), "event_sequence": i + 1,
                "event_name": "search_used", "occurred_at_ms": now - (count - i) * 1000,
                "installation_id": installation, "session_id": now - 60000, "app_version": "0.1.0",
                "app_build": "1", "release_channel": "beta", "macos_version": "12.0.0", "hardware_model": None,
                "cpu_architecture": "x86_64", "preferred_language": "pt-BR", "locale": "pt-BR",
                "privacy_notice_version": "2026-01", "properties": {"result_count": i}})
        state = {"destination": "http://127.0.0.1:%d/v1/events|production|2026-01" % self.server.port,
                 "installation": installation, "sequence": count, "lastSession": now - 60000, "queue": queue}
        os.makedirs(os.path.dirname(self.state_path), exist_ok=True)
        with open(self.state_path, "w") as f:
            json.dump(state, f)
        return [e["event_id"] for e in queue]


def requests_since(server, count):
    return server.requests()[count:]


def case_event_then_kill9_and_restart(server, display):
    """An event reaches state.json; after kill -9 it is sent after the restart, 30 s after the first new event."""
    case = Case("restart", server, display)
    before = len(server.requests())
    case.launch()
    case.click()
    state = wait_until(lambda: (s := case.state()) and s["queue"] and s, 20)
    if not check(state, "restart: an event reached state.json"):
        return case.stop()
    first_id = state["queue"][0]["event_id"]
    case.kill9()
    check(len(server.requests()) == before, "restart: nothing was posted before the kill")
    case.launch()
    started = time.monotonic()
    case.click()
    wait_until(lambda: (s := case.state()) and len(s["queue"]) > len(state["queue"]), 20)
    queued = time.monotonic()
    posted = wait_until(lambda: requests_since(server, before), 60, 0.2)
    elapsed = time.monotonic() - queued
    if check(posted, "restart: the queue was posted"):
        ids = batch_ids(posted[0])
        check(first_id in ids, "restart: the event from before the kill was sent")
        check(25 <= elapsed <= 45 and time.monotonic() - started >= 28,
              "restart: posted about 30 s after the first event (%.1f s)" % elapsed)
        check(wait_until(lambda: (s := case.state()) and not s["queue"], 10), "restart: the 200 emptied state.json")
    check(case.stop() == 0, "restart: SIGTERM quits cleanly")


def case_batches(server, display):
    """25 seeded envelopes go out as 10, 10, then the rest."""
    case = Case("batches", server, display)
    seeded = case.seed(25)
    before = len(server.requests())
    case.launch()
    two = wait_until(lambda: len(requests_since(server, before)) >= 2 and requests_since(server, before), 30)
    if check(two, "batches: two full batches went out at once"):
        check(batch_ids(two[0]) == seeded[:10], "batches: the first ten, in order")
        check(batch_ids(two[1]) == seeded[10:20], "batches: the next ten, in order")
    rest = wait_until(lambda: len(requests_since(server, before)) >= 3 and requests_since(server, before), 50)
    if check(rest, "batches: the rest went out"):
        check(batch_ids(rest[2])[:5] == seeded[20:], "batches: then the remaining five")
    check(case.stop() == 0, "batches: SIGTERM quits cleanly")


def case_kill_while_held(server, display):
    """kill -9 while the server holds a request: the same ids are sent once more, never again after a 200."""
    case = Case("held", server, display)
    seeded = case.seed(10)
    before = len(server.requests())
    server.set_script([{"hold": 90}])
    case.launch()
    held = wait_until(lambda: requests_since(server, before), 30)
    if not check(held, "held: the upload started"):
        return case.stop()
    case.kill9()
    case.launch()
    again = wait_until(lambda: len(requests_since(server, before)) >= 2 and requests_since(server, before), 30)
    if check(again, "held: sent again after the restart"):
        check(batch_ids(again[1]) == seeded, "held: the same ids once more")
    check(wait_until(lambda: (s := case.state()) and not any(e["event_id"] in seeded for e in s["queue"]), 10),
          "held: the 200 settled them")
    check(case.stop() == 0, "held: SIGTERM quits cleanly")
    # A restart finds nothing of them to send.
    case.launch()
    time.sleep(3)
    check(case.stop() == 0, "held: SIGTERM quits cleanly after the last restart")
    sent = sum(batch_ids(r).count(i) for r in requests_since(server, before) for i in seeded)
    check(sent == 20, "held: every id was sent exactly twice (%d)" % sent)


def case_backoff(server, display):
    """503 with Retry-After 7, then 500: attempts 7 s apart, then 8 to 12 s."""
    case = Case("backoff", server, display)
    case.seed(10)
    before = len(server.requests())
    server.set_script([{"status": 503, "accept": "none", "headers": {"Retry-After": "7"}}, {"status": 500}])
    case.launch()
    three = wait_until(lambda: len(requests_since(server, before)) >= 3 and requests_since(server, before), 45, 0.2)
    if check(three, "backoff: three attempts"):
        first, second = three[1]["time"] - three[0]["time"], three[2]["time"] - three[1]["time"]
        check(6.5 <= first <= 9, "backoff: Retry-After 7 honoured (%.2f s)" % first)
        check(7.5 <= second <= 13, "backoff: then 8 to 12 s (%.2f s)" % second)
    check(case.stop() == 0, "backoff: SIGTERM quits cleanly")


def case_held_request_blocks_nothing(server, display):
    """While a request is held, the app still quits on SIGTERM, before the server answers."""
    case = Case("blocking", server, display)
    case.seed(10)
    before = len(server.requests())
    server.set_script([{"hold": 60}])
    case.launch()
    if not check(wait_until(lambda: requests_since(server, before), 30), "blocking: the upload started"):
        return case.stop()
    replies = sum(1 for r in server.records() if "replied" in r)
    case.click()
    status = case.stop()
    check(status == 0, "blocking: SIGTERM quits while the request is held (status %s)" % status)
    check(sum(1 for r in server.records() if "replied" in r) == replies,
          "blocking: the app quit before the held request was answered")


def case_opt_out(display):
    """Statistics off: no connection at all, and a leftover state.json is deleted."""
    server = Server("optout")
    case = Case("optout", server, display)
    case.seed(3)
    defaults = os.path.join(case.home, "config/Quillmote/com.quillmote.ui-preview.json")
    os.makedirs(os.path.dirname(defaults), exist_ok=True)
    with open(defaults, "w") as f:
        json.dump({"shareUsageStatistics": False}, f)
    trace = os.path.join(out, "optout", "connect.trace")
    case.launch(["strace", "-f", "-qq", "-e", "trace=connect", "-o", trace])
    case.click()
    time.sleep(40)
    check(server.connections() == 0, "optout: no connection reached the server")
    check(not os.path.exists(case.state_path), "optout: the leftover state.json was deleted")
    # strace runs the app as its child and exits with its status.
    app = subprocess.run(["pgrep", "-P", str(case.process.pid)], capture_output=True, text=True).stdout.split()
    if check(app, "optout: the app runs under strace"):
        os.kill(int(app[0]), signal.SIGTERM)
    check(case.process.wait(30) == 0, "optout: SIGTERM quits cleanly")
    with open(trace) as f:
        inet = [line for line in f if "AF_INET" in line]
    check(not inet, "optout: no inet connect: %s" % inet[:3])
    server.stop()
    return server


EVENT_KEYS = {
    "app_session_started": {"entry", "setup_state"},
    "search_used": {"result_count"},
}
ENVELOPE_KEYS = ["schema_version", "event_id", "event_sequence", "event_name", "occurred_at_ms", "installation_id",
                 "session_id", "app_version", "app_build", "release_channel", "macos_version", "hardware_model",
                 "cpu_architecture", "preferred_language", "locale", "privacy_notice_version", "properties"]


def scan(servers):
    forbidden = [os.path.expanduser("~"), out, getpass.getuser(), socket.gethostname(), "file:", "://", CANARY,
                 os.environ.get("TMPDIR", "/tmp")]
    forbidden = [f for f in forbidden if f and len(f) >= 3]
    texts = []
    for server in servers:
        for request in server.requests():
            headers = {k.lower(): v for k, v in request["headers"]}
            for name in ("cookie", "authorization", "referer"):
                check(name not in headers, "scan: no %s header" % name)
            texts.append(request["request"] + "\n" + "\n".join(v for _, v in request["headers"] if _.lower() != "host")
                         + "\n" + request["body"])
            for envelope in json.loads(request["body"])["events"]:
                scan_envelope(envelope)
    for text in states_seen:
        state = json.loads(text)
        # The state file names the configured endpoint as its destination; it is never sent.
        state.pop("destination")
        texts.append(json.dumps(state))
        for envelope in state["queue"]:
            scan_envelope(envelope)
    for text in texts:
        for word in forbidden:
            check(word not in text, "scan: %r appears in %s" % (word, text[:120]))
    check(texts, "scan: something was captured")


def scan_envelope(envelope):
    check(list(envelope.keys()) == ENVELOPE_KEYS, "scan: 17 keys in order: %s" % list(envelope.keys()))
    name = envelope.get("event_name")
    expected = EVENT_KEYS.get(name)
    check(expected is not None and set(envelope["properties"]) == expected,
          "scan: the properties of %s: %s" % (name, sorted(envelope["properties"])))


def main():
    os.makedirs(out, exist_ok=True)
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    display = ":" + xvfb.stdout.readline().strip()
    server = Server("server")
    optout_result = {}
    optout = threading.Thread(target=lambda: optout_result.setdefault("server", case_opt_out(display)))
    try:
        optout.start()
        for case in (case_event_then_kill9_and_restart, case_batches, case_kill_while_held, case_backoff,
                     case_held_request_blocks_nothing):
            print("case", case.__name__, flush=True)
            case(server, display)
        optout.join()
        scan([server, optout_result.get("server")] if optout_result.get("server") else [server])
    finally:
        server.stop()
        xvfb.terminate()
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
