#!/usr/bin/env python3
"""Whole-program benchmark: frames of 1 KB, 3 MB, 10 MB and the maximum size
(33,554,432 bytes of PNG, about 44.7 MB of JSON on stdin) relayed by
QuillmoteNativeHost to the test application server, against the floor of the
same base64 text piped through `base64 -d` into a Unix socket. Host and floor
run alternately, run by run, so that a drift of the machine's speed touches
both alike. Prints, per size, the median wall time and peak RSS of each, the
median of the per-pair time ratios, the median CPU time (user + system) of
the process, and the memory budget (the host's peak at
1 KB plus 1.5 times the frame).

Run against a Release build:
  bench/native-host-relay.py <build>/Quillmote.app/Contents/MacOS/QuillmoteNativeHost \
                     <build>/native-host/tests/quillmote_nativehost_test_server [runs] [baseline-host]
A baseline host (an earlier build) is run in the same pairs when given."""

import base64
import os
import socket
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "native-host", "tests"))
from hosttesting import (EXTENSION_ID, PROFILE, Environment, Lines, Server, configuration, frame,  # noqa: E402
                         host_path, make_bundle, read_frame)

MAX_PNG_BYTES = 33_554_432
SIZES = [("1 KB", 1_000), ("3 MB", 3_000_000), ("10 MB", 10_000_000), ("max", MAX_PNG_BYTES)]


def payload(size):
    block = os.urandom(1 << 20)
    data = (b"\x89PNG\r\n\x1a\n" + block * (size // len(block) + 1))[:size]
    return data


def peak_rss(command, report):
    """The command run under /usr/bin/time, whose own small process is the
    parent: the peak RSS then counts nothing of this script's memory."""
    return ["/usr/bin/time", "-f", "%M %U %S", "-o", report] + command


def read_report(report):
    """Peak RSS in KiB and CPU seconds (user + system)."""
    with open(report) as file:
        kib, user, system = file.read().split()[-3:]
    return int(kib), float(user) + float(system)


def relay_once(bundle, environment, message, size):
    server = Server(bundle, environment)
    report = os.path.join(environment.root, "host.rss")
    host = subprocess.Popen(peak_rss([host_path(bundle), "chrome-extension://%s/" % EXTENSION_ID], report),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=environment.env)
    output = Lines(lambda: read_frame(host.stdout))
    try:
        host.stdin.write(frame({"version": 2, "type": "hello", "profileID": PROFILE}))
        host.stdin.flush()
        assert server.expect("connected")["peerVerified"]
        server.expect("message")
        start = time.monotonic()
        host.stdin.write(message)
        host.stdin.flush()
        record = server.expect("message", timeout=120)
        elapsed = time.monotonic() - start
        assert record["payloadBytes"] == size, record
        host.stdin.close()
        assert host.wait(timeout=30) == 0
        del output
        return (elapsed,) + read_report(report)
    finally:
        if host.poll() is None:
            host.kill()
            host.wait()
        host.stdout.close()
        server.stop()


def floor_once(folder, text_path, size):
    path = os.path.join(folder, "floor.sock")
    if os.path.exists(path):
        os.remove(path)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(1)
    received = []

    def receive():
        connection, _ = listener.accept()
        total = 0
        while True:
            chunk = connection.recv(1 << 20)
            if not chunk:
                break
            total += len(chunk)
        received.append((total, time.monotonic()))
        connection.close()

    thread = threading.Thread(target=receive)
    thread.start()
    client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    client.connect(path)
    start = time.monotonic()
    report = os.path.join(folder, "floor.rss")
    with open(text_path, "rb") as text:
        process = subprocess.Popen(peak_rss(["base64", "-d"], report), stdin=text, stdout=client.fileno())
    client.close()
    process.wait()
    thread.join()
    listener.close()
    total, end = received[0]
    assert total == size, total
    return (end - start,) + read_report(report)


def median_row(name, results):
    times = [t for t, _, _ in results]
    rss = [r for _, r, _ in results]
    cpu = [c for _, _, c in results]
    return "%s wall_ms=%.1f (min %.1f max %.1f) cpu_ms=%.0f peak_MiB=%.1f" % (
        name, statistics.median(times) * 1000, min(times) * 1000, max(times) * 1000, statistics.median(cpu) * 1000,
        statistics.median(rss) / 1024)


def main():
    os.environ["QUILLMOTE_NATIVE_HOST"], os.environ["QUILLMOTE_TEST_SERVER"] = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    hosts = [("host", sys.argv[1])] + ([("baseline", sys.argv[4])] if len(sys.argv) > 4 else [])
    environments = []
    try:
        bundles = {}
        for name, path in hosts:
            environment = Environment()
            environments.append(environment)
            os.environ["QUILLMOTE_NATIVE_HOST"] = path
            bundles[name] = (make_bundle(environment.root, configuration()), environment)
        folder = environments[0].root
        baseline_rss = {}
        # QUILLMOTE_RELAY_SIZES="3 MB,max" picks sizes; the 1 KB baseline always runs.
        picked = os.environ.get("QUILLMOTE_RELAY_SIZES")
        sizes = [(l, s) for l, s in SIZES if not picked or l == "1 KB" or l in picked.split(",")]
        for label, size in sizes:
            data = payload(size)
            text = base64.b64encode(data)
            message = frame(b'{"version":2,"type":"frame","id":"bench","profileID":"%s",'
                            b'"frame":{"width":7680,"height":4320},"text":"%s"}' % (PROFILE.encode(), text))
            text_path = os.path.join(folder, "frame.b64")
            with open(text_path, "wb") as file:
                file.write(text)
            results = {name: [] for name, _ in hosts}
            results["floor"] = []
            for _ in range(runs):
                for name, _ in hosts:
                    bundle, environment = bundles[name]
                    results[name].append(relay_once(bundle, environment, message, size))
                    results["floor"].append(floor_once(folder, text_path, size))
            print("relay frame=%s png_bytes=%d json_bytes=%d runs=%d" % (label, size, len(message) - 4, runs))
            floors = results["floor"]
            for name, _ in hosts:
                mine = results[name]
                # Each host run is paired with the floor run right after it.
                pairs = floors[[n for n, _ in hosts].index(name)::len(hosts)]
                ratio = statistics.median(h[0] / f[0] for h, f in zip(mine, pairs))
                print("  " + median_row(name, mine) + " time_ratio_to_floor=%.2f" % ratio)
                if label == "1 KB":
                    baseline_rss[name] = statistics.median(r for _, r, _ in mine)
                else:
                    budget = baseline_rss[name] / 1024 + 1.5 * size / (1 << 20)
                    print("    %s peak budget_MiB=%.1f (1 KB peak + 1.5 x frame)" % (name, budget))
            print("  " + median_row("floor", floors) + "  (base64 -d into a socket)")
            sys.stdout.flush()
    finally:
        for environment in environments:
            environment.cleanup()


if __name__ == "__main__":
    main()
