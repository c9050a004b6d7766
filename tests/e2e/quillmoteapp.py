"""The bundled Quillmote as a user runs it, for end-to-end checks: a private
copy of the bundle with a test bridge configuration, one Xvfb, temporary XDG
folders, and a scripted browser extension speaking native messaging to the
bundle's QuillmoteNativeHost."""

import base64
import json
import os
import queue
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import uuid

BUNDLE_IDENTIFIER = "com.quillmote.ui-preview"
# Runs a program on an Xvfb of its own, whose number the server chooses
# (xvfb-run -a picks one itself and two started at once can pick the same).
UNDER_XVFB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app", "ui-kit", "ui", "tests",
                          "under-xvfb.sh")
TEST_HOST_NAME = "com.quillmote.nativehost.test"


def wait_until(predicate, timeout, step=0.05):
    """The first true value of predicate() within timeout seconds, else None."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(step)


PUBLIC_HOST_NAME = "com.quillmote.capture"


def write_host_manifests(session, extension_id, profile, name=TEST_HOST_NAME):
    """A host manifest for Chromium naming the bundle's native host, in the
    user's folder and in the profile at `profile` (a headless browser reads
    only the latter)."""
    manifest = {"name": name, "description": "Quillmote test host", "type": "stdio",
                "path": session.executable("QuillmoteNativeHost"),
                "allowed_origins": ["chrome-extension://%s/" % extension_id]}
    for folder in (os.path.join(session.env["XDG_CONFIG_HOME"], "chromium", "NativeMessagingHosts"),
                   os.path.join(profile, "NativeMessagingHosts")):
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name + ".json"), "w") as file:
            json.dump(manifest, file)


def chromium_env(session):
    """The session's environment for a Chromium: its temporary folder (where
    the singleton socket's folder goes) lies in the session's, removed with
    it even when Chromium is killed before it can remove its own."""
    temporary = os.path.join(session.root, "chromium-tmp")
    os.makedirs(temporary, 0o700, exist_ok=True)
    return dict(session.env, TMPDIR=temporary)


def start_chromium(session, out, page="about:blank", own_display=True):
    """Chromium (not headless: a headless browser does not count as Chrome
    running) on a display of its own, or in a corner of the session's, with
    the bundle's Chrome extension loaded from the bundle's folder; its profile
    names the bundle's native host. The page plays its videos without a
    gesture. Its log is out/chromium.log."""
    from chromiumpipe import bundled_extension, extension_id
    extension = bundled_extension(session.bundle)
    profile = os.path.join(session.root, "profile")
    write_host_manifests(session, extension_id(extension), profile, PUBLIC_HOST_NAME)
    arguments = [UNDER_XVFB, os.environ.get("CHROMIUM", "/usr/bin/chromium"), "--user-data-dir=" + profile,
                 "--no-first-run", "--no-default-browser-check", "--disable-gpu",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--password-store=basic", "--autoplay-policy=no-user-gesture-required",
                 "--disable-extensions-except=" + extension, "--load-extension=" + extension,
                 # Needed as root and in containers without user namespaces.
                 "--no-sandbox", page]
    if not own_display:
        arguments = arguments[1:2] + ["--window-position=1180,640", "--window-size=400,320"] + arguments[2:]
        return subprocess.Popen(arguments, env=chromium_env(session),
                                stdout=open(os.path.join(out, "chromium.log"), "wb"),
                                stderr=subprocess.STDOUT, start_new_session=True)
    env = {k: v for k, v in chromium_env(session).items() if k != "DISPLAY"}
    log = open(os.path.join(out, "chromium.log"), "wb")
    return subprocess.Popen(arguments, env=env, stdout=log, stderr=log, start_new_session=True)


def stop_group(process):
    """Ends a process started in a session of its own, with everything it started."""
    if process is None or process.poll() is not None:
        return
    os.killpg(process.pid, signal.SIGTERM)
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


def print_log_tails(folder, names):
    for name in names:
        log = os.path.join(folder, name)
        if os.path.exists(log):
            with open(log, errors="replace") as file:
                sys.stderr.write("--- %s (tail) ---\n%s\n" % (name, file.read()[-4000:]))


def make_bundle(source, destination, extension_id=None):
    """A copy of the bundle (hard links where the file system allows) whose
    bridge configuration names the test host (so the copy registers no host
    of its own) and the given extension, by default the bundled one."""
    if extension_id is None:
        from chromiumpipe import bundled_extension, extension_id as bundled_id
        extension_id = bundled_id(bundled_extension(source))
    destination = os.path.abspath(destination)
    if os.path.exists(destination):
        shutil.rmtree(destination)
    os.makedirs(os.path.dirname(destination), exist_ok=True)
    try:
        subprocess.run(["cp", "-al", source, destination], check=True, stderr=subprocess.DEVNULL)
    except subprocess.CalledProcessError:
        shutil.rmtree(destination, ignore_errors=True)
        subprocess.run(["cp", "-a", source, destination], check=True)
    resource = os.path.join(destination, "Contents", "Resources", "BridgeConfiguration.json")
    with open(resource) as file:
        config = json.load(file)
    config.update(hostName=TEST_HOST_NAME, extensionID=extension_id)
    os.unlink(resource)  # a hard link: the source bundle keeps its own
    with open(resource, "w") as file:
        json.dump(config, file)
    return destination, config


class Xvfb:
    def __init__(self, geometry="1600x1000x24"):
        self.process = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", geometry, "-nolisten", "tcp", "-noreset"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.display = ":" + self.process.stdout.readline().strip()

    def stop(self):
        self.process.terminate()
        self.process.wait()


class AppSession:
    """One user's folders and the bundle's Quillmote started on them."""

    def __init__(self, bundle, config, display, log_path, first_run=False):
        self.bundle, self.config = bundle, config
        # Short: the runtime folder holds the bridge's socket.
        self.root = tempfile.mkdtemp(prefix="qme", dir="/tmp")
        self.home = os.path.join(self.root, "home")
        folders = {"XDG_CONFIG_HOME": "config", "XDG_DATA_HOME": "data", "XDG_CACHE_HOME": "cache",
                   "XDG_STATE_HOME": "state", "XDG_RUNTIME_DIR": "run"}
        self.env = dict(os.environ, HOME=self.home, DISPLAY=display, QT_QPA_PLATFORM="xcb")
        os.makedirs(self.home)
        for variable, name in folders.items():
            path = os.path.join(self.root, name)
            os.makedirs(path, mode=0o700)
            self.env[variable] = path
        self.env["ASAN_OPTIONS"] = (self.env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
        self.log_path = log_path
        self.process = None
        if not first_run:
            # The first-run setup was completed: no setup sheet over the library.
            self.set_defaults(**{"onboarding.progress": "completed"})

    @property
    def unsorted(self):
        return os.path.join(self.env["XDG_DATA_HOME"], "Quillmote", "Library", "Unsorted")

    @property
    def socket_path(self):
        return os.path.join(self.env["XDG_RUNTIME_DIR"], self.config["appGroup"], "capture.sock")

    @property
    def defaults_path(self):
        return os.path.join(self.env["XDG_CONFIG_HOME"], "Quillmote", BUNDLE_IDENTIFIER + ".json")

    def executable(self, name="Quillmote"):
        return os.path.join(self.bundle, "Contents", "MacOS", name)

    def set_defaults(self, **values):
        """Written while Quillmote is not running; it reads them at start."""
        assert self.process is None or self.process.poll() is not None
        current = {}
        if os.path.exists(self.defaults_path):
            with open(self.defaults_path) as file:
                current = json.load(file)
        current.update(values)
        os.makedirs(os.path.dirname(self.defaults_path), exist_ok=True)
        with open(self.defaults_path, "w") as file:
            json.dump(current, file)

    def launch(self, prefix=(), env=None):
        if os.path.exists(self.socket_path):
            os.unlink(self.socket_path)
        log = open(self.log_path, "ab")
        self.process = subprocess.Popen(list(prefix) + [self.executable()], env=dict(self.env, **(env or {})),
                                        stdout=log, stderr=subprocess.STDOUT)
        log.close()
        listening = wait_until(lambda: os.path.exists(self.socket_path) or self.process.poll() is not None, 60)
        assert listening and self.process.poll() is None, "Quillmote listens on its bridge socket (see %s)" \
            % self.log_path
        return self.process

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None

    def kill9(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()
        self.process = None

    def frames(self):
        """The frame files in Unsorted."""
        if not os.path.isdir(self.unsorted):
            return []
        return sorted(name for name in os.listdir(self.unsorted) if name.endswith((".png", ".jpg")))

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.root, ignore_errors=True)


def frame_bytes(message):
    body = json.dumps(message).encode()
    return struct.pack("<I", len(body)) + body


class ScriptedExtension:
    """The browser's side of native messaging, played by this script: the
    bundle's host is started as Chrome starts it, greeted with a profile that
    can answer focus probes, and sends triggers and frames when told to."""

    def __init__(self, session, extension_id, log_path):
        self.profile = str(uuid.uuid4()).upper()
        self.log = open(log_path, "ab")
        self.process = subprocess.Popen([session.executable("QuillmoteNativeHost"),
                                         "chrome-extension://%s/" % extension_id],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log,
                                        env=session.env)
        self.messages = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.send({"version": 2, "type": "hello", "profileID": self.profile, "profileName": "Scripted",
                   "capabilities": ["capture-whole-v1", "focus-v1"], "extensionVersion": "1.0"})

    def _read(self):
        stream = self.process.stdout
        while True:
            header = stream.read(4)
            if len(header) < 4:
                self.messages.put(None)
                return
            (length,) = struct.unpack("<I", header)
            self.messages.put(json.loads(stream.read(length)))

    def send(self, message):
        self.process.stdin.write(frame_bytes(message))
        self.process.stdin.flush()

    def next(self, predicate, timeout):
        """The next message that satisfies predicate; others are dropped."""
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError("no awaited message within %s s" % timeout)
            try:
                message = self.messages.get(timeout=remaining)
            except queue.Empty:
                continue
            if message is None:
                raise AssertionError("the native host closed its output")
            if predicate(message):
                return message

    def wait_ready(self, timeout=30):
        """Quillmote has taken the greeting: it answers with its status."""
        return self.next(lambda m: m.get("type") == "status" and m.get("state") == "ready", timeout)

    def trigger(self, window=1, tab=7):
        trigger_id = str(uuid.uuid4()).upper()
        self.send({"version": 2, "type": "trigger", "id": trigger_id, "profileID": self.profile,
                   "windowID": window, "tabID": tab})
        return trigger_id

    def answer_capture(self, png, width, height, seconds, title, url, timeout=30, request=None):
        """Answers the given capture request, else the next one."""
        if request is None:
            request = self.next(lambda m: m.get("type") == "capture", timeout)
        self.send({"version": 2, "type": "frame", "id": request["id"], "profileID": self.profile,
                   "text": base64.b64encode(png).decode(),
                   "frame": {"width": width, "height": height, "title": title, "url": url, "seconds": seconds,
                             "captureMethod": "direct", "timestampAccuracy": "frame"}})
        self.send({"version": 2, "type": "end", "id": request["id"], "profileID": self.profile})
        return request

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for stream in (self.process.stdin, self.process.stdout, self.log):
            try:
                stream.close()
            except OSError:
                pass


# Checks of a test script: a failed check is printed and counted in
# `failures`; a failed requirement also stops the script's scenario.
failures = []


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message, flush=True)
    return condition


def require(condition, message):
    if not check(condition, message):
        raise Failed(message)
