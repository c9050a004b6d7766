#!/usr/bin/env python3
"""Favorites sync end to end against a real WebDAV server: an unprivileged
Apache (mod_dav_fs, Basic auth) on loopback, the bundle's Quillmote signing in
through its command (the password goes to the keyring of the private session
bus that app/sync/tests/with-keyring.sh provides), then, with sync on, binding
the store to the account and creating the favorites zone on the server; a
second start keeps all of it. A wrong password and a server that ignores
If-Match are refused at sign-in.

Usage: favorites-sync.py <bundle> <careless_dav_server.py> <out folder>
"""
import hashlib
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillmoteapp import AppSession, Xvfb, make_bundle, print_log_tails, wait_until  # noqa: E402
from webdavserver import PASSWORD, USER, Apache  # noqa: E402

source_bundle, careless_server, out = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message, flush=True)
    return condition


def sign_in(session, url, user, password):
    return subprocess.run([session.executable(), "--sync-sign-in", url, user], input=password + "\n",
                          env=session.env, capture_output=True, text=True, timeout=120)


def keyring_password(url, user):
    result = subprocess.run(["secret-tool", "lookup", "application", "Quillmote", "server", url, "user", user],
                            capture_output=True, text=True)
    return result.stdout if result.returncode == 0 else None


def active_scope(session):
    database = os.path.join(session.env["XDG_DATA_HOME"], "Quillmote", "PersonalState", "library.sqlite")
    if not os.path.exists(database):
        return "no database in %s" % sorted(os.listdir(os.path.dirname(database)) if os.path.isdir(os.path.dirname(database)) else [])
    with sqlite3.connect("file:%s?mode=ro" % database, uri=True) as connection:
        row = connection.execute("SELECT value FROM settings WHERE key='activeScope'").fetchone()
        rows = connection.execute("SELECT key, value FROM settings").fetchall()
    return row[0] if row else repr(rows)


def main():
    if os.path.exists(out):
        shutil.rmtree(out)
    os.makedirs(out)
    apache = Apache(tempfile.mkdtemp(prefix="qmdav", dir="/tmp"))
    careless = subprocess.Popen([sys.executable, careless_server], stdout=subprocess.PIPE, text=True)
    careless_port = int(careless.stdout.readline().split()[-1])
    xvfb = Xvfb()
    session = None
    try:
        bundle, config = make_bundle(source_bundle, os.path.join(out, "Quillmote.app"), "a" * 32)
        session = AppSession(bundle, config, xvfb.display, os.path.join(out, "app.log"))

        refused = sign_in(session, apache.url, USER, "wrong password")
        check(refused.returncode == 1, "a wrong password is refused (%r)" % refused.stdout)
        check("did not accept this user name and password" in refused.stdout, "the refusal says why")
        careless_refusal = sign_in(session, "http://127.0.0.1:%d/" % careless_port, USER, PASSWORD)
        check(careless_refusal.returncode == 1 and "could overwrite each other" in careless_refusal.stdout,
              "a server ignoring If-Match is refused, saying why (%r)" % careless_refusal.stdout)
        check(not os.path.exists(session.defaults_path)
              or "syncServerURL" not in open(session.defaults_path).read(), "a refused sign-in stores nothing")

        signed = sign_in(session, apache.url, USER, PASSWORD)
        check(signed.returncode == 0, "signing in succeeds (%r %r)" % (signed.stdout, signed.stderr))
        check(keyring_password(apache.url, USER) == PASSWORD, "the keyring holds the password")
        with open(session.defaults_path) as file:
            settings = file.read()
        check(PASSWORD not in settings, "the settings never hold the password")
        check(json.loads(settings).get("syncUserName") == USER, "the settings name the user")

        # Sync on: the store binds to the account and the zone appears on the server.
        session.set_defaults(syncFavoritesWithICloud=True)
        session.launch()
        zone = os.path.join(apache.documents, "Quillmote", "zones", "QuillmoteFavorites-v1", "zone.json")
        check(wait_until(lambda: os.path.exists(zone), 60), "the favorites zone is created on the server")
        account = os.path.join(apache.documents, "Quillmote", "account.json")
        check(os.path.exists(account), "the account names its user on the server")
        session.stop()
        user = json.load(open(account))["user"]
        key = hashlib.sha256(("iCloud.com.quillmote.favorites\nProduction\n" + user).encode()).hexdigest()
        check(active_scope(session) == "account:" + key, "the store is bound to the account's scope (%r)"
              % active_scope(session))
        incarnation = open(zone).read()

        # Quit and start again: the same account, the same zone.
        session.launch()
        time.sleep(3)
        session.stop()
        check(open(zone).read() == incarnation, "a second start keeps the zone")
        check(json.load(open(account))["user"] == user, "a second start keeps the user")
        check(active_scope(session) == "account:" + key, "a second start keeps the scope")
        with open(os.path.join(out, "app.log"), errors="replace") as log:
            check(PASSWORD not in log.read(), "the log never holds the password")

        signed_out = subprocess.run([session.executable(), "--sync-sign-out"], env=session.env, capture_output=True,
                                    text=True, timeout=120)
        check(signed_out.returncode == 0, "signing out succeeds (%r)" % signed_out.stdout)
        check(keyring_password(apache.url, USER) is None, "signing out removes the password")
    finally:
        if failures:
            print_log_tails(out, ["app.log"])
            print_log_tails(apache.root, ["error.log"])
        if session:
            session.cleanup()
        xvfb.stop()
        careless.terminate()
        apache.stop()
        shutil.rmtree(apache.root, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("favorites sync: all checks passed")
    return 0


sys.exit(main())
