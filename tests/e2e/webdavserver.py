"""An unprivileged Apache with mod_dav_fs and Basic auth on loopback, the
WebDAV server of the favorites-sync checks. stop() and start() keep its port
and folder; its access log names every request."""
import json
import os
import socket
import subprocess

from quillmoteapp import wait_until

USER, PASSWORD = "alice", "correct horse 7"
MODULES = "/usr/lib/apache2/modules"
ZONE = ("Quillmote", "zones", "QuillmoteFavorites-v1")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Apache:
    """Apache with mod_dav_fs and Basic auth on loopback; stop() and start()
    keep its port and folder."""

    def __init__(self, root):
        self.root = root
        self.documents = os.path.join(root, "dav")
        os.makedirs(self.documents)
        os.makedirs(os.path.join(root, "locks"))
        subprocess.run(["htpasswd", "-cbB", os.path.join(root, "htpasswd"), USER, PASSWORD], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Started by root (as in a container), Apache serves as an unprivileged
        # user, which must reach the documents and the lock database.
        user, group = os.getuid(), os.getgid()
        if os.geteuid() == 0:
            import pwd
            account = pwd.getpwnam("www-data")
            user, group = account.pw_uid, account.pw_gid
            os.chmod(root, 0o755)
            for folder in (self.documents, os.path.join(root, "locks")):
                os.chown(folder, user, group)
        self.port = free_port()
        modules = ["mpm_event", "authn_core", "authn_file", "authz_core", "authz_user", "auth_basic", "dav", "dav_fs",
                   "mime", "dir"]
        config = "\n".join([
            'ServerRoot "%s"' % root, "ServerName 127.0.0.1", "Listen 127.0.0.1:%d" % self.port,
            'PidFile "%s/httpd.pid"' % root, 'DefaultRuntimeDir "%s"' % root, 'ErrorLog "%s/error.log"' % root,
            "User #%d" % user, "Group #%d" % group,
            *['LoadModule %s_module "%s/mod_%s.so"' % (m, MODULES, m) for m in modules],
            'LogFormat "%h %t \\"%r\\" %>s" plain', 'CustomLog "%s/access.log" plain' % root,
            "TypesConfig /dev/null", 'DavLockDB "%s/locks/davlock"' % root, 'DocumentRoot "%s"' % self.documents,
            '<Directory "%s">' % self.documents, "  Dav On", "  AuthType Basic", '  AuthName "sync"',
            '  AuthUserFile "%s/htpasswd"' % root, "  Require valid-user", "</Directory>", ""])
        with open(os.path.join(root, "httpd.conf"), "w") as file:
            file.write(config)
        self.process = None
        self.start()

    def start(self):
        self.process = subprocess.Popen(["/usr/sbin/apache2", "-f", os.path.join(self.root, "httpd.conf"),
                                         "-DFOREGROUND"], stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)

        def answers():
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                return True
            except OSError:
                return self.process.poll() is not None
        wait_until(answers, 15)
        if self.process.poll() is not None:
            raise RuntimeError("Apache did not start (see %s/error.log)" % self.root)

    @property
    def url(self):
        return "http://127.0.0.1:%d/" % self.port

    @property
    def zone(self):
        return os.path.join(self.documents, *ZONE)

    def records(self):
        """The zone's record files as {key: record JSON}."""
        if not os.path.isdir(self.zone):
            return {}
        found = {}
        for name in os.listdir(self.zone):
            if name.endswith(".json") and name != "zone.json":
                with open(os.path.join(self.zone, name)) as file:
                    found[name[:-len(".json")]] = json.load(file)
        return found

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(15)
        # The port must be free again before a restart binds it.
        wait_until(lambda: not port_open(self.port), 10)


def port_open(port):
    try:
        socket.create_connection(("127.0.0.1", port), 0.2).close()
        return True
    except OSError:
        return False
