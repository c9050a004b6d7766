#!/usr/bin/env python3
"""Two devices on one sync account against an unprivileged Apache with
WebDAV: two quillmote-sync-driver processes with their own HOME and XDG
folders, signed in to the same user (the keyring is the private one that
app/sync/tests/with-keyring.sh provides), and a third for the last scenarios.

A  random favorite edits on both devices, overlapping keys, with syncs in
   between; once quiet, both devices and the server agree with an oracle that
   applies the merge rule to the logged edits, one server file per key.
B  the same favorite edited on both while Apache is stopped; after a restart
   on the same port and folder both take the oracle's winner.
C  the zone deleted on the server: both devices pause (also after a restart),
   A restores with the edits of the pause, B restores, both converge.
D  kill -9 of A during the upload of 1,000 new favorites; after a restart and
   syncs nothing is lost or duplicated and both outboxes are empty.
E  kill -9 of a fresh third device C during its first fetch, past the first
   page; after a restart and syncs all three agree.
F  the zone deleted again: kill -9 of A a few milliseconds into its restore,
   then again during the restore's uploads; A finishes the restore, B and C
   restore, and all three agree.

Kill points come from SYNC_TEST_SEED (printed first) and are printed as they
are reached.

Usage: sync-two-devices.py <quillmote-sync-driver> <out folder>
"""
import json
import os
import random
import select
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillmoteapp import print_log_tails, wait_until  # noqa: E402
from webdavserver import PASSWORD, USER, ZONE, Apache  # noqa: E402

driver_executable, out = sys.argv[1], os.path.abspath(sys.argv[2])
COMPLETED = "Sync completed."
# Records in one page of a fetch.
PAGE = 200
failures = []


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message, flush=True)
    return condition


class AccessLog:
    """Apache's access log from the moment this is made: requests for the
    zone's record files (not zone.json), counted by method."""

    def __init__(self, apache):
        self.path = os.path.join(apache.root, "access.log")
        self.offset = os.path.getsize(self.path) if os.path.exists(self.path) else 0
        self.rest = b""
        self.counts = {}
        self.zone = ("/%s/" % "/".join(ZONE)).encode()

    def count(self, method):
        with open(self.path, "rb") as file:
            file.seek(self.offset)
            lines = (self.rest + file.read()).split(b"\n")
            self.offset = file.tell()
        self.rest = lines.pop()
        for line in lines:
            request = line.split(b'"')[1].split(b" ") if line.count(b'"') >= 2 else []
            if len(request) >= 2 and request[1].startswith(self.zone) and not request[1].endswith(b"/zone.json"):
                self.counts[request[0]] = self.counts.get(request[0], 0) + 1
        return self.counts.get(method.encode(), 0)


class Device:
    """One driver process with its own HOME and XDG folders."""

    def __init__(self, name, apache):
        self.name = name
        self.apache = apache
        self.home = os.path.join(out, name)
        self.log = os.path.join(out, name + ".log")
        self.env = dict(os.environ)
        for variable, folder in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                                 ("XDG_CACHE_HOME", "cache"), ("XDG_STATE_HOME", "state")):
            self.env[variable] = os.path.join(self.home, folder)
            os.makedirs(self.env[variable], exist_ok=True)
        self.process = None
        self.edits = []

    def launch(self, sign_in=False):
        arguments = [driver_executable] + (["--sign-in", self.apache.url, USER] if sign_in else [])
        with open(self.log, "a") as log:
            log.write("=== launch %s\n" % " ".join(arguments[1:]))
            self.process = subprocess.Popen(arguments, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log,
                                            env=self.env, text=True, bufsize=1)
        if sign_in:
            self.process.stdin.write(PASSWORD + "\n")
            self.process.stdin.flush()
        ready = self.answer(60)
        if not ready.get("ok"):
            raise Failed("%s did not start: %r" % (self.name, ready))

    def answer(self, timeout):
        readable, _, _ = select.select([self.process.stdout], [], [], timeout)
        line = self.process.stdout.readline() if readable else ""
        if not line:
            raise Failed("%s gave no answer within %d s (exit status %r)" % (self.name, timeout, self.process.poll()))
        return json.loads(line)

    def send(self, line):
        """Writes a command without waiting for its answer."""
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def command(self, line, timeout=60):
        self.send(line)
        answer = self.answer(timeout)
        if not answer.get("ok"):
            raise Failed("%s: %s failed: %r" % (self.name, line, answer))
        return answer

    def edit(self, key, value):
        answer = self.command(("favorite " if value else "unfavorite ") + key)
        version = answer["version"]
        self.edits.append((key, value, (version["explicit"], version["counter"], version["device"])))
        return answer

    def sync(self):
        return self.command("sync", 120)

    def dump(self):
        return self.command("dump")

    def edit_many(self, keys, value):
        """One edit per key, written in chunks without waiting for each answer."""
        for start in range(0, len(keys), 100):
            chunk = keys[start:start + 100]
            self.process.stdin.write("".join(("favorite " if value else "unfavorite ") + key + "\n" for key in chunk))
            self.process.stdin.flush()
            for key in chunk:
                answer = self.answer(60)
                if not answer.get("ok"):
                    raise Failed("%s: editing %s failed: %r" % (self.name, key, answer))
                version = answer["version"]
                self.edits.append((key, value, (version["explicit"], version["counter"], version["device"])))

    def kill(self):
        self.process.kill()
        self.process.wait()
        self.process.stdin.close()
        self.process.stdout.close()
        self.process = None

    def quit(self):
        if self.process and self.process.poll() is None:
            try:
                self.process.stdin.close()
                status = self.process.wait(30)
                check(status == 0, "%s ends cleanly at the end of its input (exit status %d, see %s.log)"
                      % (self.name, status, self.name))
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
                check(False, "%s ends at the end of its input" % self.name)
        self.process = None


def stored_counts(device):
    """The stored record tags and the outbox rows of the device's active scope,
    read from its store while it does not run."""
    path = os.path.join(device.env["XDG_DATA_HOME"], "Quillmote", "PersonalState", "library.sqlite")
    db = sqlite3.connect(path)
    try:
        scope = db.execute("SELECT value FROM settings WHERE key='activeScope'").fetchone()[0]
        return [db.execute("SELECT count(*) FROM %s WHERE scope=?" % table, (scope,)).fetchone()[0]
                for table in ("sync_records", "outbox")]
    finally:
        db.close()


def oracle(edits):
    """Each key's winning edit: of two explicit versions the higher counter,
    then the device text that sorts later (all local edits are explicit)."""
    winners = {}
    for key, value, version in edits:
        if key not in winners or version[1:] > winners[key][1][1:]:
            winners[key] = (value, version)
    return winners


def as_state(dump):
    return {key: (entry["value"], (entry["explicit"], entry["counter"], entry["device"]))
            for key, entry in dump["favorites"].items()}


def differences(expected, actual):
    lines = []
    for key in sorted(set(expected) | set(actual)):
        if expected.get(key) != actual.get(key):
            lines.append("  %s: expected %r, got %r" % (key, expected.get(key), actual.get(key)))
    return "\n".join(lines[:10])


def settle(devices, rounds=5):
    """Syncs both devices in turn until both dumps stay the same and both
    outboxes are empty; the last dumps."""
    previous = None
    dumps = None
    for _ in range(rounds):
        for device in devices:
            device.sync()
        dumps = [device.dump() for device in devices]
        states = [as_state(d) for d in dumps]
        if states == previous and all(not d["outbox"] for d in dumps):
            return dumps
        previous = states
    return dumps


def server_state(apache):
    """The zone's favorites as the devices' dumps give them."""
    state = {}
    for key, record in apache.records().items():
        fields = {name: next(iter(typed.values())) for name, typed in record["fields"].items()}
        state[key] = (fields["favorite"] == 1, (fields["explicit"] == 1, fields["counter"], fields["device"]))
    return state


def check_agreement(label, devices, apache, expected):
    dumps = [device.dump() for device in devices]
    for device, dump in zip(devices, dumps):
        check(dump["status"] == COMPLETED, "%s: %s reports %r (%r)" % (label, device.name, dump["status"],
                                                                       dump["syncError"]))
        check(not dump["outbox"], "%s: %s's outbox is empty (%r)" % (label, device.name, dump["outbox"]))
        check(dump["enginePending"] == 0, "%s: %s's engine has nothing pending (%d saves)"
              % (label, device.name, dump["enginePending"]))
        state = as_state(dump)
        check(state == expected, "%s: %s agrees with the oracle\n%s" % (label, device.name,
                                                                        differences(expected, state)))
    check(all(as_state(dump) == as_state(dumps[0]) for dump in dumps[1:]), "%s: the devices agree" % label)
    files = sorted(os.listdir(apache.zone)) if os.path.isdir(apache.zone) else []
    check(files == sorted(["zone.json"] + [key + ".json" for key in expected]),
          "%s: one server file per key (%d files for %d keys)" % (label, len(files), len(expected)))
    on_server = server_state(apache)
    check(on_server == expected, "%s: the server's records agree with the oracle\n%s"
          % (label, differences(expected, on_server)))
    return dumps


def scenario_edits(a, b, apache, rng):
    keys = [str(uuid.UUID(int=rng.getrandbits(128), version=4)) for _ in range(30)]
    devices = [a, b]
    for step in range(60):
        device = rng.choice(devices)
        device.edit(rng.choice(keys), rng.random() < 0.6)
        if step % 6 == 5:
            rng.choice(devices).sync()
        if step % 15 == 14:
            a.sync()
            b.sync()
    settle(devices)
    expected = oracle(a.edits + b.edits)
    check_agreement("random edits", devices, apache, expected)
    return keys


def scenario_apache_stopped(a, b, apache, keys):
    key = keys[0]
    apache.stop()
    a.edit(key, True)
    b.edit(key, False)
    b.edit(key, True)
    b.edit(key, False)
    for device in (a, b):
        answer = device.sync()
        check(answer["status"] != COMPLETED and answer["status"].strip(),
              "Apache stopped: %s's sync reports a failure (%r, %r)" % (device.name, answer["status"],
                                                                        answer["syncError"]))
        check(key in device.dump()["outbox"], "Apache stopped: %s keeps the edit in its outbox" % device.name)
    apache.start()
    settle([a, b])
    expected = oracle(a.edits + b.edits)
    winner = "A" if expected[key][1] in [version for k, _, version in a.edits if k == key] else "B"
    print("Apache stopped: %s's edit of %s won: %r" % (winner, key, expected[key]), flush=True)
    check_agreement("Apache stopped", [a, b], apache, expected)


def scenario_zone_deleted(a, b, apache, keys, rng):
    shutil.rmtree(apache.zone)
    for device in (a, b):
        answer = device.sync()
        check(answer["needsZoneRecovery"], "zone deleted: %s pauses (%r)" % (device.name, answer))
        check("deleted" in answer["status"], "zone deleted: %s says why (%r)" % (device.name, answer["status"]))
    # Edits of the pause, on a new key and on known ones.
    a.edit(str(uuid.UUID(int=rng.getrandbits(128), version=4)), True)
    a.edit(keys[1], not as_state(a.dump()).get(keys[1], (False,))[0])
    b.edit(keys[2], not as_state(b.dump()).get(keys[2], (False,))[0])
    a.quit()
    a.launch()
    answer = a.sync()
    check(answer["needsZoneRecovery"], "zone deleted: the pause survives a restart (%r)" % answer)
    check("deleted" in answer["status"], "zone deleted: the restarted device says why (%r)" % answer["status"])

    restored = a.command("restore", 120)
    check(not restored["needsZoneRecovery"], "zone deleted: the restore ends the pause on A (%r)" % restored)
    a.sync()
    dump = a.dump()
    check(not dump["outbox"], "zone deleted: A's outbox is empty after the restore (%r)" % dump["outbox"])
    on_server = set(apache.records())
    check(on_server == set(dump["favorites"]), "zone deleted: A uploaded every favorite (%d on the server, %d on A)"
          % (len(on_server), len(dump["favorites"])))
    b.command("restore", 120)
    settle([a, b])
    check_agreement("zone deleted", [a, b], apache, oracle(a.edits + b.edits))


def scenario_killed_during_first_send(a, b, apache, rng):
    """kill -9 of A after a random number of the uploads of 1,000 new
    favorites, counted in Apache's access log."""
    keys = [str(uuid.UUID(int=rng.getrandbits(128), version=4)) for _ in range(1000)]
    kill_after = rng.randrange(20, 900)
    # Made while the server is down, the favorites go in one Sync Now.
    apache.stop()
    a.edit_many(keys, True)
    apache.start()
    log = AccessLog(apache)
    a.send("sync")
    reached = wait_until(lambda: log.count("PUT") >= kill_after, 60, 0.01)
    sent = log.count("PUT")
    a.kill()
    print("killed A after %d of the uploads (aimed at %d%s)" % (sent, kill_after, "" if reached else ", not reached"),
          flush=True)
    a.launch()
    settle([a, b], rounds=8)
    dumps = check_agreement("killed during the first send", [a, b], apache, oracle(a.edits + b.edits))
    check(all(dumps[0]["favorites"].get(key, {}).get("value") for key in keys),
          "killed during the first send: no favorite is lost")


def scenario_killed_during_fetch(a, b, c, apache, rng):
    """kill -9 of a fresh device C on the account once its first fetch has
    read more than its first page of records, counted as record reads in
    Apache's access log (A and B are quiet and read none meanwhile)."""
    records = len(apache.records())
    kill_after = PAGE + rng.randrange(1, max(2, records - PAGE - 50))
    log = AccessLog(apache)
    c.launch(sign_in=True)  # its start begins the first fetch
    reached = wait_until(lambda: log.count("GET") >= kill_after, 60, 0.01)
    read = log.count("GET")
    c.kill()
    print("killed C after %d of the %d record reads of its first fetch (aimed at %d%s)"
          % (read, records, kill_after, "" if reached else ", not reached"), flush=True)
    check(PAGE < read < records, "killed during a fetch: C was killed after its first page and before its last "
          "(%d of %d records read)" % (read, records))
    c.launch()
    settle([a, b, c], rounds=8)
    dumps = check_agreement("killed during a fetch", [a, b, c], apache, oracle(a.edits + b.edits + c.edits))
    check(len({dump["device"] for dump in dumps}) == 3, "killed during a fetch: C has an identity of its own")


def scenario_restore_killed(a, b, c, apache, rng):
    """The zone deleted on the server once more, now with over a thousand
    favorites: kill -9 of A a random 0-30 ms into its restore, between the
    restore's steps; after a restart (and a new restore if it is still
    paused), kill -9 again after a random number of the restore's uploads."""
    devices = [a, b, c]
    shutil.rmtree(apache.zone)
    for device in devices:
        answer = device.sync()
        check(answer["needsZoneRecovery"], "restore killed: %s pauses (%r)" % (device.name, answer))
    # Edits of the pause.
    a.edit(str(uuid.UUID(int=rng.getrandbits(128), version=4)), True)
    c.edit(str(uuid.UUID(int=rng.getrandbits(128), version=4)), True)

    delay = rng.uniform(0, 0.030)
    a.send("restore")
    time.sleep(delay)
    a.kill()
    tags, outbox = stored_counts(a)
    log = AccessLog(apache)
    a.launch()
    dump = a.dump()
    paused = dump["needsZoneRecovery"]
    print("killed A %.1f ms into its restore, with %d record tags and %d outbox rows stored; after the restart it %s"
          % (delay * 1000, tags, outbox, "is still paused" if paused else "goes on with the restore"), flush=True)
    if paused:
        check("deleted" in dump["status"], "restore killed: the paused device says why (%r)" % dump["status"])
        a.send("restore")
    favorites = len(dump["favorites"])
    kill_after = rng.randrange(1, favorites - 50)
    reached = wait_until(lambda: log.count("PUT") >= kill_after, 60, 0.01)
    sent = log.count("PUT")
    a.kill()
    print("killed A after %d of the restore's %d uploads (aimed at %d%s)"
          % (sent, favorites, kill_after, "" if reached else ", not reached"), flush=True)
    check(0 < sent < favorites, "restore killed: A was killed during the restore's uploads (%d of %d)"
          % (sent, favorites))

    a.launch()
    answer = a.sync()
    check(not answer["needsZoneRecovery"], "restore killed: the restore survives the kill (%r)" % answer)
    dump = a.dump()
    check(not dump["outbox"], "restore killed: A's outbox is empty after its restore (%d left)" % len(dump["outbox"]))
    on_server = set(apache.records())
    check(on_server == set(dump["favorites"]), "restore killed: A uploaded every favorite (%d on the server, %d on A)"
          % (len(on_server), len(dump["favorites"])))
    for device in (b, c):
        restored = device.command("restore", 120)
        check(not restored["needsZoneRecovery"], "restore killed: the restore ends the pause on %s (%r)"
              % (device.name, restored))
    settle(devices, rounds=8)
    check_agreement("restore killed", devices, apache, oracle(a.edits + b.edits + c.edits))


def main():
    if os.path.exists(out):
        shutil.rmtree(out)
    os.makedirs(out)
    apache = Apache(tempfile.mkdtemp(prefix="qmdav2", dir="/tmp"))
    rng = random.Random(int(os.environ.get("SYNC_TEST_SEED", "4711")))
    print("seed", os.environ.get("SYNC_TEST_SEED", "4711"), flush=True)
    a, b, c = Device("A", apache), Device("B", apache), Device("C", apache)
    started = time.monotonic()
    try:
        a.launch(sign_in=True)
        b.launch(sign_in=True)
        check(a.dump()["device"] != b.dump()["device"], "the devices have their own identities")
        keys = scenario_edits(a, b, apache, rng)
        print("random edits done after %.1f s" % (time.monotonic() - started), flush=True)
        scenario_apache_stopped(a, b, apache, keys)
        print("Apache stop done after %.1f s" % (time.monotonic() - started), flush=True)
        scenario_zone_deleted(a, b, apache, keys, rng)
        print("zone deletion done after %.1f s" % (time.monotonic() - started), flush=True)
        scenario_killed_during_first_send(a, b, apache, rng)
        print("kill during the first send done after %.1f s" % (time.monotonic() - started), flush=True)
        scenario_killed_during_fetch(a, b, c, apache, rng)
        print("kill during a fetch done after %.1f s" % (time.monotonic() - started), flush=True)
        scenario_restore_killed(a, b, c, apache, rng)
        print("kills during a restore done after %.1f s" % (time.monotonic() - started), flush=True)
    except Failed as failure:
        check(False, str(failure))
    finally:
        for device in (a, b, c):
            device.quit()
        if failures:
            print_log_tails(out, ["A.log", "B.log", "C.log"])
            print_log_tails(apache.root, ["error.log", "access.log"])
        apache.stop()
        shutil.rmtree(apache.root, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("two devices: all checks passed in %.1f s" % (time.monotonic() - started))
    return 0


sys.exit(main())
