"""Chromium driven over the DevTools protocol on --remote-debugging-pipe
(requests on the child's descriptor 3, answers and events on 4, each a JSON
text ended by a NUL), for end-to-end checks with a real browser: targets,
sessions, and JavaScript evaluated in a page or in an extension's service
worker."""

import base64
import hashlib
import json
import os
import queue
import subprocess
import threading
import time


class ProtocolError(Exception):
    pass


class ChromiumPipe:
    def __init__(self, arguments, env, log):
        to_child_read, self._to_child = os.pipe()
        self._from_child, from_child_write = os.pipe()
        # bash (not dash: descriptors past 9) puts the two pipe ends where Chromium looks for them.
        wrapper = ["/bin/bash", "-c", 'exec "$@" 3<&%d 4>&%d %d<&- %d>&-'
                   % (to_child_read, from_child_write, to_child_read, from_child_write), "sh"]
        self.process = subprocess.Popen(wrapper + list(arguments) + ["--remote-debugging-pipe"], env=env, stdout=log,
                                        stderr=subprocess.STDOUT, pass_fds=(to_child_read, from_child_write),
                                        start_new_session=True)
        os.close(to_child_read)
        os.close(from_child_write)
        self._next = 1
        self._answers = {}
        self._answered = threading.Condition()
        self.events = queue.Queue()
        self._lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        buffer = b""
        with os.fdopen(self._from_child, "rb", buffering=0) as stream:
            while True:
                chunk = stream.read(1 << 16)
                if not chunk:
                    with self._answered:
                        self._answers[None] = True
                        self._answered.notify_all()
                    return
                buffer += chunk
                while b"\0" in buffer:
                    text, buffer = buffer.split(b"\0", 1)
                    message = json.loads(text)
                    if "id" in message:
                        with self._answered:
                            self._answers[message["id"]] = message
                            self._answered.notify_all()
                    else:
                        self.events.put(message)

    def call(self, method, params=None, session=None, timeout=30):
        with self._lock:
            number = self._next
            self._next += 1
            request = {"id": number, "method": method, "params": params or {}}
            if session:
                request["sessionId"] = session
            os.write(self._to_child, json.dumps(request).encode() + b"\0")
        deadline = time.monotonic() + timeout
        with self._answered:
            while number not in self._answers:
                if None in self._answers:
                    raise ProtocolError("Chromium closed its pipe during %s" % method)
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise ProtocolError("no answer to %s within %s s" % (method, timeout))
                self._answered.wait(remaining)
            answer = self._answers.pop(number)
        if "error" in answer:
            raise ProtocolError("%s: %s" % (method, answer["error"]))
        return answer.get("result", {})

    def targets(self):
        return self.call("Target.getTargets")["targetInfos"]

    def wait_target(self, predicate, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            for target in self.targets():
                if predicate(target):
                    return target
            if time.monotonic() > deadline:
                raise ProtocolError("no such target within %s s: %r" % (timeout, self.targets()))
            time.sleep(0.1)

    def attach(self, target_id):
        return self.call("Target.attachToTarget", {"targetId": target_id, "flatten": True})["sessionId"]

    def evaluate(self, session, expression, timeout=30):
        """The value of a JavaScript expression (promises awaited)."""
        result = self.call("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                                "returnByValue": True}, session, timeout)
        if "exceptionDetails" in result:
            raise ProtocolError("%s: %s" % (expression[:80], json.dumps(result["exceptionDetails"])[:600]))
        return result["result"].get("value")

    def open_page(self, url):
        """A new tab at url, and a session attached to it."""
        target = self.call("Target.createTarget", {"url": url})["targetId"]
        return target, self.attach(target)

    def stop(self):
        if self.process.poll() is None:
            try:
                self.call("Browser.close", timeout=5)
            except ProtocolError:
                pass
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, 9)
                self.process.wait()
        try:
            os.close(self._to_child)
        except OSError:
            pass


def bundled_extension(bundle):
    """The unpacked extension folder the bundle carries."""
    return os.path.join(bundle, "Contents", "Resources", "DevelopmentExtension")


def extension_id(folder):
    """The identifier Chromium gives the extension in `folder`: from its
    manifest's public key, the first 32 hex digits of the key's SHA-256 with
    0-f written as a-p."""
    with open(os.path.join(folder, "manifest.json")) as file:
        key = base64.b64decode(json.load(file)["key"])
    return "".join(chr(ord("a") + int(c, 16)) for c in hashlib.sha256(key).hexdigest()[:32])


class ExtensionDriver:
    """The bundled extension in a running Chromium, reached through its service
    worker: its published state, and captures started the way its toolbar
    popup and keyboard command start them."""

    def __init__(self, browser, identifier, timeout=30):
        self.browser, self.id = browser, identifier
        worker = browser.wait_target(lambda t: t["type"] == "service_worker"
                                     and t["url"].startswith("chrome-extension://%s/" % identifier), timeout)
        self.session = browser.attach(worker["targetId"])
        deadline = time.monotonic() + timeout
        while browser.evaluate(self.session, "typeof globalThis.quillmote") != "object":
            if time.monotonic() > deadline:
                raise ProtocolError("the extension's service worker did not start")
            time.sleep(0.1)

    def state(self):
        return self.browser.evaluate(self.session, "quillmote.state()")

    def wait_state(self, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        while True:
            state = self.state()
            if predicate(state):
                return state
            if time.monotonic() > deadline:
                raise AssertionError("the extension never reached %s; it says %r" % (what, state))
            time.sleep(0.1)

    def capture(self, fallback_handle=None):
        """A capture as the toolbar popup starts it; its trigger's answer."""
        argument = json.dumps(fallback_handle) if fallback_handle else "undefined"
        return self.browser.evaluate(self.session, "quillmote.capture(%s)" % argument)

    def wait_result(self, since, timeout=40):
        """The first capture result published after the instant `since` (ms)."""
        return self.wait_state(lambda s: s.get("result") and s["result"]["at"] >= since, timeout,
                               "a capture result")["result"]

    def now(self):
        return self.browser.evaluate(self.session, "Date.now()")

    def page_text(self, page, selector):
        """The text of an element of one of the extension's pages, opened in a tab."""
        target, session = self.browser.open_page("chrome-extension://%s/%s" % (self.id, page))
        try:
            deadline = time.monotonic() + 10
            while True:
                text = self.browser.evaluate(session, "(() => { const e = document.querySelector(%s);"
                                             " return e && !e.hidden ? e.textContent : null; })()"
                                             % json.dumps(selector))
                if text or time.monotonic() > deadline:
                    return text
                time.sleep(0.1)
        finally:
            self.browser.call("Target.closeTarget", {"targetId": target})
