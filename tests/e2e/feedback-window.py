#!/usr/bin/python3
"""The feedback window of the bundled Quillmote against a local feedback
service, as a user sends a report: opened from the Help menu, a name, an
e-mail address and a message typed, two files (a PNG from ImageMagick and an
MP4 from ffmpeg) attached through the file dialog by typing their paths, and
Ctrl+Return. The service first answers 503 to every attempt: the window shows
the error sentence, and after closing and reopening it the draft is still
there. Retry then sends the same submission, which the service confirms: the
window shows the receipt, and the service holds one multipart report whose
metadata carries what was typed and whose files are byte for byte the ones
attached.

A copy of the bundle runs the development variant of the application, which
takes its feedback endpoint from QUILLMOTE_FEEDBACK_ENDPOINT: the local
service, over HTTP on the loopback interface.

Runs on a private session bus with the accessibility bus (grid-atspi.sh).
Arguments: the bundle directory, the development variant of the application
module, the service script, an output folder."""

import email.parser
import email.policy
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from accessible import key, named, screenshot, visible_window, wait_for, window_named, window_of  # noqa: E402
from quillmoteapp import AppSession, Xvfb, make_bundle, print_log_tails, stop_group, wait_until  # noqa: E402

UNAVAILABLE = "The feedback service is temporarily unavailable. Your draft is preserved; try again later."
RECEIVED = "Your feedback has been received."
NAME, EMAIL = "Ada Lovelace", "ada@example.com"
MESSAGE = "Saving a paused video sometimes gives the frame before the one on screen."

# Points in the feedback window (520 x 600, its layout fixed): the name and
# e-mail fields, the message and the Attach tile.
NAME_FIELD, EMAIL_FIELD, MESSAGE_FIELD, ATTACH_TILE = (130, 95), (380, 95), (260, 200), (66, 348)
# The Help menu's title in the library window's menu bar.
HELP_MENU = (277, 8)


def run(*command, **kwargs):
    subprocess.run(list(command), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs)


class FeedbackService:
    def __init__(self, script_path, folder):
        self.log, self.script = os.path.join(folder, "service.jsonl"), os.path.join(folder, "script.json")
        self.bodies = os.path.join(folder, "bodies")
        os.makedirs(self.bodies, exist_ok=True)
        open(self.log, "w").close()
        self.answer([])
        self.process = subprocess.Popen([sys.executable, script_path, "--log", self.log, "--script", self.script,
                                         "--bodies", self.bodies],
                                        stdout=subprocess.PIPE, text=True, start_new_session=True)
        self.port = int(self.process.stdout.readline().split()[1])

    def answer(self, items):
        with open(self.script, "w") as file:
            json.dump(items, file)

    def requests(self):
        with open(self.log) as file:
            return [record for record in map(json.loads, file) if "request" in record]

    def body(self, number):
        with open(os.path.join(self.bodies, "%d.body" % number), "rb") as file:
            return file.read()


def use_development_feedback(bundle, module):
    """The application of the copy becomes its development variant."""
    target = os.path.join(bundle, "Contents", "MacOS", os.path.basename(module))
    assert os.path.exists(target), target
    os.unlink(target)  # a hard link: the source bundle keeps its own
    shutil.copy2(module, target)


def click(session, window, point):
    run("xdotool", "mousemove", "--window", window, str(point[0]), str(point[1]), "click", "1", env=session.env)
    time.sleep(0.2)


def type_text(session, text):
    run("xdotool", "type", "--delay", "8", text, env=session.env)


def open_feedback_window(session):
    """Help ▸ Send Feedback…: the menu's first item."""
    library = window_of(session)
    run("xdotool", "windowfocus", "--sync", library, env=session.env)
    click(session, library, HELP_MENU)
    time.sleep(0.5)
    run("xdotool", "key", "Down", "Return", env=session.env)
    window = window_named(session, "Send Feedback.*")
    run("xdotool", "windowfocus", "--sync", window, env=session.env)
    time.sleep(0.3)
    return window


def parts(record, body):
    """The form fields of a multipart body: name → (file name, bytes)."""
    content_type = dict((k.lower(), v) for k, v in record["headers"])["content-type"]
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
    assert message.is_multipart(), content_type
    return {part.get_param("name", header="content-disposition"): (part.get_filename(), part.get_payload(decode=True))
            for part in message.iter_parts()}


def main():
    source_bundle, development_module, service_script = sys.argv[1:4]
    out = os.path.join(sys.argv[4], "feedback-window")
    os.makedirs(out, exist_ok=True)
    xvfb = Xvfb()
    session = service = None
    try:
        service = FeedbackService(service_script, out)
        bundle, config = make_bundle(source_bundle, os.path.join(out, "Quillmote.app"), "a" * 32)
        use_development_feedback(bundle, development_module)

        files = {"wrong-frame.png": os.path.join(out, "wrong-frame.png"),
                 "recording.mp4": os.path.join(out, "recording.mp4")}
        run("convert", "-size", "640x360", "gradient:steelblue-orchid", files["wrong-frame.png"])
        run("ffmpeg", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "1", "-pix_fmt", "yuv420p",
            files["recording.mp4"])

        session = AppSession(bundle, config, xvfb.display, os.path.join(out, "app.log"))
        open(session.log_path, "w").close()
        session.launch(env={"QUILLMOTE_FEEDBACK_ENDPOINT": "http://127.0.0.1:%d/v1/feedback" % service.port})
        pid = session.process.pid

        window = open_feedback_window(session)
        for point, text in ((NAME_FIELD, NAME), (EMAIL_FIELD, EMAIL), (MESSAGE_FIELD, MESSAGE)):
            click(session, window, point)
            type_text(session, text)
        screenshot(xvfb.display, os.path.join(out, "typed.png"))
        click(session, window, ATTACH_TILE)
        dialog = window_named(session, "Attach Images or Videos.*")
        run("xdotool", "windowfocus", "--sync", dialog, env=session.env)
        time.sleep(0.5)
        type_text(session, " ".join('"%s"' % path for path in files.values()))
        screenshot(xvfb.display, os.path.join(out, "dialog.png"))
        run("xdotool", "key", "Return", env=session.env)
        for name in files:
            wait_for(pid, named(name), "the tile of %s" % name, 30)
        screenshot(xvfb.display, os.path.join(out, "filled.png"))

        # Every attempt answered 503: the error sentence, the draft kept.
        service.answer([{"status": 503}] * 3)
        key(session, window, "ctrl+Return")
        wait_for(pid, named(UNAVAILABLE), "the error sentence", 60)
        screenshot(xvfb.display, os.path.join(out, "failed.png"))
        first = service.requests()
        assert len(first) == 3, "three attempts: %d" % len(first)

        # Closed and opened again: the draft and its files are still there.
        key(session, window, "Escape")
        assert wait_until(lambda: visible_window(session, "Send Feedback.*") is None, 10), "the window closed"
        window = open_feedback_window(session)
        for name in files:
            wait_for(pid, named(name), "the tile of %s after reopening" % name, 30)
        wait_for(pid, named("Retry"), "\"Retry\" for the unchanged draft")

        service.answer([{"echo": True}])
        key(session, window, "ctrl+Return")
        wait_for(pid, named(RECEIVED), "the receipt", 60)
        screenshot(xvfb.display, os.path.join(out, "received.png"))

        requests = service.requests()
        assert len(requests) == 4, "one more request: %d" % len(requests)
        ids = {record["submission_id"] for record in requests}
        assert len(ids) == 1 and None not in ids, "one submission id throughout: %s" % ids
        assert all(record["request"].startswith("POST /v1/feedback ") for record in requests)
        fields = parts(requests[-1], service.body(4))
        metadata = json.loads(fields.pop("metadata")[1])
        assert (metadata.get("name"), metadata.get("email")) == (NAME, EMAIL), metadata
        assert metadata.get("message") == MESSAGE, metadata
        sent = {filename: data for filename, data in fields.values()}
        for name, path in files.items():
            with open(path, "rb") as file:
                assert sent.get(name) == file.read(), "%s arrived byte for byte" % name
        print("PASS")
        return 0
    except Exception:
        print_log_tails(out, ("app.log",))
        if xvfb is not None:
            screenshot(xvfb.display, os.path.join(out, "failure.png"))
        raise
    finally:
        if session is not None:
            session.cleanup()
        if service is not None:
            stop_group(service.process)
        xvfb.stop()


if __name__ == "__main__":
    sys.exit(main())
