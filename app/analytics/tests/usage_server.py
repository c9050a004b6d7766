#!/usr/bin/env python3
"""A local stand-in for the analytics collection service.

Listens on 127.0.0.1 (optionally with TLS), prints "port N" once it listens,
and appends one JSON line per accepted connection and per request (request
line, headers, body) to the log file. Replies follow the script file, a JSON
list consumed one item per request (the file is rewritten without it); with an
empty script every event of the batch is accepted with 200.

A script item may hold:
  status       HTTP status (200)
  accept       "all" (default for 200 and 503), "none", or the number of leading ids accepted
  invalid      "none" (default), "all", or the number of trailing ids refused
  headers      extra reply headers, e.g. {"Retry-After": "7"}
  body         a raw reply body instead of the reply object
  size         pad the reply object to exactly this many bytes
  hold         seconds to wait before answering
"""
import argparse
import json
import os
import socketserver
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
            return {}
        with open(script + ".tmp", "w", encoding="utf-8") as out:
            json.dump(items[1:], out)
        os.replace(script + ".tmp", script)
        return items[0]


def pick(ids, rule, default, from_end=False):
    rule = default if rule is None else rule
    if rule == "all":
        return list(ids)
    if rule == "none":
        return []
    count = int(rule)
    return list(ids[-count:]) if from_end and count else list(ids[:count])


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        append(self.server.log, {
            "request": self.requestline,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
            "time": time.monotonic(),
        })
        reply = next_reply(self.server.script)
        if reply.get("hold"):
            time.sleep(float(reply["hold"]))
        status = int(reply.get("status", 200))
        try:
            ids = [e.get("event_id") for e in json.loads(body)["events"]]
        except (ValueError, KeyError, TypeError, AttributeError):
            ids = []
        if "body" in reply:
            payload = reply["body"].encode("utf-8")
        else:
            accepted = pick(ids, reply.get("accept"), "all" if status in (200, 503) else "none")
            invalid = [i for i in pick(ids, reply.get("invalid"), "none", True) if i not in accepted]
            obj = {"accepted_ids": accepted, "invalid": [{"event_id": i, "reason": "schema"} for i in invalid]}
            payload = json.dumps(obj, separators=(",", ":")).encode()
            if "size" in reply:
                obj["pad"] = ""
                bare = len(json.dumps(obj, separators=(",", ":")).encode())
                obj["pad"] = "x" * (int(reply["size"]) - bare)
                payload = json.dumps(obj, separators=(",", ":")).encode()
        self.send_response(status)
        for name, value in reply.get("headers", {}).items():
            self.send_header(name, value)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        try:
            self.wfile.write(payload)
            self.wfile.flush()
        except OSError:
            pass
        append(self.server.log, {"replied": status, "time": time.monotonic()})


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def verify_request(self, request, client_address):
        append(self.log, {"connection": list(client_address)})
        return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    server = Server(("127.0.0.1", args.port), Handler)
    server.log = args.log
    server.script = args.script
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("port", server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
