"""A real window on the framework under Xvfb: the fixture page's calls, its policy, and what a user does
with it: drags a file in from another program, answers the native file dialog, and ends the application.

Run through run_gui_test with Debian's /usr/bin/python3; argument: the test application.
"""
import http.server
import json
import os
import queue
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
from gui_support import (DragSource, cancel_file_dialog, choose_file, find_window, new_window,  # noqa: E402
                         screenshot, visible_windows, wait_until, window_centre)

APP = sys.argv[1]
FOREIGN_ORIGIN_TEXT = "this page's origin may not call the shell"

# Served from another origin (http://127.0.0.1:port) inside the page: it tries the shell's channel.
FOREIGN_FRAME = b"""<!doctype html><script>
const c = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.fixtureInvoke;
const bridge = typeof window.__fixtureShell;
if (!c) parent.postMessage({ bridge, channel: "absent" }, "*");
else c.postMessage(JSON.stringify({ token: "guess", command: "from_frame", args: {} })).then(
  (r) => parent.postMessage({ bridge, reply: r }, "*"),
  (e) => parent.postMessage({ bridge, error: String(e) }, "*"));
</script>"""


class ForeignFrame(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(FOREIGN_FRAME)))
        self.end_headers()
        self.wfile.write(FOREIGN_FRAME)

    def log_message(self, *args):
        pass


class Application:
    """One run of the test application, beside the HTTP server of the foreign frame; its lines as read."""

    def __init__(self):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ForeignFrame)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        frame_url = f"http://127.0.0.1:{self.server.server_address[1]}/frame.html"
        env = dict(os.environ, FOREIGN_FRAME_URL=frame_url)
        self.process = subprocess.Popen([APP], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def wait_for(self, predicate, timeout):
        """Reads lines until one satisfies predicate; returns it."""
        deadline = time.monotonic() + timeout
        for line in self.seen:
            if predicate(line):
                return line
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=max(0.05, deadline - time.monotonic()))
            except queue.Empty:
                break
            if line is None:
                break
            self.seen.append(line)
            if predicate(line):
                return line
        raise AssertionError(f"not seen within {timeout}s; output so far:\n" + "\n".join(self.seen))

    def report(self, window, name, timeout=60):
        prefix = "REPORT "
        line = self.wait_for(lambda l: l.startswith(prefix) and json.loads(l[len(prefix):])["name"] == name
                             and json.loads(l[len(prefix):])["window"] == window, timeout)
        return json.loads(line[len(prefix):])["result"]

    def finish(self):
        self.process.stdin.write("finish\n")
        self.process.stdin.flush()
        return self.process.wait(timeout=20)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.process.stdin.close()
        self.process.stdout.close()


class PageCalls(unittest.TestCase):
    """What the fixture page's own checks got back, all from one run that has made every one of them."""

    @classmethod
    def setUpClass(cls):
        cls.app = Application()
        cls.addClassCleanup(cls.app.stop)
        cls.app.report("main", "main done")
        cls.app.report("other", "other done")

    def test_commands_answer_as_routed(self):
        r = lambda name, window="main": self.app.report(window, name)
        self.assertEqual(r("handler"), {"resolved": {"text": "hello", "window": "main"}})
        self.assertEqual(r("worker answer"), {"resolved": {"text": "from a worker"}})
        self.assertEqual(r("handler failure"), {"rejected": "it failed plainly"})
        self.assertEqual(r("unknown command"), {"rejected": "command no_such_command not found"})
        self.assertEqual(r("allowed without handler"), {"rejected": "command plugin:app|version not found"})
        for name, command in [("refused dialog save", "plugin:dialog|save"), ("refused opener", "plugin:opener|open_url"),
                              ("refused set_title", "plugin:window|set_title")]:
            self.assertEqual(r(name), {"rejected": f'command {command} is not allowed in window "main"'})
        self.assertEqual(r("malformed args"), {"rejected": "the arguments of echo are not an object"})
        self.assertEqual(r("malformed command"), {"rejected": "the call names no command"})
        self.assertEqual(r("missing argument"), {"rejected": "command echo is missing its argument `text`"})
        self.assertEqual(r("other handler", "other"), {"resolved": {"text": "aux", "window": "other"}})
        self.assertEqual(r("other refused listen", "other"),
                         {"rejected": 'command plugin:event|listen is not allowed in window "other"'})

    def test_an_answer_from_a_worker_is_let_go_on_the_main_thread(self):
        self.app.wait_for(lambda l: l == "WORKER LET ITS ANSWER GO", 20)
        self.assertNotIn("REPLY RELEASED OFF THE MAIN THREAD", self.app.seen)

    def test_policy_on_the_document_only(self):
        expected = self.app.wait_for(lambda l: l.startswith("EXPECTED_CSP "), 5)[len("EXPECTED_CSP "):]
        self.assertIn("script-src 'self' 'sha256-", expected)
        self.assertEqual(self.app.report("main", "csp"), {"resolved": expected})
        self.assertEqual(self.app.report("main", "script csp"), {"resolved": None})

    def test_foreign_frame_is_refused(self):
        attempt = self.app.report("main", "foreign frame")["resolved"]
        self.assertNotIn("timeout", attempt)
        self.assertEqual(attempt["bridge"], "undefined")
        if attempt.get("channel") != "absent":
            self.assertEqual(attempt.get("reply"), {"ok": False, "error": FOREIGN_ORIGIN_TEXT})
        self.assertFalse([l for l in self.app.seen if l.startswith("COMMAND from_frame")])

    def test_keyring_channel(self):
        r = lambda name: self.app.report("main", name)
        self.assertEqual(r("keyring store"), {"resolved": None})
        self.assertEqual(r("keyring load"), {"resolved": "sk-test-secret"})
        self.assertEqual(r("keyring clear"), {"resolved": None})
        self.assertEqual(r("keyring load after clear"), {"resolved": None})
        self.assertEqual(self.app.report("other", "other refused keyring"), {"rejected": FOREIGN_ORIGIN_TEXT})
        self.assertFalse([l for l in self.app.seen if "sk-test-secret" in l and "REPORT" not in l])


class UserSession(unittest.TestCase):
    """A user's way through the page of a run of its own, in the order the page asks for it: a file dragged
    over the window and away, then dragged in and dropped, then chosen in the native file dialog the page
    opens after the drop, then that dialog cancelled, then the application ended."""

    def setUp(self):
        self.app = Application()
        self.addCleanup(self.app.stop)

    def test_drag_then_file_dialog_then_exit_request(self):
        self.app.report("main", "listening")
        path = os.path.join(os.environ["NEMBREL_GUI_TMP"], "dropped file (1).mp3")
        # Linux names are bytes: a Latin-1 name dropped beside it still reaches the page, exactly.
        latin1 = os.path.join(os.environb[b"NEMBREL_GUI_TMP"], b"caf\xe9.wav")
        for name in (path, latin1):
            with open(name, "wb") as f:
                f.write(b"ID3")
        page = window_centre(wait_until(lambda: find_window("Framework fixture", self.app.process.pid), 20,
                                        what="the main window"))
        # A link from a browser offers no file: the page hears nothing of it, over the window or dropped.
        with DragSource(["https://example.com/talk.mp3"]) as link:
            link.drag(page, taken=False)
        remote = "sftp://server/home/me/talk%20one.mp3"
        with DragSource([path, latin1, remote]) as source:
            # Over the page and back to the source, where the drag ends: the page sees a leave.
            source.drag(page, window_centre(source.window))
            left = self.app.report("main", "leave", timeout=20)["resolved"]
            # The page opens its file dialogs a while after the drop: the windows there were before it.
            before = visible_windows()
            source.drag(page)
            drop = self.app.report("main", "drop", timeout=20)["resolved"]
            enters = [self.app.report("main", f"enter {n}", timeout=5)["resolved"] for n in (1, 2)]
            # The page waits a moment before its dialogs, so the picture shows it with its drop.
            screenshot("framework_window")
        self.assertIsNone(left["payload"])
        self.assertGreater(left["overs"], 0)
        shown = {"shown": os.path.join(os.environ["NEMBREL_GUI_TMP"], "caf\ufffd.wav"), "bytes": ["e9"]}
        self.assertEqual(drop["paths"], [path, shown])
        self.assertEqual(drop["remote"], ["sftp://server/home/me/talk one.mp3"])
        self.assertEqual([e["paths"] for e in enters], [[path, shown], [path, shown]])
        self.assertIsInstance(drop["position"]["x"], int)
        self.assertTrue(0 <= drop["position"]["x"] <= 800 and 0 <= drop["position"]["y"] <= 600, drop)

        choose_file(new_window(before), path)
        self.assertEqual(self.app.report("main", "dialog chosen", timeout=20), {"resolved": [path]})
        cancel_file_dialog(new_window(before))
        self.assertEqual(self.app.report("main", "dialog cancelled", timeout=20), {"resolved": None})
        self.assertEqual(self.app.report("main", "dialog bad filters"), {"rejected": "the dialog filters are not a list"})
        self.assertEqual(self.app.report("main", "dialog destroyed"),
                         {"rejected": "the file dialog was closed without an answer"})
        # The window's handlers go with it, though its web view and content manager live on.
        self.assertEqual(self.app.report("main", "other window destroyed"), {"resolved": {"handlers": 0}})

        self.assertEqual(self.app.finish(), 0)
        self.assertIn("EXIT_REQUESTED 0", self.app.seen + list(iter_lines(self.app)))


def iter_lines(app):
    while True:
        try:
            line = app.lines.get(timeout=1)
        except queue.Empty:
            return
        if line is None:
            return
        yield line


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
