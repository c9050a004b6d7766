"""A local icon server for the favicon tests.

Usage: favicon_server.py ICON_FILE LOG_FILE [CERT_FILE KEY_FILE]
Prints the port it listens on, then serves until killed. With a certificate and
its key it serves the same paths over TLS as well and prints that port on a
second line. Each request is logged to LOG_FILE as one JSON line with its path
and headers.
"""
import json
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ICON = open(sys.argv[1], 'rb').read()
LOG = sys.argv[2]
lock = threading.Lock()
active = 0
peak = 0


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.0'

    def log_message(self, *args):
        pass

    def body(self, status, data, length=True, headers=()):
        self.send_response(status)
        self.send_header('Content-Type', 'image/png')
        if length:
            self.send_header('Content-Length', str(len(data)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def redirect(self, location):
        self.send_response(302)
        self.send_header('Location', location)
        self.send_header('Content-Length', '0')
        self.end_headers()

    def do_GET(self):
        global active, peak
        with lock:
            active += 1
            peak = max(peak, active)
            with open(LOG, 'a') as log:
                log.write(json.dumps({'path': self.path, 'headers': dict(self.headers)}) + '\n')
        try:
            self.route()
        finally:
            with lock:
                active -= 1

    def route(self):
        path = self.path.split('?')[0]
        if path == '/peak':
            self.body(200, str(peak).encode())
        elif path.startswith('/icon'):
            self.body(200, ICON, headers=[('Set-Cookie', 'session=secret; Path=/')])
        elif path.startswith('/slow'):
            time.sleep(1.0)
            self.body(200, ICON)
        elif path == '/missing':
            self.body(404, ICON)
        elif path == '/server-error':
            self.body(500, ICON)
        elif path == '/exact':
            self.body(200, ICON + bytes(524288 - len(ICON)))
        elif path == '/announced-large':
            self.body(200, ICON + bytes(600000 - len(ICON)))
        elif path == '/actual-large':
            self.body(200, ICON + bytes(600000 - len(ICON)), length=False)
        elif path == '/redirect':
            self.redirect('/icon-redirected')
        elif path == '/to-http':
            self.redirect('http://127.0.0.1:%d/icon-downgraded' % server.server_address[1])
        elif path == '/stall':
            self.send_response(200)
            self.send_header('Content-Length', '100000')
            self.end_headers()
            self.wfile.write(ICON[:10])
            self.wfile.flush()
            time.sleep(30)
        elif path == '/trickle':
            self.send_response(200)
            self.end_headers()
            for byte in ICON[:60]:
                self.wfile.write(bytes([byte]))
                self.wfile.flush()
                time.sleep(0.5)
        else:
            self.body(404, b'')


server = ThreadingHTTPServer(('127.0.0.1', 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
if len(sys.argv) > 4:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
    secure = ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    secure.daemon_threads = True
    secure.socket = context.wrap_socket(secure.socket, server_side=True)
    threading.Thread(target=secure.serve_forever, daemon=True).start()
    print(secure.server_address[1], flush=True)
server.serve_forever()
