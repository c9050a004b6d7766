#!/usr/bin/env python3
"""Starts an unprivileged Apache with WebDAV and Basic auth on loopback and runs
the Sync page's keyring test against it. Run it under with-keyring.sh.

Usage: sync-keyring-sign-in.py <e2e folder> <test binary> [gtest arguments...]
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.abspath(sys.argv[1]))
from webdavserver import PASSWORD, USER, Apache  # noqa: E402


def main():
    apache = Apache(tempfile.mkdtemp(prefix="qmdav", dir="/tmp"))
    try:
        env = dict(os.environ, QUILLMOTE_SYNC_TEST_URL=apache.url, QUILLMOTE_SYNC_TEST_USER=USER,
                   QUILLMOTE_SYNC_TEST_PASSWORD=PASSWORD, QT_QPA_PLATFORM="offscreen")
        return subprocess.run([sys.argv[2], *sys.argv[3:]], env=env).returncode
    finally:
        apache.stop()
        shutil.rmtree(apache.root, ignore_errors=True)


sys.exit(main())
