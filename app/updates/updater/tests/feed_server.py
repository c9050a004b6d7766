#!/usr/bin/env python3
"""The history test server (app/updates/tests/history_server.py) that also logs
{"cookie": target} for a request that carries a Cookie header, with one more
kind of reply for update archives:
  drip  {"chunk": bytes, "interval": seconds}: the body (from "file" or
        "body") is sent in chunks of that size with a pause between them,
        with the Content-Length of the whole (or "length" when given).
"""
import os
import ssl
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
import history_server as base  # noqa: E402


class Handler(base.Handler):
    def do_GET(self):
        if self.headers.get("Cookie") is not None:
            base.append(self.server.log, {"cookie": self.path})
        try:
            with open(self.server.routes, encoding="utf-8") as source:
                reply = base.json.load(source).get(self.path, {})
        except (OSError, ValueError):
            reply = {}
        if "drip" not in reply:
            return super().do_GET()
        base.append(self.server.log, {"target": self.path, "accept": self.headers.get("Accept")})
        if "file" in reply:
            with open(reply["file"], "rb") as source:
                payload = source.read()
        else:
            payload = reply.get("body", "").encode()
        self.send_response(200)
        self.send_header("Content-Length", str(reply.get("length", len(payload))))
        self.end_headers()
        chunk = int(reply["drip"]["chunk"])
        try:
            for start in range(0, len(payload), chunk):
                self.wfile.write(payload[start:start + chunk])
                self.wfile.flush()
                time.sleep(float(reply["drip"]["interval"]))
        except (OSError, ssl.SSLError):
            base.append(self.server.log, {"closed": self.path})
        self.close_connection = True


if __name__ == "__main__":
    base.Handler = Handler
    base.main()
