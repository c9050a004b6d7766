#!/usr/bin/env python3
"""The floor for the sync benchmark: the WebDAV requests the sync client makes,
sent by a plain keep-alive client with the same number of connections.

  sync-floor.py send COLLECTION_URL USER PASSWORD COUNT BODY_FILE CONNECTIONS
      MKCOL the collection, then per record a PUT with If-None-Match: * of
      BODY_FILE's bytes and a GET of it back.
  sync-floor.py fetch COLLECTION_URL USER PASSWORD CONNECTIONS
      PROPFIND Depth 1 of the collection, then a GET of each .json file in it.

Prints the seconds the requests took (the MKCOL not counted) on one line.
"""
import base64
import http.client
import re
import sys
import threading
import time
import urllib.parse
import uuid

PROPFIND_BODY = (b'<?xml version="1.0" encoding="utf-8"?>'
                 b'<D:propfind xmlns:D="DAV:"><D:prop><D:getetag/><D:resourcetype/></D:prop></D:propfind>')


class Client:
    def __init__(self, url, user, password):
        parts = urllib.parse.urlsplit(url)
        self.host, self.port = parts.hostname, parts.port
        self.auth = b"Basic " + base64.b64encode(f"{user}:{password}".encode())
        self.connection = http.client.HTTPConnection(self.host, self.port)

    def request(self, method, path, body=None, headers=None):
        all_headers = {"Authorization": self.auth, "Accept-Encoding": "identity", "User-Agent": "floor"}
        all_headers.update(headers or {})
        for attempt in range(2):
            try:
                self.connection.request(method, path, body=body, headers=all_headers)
                response = self.connection.getresponse()
                data = response.read()
                return response.status, data
            except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError):
                # The server closed an idle keep-alive connection; open another.
                self.connection.close()
                if attempt:
                    raise


def run_in_parallel(url, user, password, connections, paths, work):
    """Hands the paths to `connections` threads, each with its own connection."""
    lock = threading.Lock()
    queue = list(reversed(paths))
    failures = []

    def worker():
        client = Client(url, user, password)
        while True:
            with lock:
                if not queue:
                    return
                path = queue.pop()
            error = work(client, path)
            if error:
                failures.append(error)

    threads = [threading.Thread(target=worker) for _ in range(connections)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if failures:
        sys.exit(f"floor: {len(failures)} requests failed, e.g. {failures[0]}")


def send(url, user, password, count, body_file, connections):
    base = urllib.parse.urlsplit(url).path
    with open(body_file, "rb") as file:
        body = file.read()
    status, _ = Client(url, user, password).request("MKCOL", base)
    if status not in (201, 405):
        sys.exit(f"floor: MKCOL {base} answered {status}")
    paths = [f"{base}{uuid.uuid4()}.json" for _ in range(count)]

    def save(client, path):
        status, _ = client.request("PUT", path, body, {"If-None-Match": "*", "Content-Type": "application/json"})
        if status not in (200, 201, 204):
            return f"PUT {path}: {status}"
        status, _ = client.request("GET", path)
        if status != 200:
            return f"GET {path}: {status}"
        return None

    started = time.monotonic()
    run_in_parallel(url, user, password, connections, paths, save)
    return time.monotonic() - started


def fetch(url, user, password, connections):
    base = urllib.parse.urlsplit(url).path
    started = time.monotonic()
    status, listing = Client(url, user, password).request(
        "PROPFIND", base, PROPFIND_BODY, {"Depth": "1", "Content-Type": "application/xml; charset=utf-8"})
    if status != 207:
        sys.exit(f"floor: PROPFIND {base} answered {status}")
    hrefs = re.findall(rb"<(?:\w+:)?href>([^<]*)</(?:\w+:)?href>", listing)
    paths = [href.decode() for href in hrefs if href.endswith(b".json") and not href.endswith(b"/zone.json")]

    def read(client, path):
        status, _ = client.request("GET", path)
        return None if status == 200 else f"GET {path}: {status}"

    run_in_parallel(url, user, password, connections, paths, read)
    return time.monotonic() - started


def main(argv):
    if len(argv) == 7 and argv[0] == "send":
        seconds = send(argv[1], argv[2], argv[3], int(argv[4]), argv[5], int(argv[6]))
    elif len(argv) == 5 and argv[0] == "fetch":
        seconds = fetch(argv[1], argv[2], argv[3], int(argv[4]))
    else:
        sys.exit(__doc__)
    print(f"{seconds:.3f}")


if __name__ == "__main__":
    main(sys.argv[1:])
