"""Helpers for running the registration service as the application does: an
installed test bundle with the real client as its "Quillmote", the service
and the native host, in a temporary HOME."""

import json
import os
import shutil
import subprocess
import tempfile

APPLICATION_IDENTIFIER = "com.quillmote.ui-preview"
APP_GROUP = "QMTDEVTEAM.com.quillmote"
MANIFEST = "com.quillmote.capture.json"
BROWSERS = ("google-chrome", "chromium")


def place(source, destination):
    """A hard link where possible, else a copy with the same mode."""
    try:
        os.link(source, destination)
    except OSError:
        shutil.copy2(source, destination)


class Installation:
    """<root>/prefix/lib/quillmote/Quillmote.app, installed there, and <root>/home.

    Executables come from the environment: QUILLMOTE_REGISTRATION_CLIENT,
    QUILLMOTE_TALLOWMERE, QUILLMOTE_NATIVE_HOST; the extension id the service
    was built with from QUILLMOTE_EXTENSION_ID."""

    def __init__(self, extension_id=None, installed=True, tallowmere=None):
        self.root = tempfile.mkdtemp(prefix="qreg", dir="/tmp")
        self.extension_id = extension_id or os.environ["QUILLMOTE_EXTENSION_ID"]
        self.bundle = os.path.join(self.root, "prefix", "lib", "quillmote", "Quillmote.app")
        contents = os.path.join(self.bundle, "Contents")
        os.makedirs(os.path.join(contents, "MacOS"))
        os.makedirs(os.path.join(contents, "Resources"))
        self.set_info(self.bundle if installed else None)
        macos = os.path.join(contents, "MacOS")
        place(os.environ["QUILLMOTE_REGISTRATION_CLIENT"], os.path.join(macos, "Quillmote"))
        place(tallowmere or os.environ["QUILLMOTE_TALLOWMERE"], os.path.join(macos, "Tallowmere"))
        place(os.environ["QUILLMOTE_NATIVE_HOST"], os.path.join(macos, "QuillmoteNativeHost"))
        self.set_configuration({"hostName": "com.quillmote.capture", "extensionID": self.extension_id,
                                "appGroup": APP_GROUP})
        self.home = os.path.join(self.root, "home")
        os.mkdir(self.home, 0o700)
        self.config = os.path.join(self.home, ".config")
        self.env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=self.config)
        self.env.pop("QUILLMOTE_FAKE_SERVICE", None)

    def set_info(self, location):
        info = {"CFBundleIdentifier": APPLICATION_IDENTIFIER, "CFBundleExecutable": "Quillmote"}
        if location:
            info["QuillmoteInstalledLocation"] = location
        with open(os.path.join(self.bundle, "Contents", "Info.json"), "w") as file:
            json.dump(info, file)

    def set_configuration(self, config):
        with open(os.path.join(self.bundle, "Contents", "Resources", "BridgeConfiguration.json"), "w") as file:
            json.dump(config, file)

    @property
    def client(self):
        return os.path.join(self.bundle, "Contents", "MacOS", "Quillmote")

    @property
    def helper(self):
        return os.path.join(self.bundle, "Contents", "MacOS", "QuillmoteNativeHost")

    @property
    def tallowmere(self):
        return os.path.join(self.bundle, "Contents", "MacOS", "Tallowmere")

    def browser(self, name="google-chrome"):
        return os.path.join(self.config, name)

    def hosts(self, name="google-chrome"):
        return os.path.join(self.browser(name), "NativeMessagingHosts")

    def manifest(self, name="google-chrome"):
        return os.path.join(self.hosts(name), MANIFEST)

    def command(self, op):
        return [self.client, op]

    def run(self, op, prefix=(), env=None):
        """The client's outcome: {"current": bool} or {"error": {...}}."""
        result = subprocess.run(list(prefix) + self.command(op), env=env or self.env, capture_output=True,
                                text=True, timeout=60)
        assert result.returncode == 0, result.stderr
        return json.loads(result.stdout.strip().splitlines()[-1])

    def expected_manifest(self):
        return {"allowed_origins": ["chrome-extension://%s/" % self.extension_id],
                "description": "Quillmote video capture bridge", "name": "com.quillmote.capture",
                "path": os.path.realpath(self.helper), "type": "stdio"}

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)
