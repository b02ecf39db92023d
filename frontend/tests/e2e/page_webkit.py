"""The page in the engine the shell embeds (WebKitGTK), without the shell: the first screen of a long
list. The built page and a list of jobs are served on one local origin, as the page's development
server does, and the page runs in a web view of the shell's usual window size.

Runs under desktop/tests/support/run_gui_test, with Debian's python3:

  page_webkit.py PAGE_DIST

The window's picture goes to screenshots/ under NEMBREL_ARTIFACTS.
"""

import functools
import json
import os
import sys
import threading
import time
import unittest
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(REPO, "desktop", "tests", "support"))
from finished_jobs_backend import finished_jobs  # noqa: E402
from gui_support import screenshot  # noqa: E402

PAGE_DIST = sys.argv[1]

# Installed before the page's own script: the first thing the engine tells each row about skipping its
# content (content-visibility: auto), which it decides once the row has been laid out.
FIRST_STATES = """
window.firstRowStates = new Map();
document.addEventListener('contentvisibilityautostatechange', (event) => {
  const row = event.target;
  if (row.classList.contains('job-row') && !firstRowStates.has(row)) firstRowStates.set(row, event.skipped);
}, true);
"""

# Once all the list's rows are in: each row in the window, with what the engine first told it.
ROWS_IN_WINDOW = """
(() => {
  const rows = [...document.getElementsByClassName('job-row')];
  if (rows.length < %d) return null;
  return JSON.stringify(rows.filter((row) => row.getBoundingClientRect().top < window.innerHeight)
    .map((row) => ({ name: row.querySelector('h2')?.textContent, firstSkipped: firstRowStates.get(row) ?? null })));
})()
"""


class PageAndList(SimpleHTTPRequestHandler):
    """The built page's files, and the list route with the server's jobs."""

    def do_GET(self):
        if self.path == "/api/transcriptions":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(self.server.jobs)))
            self.end_headers()
            self.wfile.write(self.server.jobs)
        else:
            super().do_GET()

    def log_message(self, form, *args):
        pass


class LongListFirstScreen(unittest.TestCase):
    """The engine's first word to each row in the window is that it shows its content: a row that is first
    skipped shows as an empty box until a later frame, in WebKitGTK several frames later."""

    def test_a_thousand_finished_jobs(self):
        self.check_first_screen(finished_jobs(1000), "page_webkit_long_list", shown=1)

    def test_a_first_screen_across_two_chunks(self):
        """The list lays its rows out in chunks of 100 counted from the oldest job, so with 101 jobs the top
        chunk holds the newest alone and the window's other rows are in the next one."""
        jobs = finished_jobs(101)
        for job in jobs:
            job.update(status="failed", transcript="", error="ffmpeg: invalid data found when processing input")
        self.check_first_screen(jobs, "page_webkit_chunk_edge", shown=2)

    def check_first_screen(self, jobs, picture, shown):
        """Loads `jobs`, whose first `shown` rows or more the window shows, and checks the rows in it."""
        server = ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(PageAndList, directory=PAGE_DIST))
        server.daemon_threads = True
        server.jobs = json.dumps(jobs).encode()
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        manager = WebKit2.UserContentManager()
        manager.add_script(WebKit2.UserScript.new(FIRST_STATES, WebKit2.UserContentInjectedFrames.TOP_FRAME,
                                                  WebKit2.UserScriptInjectionTime.START, None, None))
        view = WebKit2.WebView.new_with_user_content_manager(manager)
        window = Gtk.Window(title="page in WebKitGTK")
        window.set_default_size(1100, 640)
        window.add(view)
        window.show_all()
        self.addCleanup(window.destroy)
        view.load_uri(f"http://127.0.0.1:{server.server_address[1]}/")
        rows_in_window = ROWS_IN_WINDOW % len(jobs)
        try:
            deadline = time.monotonic() + 60
            rows = evaluate(view, rows_in_window)
            while rows is None:
                self.assertLess(time.monotonic(), deadline, f"the page did not draw its {len(jobs)} rows")
                spin(0.25)
                rows = evaluate(view, rows_in_window)
            rows = json.loads(rows)
            self.assertGreaterEqual(len(rows), shown, "the window shows fewer rows than it should")
            self.assertEqual(rows[0]["name"], "recording 0.wav")
            first_skipped = [row["name"] for row in rows if row["firstSkipped"] is not False]
            self.assertEqual(first_skipped, [], "rows in the window were first drawn without their content")
        finally:
            # Once the window has drawn what it holds now.
            spin(1)
            screenshot(picture)


def spin(seconds):
    """Runs the main loop for `seconds`, so the web view loads, draws and answers."""
    loop = GLib.MainLoop()
    GLib.timeout_add(int(seconds * 1000), loop.quit)
    loop.run()


def evaluate(view, script):
    """The value of `script` in the page as text, or None for null and undefined."""
    loop = GLib.MainLoop()
    answer = []

    def finished(source, result):
        answer.append(source.evaluate_javascript_finish(result))
        loop.quit()

    view.evaluate_javascript(script, -1, None, None, None, finished)
    loop.run()
    value = answer[0]
    return None if value.is_null() or value.is_undefined() else value.to_string()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
