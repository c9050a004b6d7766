"""Black-box tests of QuillmoteNativeHost: its start-up table and its relay
between a scripted browser on stdin/stdout and the test application server."""

import base64
import json
import os
import re
import struct
import subprocess
import unittest

from hosttesting import (EXTENSION_ID, PROFILE, Environment, Host, Server,
                         configuration, frame, host_path, make_bundle, write_configuration)

HELLO = {"version": 2, "type": "hello", "profileID": PROFILE}
REQUEST = "0B2E8F43-7C59-4E3A-9C1D-2A4B6C8D0E1F"
DISCONNECTED = {"version": 2, "type": "status", "state": "disconnected", "detail": "Open Quillmote to connect."}
INCOMPATIBLE = {"version": 2, "type": "status", "state": "incompatible",
                "detail": "Update Quillmote and its Chrome extension together."}
ORIGIN = "chrome-extension://%s/" % EXTENSION_ID


class StartUp(unittest.TestCase):
    """Exit statuses before the relay starts; nothing but the "incompatible"
    status ever reaches stdout."""

    CASES = [
        # name, configuration, arguments, stdin bytes (None: left open), status, stdout
        ("no argument", configuration(), [], None, 2, []),
        ("another extension", configuration(), ["chrome-extension://%s/" % ("a" * 32)], None, 2, []),
        ("origin without slash", configuration(), ["chrome-extension://%s" % EXTENSION_ID], None, 2, []),
        ("origin in capitals", configuration(), [ORIGIN.upper()], None, 2, []),
        ("identifier with q", configuration(extensionID="q" * 32), ["chrome-extension://%s/" % ("q" * 32)], None, 2, []),
        ("identifier of 31", configuration(extensionID="a" * 31), ["chrome-extension://%s/" % ("a" * 31)], None, 2, []),
        ("no configuration", None, [ORIGIN], None, 1, []),
        ("configuration not JSON", b"{hostName", [ORIGIN], None, 1, []),
        ("configuration without extensionID", b'{"hostName":"h","appGroup":"g"}', [ORIGIN], None, 1, []),
        ("configuration is a folder", "folder", [ORIGIN], None, 1, []),
        ("stdin closed", configuration(), [ORIGIN], b"", 3, []),
        ("truncated length", configuration(), [ORIGIN], b"\x10\x00", 1, []),
        ("truncated frame", configuration(), [ORIGIN], struct.pack("<I", 50) + b'{"version":2', 1, []),
        ("zero length", configuration(), [ORIGIN], struct.pack("<I", 0), 1, []),
        ("not JSON", configuration(), [ORIGIN], frame(b"hello"), 1, []),
        ("frame nested 100,000 deep", configuration(), [ORIGIN],
         frame(b'{"version":2,"type":"hello","frame":' + b"[" * 100_000 + b"]" * 100_000 + b"}"), 1, []),
        ("over 262,144 bytes", configuration(), [ORIGIN],
         frame(dict(HELLO, detail="x" * 262_144)), 1, []),
        ("first is a trigger", configuration(), [ORIGIN],
         frame({"version": 2, "type": "trigger", "id": REQUEST, "profileID": PROFILE}), 3, []),
        ("hello without profile", configuration(), [ORIGIN], frame({"version": 2, "type": "hello"}), 3, []),
        ("profile not a UUID", configuration(), [ORIGIN], frame(dict(HELLO, profileID="default")), 3, []),
        ("version 1", configuration(), [ORIGIN], frame(dict(HELLO, version=1)), 3, [INCOMPATIBLE]),
        ("version 3 trigger", configuration(), [ORIGIN],
         frame({"version": 3, "type": "trigger"}), 3, [INCOMPATIBLE]),
    ]

    def setUp(self):
        self.environment = Environment()
        self.bundle = make_bundle(self.environment.root, configuration())

    def tearDown(self):
        self.environment.cleanup()

    def test_table(self):
        host = host_path(self.bundle)
        for name, config, arguments, stdin, status, stdout in self.CASES:
            with self.subTest(name):
                if config == "folder":
                    write_configuration(self.bundle, None)
                    os.mkdir(os.path.join(self.bundle, "Contents", "Resources", "BridgeConfiguration.json"))
                else:
                    write_configuration(self.bundle, config)
                with subprocess.Popen([host] + arguments, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL, env=self.environment.env) as process:
                    if stdin is None:
                        # Stdin stays open: a host that read it would never exit.
                        output = process.stdout.read()
                    else:
                        output, _ = process.communicate(stdin, timeout=20)
                    self.assertEqual(process.wait(timeout=20), status)
                frames = []
                while output:
                    (length,) = struct.unpack("<I", output[:4])
                    frames.append(json.loads(output[4:4 + length]))
                    output = output[4 + length:]
                self.assertEqual(frames, stdout)

    def test_what_it_says_on_stderr_is_one_plain_sentence(self):
        write_configuration(self.bundle, configuration())
        host = host_path(self.bundle)
        cases = [
            # name, arguments, stdin bytes (None: a terminal-like stdin left open), the sentence
            ("started by hand", [], None,
             "QuillmoteNativeHost connects Quillmote's Chrome extension to Quillmote and is started by Chrome, "
             "not by hand."),
            ("started by hand with an option", ["--help"], None,
             "QuillmoteNativeHost connects Quillmote's Chrome extension to Quillmote and is started by Chrome, "
             "not by hand."),
            ("another extension", ["chrome-extension://%s/" % ("a" * 32)], None,
             "QuillmoteNativeHost stopped because it was started for another browser extension than Quillmote's."),
            ("first message unreadable", [ORIGIN], frame(b"hello"),
             "QuillmoteNativeHost stopped because the browser's first message could not be read."),
            ("first message not a hello", [ORIGIN], frame({"version": 2, "type": "hello"}),
             "QuillmoteNativeHost stopped because the browser's first message is not a hello with a profile."),
        ]
        for name, arguments, stdin, sentence in cases:
            with self.subTest(name):
                with subprocess.Popen([host] + arguments, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.PIPE, env=self.environment.env) as process:
                    _, error = process.communicate(stdin, timeout=20)
                self.assertEqual(error.decode(), sentence + "\n")

        # The same without the bundle around it, and with an unreadable configuration.
        write_configuration(self.bundle, b"{hostName")
        with subprocess.Popen([host, ORIGIN], stdin=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              stdout=subprocess.DEVNULL, env=self.environment.env) as process:
            _, error = process.communicate(timeout=20)
        self.assertEqual(error.decode(), "QuillmoteNativeHost cannot start because the bridge configuration in the "
                                         "Quillmote application cannot be read.\n")

    def test_an_incompatible_status_that_cannot_be_written_gives_1(self):
        # The browser already closed its end of stdout.
        read_end, write_end = os.pipe()
        os.close(read_end)
        with subprocess.Popen([host_path(self.bundle), ORIGIN],
                              stdin=subprocess.PIPE, stdout=write_end, stderr=subprocess.DEVNULL,
                              env=self.environment.env) as process:
            os.close(write_end)
            process.communicate(frame(dict(HELLO, version=1)), timeout=20)
            self.assertEqual(process.wait(timeout=20), 1)


class Relay(unittest.TestCase):
    def setUp(self):
        self.environment = Environment()
        self.bundle = make_bundle(self.environment.root, configuration())
        self.payloads = os.path.join(self.environment.root, "payloads")
        os.mkdir(self.payloads)
        self.stoppers = []

    def tearDown(self):
        for stop in reversed(self.stoppers):
            stop()
        self.environment.cleanup()

    def host(self, hello=HELLO):
        host = Host(self.bundle, self.environment, hello=hello)
        self.stoppers.append(host.stop)
        return host

    def server(self, bundle=None):
        server = Server(bundle or self.bundle, self.environment, self.payloads)
        self.stoppers.append(server.stop)
        return server

    def connected(self, server):
        record = server.expect("connected")
        self.assertTrue(record["peerVerified"], "the server sees the bundle's own host")
        return server.expect("message")["message"]

    def test_reports_disconnected_once_then_connects_and_reconnects_with_the_latest_hello(self):
        host = self.host()
        self.assertEqual(host.output.next(), DISCONNECTED)
        # Further failed attempts, one a second, say nothing.
        self.assertTrue(host.output.none_within(2.5))
        # While disconnected: a trigger fails with its id, anything else hears "disconnected".
        host.send({"version": 2, "type": "trigger", "id": REQUEST, "profileID": PROFILE})
        self.assertEqual(host.output.next(), {"version": 2, "type": "failure", "id": REQUEST,
                                              "detail": "Open Quillmote before saving a frame."})
        host.send({"version": 2, "type": "focus", "focused": True})
        self.assertEqual(host.output.next(), DISCONNECTED)

        # The retry finds the application once it listens.
        server = self.server()
        self.assertEqual(self.connected(server), HELLO)

        ready = {"version": 2, "type": "status", "state": "ready", "detail": "Connected to Quillmote"}
        server.command({"send": ready})
        self.assertEqual(host.output.next(), ready)

        # A later hello without a profile is relayed, and sent first on the next connection
        # with the first hello's profile.
        later = {"version": 2, "type": "hello", "extensionVersion": "2.1", "capabilities": ["focus-v1"]}
        host.send(later)
        self.assertEqual(server.expect("message")["message"], later)
        server.command({"close": True})
        server.expect("closed")
        self.assertEqual(host.output.next(), DISCONNECTED)
        self.assertEqual(self.connected(server), dict(later, profileID=PROFILE))

        # The application quits: one "disconnected", then silence; it returns: connected again.
        server.stop()
        self.assertEqual(host.output.next(), DISCONNECTED)
        self.assertTrue(host.output.none_within(2.5))
        server = self.server()
        self.assertEqual(self.connected(server), dict(later, profileID=PROFILE))

        # Closing stdin ends the host with 0 and shuts the socket.
        host.close_stdin()
        self.assertEqual(host.wait(), 0)
        server.expect("closed")

    def test_a_frame_arrives_as_raw_png_bytes_with_a_timing_line(self):
        # Timing lines are info messages, off unless asked for.
        self.environment.env["QT_LOGGING_RULES"] = "com.quillmote.native-host.capture-timing.info=true"
        server = self.server()
        host = self.host()
        self.connected(server)
        server.command({"send": {"version": 2, "type": "capture", "id": REQUEST,
                                 "capabilities": ["capture-whole-v1"]}})
        self.assertEqual(host.output.next()["type"], "capture")

        png = b"\x89PNG\r\n\x1a\n" + os.urandom(300_000)
        details = {"width": 640, "height": 360, "title": "Clip", "url": "https://example.com/v", "seconds": 1.5}
        host.send({"version": 2, "type": "frame", "id": REQUEST, "profileID": PROFILE, "frame": details,
                   "text": base64.b64encode(png).decode()})
        record = server.expect("message")
        self.assertEqual(record["message"], {"version": 2, "type": "frame", "id": REQUEST, "profileID": PROFILE,
                                             "frame": details, "payloadBytes": len(png)})
        with open(record["payloadFile"], "rb") as file:
            self.assertEqual(file.read(), png)

        # A frame of another id is relayed too, and logged without a browser time.
        host.send({"version": 2, "type": "frame", "id": "other", "frame": details,
                   "text": base64.b64encode(b"png").decode()})
        self.assertEqual(server.expect("message")["payloadBytes"], 3)
        host.close_stdin()
        self.assertEqual(host.wait(), 0)
        lines = re.findall(r"Chrome frame relayed: browser=(-?\d+) decode=(\d+) bytes=(\d+)", host.log())
        self.assertEqual(len(lines), 2, host.log())
        self.assertGreaterEqual(int(lines[0][0]), 0)
        self.assertEqual(lines[0][2], str(len(png)))
        self.assertEqual(lines[1][0], "-1")
        self.assertEqual(lines[1][2], "3")

    def test_a_bad_or_foreign_message_ends_the_host(self):
        over = base64.b64encode(b"\0" * (33_554_432 + 1)).decode()
        cases = [
            ("bad base64", {"version": 2, "type": "frame", "id": REQUEST, "frame": {}, "text": "iVBORw0K!!=="}),
            ("unpadded base64", {"version": 2, "type": "frame", "id": REQUEST, "frame": {}, "text": "iVBORw0"}),
            ("over 33,554,432 bytes", {"version": 2, "type": "frame", "id": REQUEST, "frame": {}, "text": over}),
            ("another profile", {"version": 2, "type": "focus", "profileID": "00000000-0000-0000-0000-000000000001"}),
            ("another version", {"version": 1, "type": "focus"}),
        ]
        server = self.server()
        for name, message in cases:
            with self.subTest(name):
                host = self.host()
                self.connected(server)
                host.send(message)
                # The 44 MB frame alone takes most of a minute under the sanitizers on a busy machine.
                self.assertEqual(host.wait(timeout=300), 0)
                self.assertEqual(server.expect("closed")["event"], "closed")
                self.assertTrue(server.records.none_within(0.2), "nothing was relayed")

    def test_an_impostor_server_is_never_spoken_to(self):
        # The same server program, but not this bundle's executable.
        impostor = make_bundle(self.environment.root, configuration(), name="Other.app", link=False)
        server = self.server(impostor)
        host = self.host()
        server.expect("connected")
        server.expect("closed")
        self.assertEqual(host.output.next(), DISCONNECTED)
        # Retried every second, refused every time, never a hello.
        self.assertEqual(server.expect("connected", timeout=10)["event"], "connected")
        server.expect("closed")
        self.assertTrue(host.output.none_within(0.5))

    def test_open_app_starts_the_bundle_application(self):
        host = self.host()
        self.assertEqual(host.output.next(), DISCONNECTED)
        host.send({"version": 2, "type": "openApp", "id": "not-a-uuid"})
        host.send({"version": 2, "type": "openApp", "id": REQUEST})
        self.assertEqual(host.output.next(), {"version": 2, "type": "appOpened", "id": REQUEST,
                                              "detail": "Opening Quillmote\u2026"})

        with open(os.path.join(self.bundle, "Contents", "Info.json"), "w") as info:
            info.write('{"CFBundleIdentifier":"com.example.other","CFBundleExecutable":"Quillmote"}')
        host.send({"version": 2, "type": "openApp", "id": REQUEST})
        self.assertEqual(host.output.next(), {
            "version": 2, "type": "appOpened", "id": REQUEST, "error": "launchFailed",
            "detail": "Could not open Quillmote. Open it from Applications and try again."})


if __name__ == "__main__":
    unittest.main()
