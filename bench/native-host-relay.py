#!/usr/bin/env python3
"""Whole-program benchmark: one maximum-size frame (33,554,432 bytes of PNG,
about 44.7 MB of JSON on stdin) relayed by QuillmoteNativeHost to the test
application server, against the floor of the same base64 text piped through
`base64 -d` into a Unix socket. Prints wall time and peak RSS of both and
their ratios (median of the runs).

Run against a Release build:
  bench/native-host-relay.py <build>/Quillmote.app/Contents/MacOS/QuillmoteNativeHost \
                     <build>/native-host/tests/quillmote_nativehost_test_server [runs]"""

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

PNG_BYTES = 33_554_432


def payload():
    block = os.urandom(1 << 20)
    data = (b"\x89PNG\r\n\x1a\n" + block * 32)[:PNG_BYTES]
    return data


def peak_rss(command, report):
    """The command run under /usr/bin/time, whose own small process is the
    parent: the peak RSS then counts nothing of this script's memory."""
    return ["/usr/bin/time", "-f", "%M", "-o", report] + command


def read_kib(report):
    with open(report) as file:
        return int(file.read().split()[-1])


def relay_once(bundle, environment, message):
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
        assert record["payloadBytes"] == PNG_BYTES, record
        host.stdin.close()
        assert host.wait(timeout=30) == 0
        del output
        return elapsed, read_kib(report)
    finally:
        if host.poll() is None:
            host.kill()
            host.wait()
        host.stdout.close()
        server.stop()


def floor_once(folder, text_path):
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
    assert total == PNG_BYTES, total
    return end - start, read_kib(report)


def main():
    os.environ["QUILLMOTE_NATIVE_HOST"], os.environ["QUILLMOTE_TEST_SERVER"] = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    environment = Environment()
    try:
        bundle = make_bundle(environment.root, configuration())
        data = payload()
        text = base64.b64encode(data)
        message = frame(b'{"version":2,"type":"frame","id":"bench","profileID":"%s",'
                        b'"frame":{"width":7680,"height":4320},"text":"%s"}' % (PROFILE.encode(), text))
        text_path = os.path.join(environment.root, "frame.b64")
        with open(text_path, "wb") as file:
            file.write(text)
        print("frame: %d PNG bytes, %d bytes of JSON on stdin" % (len(data), len(message) - 4))

        host = [relay_once(bundle, environment, message) for _ in range(runs)]
        floor = [floor_once(environment.root, text_path) for _ in range(runs)]
        host_time = statistics.median(t for t, _ in host)
        host_rss = statistics.median(r for _, r in host)
        floor_time = statistics.median(t for t, _ in floor)
        floor_rss = statistics.median(r for _, r in floor)
        print("host:  %7.1f ms wall, peak RSS %7.1f MiB" % (host_time * 1000, host_rss / 1024))
        print("floor: %7.1f ms wall, peak RSS %7.1f MiB  (base64 -d into a socket)" % (floor_time * 1000, floor_rss / 1024))
        print("ratio: %.1fx time, %.1fx memory" % (host_time / floor_time, host_rss / floor_rss))
    finally:
        environment.cleanup()


if __name__ == "__main__":
    main()
