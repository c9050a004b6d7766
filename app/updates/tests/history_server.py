#!/usr/bin/env python3
"""A local stand-in for the publisher of the release history.

Listens on 127.0.0.1 with TLS, prints "port N" once it listens, and answers
GET requests from a routes file (JSON, read at every request) that maps a
request target (path and query, as sent) to a reply:
  status   HTTP status (200)
  file     the body is this file's content
  body     the body as text
  headers  extra reply headers
  length   the Content-Length to declare instead of the body's
  unframed true: no Content-Length; the connection closes after the body
  hang     seconds to wait before answering; a client that closes the
           connection meanwhile is logged as {"closed": target}
  trickle  seconds to answer 200 with a declared body of 1,000 bytes sent one
           byte every 0.1 s (so that no inactivity time-out ends it); a
           client that closes the connection meanwhile is logged as
           {"closed": target}
A target that is not in the routes gets 404. Every request is logged as
{"target": ..., "accept": ...}, one JSON line each, to the log file.
"""
import argparse
import json
import select
import ssl
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

lock = threading.Lock()


def append(log, record):
    with lock, open(log, "a", encoding="utf-8") as out:
        out.write(json.dumps(record) + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def wait_or_closed(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            readable, _, _ = select.select([self.connection], [], [], 0.05)
            if readable:
                try:
                    if not self.connection.recv(1):
                        return True
                except (OSError, ssl.SSLError):
                    return True
        return False

    def do_GET(self):
        append(self.server.log, {"target": self.path, "accept": self.headers.get("Accept")})
        try:
            with open(self.server.routes, encoding="utf-8") as source:
                routes = json.load(source)
        except (OSError, ValueError):
            routes = {}
        reply = routes.get(self.path, {"status": 404, "body": "not found"})
        if reply.get("hang"):
            if self.wait_or_closed(float(reply["hang"])):
                append(self.server.log, {"closed": self.path})
                self.close_connection = True
                return
        if reply.get("trickle"):
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            end = time.monotonic() + float(reply["trickle"])
            try:
                while time.monotonic() < end:
                    self.wfile.write(b"A")
                    self.wfile.flush()
                    time.sleep(0.1)
            except (OSError, ssl.SSLError):
                append(self.server.log, {"closed": self.path})
            self.close_connection = True
            return
        if "file" in reply:
            with open(reply["file"], "rb") as source:
                payload = source.read()
        else:
            payload = reply.get("body", "").encode()
        self.send_response(int(reply.get("status", 200)))
        for name, value in reply.get("headers", {}).items():
            self.send_header(name, value)
        if reply.get("unframed"):
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(reply.get("length", len(payload))))
        self.end_headers()
        try:
            self.wfile.write(payload)
            self.wfile.flush()
        except OSError:
            pass
        if "length" in reply:
            self.close_connection = True


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.routes = args.routes
    server.log = args.log
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("port", server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
