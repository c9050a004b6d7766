#!/usr/bin/env python3
"""The bundle's updater end to end, under Xvfb and read over AT-SPI (run under
grid-atspi.sh). Build N is installed into a temporary prefix with updates
configured to a local https server (a throwaway authority, an Ed25519 key made
here); builds N+1 and N+2 are copies of the installed bundle with a higher
"CFBundleVersion", packed and signed here.

  refusals   a feed with one byte changed, an archive with a wrong digest or
             longer than its signed length, a feed offering N and N-1, an archive with "../x", a read-only
             parent folder: each ends in a dialog and leaves the installed
             bundle's manifest as it was (and no staging folder)
  kill -9    while the staging folder fills: the bundle is unchanged and the
             next start removes the leftover
  update     under strace: "Check for Updates…", "Install Update", "Install
             and Relaunch"; the same process runs the new executable, the
             bundle says N+1, "Update installed." shows, no staging folder nor
             marker is left and the bundle keeps its installed location; then
             N+2 the same way. The only programs started are the bundle's
             executable, the second and third time after their swaps.
  kill -9    right after the exchange: the complete new bundle is in place.

usage: updater.py BUILD_DIR SCREENSHOT_DIR
"""
import base64
import hashlib
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillmoteapp import AppSession, Xvfb, print_log_tails, wait_until  # noqa: E402
from accessible import application, named, screenshot  # noqa: E402

import pyatspi  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
FEED_SERVER = os.path.join(SOURCE, "app", "updates", "updater", "tests", "feed_server.py")
BUNDLE_ARCHIVE = os.path.join(SOURCE, "app", "updates", "updater", "tests", "bundle_archive.py")
NOT_VERIFIED = "The update information could not be verified. Try again later."


def run(*arguments, **options):
    done = subprocess.run(list(arguments), capture_output=True, **options)
    if done.returncode != 0:
        sys.stderr.write(done.stderr if isinstance(done.stderr, str) else done.stderr.decode(errors="replace"))
        done.check_returncode()
    return done.stdout


def manifest(bundle, modes=True):
    """Every entry under the bundle: its kind, mode and, for files, SHA-256."""
    entries = {}
    for folder, folders, files in os.walk(bundle):
        for name in folders + files:
            path = os.path.join(folder, name)
            status = os.lstat(path)
            digest = ""
            if stat.S_ISREG(status.st_mode):
                with open(path, "rb") as source:
                    digest = hashlib.file_digest(source, "sha256").hexdigest() \
                        if hasattr(hashlib, "file_digest") else hashlib.sha256(source.read()).hexdigest()
            entries[os.path.relpath(path, bundle)] = (stat.S_IFMT(status.st_mode),
                                                      stat.S_IMODE(status.st_mode) if modes else None, digest)
    return entries


def info(bundle):
    with open(os.path.join(bundle, "Contents", "Info.json")) as file:
        return json.load(file)


def write_info(bundle, values):
    path = os.path.join(bundle, "Contents", "Info.json")
    document = info(bundle)
    document.update(values)
    for key in [k for k, v in values.items() if v is None]:
        del document[key]
    os.unlink(path)  # may be a hard link
    with open(path, "w") as file:
        json.dump(document, file, indent=2)


class Publisher:
    """The signing key, the https server and what it serves."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder)
        self.path = lambda name: os.path.join(folder, name)
        run("openssl", "genpkey", "-algorithm", "ed25519", "-out", self.path("signing.pem"))
        der = run("openssl", "pkey", "-in", self.path("signing.pem"), "-pubout", "-outform", "DER")
        self.public_key = base64.b64encode(der[-32:]).decode()
        with open(self.path("leaf.ext"), "w") as file:
            file.write("subjectAltName=IP:127.0.0.1\n")
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        run("openssl", "req", "-x509", *ec, "-days", "1", "-subj", "/CN=Quillmote Test Authority",
            "-keyout", self.path("ca.key"), "-out", self.path("ca.pem"))
        run("openssl", "req", *ec, "-subj", "/CN=127.0.0.1", "-keyout", self.path("leaf.key"),
            "-out", self.path("leaf.csr"))
        run("openssl", "x509", "-req", "-in", self.path("leaf.csr"), "-CA", self.path("ca.pem"), "-CAkey",
            self.path("ca.key"), "-CAcreateserial", "-days", "1", "-extfile", self.path("leaf.ext"),
            "-out", self.path("leaf.pem"))
        self.routes_file, self.log_file = self.path("routes.json"), self.path("requests.jsonl")
        self.routes = {}
        self.serve({})
        self.process = subprocess.Popen([sys.executable, FEED_SERVER, "--routes", self.routes_file, "--log",
                                         self.log_file, "--cert", self.path("leaf.pem"), "--key",
                                         self.path("leaf.key")], stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline().split()[1])
        self.feed_url = "https://127.0.0.1:%d/feed.json" % self.port

    def sign(self, data):
        with open(self.path("to-sign"), "wb") as file:
            file.write(data)
        signature = run("openssl", "pkeyutl", "-sign", "-rawin", "-inkey", self.path("signing.pem"),
                        "-in", self.path("to-sign"))
        return base64.b64encode(signature).decode() + "\n"

    def serve(self, routes):
        with open(self.routes_file + ".new", "w") as file:
            json.dump(routes, file)
        os.replace(self.routes_file + ".new", self.routes_file)

    def publish(self, items, tamper=False):
        """Serves a signed feed of `items` ({build, archive path, [sha256], [length]})
        and the archives; with tamper, one byte of the feed changes after signing."""
        entries, routes = [], {}
        for item in items:
            archive = item.get("archive")
            name = "/archives/%d-%s" % (item["build"], os.path.basename(archive))
            with open(archive, "rb") as file:
                data = file.read()
            entries.append({"build": item["build"], "version": "0.%d" % item["build"], "date": "2026-12-18",
                            "channel": "stable", "minimumSystemVersion": "1", "informationOnly": False,
                            "notes": "Build %d." % item["build"],
                            "archive": {"url": "https://127.0.0.1:%d%s" % (self.port, name),
                                        "length": item.get("length", len(data)),
                                        "sha256": item.get("sha256", hashlib.sha256(data).hexdigest())}})
            routes[name] = dict({"file": archive}, **item.get("reply", {}))
        feed = json.dumps({"schemaVersion": 1, "items": entries}, indent=1).encode()
        signature = self.sign(feed)
        if tamper:
            feed = feed.replace(b'"Build', b'"build', 1)
        with open(self.path("feed.json"), "wb") as file:
            file.write(feed)
        with open(self.path("feed.json.sig"), "w") as file:
            file.write(signature)
        routes["/feed.json"] = {"file": self.path("feed.json")}
        routes["/feed.json.sig"] = {"file": self.path("feed.json.sig")}
        self.serve(routes)

    def requests(self):
        if not os.path.exists(self.log_file):
            return []
        with open(self.log_file) as file:
            return [json.loads(line).get("target") for line in file if line.strip()]

    def stop(self):
        self.process.terminate()
        self.process.wait()


def pack(installed, build, work):
    """An archive of build `build`: the installed bundle copied, its build
    raised and its installed location dropped, as a built bundle has none."""
    stage = os.path.join(work, "stage-%d" % build)
    shutil.rmtree(stage, ignore_errors=True)
    os.makedirs(stage)
    run("cp", "-a", installed, os.path.join(stage, "Quillmote.app"))
    write_info(os.path.join(stage, "Quillmote.app"), {"CFBundleVersion": str(build), "QuillmoteInstalledLocation": None})
    archive = os.path.join(work, "Quillmote-%d.tar.xz" % build)
    with open(archive, "wb") as out:
        tar = subprocess.Popen(["tar", "-C", stage, "-cf", "-", "Quillmote.app"], stdout=subprocess.PIPE)
        subprocess.run(["xz", "-T2", "-1", "-c"], stdin=tar.stdout, stdout=out, check=True)
        assert tar.wait() == 0
    return archive, os.path.join(stage, "Quillmote.app")


def crafted(work, name, entries):
    spec, archive = os.path.join(work, name + ".json"), os.path.join(work, name + ".tar.xz")
    with open(spec, "w") as file:
        json.dump(entries, file)
    run(sys.executable, BUNDLE_ARCHIVE, archive, spec)
    return archive


def all_elements(node, depth=0):
    """Every element under node, showing or not (a closed menu's items)."""
    if node is None or depth > 40:
        return
    yield node
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from all_elements(child, depth + 1)


def showing(element):
    try:
        return element.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def find_showing(pid, predicate):
    app = application(pid)
    for element in all_elements(app):
        try:
            if predicate(element) and showing(element):
                return element
        except Exception:
            continue
    return None


def await_element(pid, predicate, what, timeout=60):
    found = wait_until(lambda: find_showing(pid, predicate), timeout, 0.2)
    assert found is not None, "%s within %s s" % (what, timeout)
    return found


def press(element):
    action = element.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("Press", "press", "click", "Toggle"):
            action.doAction(i)
            return
    action.doAction(0)


def click(session, element):
    extents = element.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(extents.x + extents.width // 2), str(extents.y + extents.height // 2),
                    "click", "1"], env=session.env, check=True)


def check_for_updates(session, pid):
    """"Check for Updates…" in the Quillmote menu, with the mouse."""
    title = await_element(pid, lambda e: e.name == "Quillmote" and e.parent.getRole() == pyatspi.ROLE_MENU_BAR,
                          "the Quillmote menu")
    click(session, title)
    item = await_element(pid, lambda e: e.name == "Check for Updates\u2026" and e.getRole() == pyatspi.ROLE_MENU_ITEM
                         and e.getState().contains(pyatspi.STATE_ENABLED), "an enabled \"Check for Updates\u2026\"")
    click(session, item)


def dialog_text(pid, title):
    """The texts shown in the dialog whose title is `title` (its labels)."""
    title_label = await_element(pid, lambda e: e.name == title and e.getRole() == pyatspi.ROLE_LABEL,
                                "the dialog \"%s\"" % title)
    window = title_label
    while window.parent is not None and window.getRole() not in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_WINDOW,
                                                                  pyatspi.ROLE_FRAME):
        window = window.parent
    return [e.name for e in all_elements(window) if e.getRole() == pyatspi.ROLE_LABEL and e.name]


def acknowledge(pid):
    press(await_element(pid, lambda e: e.name == "OK" and e.getRole() == pyatspi.ROLE_PUSH_BUTTON, "OK"))


def staging_folders(parent):
    return sorted(name for name in os.listdir(parent) if name.startswith(".Quillmote.app."))


class Scenario:
    def __init__(self, build, out):
        self.out = out
        self.work = tempfile.mkdtemp(prefix="qupd", dir="/tmp")
        os.chmod(self.work, 0o700)
        prefix = os.path.join(self.work, "prefix")
        run("cmake", "--install", build, "--prefix", prefix, "--strip")
        libdir = subprocess.run(["sed", "-n", "s/^CMAKE_INSTALL_LIBDIR:PATH=//p",
                                 os.path.join(build, "CMakeCache.txt")], capture_output=True, text=True).stdout.strip()
        self.bundle = os.path.join(prefix, libdir, "quillmote", "Quillmote.app")
        self.parent = os.path.dirname(self.bundle)
        assert info(self.bundle)["QuillmoteInstalledLocation"] == self.bundle
        self.publisher = Publisher(os.path.join(self.work, "server"))
        write_info(self.bundle, {"QuillmoteUpdateFeedURL": self.publisher.feed_url,
                                 "QuillmoteUpdatePublicKey": self.publisher.public_key,
                                 "QuillmoteReleaseHistoryURL": self.publisher.feed_url.replace("feed", "history"),
                                 "QuillmotePublicUpdatesAvailable": "YES",
                                 # Room below for a feed offering N-1.
                                 "CFBundleVersion": "5"})
        self.build = int(info(self.bundle)["CFBundleVersion"])
        with open(os.path.join(self.bundle, "Contents", "Resources", "BridgeConfiguration.json")) as file:
            config = json.load(file)
        self.xvfb = Xvfb()
        self.session = AppSession(self.bundle, config, self.xvfb.display, os.path.join(out, "app.log"))
        # The permission was answered: no sheet at start, no scheduled check.
        self.session.set_defaults(**{"updates.permissionAnswered": True, "updates.automaticChecks": False,
                                     "updates.automaticDownloads": False})
        self.session.env["QUILLMOTE_TEST_CA_FILE"] = self.publisher.path("ca.pem")
        self.marker = os.path.join(self.session.env["XDG_STATE_HOME"], "Quillmote", "Updates", "installed.json")

    def shot(self, name):
        screenshot(self.xvfb.display, os.path.join(self.out, name + ".png"))

    def cleanup(self):
        self.session.cleanup()
        self.publisher.stop()
        self.xvfb.stop()
        os.chmod(self.parent, 0o755)
        shutil.rmtree(self.work, ignore_errors=True)


def refusals(s, n1_archive):
    """Each refusal ends in a dialog and leaves the installed bundle as it was."""
    pid = s.session.launch().pid
    before = manifest(s.bundle)
    outside = os.path.join(s.parent, "x")
    escape = crafted(s.work, "escape", [{"name": "Quillmote.app/", "type": "dir"},
                                        {"name": "../x", "data": "outside"}])
    symlink = crafted(s.work, "symlink", [{"name": "Quillmote.app/", "type": "dir"},
                                          {"name": "Quillmote.app/Contents", "type": "symlink", "link": "/tmp"}])
    cases = [
        # (name, items, tamper, outcome title, sentence or None, archive requested, parent mode)
        ("tampered feed", [{"build": s.build + 1, "archive": n1_archive}], True, "Update failed", NOT_VERIFIED,
         False, 0o755),
        ("wrong digest", [{"build": s.build + 1, "archive": n1_archive, "sha256": "0" * 64}], False,
         "Update failed", None, True, 0o755),
        ("body longer than signed", [{"build": s.build + 1, "archive": n1_archive,
                                      "length": os.path.getsize(n1_archive) - 1}], False, "Update failed", None, True,
         0o755),
        ("only N and N-1", [{"build": s.build, "archive": n1_archive}, {"build": s.build - 1, "archive": n1_archive}],
         False, "You\u2019re up to date", None, False, 0o755),
        ("archive with ../x", [{"build": s.build + 1, "archive": escape}], False, "Update failed", None, True, 0o755),
        ("archive with a symlink", [{"build": s.build + 1, "archive": symlink}], False, "Update failed", None, True,
         0o755),
        ("read-only parent", [{"build": s.build + 1, "archive": n1_archive}], False, "Update failed",
         "Updates cannot be installed because the folder %s cannot be written to." % s.parent, False, 0o555),
    ]
    for name, items, tamper, title, sentence, requested, mode in cases:
        s.publisher.publish(items, tamper=tamper)
        os.chmod(s.parent, mode)
        seen = len(s.publisher.requests())
        check_for_updates(s.session, pid)
        if title != "You\u2019re up to date" and not tamper:
            press(await_element(pid, named("Install Update"), "%s: the offer" % name))
        texts = dialog_text(pid, title)
        s.shot("refusal-" + name.replace(" ", "-").replace("/", ""))
        print("%s: %s" % (name, texts), flush=True)
        if sentence:
            assert sentence in texts, "%s: %r among %r" % (name, sentence, texts)
        acknowledge(pid)
        os.chmod(s.parent, 0o755)
        archives = [t for t in s.publisher.requests()[seen:] if t.startswith("/archives/")]
        assert bool(archives) == requested, "%s: archive requests %r" % (name, archives)
        assert manifest(s.bundle) == before, "%s: the installed bundle changed" % name
        assert staging_folders(s.parent) == [], "%s: staging left: %r" % (name, staging_folders(s.parent))
        assert not os.path.exists(outside), "%s: written outside the staging folder" % name
        assert s.session.process.poll() is None, "%s: Quillmote still runs" % name


def kill_while_staging(s, n1_archive):
    """kill -9 once the staging folder appears: the bundle is unchanged; the
    next start removes the leftover."""
    before = manifest(s.bundle)
    s.publisher.publish([{"build": s.build + 1, "archive": n1_archive}])
    pid = s.session.process.pid
    check_for_updates(s.session, pid)
    press(await_element(pid, named("Install Update"), "the offer before the kill"))
    assert wait_until(lambda: staging_folders(s.parent), 120, 0.002), "a staging folder appeared"
    s.session.kill9()
    leftovers = staging_folders(s.parent)
    print("killed while staging into %r" % leftovers, flush=True)
    assert manifest(s.bundle) == before, "kill -9 while staging changed the installed bundle"
    assert leftovers, "the staging folder is left after kill -9"


def update(s, archive, staged, build):
    """Check, install, relaunch; the new build runs in the same process."""
    pid = s.session.process.pid
    old_inode = os.stat(s.session.executable()).st_ino
    s.publisher.publish([{"build": build, "archive": archive}])
    check_for_updates(s.session, pid)
    press(await_element(pid, named("Install Update"), "the offer of %d" % build))
    ready = await_element(pid, named("Install and Relaunch"), "the ready prompt of %d" % build, 180)
    s.shot("ready-%d" % build)
    press(ready)
    texts = dialog_text(pid, "Update installed.")
    s.shot("installed-%d" % build)
    print("after the relaunch into %d: %r" % (build, texts), flush=True)
    exe = os.stat("/proc/%d/exe" % pid)
    assert exe.st_ino == os.stat(s.session.executable()).st_ino != old_inode, "the process runs the new executable"
    assert info(s.bundle)["CFBundleVersion"] == str(build)
    assert info(s.bundle)["QuillmoteInstalledLocation"] == s.bundle, "the bundle keeps its installed location"
    assert not os.path.exists(s.marker), "the marker is gone"
    assert staging_folders(s.parent) == [], "no staging folder: %r" % staging_folders(s.parent)
    installed = manifest(s.bundle, modes=False)
    expected = dict(manifest(staged, modes=False), **{"Contents/Info.json": installed["Contents/Info.json"]})
    assert installed == expected, "the installed bundle is the archive's"
    acknowledge(pid)


def kill_after_exchange(s, archive, staged, build):
    """kill -9 as soon as the installed path holds the new bundle: it is complete."""
    pid = s.session.process.pid
    s.publisher.publish([{"build": build, "archive": archive}])
    check_for_updates(s.session, pid)
    press(await_element(pid, named("Install Update"), "the offer of %d" % build))
    press(await_element(pid, named("Install and Relaunch"), "the ready prompt of %d" % build, 180))

    def swapped():
        try:
            return info(s.bundle)["CFBundleVersion"] == str(build)
        except (OSError, ValueError):
            return False
    assert wait_until(swapped, 60, 0.001), "the exchange happened"
    s.session.kill9()
    installed = manifest(s.bundle, modes=False)
    expected = dict(manifest(staged, modes=False), **{"Contents/Info.json": installed["Contents/Info.json"]})
    assert installed == expected, "after kill -9 past the exchange the new bundle is complete"
    assert info(s.bundle)["QuillmoteInstalledLocation"] == s.bundle


def main():
    build, out = sys.argv[1], sys.argv[2]
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    s = Scenario(build, out)
    n = s.build
    try:
        n1_archive, n1_staged = pack(s.bundle, n + 1, s.work)
        refusals(s, n1_archive)
        print("refusals: done", flush=True)
        kill_while_staging(s, n1_archive)

        # The next start, under strace, removes the leftover; then two updates.
        trace = os.path.join(out, "execve.log")
        s.session.launch(prefix=["strace", "-f", "-qq", "-e", "trace=execve", "-e", "signal=none", "-o", trace])
        assert wait_until(lambda: not staging_folders(s.parent), 30), "the next start removed the leftover"
        # strace is the session's process: find Quillmote under it.
        tracer = s.session.process
        app_pid = wait_until(lambda: next((int(p) for p in os.listdir("/proc") if p.isdigit()
                                           and _parent(int(p)) == tracer.pid), None), 30)
        s.session.process = _Pid(app_pid, tracer)
        update(s, n1_archive, n1_staged, n + 1)
        n2_archive, n2_staged = pack(s.bundle, n + 2, s.work)
        update(s, n2_archive, n2_staged, n + 2)
        os.kill(app_pid, signal.SIGTERM)
        tracer.wait(30)
        s.session.process = None
        with open(trace) as file:
            calls = [line for line in file if "execve(" in line]
        print("".join(calls), flush=True)
        started = [(int(line.split()[0]), re.search(r'execve\("([^"]*)"', line).group(1))
                   for line in calls if line.rstrip().endswith("= 0")]
        # Quillmote itself, then the new executable after each swap; besides,
        # only the bundle's registration service that every start runs.
        assert [program for pid, program in started if pid == app_pid] == [s.session.executable()] * 3, started
        assert all(program == s.session.executable("Tallowmere") for pid, program in started if pid != app_pid), \
            started

        n3_archive, n3_staged = pack(s.bundle, n + 3, s.work)
        s.session.launch()
        kill_after_exchange(s, n3_archive, n3_staged, n + 3)
        print("passed", flush=True)
    except BaseException:
        s.shot("failure")
        if isinstance(s.session.process, _Pid):
            os.kill(s.session.process.pid, signal.SIGKILL)
            s.session.process = s.session.process.tracer
        print_log_tails(out, ["app.log"])
        raise
    finally:
        s.cleanup()


def _parent(pid):
    try:
        with open("/proc/%d/stat" % pid) as file:
            return int(file.read().rsplit(")", 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return None


class _Pid:
    """The traced Quillmote, as the session's process."""

    def __init__(self, pid, tracer):
        self.pid, self.tracer = pid, tracer

    def poll(self):
        return None if os.path.exists("/proc/%d" % self.pid) else self.tracer.poll()


if __name__ == "__main__":
    main()
