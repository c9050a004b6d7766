"""Helpers for driving QuillmoteNativeHost as Chrome does: a test bundle with
the host and the test application server, 4-byte little-endian
length-prefixed JSON on the host's stdin and stdout, and the server's
JSON-line records."""

import json
import os
import queue
import shutil
import struct
import subprocess
import tempfile
import threading
import time

APPLICATION_IDENTIFIER = "com.quillmote.ui-preview"
EXTENSION_ID = "kbpdjfbmlgdooanmhdpokbiilgfamhdi"
PROFILE = "6F9619FF-8B86-D011-B42D-00C04FC964FF"


def configuration(**changes):
    config = {
        "hostName": "com.quillmote.nativehost.test",
        "extensionID": EXTENSION_ID,
        "appGroup": "QUILLTEST1.com.quillmote",
    }
    config.update(changes)
    return config


def place(source, destination, link=True):
    """A hard link where possible (the host finds its bundle through its own
    resolved path, so a symbolic link would not do), else a copy. A copy is a
    different executable for the peer checks, a hard link the same one."""
    try:
        if link:
            os.link(source, destination)
            return
    except OSError:
        pass
    shutil.copy2(source, destination)


def make_bundle(root, config, identifier=APPLICATION_IDENTIFIER, name="Quillmote.app", link=True):
    """Quillmote.app under root with the host, the test server as "Quillmote"
    and the given BridgeConfiguration.json (a dict, raw bytes, or None)."""
    contents = os.path.join(root, name, "Contents")
    os.makedirs(os.path.join(contents, "MacOS"))
    os.makedirs(os.path.join(contents, "Resources"))
    with open(os.path.join(contents, "Info.json"), "w") as info:
        json.dump({"CFBundleIdentifier": identifier, "CFBundleExecutable": "Quillmote"}, info)
    place(os.environ["QUILLMOTE_NATIVE_HOST"], os.path.join(contents, "MacOS", "QuillmoteNativeHost"))
    place(os.environ["QUILLMOTE_TEST_SERVER"], os.path.join(contents, "MacOS", "Quillmote"), link)
    write_configuration(os.path.join(root, name), config)
    return os.path.join(root, name)


def write_configuration(bundle, config):
    path = os.path.join(bundle, "Contents", "Resources", "BridgeConfiguration.json")
    if os.path.isdir(path):
        os.rmdir(path)
    elif os.path.exists(path):
        os.remove(path)
    if config is None:
        return
    with open(path, "wb") as file:
        file.write(config if isinstance(config, bytes) else json.dumps(config).encode())


def host_path(bundle):
    return os.path.join(bundle, "Contents", "MacOS", "QuillmoteNativeHost")


def frame(message):
    body = message if isinstance(message, bytes) else json.dumps(message).encode()
    return struct.pack("<I", len(body)) + body


def read_frame(stream):
    header = stream.read(4)
    if len(header) < 4:
        return None
    (length,) = struct.unpack("<I", header)
    return json.loads(stream.read(length))


class Environment:
    """A temporary root with a short runtime folder, as the sockets need."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="qnh", dir="/tmp")
        self.runtime = os.path.join(self.root, "run")
        os.mkdir(self.runtime, 0o700)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime)

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Lines:
    """Collects items from a reader thread into a queue."""

    def __init__(self, produce):
        self.items = queue.Queue()
        self.thread = threading.Thread(target=self._run, args=(produce,), daemon=True)
        self.thread.start()

    def _run(self, produce):
        while True:
            item = produce()
            if item is None:
                self.items.put(None)
                return
            self.items.put(item)

    def next(self, timeout=10):
        try:
            return self.items.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("nothing arrived within %s s" % timeout)

    def none_within(self, seconds):
        try:
            item = self.items.get(timeout=seconds)
        except queue.Empty:
            return True
        self.items.put(item)
        return False


class Host:
    """The host started as Chrome starts it; `output` yields its frames."""

    def __init__(self, bundle, environment, origin="chrome-extension://%s/" % EXTENSION_ID, hello=None):
        self.stderr_path = os.path.join(environment.root, "host-%d.log" % time.monotonic_ns())
        self.stderr = open(self.stderr_path, "wb")
        self.process = subprocess.Popen([host_path(bundle), origin], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=self.stderr, env=environment.env)
        self.output = Lines(lambda: read_frame(self.process.stdout))
        if hello is not None:
            self.send(hello)

    def send(self, message):
        self.process.stdin.write(frame(message))
        self.process.stdin.flush()

    def close_stdin(self):
        self.process.stdin.close()

    def wait(self, timeout=10):
        return self.process.wait(timeout=timeout)

    def log(self):
        self.stderr.flush()
        with open(self.stderr_path, "r", errors="replace") as file:
            return file.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for stream in (self.process.stdin, self.process.stdout, self.stderr):
            stream.close()


class Server:
    """The test application server run from a bundle; `records` yields its reports."""

    def __init__(self, bundle, environment, payloads=None):
        env = dict(environment.env)
        if payloads:
            env["QUILLMOTE_TEST_PAYLOADS"] = payloads
        self.process = subprocess.Popen([os.path.join(bundle, "Contents", "MacOS", "Quillmote")],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)
        self.records = Lines(self._read)
        assert self.expect("listening")

    def _read(self):
        line = self.process.stdout.readline()
        return json.loads(line) if line else None

    def expect(self, event, timeout=10):
        """The next record, which must be of the given event."""
        record = self.records.next(timeout)
        assert record is not None and record["event"] == event, "expected %s, got %r" % (event, record)
        return record

    def command(self, command):
        self.process.stdin.write(json.dumps(command) + "\n")
        self.process.stdin.flush()

    def stop(self):
        if self.process.poll() is None:
            try:
                self.command({"quit": True})
                self.process.wait(timeout=5)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        for stream in (self.process.stdin, self.process.stdout):
            try:
                stream.close()
            except OSError:
                pass
