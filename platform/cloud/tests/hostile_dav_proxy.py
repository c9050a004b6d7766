#!/usr/bin/env python3
"""A proxy for tests in front of a real WebDAV server (Apache) that passes
every request on and answers the ways a hostile or broken server would:

  --phantom NAME     every listing of a collection (PROPFIND, Depth: 1) also
                     names NAME inside it, which the server does not have
  --deep-listing N   every listing of a collection is a multistatus whose
                     first response nests N elements deep, made as it is sent

Usage: hostile_dav_proxy.py UPSTREAM [options]. Prints its port on the first
line of its output."""
import argparse
import http.client
import http.server
import urllib.parse

parser = argparse.ArgumentParser()
parser.add_argument("upstream")
parser.add_argument("--phantom", action="append", default=[])
parser.add_argument("--deep-listing", type=int, default=0)
options = parser.parse_args()
upstream = urllib.parse.urlsplit(options.upstream)

DEEP_OPEN = (b'<?xml version="1.0" encoding="utf-8"?><D:multistatus xmlns:D="DAV:"><D:response>'
             b'<D:href>/</D:href><D:propstat><D:prop>')
DEEP_CLOSE = b'</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>'


def deep_listing(levels):
    """The parts of a listing nested `levels` deep, a piece at a time."""
    yield DEEP_OPEN
    piece = 4096
    for count in range(0, levels, piece):
        yield b"<D:x>" * min(piece, levels - count)
    for count in range(0, levels, piece):
        yield b"</D:x>" * min(piece, levels - count)
    yield DEEP_CLOSE


def phantom_response(path, name):
    href = urllib.parse.quote(path.rstrip("/") + "/" + name)
    return ('<D:response><D:href>%s</D:href><D:propstat><D:prop><D:getetag>"phantom-%s"</D:getetag>'
            '<D:resourcetype/></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>'
            % (href, name)).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def forward(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        listing = self.command == "PROPFIND" and self.headers.get("Depth") == "1"
        connection = http.client.HTTPConnection(upstream.hostname, upstream.port, timeout=30)
        headers = {name: value for name, value in self.headers.items() if name.lower() not in ("host", "connection")}
        connection.request(self.command, self.path, body, headers)
        answer = connection.getresponse()
        data = answer.read()
        connection.close()

        if listing and answer.status == 207 and options.deep_listing:
            self.send_response(207)
            self.send_header("Content-Type", "application/xml; charset=utf-8")
            self.send_header("Content-Length", str(len(DEEP_OPEN) + len(DEEP_CLOSE) + 11 * options.deep_listing))
            self.end_headers()
            for part in deep_listing(options.deep_listing):
                self.wfile.write(part)
            return
        if listing and answer.status == 207 and options.phantom:
            end = data.rfind(b"</D:multistatus>")
            path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
            data = data[:end] + b"".join(phantom_response(path, name) for name in options.phantom) + data[end:]

        self.send_response(answer.status)
        for name, value in answer.getheaders():
            if name.lower() not in ("content-length", "connection", "transfer-encoding", "keep-alive"):
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = do_PUT = do_DELETE = do_MKCOL = do_PROPFIND = forward


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
