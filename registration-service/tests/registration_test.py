"""The registration service run as a real process by the real client, on
real files in a temporary HOME: what a check and an installation leave on
disk, how the manifest arrives, and what is refused."""

import json
import os
import queue
import socket
import stat
import struct
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from registrationtesting import BROWSERS, MANIFEST, Installation  # noqa: E402

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "com.quillmote.capture.golden.json")
GOLDEN_ID = "kpgmlaihcbhdnoepfaahcgmkhmgjfbld"
GOLDEN_PATH = "/opt/quillmote/lib/quillmote/Quillmote.app/Contents/MacOS/QuillmoteNativeHost"
MOVE = "Install Quillmote, then open the installed copy."
PUBLIC = "This build cannot configure the public Chrome connection."


class Watch:
    """inotifywait on folders; `events()` gives (event, folder, name) of
    everything that happened in them until it is called."""

    SENTINEL = "zz-watch-sentinel"

    def __init__(self, *folders):
        self.folders = folders
        self.process = subprocess.Popen(
            ["inotifywait", "-m", "-e", "create,moved_to,close_write,modify,delete", "--format", "%e|%w|%f"]
            + list(folders), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # inotifywait says so on stderr once its watches are in place.
        while "Watches established" not in self.process.stderr.readline():
            pass

    def events(self):
        # One queue holds the events in order: once each folder's sentinel
        # is reported, everything before it has been too.
        for folder in self.folders:
            open(os.path.join(folder, self.SENTINEL), "w").close()
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(l) for l in self.process.stdout], daemon=True).start()
        events, pending = [], {f.rstrip("/") + "/" for f in self.folders}
        while pending:
            event, folder, name = lines.get(timeout=30).rstrip("\n").split("|")
            if name == self.SENTINEL:
                pending.discard(folder)
            else:
                events.append((event, folder, name))
        self.process.terminate()
        self.process.wait(timeout=10)
        for folder in self.folders:
            os.unlink(os.path.join(folder, self.SENTINEL))
        return events


class Files(unittest.TestCase):
    def setUp(self):
        self.installation = Installation()
        self.addCleanup(self.installation.cleanup)

    def test_check_creates_nothing_and_ensure_writes_private_folders_and_one_manifest(self):
        i = self.installation
        self.assertEqual(i.run("check"), {"current": False})
        self.assertFalse(os.path.lexists(i.config))

        self.assertEqual(i.run("ensure"), {"current": True})
        for browser in BROWSERS:
            for folder in (i.config, i.browser(browser), i.hosts(browser)):
                status = os.lstat(folder)
                self.assertTrue(stat.S_ISDIR(status.st_mode), folder)
                self.assertEqual(stat.S_IMODE(status.st_mode), 0o700, folder)
            status = os.lstat(i.manifest(browser))
            self.assertTrue(stat.S_ISREG(status.st_mode))
            self.assertEqual(stat.S_IMODE(status.st_mode), 0o600)
            self.assertEqual(status.st_nlink, 1)
            self.assertEqual(os.listdir(i.hosts(browser)), [MANIFEST])

            sorted_text = subprocess.run(["jq", "-S", ".", i.manifest(browser)], check=True, capture_output=True,
                                         text=True).stdout
            self.assertEqual(json.loads(sorted_text), i.expected_manifest())
            self.assertEqual(sorted_text, json.dumps(i.expected_manifest(), indent=2, sort_keys=True) + "\n")

            with open(GOLDEN) as file:
                golden = file.read().replace(GOLDEN_ID, i.extension_id).replace(GOLDEN_PATH, i.expected_manifest()["path"])
            expected = os.path.join(i.root, "expected.json")
            with open(expected, "w") as file:
                file.write(golden)
            subprocess.run(["cmp", expected, i.manifest(browser)], check=True)

            with open(i.manifest(browser)) as file:
                self.assertEqual(json.load(file)["path"], os.path.realpath(i.helper))
        self.assertEqual(i.run("check"), {"current": True})

    def test_a_manifest_differing_only_in_its_description_is_not_rewritten(self):
        i = self.installation
        i.run("ensure")
        manifest = i.expected_manifest()
        manifest["description"] = "An earlier description"
        for browser in BROWSERS:
            with open(i.manifest(browser), "w") as file:
                json.dump(manifest, file)
            os.utime(i.manifest(browser), (1000000000, 1000000000))
        before = {b: os.stat(i.manifest(b)) for b in BROWSERS}
        self.assertEqual(i.run("ensure"), {"current": True})
        for browser in BROWSERS:
            after = os.stat(i.manifest(browser))
            self.assertEqual((after.st_ino, after.st_mtime_ns), (before[browser].st_ino, before[browser].st_mtime_ns))

    def test_the_manifest_arrives_only_by_a_rename(self):
        i = self.installation
        i.run("ensure")
        for browser in BROWSERS:
            os.unlink(i.manifest(browser))
        watch = Watch(*(i.hosts(b) for b in BROWSERS))
        self.assertEqual(i.run("ensure"), {"current": True})
        events = watch.events()
        for browser in BROWSERS:
            folder = i.hosts(browser) + "/"
            final = [e for e, w, f in events if w == folder and f == MANIFEST]
            self.assertEqual(final, ["MOVED_TO"], events)
            temporary = [e for e, w, f in events if w == folder and f.startswith(".quillmote-") and f.endswith(".json")]
            self.assertIn("CREATE", temporary, events)

    def test_strace_shows_no_following_exclusive_creation_and_sync_before_rename(self):
        if subprocess.run(["strace", "-o", "/dev/null", "true"], capture_output=True).returncode != 0:
            self.skipTest("this machine does not allow tracing")
        i = self.installation
        log = os.path.join(i.root, "strace.log")
        # LeakSanitizer cannot run under ptrace.
        env = dict(i.env, ASAN_OPTIONS=i.env.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        self.assertEqual(i.run("ensure", prefix=["strace", "-f", "-qq", "-e", "trace=openat,renameat,renameat2,fsync",
                                                "-o", log], env=env), {"current": True})
        with open(log) as file:
            lines = file.read().splitlines()
        manifest_opens = [l for l in lines if "openat(" in l and MANIFEST in l]
        self.assertTrue(manifest_opens)
        for line in manifest_opens:
            self.assertIn("O_NOFOLLOW", line)
        renames = [n for n, l in enumerate(lines) if "rename" in l and MANIFEST in l and l.endswith("= 0")]
        self.assertEqual(len(renames), len(BROWSERS), lines)
        creates = [n for n, l in enumerate(lines) if "openat(" in l and ".quillmote-" in l and "O_CREAT" in l]
        self.assertEqual(len(creates), len(BROWSERS), lines)
        for create, rename in zip(creates, renames):
            line = lines[create]
            for flag in ("O_WRONLY", "O_CREAT", "O_EXCL", "O_NOFOLLOW", "O_CLOEXEC"):
                self.assertIn(flag, line)
            pid = line.split()[0]
            fd = line.rsplit("= ", 1)[1].split()[0]
            syncs = [n for n, l in enumerate(lines) if l.startswith(pid + " ") and "fsync(%s)" % fd in l]
            self.assertTrue(any(create < n < rename for n in syncs), "fsync of the temporary before its rename")
            self.assertTrue(any(l.startswith(pid + " ") and "fsync(" in l for l in lines[rename + 1:]),
                            "the folder is synced after the rename")

    def test_a_relative_config_home_means_the_home_folders_config(self):
        i = self.installation
        env = dict(i.env, XDG_CONFIG_HOME="relative/config")
        self.assertEqual(i.run("ensure", env=env), {"current": True})
        env.pop("XDG_CONFIG_HOME")
        self.assertEqual(i.run("check", env=env), {"current": True})
        self.assertTrue(os.path.isfile(os.path.join(i.home, ".config", "chromium", "NativeMessagingHosts", MANIFEST)))


class Refusals(unittest.TestCase):
    def setUp(self):
        self.installation = Installation()
        self.addCleanup(self.installation.cleanup)

    def assertRefused(self, message, op="ensure"):
        outcome = self.installation.run(op)
        self.assertEqual(outcome.get("error", {}).get("message"), message, outcome)
        self.assertFalse(os.path.lexists(self.installation.config))

    def test_a_build_tree_bundle(self):
        self.installation.set_info(None)
        self.assertRefused(MOVE)

    def test_a_development_configuration(self):
        self.installation.set_configuration({"hostName": "com.quillmote.capture.dev", "appGroup": "QMTDEVTEAM.x",
                                             "extensionID": self.installation.extension_id,
                                             "developmentDirectory": "/tmp"})
        self.assertRefused(PUBLIC)

    def test_a_wrong_extension(self):
        self.installation.set_configuration({"hostName": "com.quillmote.capture", "appGroup": "QMTDEVTEAM.x",
                                             "extensionID": "a" * 32})
        self.assertRefused(PUBLIC)

    def test_a_missing_helper(self):
        os.unlink(self.installation.helper)
        self.assertRefused("Quillmote’s Chrome helper is missing. Reinstall Quillmote.")

    def test_a_symlinked_helper(self):
        real = os.path.join(self.installation.root, "QuillmoteNativeHost")
        os.rename(self.installation.helper, real)
        os.symlink(real, self.installation.helper)
        self.assertRefused("Quillmote’s Chrome helper could not be verified. Reinstall Quillmote.")

    def test_an_unsafe_manifest_is_refused_by_the_service_and_left_alone(self):
        i = self.installation
        i.run("ensure")
        os.chmod(i.manifest(), 0o620)
        outcome = i.run("ensure")
        self.assertEqual(outcome["error"]["message"],
                         "The Chrome connection location contains a linked file, unsafe permissions, or an item owned "
                         "by another user. Setup left it unchanged.")
        self.assertEqual(outcome["error"]["path"], i.browser())
        self.assertEqual(stat.S_IMODE(os.stat(i.manifest()).st_mode), 0o620)

    def test_a_caller_that_is_not_the_bundles_application(self):
        i = self.installation
        ours, theirs = socket.socketpair()
        service = subprocess.Popen([i.tallowmere], stdin=theirs, stdout=subprocess.DEVNULL, env=i.env, close_fds=True)
        theirs.close()
        body = json.dumps({"op": "ensure"}).encode()
        ours.sendall(struct.pack("<I", len(body)) + body)
        ours.settimeout(30)
        try:
            reply = ours.recv(100)
        except ConnectionResetError:  # the service left the request unread
            reply = b""
        self.assertEqual(reply, b"", "no reply for a stranger")
        self.assertEqual(service.wait(timeout=30), 1)
        ours.close()
        self.assertFalse(os.path.lexists(i.config))

    def test_two_ensures_at_once_write_once(self):
        i = self.installation
        for browser in BROWSERS:
            os.makedirs(i.hosts(browser), 0o700)
        os.chmod(i.config, 0o700)
        for browser in BROWSERS:
            os.chmod(i.browser(browser), 0o700)
        watch = Watch(*(i.hosts(b) for b in BROWSERS))
        outcomes = [None, None]

        def ensure(n):
            outcomes[n] = i.run("ensure")
        threads = [threading.Thread(target=ensure, args=(n,)) for n in range(2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(outcomes, [{"current": True}, {"current": True}])
        events = watch.events()
        for browser in BROWSERS:
            arrivals = [e for e, w, f in events if w == i.hosts(browser) + "/" and f == MANIFEST]
            self.assertEqual(arrivals, ["MOVED_TO"], events)


if __name__ == "__main__":
    unittest.main()
