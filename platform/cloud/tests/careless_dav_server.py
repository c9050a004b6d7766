#!/usr/bin/env python3
"""A WebDAV-like server for tests: it stores files in memory, honours
If-None-Match: * but ignores If-Match, as a plain file share would.
Prints its port on the first line of its output."""
import http.server
import sys

files = {}
versions = {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def body(self):
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))

    def do_PROPFIND(self):
        self.body()
        xml = (b'<?xml version="1.0" encoding="utf-8"?><D:multistatus xmlns:D="DAV:"><D:response>'
               b'<D:href>/</D:href><D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype>'
               b'</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>')
        self.reply(207, xml, [("Content-Type", "application/xml; charset=utf-8")])

    def do_PUT(self):
        data = self.body()
        if self.headers.get("If-None-Match") == "*" and self.path in files:
            self.reply(412)
            return
        existed = self.path in files
        files[self.path] = data
        versions[self.path] = versions.get(self.path, 0) + 1
        self.reply(204 if existed else 201)

    def do_GET(self):
        if self.path not in files:
            self.reply(404)
            return
        self.reply(200, files[self.path], [("ETag", '"%d"' % versions[self.path])])

    def do_DELETE(self):
        self.reply(204 if files.pop(self.path, None) is not None else 404)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
