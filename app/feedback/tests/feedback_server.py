#!/usr/bin/env python3
"""A local stand-in for the feedback service.

Listens on 127.0.0.1 (with TLS when given a certificate), prints "port N" once
it listens, and appends one JSON line per accepted connection and per request
to the log file: the request line, the headers, the body's length and SHA-256,
and the "submission_id" found in the body. Replies follow the script file, a
JSON list consumed one item per request; with an empty script the reply is
500 with {"error":{"code":"unscripted"}}.

A script item may hold:
  status     HTTP status (200)
  headers    extra reply headers, e.g. {"Retry-After": "7"}
  body       the reply body as text ("" by default)
  size       pad the body, a JSON object, to exactly this many bytes
  unframed   true: no Content-Length; the connection closes after the body
  hold       seconds to wait before answering
  echo       true: the body is a receipt of the request's submission id

With --bodies, each request's body is also written to that folder, as
1.body, 2.body, … in the order the requests arrive.
"""
import argparse
import hashlib
import json
import os
import re
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

lock = threading.Lock()


def append(log, record):
    with lock, open(log, "a", encoding="utf-8") as out:
        out.write(json.dumps(record) + "\n")


def next_reply(script):
    with lock:
        try:
            with open(script, encoding="utf-8") as source:
                items = json.load(source)
        except (OSError, ValueError):
            items = []
        if not items:
            return {"status": 500, "body": '{"error":{"code":"unscripted"}}'}
        with open(script + ".tmp", "w", encoding="utf-8") as out:
            json.dump(items[1:], out)
        os.replace(script + ".tmp", script)
        return items[0]


def padded(body, size):
    obj = json.loads(body) if body else {}
    obj["pad"] = ""
    bare = len(json.dumps(obj, separators=(",", ":")).encode())
    obj["pad"] = "x" * (size - bare)
    return json.dumps(obj, separators=(",", ":")).encode()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        found = re.search(rb'"submission_id":"([^"]*)"', body)
        if self.server.bodies:
            with lock:
                self.server.count += 1
                number = self.server.count
            with open(os.path.join(self.server.bodies, "%d.body" % number), "wb") as out:
                out.write(body)
        append(self.server.log, {
            "request": self.requestline,
            "headers": [[k, v] for k, v in self.headers.items()],
            "length": len(body),
            "sha256": hashlib.sha256(body).hexdigest(),
            "submission_id": found.group(1).decode() if found else None,
        })
        reply = next_reply(self.server.script)
        if reply.get("hold"):
            time.sleep(float(reply["hold"]))
        payload = reply.get("body", "").encode()
        if reply.get("echo") and found:
            payload = json.dumps({"submission_id": found.group(1).decode(), "status": "received"}).encode()
        if "size" in reply:
            payload = padded(reply.get("body", ""), int(reply["size"]))
        self.send_response(int(reply.get("status", 200)))
        for name, value in reply.get("headers", {}).items():
            self.send_header(name, value)
        self.send_header("Content-Type", "application/json")
        if reply.get("unframed"):
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        try:
            self.wfile.write(payload)
            self.wfile.flush()
        except OSError:
            pass


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    tls = None
    bodies = None
    count = 0

    def get_request(self):
        # Every connection is logged, also one whose TLS handshake fails
        # later (in the handler's thread).
        request, client_address = self.socket.accept()
        append(self.log, {"connection": list(client_address)})
        if self.tls:
            request = self.tls.wrap_socket(request, server_side=True, do_handshake_on_connect=False)
        return request, client_address

    def handle_error(self, request, client_address):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--bodies")
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.log = args.log
    server.script = args.script
    server.bodies = args.bodies
    if args.cert:
        server.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        server.tls.load_cert_chain(args.cert, args.key)
    print("port", server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
