"""The extension's transport from a process at the extension's place in a test
bundle: against the application's real bridge, and against scripted
applications in this process that answer as a case needs.

Environment: QUILLMOTE_TRANSPORT_PROBE (the probe program),
QUILLMOTE_BRIDGE_SERVER (the bridge run alone), QUILLMOTE_BUNDLE_DIR (the
built application bundle)."""

import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import uuid

PROBE = os.environ["QUILLMOTE_TRANSPORT_PROBE"]
BRIDGE_SERVER = os.environ["QUILLMOTE_BRIDGE_SERVER"]
BUNDLE_DIR = os.environ["QUILLMOTE_BUNDLE_DIR"]

APP_ID = "com.quillmote.ui-preview"
EXTENSION_ID = APP_ID + ".SafariExtension"
GROUP = "QUILLTEST1.com.quillmote"
CONFIGURATION = {"hostName": "com.quillmote.capture.test", "extensionID": "abc", "appGroup": GROUP}
PROFILE = "C0C0C0C0-0000-4000-8000-0000000000C0"
SESSION = "5A5A5A5A-0000-4000-8000-00000000000A"


def write_json(path, value):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump(value, f)


def safari(kind, **extra):
    message = {"version": 2, "type": kind, "id": str(uuid.uuid4()).upper(), "profileID": PROFILE,
               "sessionID": SESSION, "nativeProfileID": "default"}
    message.update(extra)
    return message


def make_bundle(root, application, link=False, name="Quillmote.app", extension_id=EXTENSION_ID,
                configuration=CONFIGURATION):
    """A bundle whose "Quillmote" is `application` (copied, or linked so that
    a peer running `application` passes as it) and whose extension plug-in
    runs a copy of the probe. Returns the bundle and the probe's path."""
    contents = os.path.join(root, name, "Contents")
    write_json(os.path.join(contents, "Info.json"), {"CFBundleIdentifier": APP_ID, "CFBundleExecutable": "Quillmote"})
    write_json(os.path.join(contents, "Resources", "BridgeConfiguration.json"), CONFIGURATION)
    os.makedirs(os.path.join(contents, "MacOS"), exist_ok=True)
    if application:
        target = os.path.join(contents, "MacOS", "Quillmote")
        if link:
            os.symlink(application, target)
        else:
            shutil.copy2(application, target)
    plugin = os.path.join(contents, "PlugIns", "QuillmoteSafariExtension.appex", "Contents")
    write_json(os.path.join(plugin, "Info.json"),
               {"CFBundleIdentifier": extension_id, "CFBundleExecutable": "QuillmoteSafariExtension"})
    write_json(os.path.join(plugin, "Resources", "BridgeConfiguration.json"), configuration)
    os.makedirs(os.path.join(plugin, "MacOS"), exist_ok=True)
    probe = os.path.join(plugin, "MacOS", "QuillmoteSafariExtension")
    shutil.copy2(PROBE, probe)
    return os.path.join(root, name), probe


class Probe:
    """The probe program, one command at a time."""

    def __init__(self, path, env, wrapper=()):
        self.process = subprocess.Popen([*wrapper, path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env, text=True)

    @property
    def pid(self):
        return self.process.pid

    def run(self, **command):
        self.process.stdin.write(json.dumps(command) + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            raise AssertionError("the probe ended: " + self.process.stderr.read())
        return json.loads(line)

    def close(self):
        """Ends the probe; returns its standard error."""
        self.process.stdin.close()
        try:
            self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        errors = self.process.stderr.read()
        self.process.stdout.close()
        self.process.stderr.close()
        return errors


def unix_sockets_of(pid):
    """The Unix-domain sockets that `ss -x` lists for a process."""
    listing = subprocess.run(["ss", "-x", "-a", "-p"], capture_output=True, text=True, check=True).stdout
    return [line for line in listing.splitlines() if re.search(r"pid=%d," % pid, line)]


HANG_UP = object()


def frame(message):
    data = json.dumps(message).encode()
    return struct.pack("=I", len(data)) + data


class ScriptedApplication:
    """A socket server that answers each message with `answer(message)`: a
    reply dict, raw bytes, None for silence, HANG_UP to end the connection, or
    a (seconds, reply) pair that waits first. Records the messages and the connections' openings and ends."""

    def __init__(self, path, answer):
        self.answer = answer
        self.messages = []
        self.opened = 0
        self.ended = 0
        self.lock = threading.Condition()
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(16)
        self.connections = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.connections.append(connection)
            with self.lock:
                self.opened += 1
                self.lock.notify_all()
            threading.Thread(target=self._serve, args=(connection,), daemon=True).start()

    @staticmethod
    def _read_exactly(connection, size):
        data = b""
        while len(data) < size:
            chunk = connection.recv(size - len(data))
            if not chunk:
                return None
            data += chunk
        return data

    def _serve(self, connection):
        try:
            while True:
                header = self._read_exactly(connection, 4)
                if header is None:
                    break
                body = self._read_exactly(connection, struct.unpack("=I", header)[0])
                if body is None:
                    break
                message = json.loads(body)
                with self.lock:
                    self.messages.append(message)
                    self.lock.notify_all()
                reply = self.answer(message)
                if isinstance(reply, tuple):
                    time.sleep(reply[0])
                    reply = reply[1]
                if reply is None:
                    continue
                if reply is HANG_UP:
                    connection.shutdown(socket.SHUT_RDWR)
                    break
                connection.sendall(reply if isinstance(reply, bytes) else frame(reply))
        except OSError:
            pass
        with self.lock:
            self.ended += 1
            self.lock.notify_all()

    def wait_until(self, condition, timeout=10):
        with self.lock:
            return self.lock.wait_for(lambda: condition(self), timeout)

    def close(self):
        self.listener.close()
        for connection in self.connections:
            connection.close()


def receipt(message):
    return {"version": 2, "type": "receipt", "id": message.get("id")}


class TransportCase(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="qst")
        self.runtime = tempfile.mkdtemp(prefix="qsr")
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime)
        self.socket_path = os.path.join(self.runtime, GROUP, "capture.sock")
        self.probes = []

    def tearDown(self):
        for probe in self.probes:
            probe.close()
        shutil.rmtree(self.root, ignore_errors=True)
        shutil.rmtree(self.runtime, ignore_errors=True)

    def probe(self, path, **options):
        probe = Probe(path, self.env, **options)
        self.probes.append(probe)
        return probe


class AgainstTheBridge(TransportCase):
    """The application's real bridge in a test bundle; the probe at the
    extension's executable path in the same bundle."""

    def setUp(self):
        super().setUp()
        self.bundle, self.extension = make_bundle(self.root, BRIDGE_SERVER)
        self.server = subprocess.Popen([os.path.join(self.bundle, "Contents", "MacOS", "Quillmote")],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=self.env, text=True)
        event = json.loads(self.server.stdout.readline())
        self.assertEqual(event["event"], "listening")

    def tearDown(self):
        self.server.stdin.write(json.dumps({"quit": True}) + "\n")
        self.server.stdin.close()
        self.server.wait(timeout=60)
        self.server.stdout.close()
        super().tearDown()

    def test_receipts_arrive_and_every_connection_is_closed_after_its_exchange(self):
        probe = self.probe(self.extension)
        self.assertEqual(probe.run(send=safari("hello", capabilities=["focus-v1"]))["result"], "ok")
        self.assertEqual(unix_sockets_of(probe.pid), [], "send closes its connection")
        stream = [safari("captureProgress"), safari("captureProgress")]
        self.assertEqual(probe.run(stream=stream, deadlineMs=10000)["result"], "ok")
        self.assertEqual(unix_sockets_of(probe.pid), [], "stream closes its connection")

        self.assertEqual(probe.run(open=True, deadlineMs=10000)["result"], "ok")
        self.assertEqual(len(unix_sockets_of(probe.pid)), 1, "a session keeps one connection")
        for _ in range(2):
            self.assertEqual(probe.run(sessionSend=safari("captureProgress"))["result"], "ok")
        self.assertEqual(probe.run(release=True)["result"], "ok")
        self.assertEqual(unix_sockets_of(probe.pid), [], "releasing the session closes it")

    def test_a_message_the_application_refuses_is_not_delivered(self):
        probe = self.probe(self.extension)
        # A session's first message must be its "hello": the bridge refuses this one.
        self.assertEqual(probe.run(send=safari("captureProgress"))["error"], "disconnected")
        self.assertEqual(probe.run(stream=[safari("captureProgress")], deadlineMs=10000)["error"], "disconnected")
        self.assertEqual(probe.run(send=safari("hello", capabilities=["focus-v1"]))["result"], "ok")

    def test_a_copy_of_the_extension_outside_the_bundle_is_refused(self):
        # Another bundle whose application is the same running bridge (so the
        # probe accepts its peer), with its own copy of the probe: the bridge
        # finds that copy at no place of its own bundle.
        other, copy = make_bundle(os.path.join(self.root, "other"), None)
        os.symlink(os.path.join(self.bundle, "Contents", "MacOS", "Quillmote"),
                   os.path.join(other, "Contents", "MacOS", "Quillmote"))
        outsider = self.probe(copy)
        self.assertEqual(outsider.run(send=safari("hello"))["error"], "disconnected")
        self.assertEqual(outsider.run(stream=[safari("hello")], deadlineMs=10000)["error"], "disconnected")
        self.assertEqual(unix_sockets_of(outsider.pid), [])
        self.assertEqual(self.probe(self.extension).run(send=safari("hello"))["result"], "ok")


class AgainstAScriptedApplication(TransportCase):
    """Scripted applications in this process: the test bundle's "Quillmote"
    is a link to this very interpreter, so they pass the extension's check."""

    def setUp(self):
        super().setUp()
        self.bundle, self.extension = make_bundle(self.root, os.path.realpath(sys.executable), link=True)
        self.application = None

    def tearDown(self):
        if self.application:
            self.application.close()
        super().tearDown()

    def serve(self, answer):
        self.application = ScriptedApplication(self.socket_path, answer)
        return self.application

    def test_replies_other_than_a_clean_receipt(self):
        payload = json.dumps({"version": 2, "type": "receipt", "payloadBytes": 3}).encode()
        cases = [
            ("clean receipt", receipt, "ok"),
            ("receipt with an error", lambda m: dict(receipt(m), error="busy"), "disconnected"),
            ("failure", lambda m: {"version": 2, "type": "failure", "id": m["id"]}, "disconnected"),
            ("end of stream", lambda m: HANG_UP, "disconnected"),
            ("zero length", lambda m: struct.pack("=I", 0), "invalid"),
            ("receipt with a payload", lambda m: struct.pack("=I", len(payload)) + payload + b"abc", "invalid"),
        ]
        current = {}
        self.serve(lambda m: current["answer"](m))
        probe = self.probe(self.extension)
        for name, answer, expected in cases:
            with self.subTest(name):
                current["answer"] = answer
                outcome = probe.run(send=safari("captureProgress"))
                self.assertEqual(outcome.get("result", outcome.get("error")), expected)
                self.assertEqual(unix_sockets_of(probe.pid), [])

    def test_an_application_that_is_another_program_gets_nothing(self):
        application = self.serve(receipt)
        _, probe_path = make_bundle(os.path.join(self.root, "other"), "/bin/sh", link=True)
        probe = self.probe(probe_path)
        self.assertEqual(probe.run(send=safari("captureProgress"))["error"], "disconnected")
        self.assertEqual(probe.run(open=True, deadlineMs=10000)["error"], "disconnected")
        self.assertTrue(application.wait_until(lambda a: a.ended == 2), "connected, refused and closed")
        self.assertEqual(application.messages, [], "nothing was written to it")
        self.assertEqual(unix_sockets_of(probe.pid), [])

    def test_an_application_that_never_answers_is_lost_after_three_seconds(self):
        application = self.serve(lambda m: None)
        probe = self.probe(self.extension)
        outcome = probe.run(send=safari("captureProgress"))
        self.assertEqual(outcome["error"], "disconnected", "not timedOut")
        self.assertGreaterEqual(outcome["elapsedMs"], 2900)
        self.assertLess(outcome["elapsedMs"], 5000)
        self.assertTrue(application.wait_until(lambda a: a.ended == 1), "the connection was closed")
        self.assertEqual(unix_sockets_of(probe.pid), [])

    def test_deadlines_already_past(self):
        application = self.serve(receipt)
        probe = self.probe(self.extension)
        self.assertEqual(probe.run(stream=[safari("captureProgress")], deadlineMs=-1)["error"], "timedOut")
        self.assertTrue(application.wait_until(lambda a: a.ended == 1), "connected, checked and closed")
        self.assertEqual(probe.run(stream=[], deadlineMs=-1)["result"], "ok")
        self.assertTrue(application.wait_until(lambda a: a.ended == 2))

        self.assertEqual(probe.run(open=True, deadlineMs=-1)["result"], "ok", "a session opens anyway")
        self.assertEqual(probe.run(sessionSend=safari("captureProgress"))["error"], "timedOut")
        self.assertEqual(application.messages, [], "nothing was written")
        self.assertEqual(probe.run(release=True)["result"], "ok")
        self.assertTrue(application.wait_until(lambda a: a.ended == 3))
        self.assertEqual(unix_sockets_of(probe.pid), [])

    def test_the_deadline_stops_a_stream_between_messages(self):
        # The first message goes out well before the deadline; its receipt
        # comes after it, yet inside the 3 s receive timeout.
        application = self.serve(lambda m: (2.0, receipt(m)))
        probe = self.probe(self.extension)
        outcome = probe.run(stream=[safari("captureProgress"), safari("captureProgress")], deadlineMs=1500)
        self.assertEqual(outcome["error"], "timedOut")
        self.assertEqual(len(application.messages), 1, "the receipt in flight was awaited, the next not started")

    def test_a_stream_cancelled_before_and_while_it_waits_for_a_receipt(self):
        application = self.serve(lambda m: None)
        probe = self.probe(self.extension)
        before = probe.run(stream=[safari("captureProgress")], deadlineMs=10000, cancelAfterMs=0)
        self.assertEqual(before["error"], "cancelled")
        self.assertTrue(application.wait_until(lambda a: a.ended == 1))
        self.assertEqual(application.messages, [], "nothing was written after the stop")

        during = probe.run(stream=[safari("captureProgress"), safari("captureProgress")], deadlineMs=10000,
                           cancelAfterMs=1500)
        self.assertEqual(during["error"], "cancelled")
        self.assertLess(during["elapsedMs"], 2800, "the stop ended the wait for the receipt")
        self.assertTrue(application.wait_until(lambda a: a.ended == 2))
        self.assertEqual(len(application.messages), 1)
        self.assertEqual(unix_sockets_of(probe.pid), [])

    def test_a_session_cancelled_while_it_waits_stays_cancelled(self):
        answers = iter([True, False])
        application = self.serve(lambda m: receipt(m) if next(answers, True) else None)
        probe = self.probe(self.extension)
        self.assertEqual(probe.run(open=True, deadlineMs=10000)["result"], "ok")
        self.assertEqual(probe.run(sessionSend=safari("captureProgress"))["result"], "ok")
        during = probe.run(sessionSend=safari("captureProgress"), cancelAfterMs=1500)
        self.assertEqual(during["error"], "cancelled")
        self.assertLess(during["elapsedMs"], 2800)
        self.assertTrue(application.wait_until(lambda a: a.ended == 1), "the stop closed the session's connection")
        self.assertEqual(probe.run(sessionSend=safari("captureProgress"))["error"], "timedOut")
        self.assertEqual(len(application.messages), 2)

        self.assertEqual(probe.run(open=True, deadlineMs=10000, cancelAfterMs=0)["result"], "ok")
        self.assertEqual(probe.run(sessionSend=safari("captureProgress"))["error"], "timedOut",
                         "a session opened after the stop is closed at once")
        self.assertTrue(application.wait_until(lambda a: a.ended == 2))
        self.assertEqual(len(application.messages), 2)
        self.assertEqual(probe.run(release=True)["result"], "ok")
        self.assertEqual(unix_sockets_of(probe.pid), [])

    def test_a_failed_session_exchange_leaves_the_connection_open(self):
        answers = iter([dict(error="busy"), {}])
        application = self.serve(lambda m: dict(receipt(m), **next(answers)))
        probe = self.probe(self.extension)
        self.assertEqual(probe.run(open=True, deadlineMs=10000)["result"], "ok")
        self.assertEqual(probe.run(sessionSend=safari("captureProgress"))["error"], "disconnected")
        self.assertEqual(probe.run(sessionSend=safari("captureProgress"))["result"], "ok")
        self.assertEqual((application.opened, len(application.messages)), (1, 2))

    def test_a_development_configuration_creates_no_socket(self):
        self.serve(receipt)
        development = dict(CONFIGURATION, hostName="com.quillmote.capture.dev", developmentDirectory=self.runtime)
        cases = [("development", development, "disconnected", False),
                 ("empty group", dict(CONFIGURATION, appGroup=""), "disconnected", False),
                 ("release", CONFIGURATION, "ok", True)]
        for name, configuration, expected, creates in cases:
            with self.subTest(name):
                _, path = make_bundle(os.path.join(self.root, name), os.path.realpath(sys.executable), link=True,
                                      configuration=configuration)
                trace = os.path.join(self.root, name + ".strace")
                env = dict(self.env, ASAN_OPTIONS=self.env.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
                probe = Probe(path, env, wrapper=("strace", "-f", "-qq", "-e", "trace=socket", "-o", trace))
                outcome = probe.run(send=safari("captureProgress"))
                probe.close()
                self.assertEqual(outcome.get("result", outcome.get("error")), expected)
                with open(trace) as f:
                    sockets = [line for line in f if "socket(" in line]
                self.assertEqual(bool(sockets), creates, sockets)


class OpenApp(TransportCase):
    """Starting the containing application: a script that leaves a mark."""

    def bundle_with_application(self, root, **options):
        script = os.path.join(self.root, "application.sh")
        mark = os.path.join(root, "started")
        with open(script, "w") as f:
            f.write("#!/bin/sh\ntouch '%s'\n" % mark)
        os.chmod(script, 0o755)
        _, probe = make_bundle(root, script, **options)
        return probe, mark

    def wait_for(self, path, timeout=10):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if os.path.exists(path):
                return True
            time.sleep(0.05)
        return False

    def test_starts_only_its_own_containing_application(self):
        cases = [
            ("inside Quillmote.app", {}, "ok"),
            ("another identifier", {"extension_id": "com.example.Other"}, "disconnected"),
            ("not inside an .app", {"name": "Quillmote.bundle"}, "disconnected"),
        ]
        for name, options, expected in cases:
            with self.subTest(name):
                probe, mark = self.bundle_with_application(os.path.join(self.root, name), **options)
                outcome = self.probe(probe).run(openApp=True)
                self.assertEqual(outcome.get("result", outcome.get("error")), expected)
                if expected == "ok":
                    self.assertTrue(self.wait_for(mark), "the application was started")
                else:
                    time.sleep(0.5)
                    self.assertFalse(os.path.exists(mark), "nothing was started")

    def test_a_failed_start_is_logged_and_reported(self):
        probe, _ = self.bundle_with_application(os.path.join(self.root, "broken"))
        os.chmod(os.path.join(self.root, "broken", "Quillmote.app", "Contents", "MacOS", "Quillmote"), 0o644)
        extension = Probe(probe, self.env)
        outcome = extension.run(openApp=True)
        errors = extension.close()
        self.assertEqual(outcome["error"], "launchFailed")
        self.assertIn("Containing app launch failed: ", errors)
        self.assertNotIn("%{public}", errors)


class BuiltBundle(unittest.TestCase):
    """The build's own bundle carries the extension's plug-in."""

    def test_the_extension_plug_in_has_its_identity_and_the_application_configuration(self):
        contents = os.path.join(BUNDLE_DIR, "Contents")
        plugin = os.path.join(contents, "PlugIns", "QuillmoteSafariExtension.appex", "Contents")
        with open(os.path.join(contents, "Info.json")) as f:
            application = json.load(f)
        with open(os.path.join(plugin, "Info.json")) as f:
            extension = json.load(f)
        self.assertEqual(extension["CFBundleIdentifier"], application["CFBundleIdentifier"] + ".SafariExtension")
        self.assertEqual(extension["CFBundleExecutable"], "QuillmoteSafariExtension")
        for key in ("CFBundleShortVersionString", "CFBundleVersion"):
            self.assertEqual(extension[key], application[key], key)
        with open(os.path.join(contents, "Resources", "BridgeConfiguration.json"), "rb") as f:
            expected = f.read()
        with open(os.path.join(plugin, "Resources", "BridgeConfiguration.json"), "rb") as f:
            self.assertEqual(f.read(), expected)


if __name__ == "__main__":
    unittest.main()
