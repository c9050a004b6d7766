"""The application's bridge with real peers: the bundle's own QuillmoteNativeHost,
driven on stdin as Chrome drives it, and a stranger program of the same user."""

import os
import socket
import stat
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "native-host", "tests"))

from hosttesting import PROFILE, Environment, Host, Server, configuration, make_bundle  # noqa: E402

HELLO = {"version": 2, "type": "hello", "profileID": PROFILE, "profileName": "Work",
         "capabilities": ["focus-v1"]}
READY = {"version": 2, "type": "status", "state": "ready", "detail": "Connected to Quillmote"}


class Bridge(unittest.TestCase):
    def setUp(self):
        self.environment = Environment()
        self.bundle = make_bundle(self.environment.root, configuration())
        self.folder = os.path.join(self.environment.runtime, configuration()["appGroup"])
        self.socket_path = os.path.join(self.folder, "capture.sock")
        self.stoppers = []
        self.server = Server(self.bundle, self.environment)
        self.stoppers.append(self.server.stop)

    def tearDown(self):
        for stop in reversed(self.stoppers):
            stop()
        self.environment.cleanup()

    def status(self):
        self.server.command({"status": True})
        return self.server.expect("status")

    def test_folder_and_socket_are_private(self):
        self.assertEqual(stat.S_IMODE(os.lstat(self.folder).st_mode), 0o700)
        mode = os.lstat(self.socket_path).st_mode
        self.assertTrue(stat.S_ISSOCK(mode))
        self.assertEqual(stat.S_IMODE(mode), 0o600)

    def test_the_real_host_greets_is_ready_and_is_forgotten_when_killed(self):
        host = Host(self.bundle, self.environment, hello=HELLO)
        self.stoppers.append(host.stop)
        ready = self.server.expect("status")
        self.assertEqual(ready["state"], "Ready")
        self.assertTrue(ready["chromeConnected"])
        self.assertEqual(ready["profiles"], [{"id": PROFILE, "name": "Work", "browser": "chrome"}])
        self.assertEqual(host.output.next(), READY)

        host.process.kill()
        host.process.wait()
        gone = self.server.expect("status")
        self.assertEqual(gone["state"], "Not Connected")
        self.assertEqual(gone["profiles"], [])

    def test_a_host_killed_in_the_middle_of_a_frame_ends_the_capture_as_disconnected(self):
        host = Host(self.bundle, self.environment, hello=HELLO)
        self.stoppers.append(host.stop)
        self.assertEqual(self.server.expect("status")["state"], "Ready")
        trigger = "0F0E0D0C-0B0A-4908-8706-050403020100"
        host.send({"version": 2, "type": "trigger", "id": trigger, "windowID": 3, "tabID": 4})
        self.assertEqual(self.server.expect("trigger")["id"], trigger)
        request = self.next_of(host, "capture")
        self.assertEqual((request["id"], request["windowID"], request["tabID"]), (trigger, 3, 4))

        host.send({"version": 2, "type": "begin", "id": trigger, "count": 4000,
                   "frame": {"width": 64, "height": 36}})
        host.send({"version": 2, "type": "chunk", "id": trigger, "index": 0, "text": "iVBORw0KGgoAAAAN" * 10})
        self.assertEqual(self.next_of(host, "chunkAck")["index"], 0)
        host.process.kill()
        host.process.wait()
        outcome = self.server.expect("capture")
        self.assertEqual((outcome["frame"], outcome.get("error")), (False, "disconnected"))
        self.assertEqual(self.server.expect("status")["state"], "Not Connected")

    @staticmethod
    def next_of(host, kind):
        while True:
            message = host.output.next()
            assert message is not None, "the host ended while %s was awaited" % kind
            if message["type"] == kind:
                return message

    def test_a_stranger_of_the_same_user_is_closed_at_once_and_changes_nothing(self):
        before = self.status()
        client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        client.settimeout(30)
        client.connect(self.socket_path)
        try:
            self.assertEqual(client.recv(1), b"")
        except ConnectionResetError:
            pass
        client.close()
        self.assertEqual(self.status(), before)


if __name__ == "__main__":
    unittest.main()
