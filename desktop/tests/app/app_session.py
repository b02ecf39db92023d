"""The installed application as a user meets it: installed under a prefix of its own, started from
<prefix>/bin, its window driven with the pointer and the keyboard, its backend on the fake transcription
service of the backend's tests, its key in a real keyring.

Meant to run under desktop/tests/support/run_gui_test --keyring --window-manager (its own X display,
session bus, keyring and temporary HOME), with Debian's /usr/bin/python3 (python3-xlib, Gtk, Atspi).
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(REPO, "desktop", "tests", "support"))
from gui_support import (DROP_ZONE, IDENTIFIER, KEY_FIELD, PRODUCT_NAME, START, DragSource,  # noqa: E402,F401
                         FakeService, centre,
                         choose_in_dialog, click_control, close_window, environment_of, find_control, find_window,
                         get_json, process_alive, process_stats, wait_control, wait_until,
                         window_centre, with_accessibility)
from gui_support import enter_key, screenshot, speech, stored_key  # noqa: E402,F401 (the tests take some from here)
BUILD_TREE = os.environ.get("NEMBREL_BUILD_TREE", "")
CMAKE = os.environ.get("NEMBREL_CMAKE", "cmake")
TITLE = PRODUCT_NAME


def post_json(url, body, method="POST"):
    request = urllib.request.Request(url, method=method, data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as reply:
        return json.loads(reply.read() or b"null")


def install(prefix):
    """`cmake --install` of the build tree under `prefix`; returns the installed file paths."""
    subprocess.run([CMAKE, "--install", BUILD_TREE, "--prefix", prefix], check=True, capture_output=True)
    found = []
    for folder, dirs, files in os.walk(prefix):
        found += [os.path.relpath(os.path.join(folder, name), prefix) for name in dirs + files]
    return sorted(found)


def processes_named(prefix, parent=None):
    """Pids of the living processes whose command name begins with `prefix` (names are cut at 15), of
    the parent `parent` when given."""
    return [pid for pid, name, state, parent_pid in process_stats()
            if name.startswith(prefix[:15]) and state not in ("Z", "X") and parent in (None, parent_pid)]


class Desktop:
    """One run of the installed `halvex-nembrel-desktop`, from its start until it has ended, its page's
    controls found on the accessibility bus by role and name."""

    def __init__(self, program, media, service, logs, name):
        self.stdout = open(os.path.join(logs, name + ".out"), "w+b")
        self.stderr = open(os.path.join(logs, name + ".err"), "w+b")
        env = with_accessibility(dict(os.environ, OPENAI_BASE_URL=service.base_url, OPENAI_API_KEY="",
                                      HALVEX_UPDATE_MANIFEST_URL="http://127.0.0.1:9/latest.json"))
        self.process = subprocess.Popen([program], cwd=media, env=env, stdin=subprocess.DEVNULL,
                                        stdout=self.stdout, stderr=self.stderr, start_new_session=True)
        self.backend_pid = None

    def wait_ready(self):
        """Waits for the backend, the window and the page's first call to the backend."""
        self.backend_pid = wait_until(self._backend, 30, what="the backend")
        self.port = int(environment_of(self.backend_pid)["PORT"])
        self.backend = f"http://127.0.0.1:{self.port}"
        self.window = wait_until(lambda: find_window(TITLE, self.process.pid), 60, what="the window")
        # The page lists the jobs as soon as it has drawn.
        wait_until(lambda: b"GET /api/transcriptions HTTP/1.1" in self.output(), 30, what="the page")
        wait_control(self.process.pid, *KEY_FIELD, timeout=30)

    def _backend(self):
        return next(iter(processes_named("halvex-media-backend", self.process.pid)), None)

    def output(self):
        """Everything the shell printed so far, standard output then standard error."""
        for stream in (self.stdout, self.stderr):
            if not stream.closed:
                stream.flush()
        with open(self.stdout.name, "rb") as out, open(self.stderr.name, "rb") as err:
            return out.read() + err.read()

    def enter_key(self, key):
        enter_key(self.process.pid, key)

    def choose_in_dialog(self, path):
        choose_in_dialog(self.process.pid, path)

    def drop(self, paths):
        """Drags `paths` from a window of another program onto the page and lets go there."""
        # Once files wait, the drop zone makes way for their list: the page takes drops anywhere on it.
        zone = find_control(self.process.pid, *DROP_ZONE)
        with DragSource(paths) as source:
            source.drag(centre(zone) if zone else window_centre(self.window))

    def press_start(self):
        click_control(self.process.pid, *START)

    def jobs(self):
        return get_json(f"{self.backend}/api/transcriptions")

    def close(self, timeout=20):
        """Asks the window to close, as its close button would; returns the exit status."""
        try:
            return close_window(self.window, self.process, timeout)
        finally:
            self.stdout.close()
            self.stderr.close()

    def wait(self, timeout):
        try:
            return self.process.wait(timeout)
        finally:
            self.stdout.close()
            self.stderr.close()

    def kill(self):
        """Ends whatever this run left: the shell, its WebKit processes and its backend."""
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGKILL)
            self.process.wait(10)
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        if self.backend_pid and process_alive(self.backend_pid):
            os.kill(self.backend_pid, signal.SIGKILL)
        for stream in (self.stdout, self.stderr):
            stream.close()


class InstalledAppTestCase(unittest.TestCase):
    """A prefix with the installed application, a media folder and the fake service, for each test."""

    service_delay = 0.5
    service_text = None

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="nembrel-app-", dir=os.environ.get("NEMBREL_GUI_TMP"))
        self.prefix = os.path.join(self.root, "prefix")
        self.media = os.path.join(self.root, "my recordings")
        self.logs = os.path.join(self.root, "logs")
        for folder in (self.media, self.logs):
            os.makedirs(folder)
        self.installed = install(self.prefix)
        self.program = os.path.join(self.prefix, "bin", "halvex-nembrel-desktop")
        self.service = FakeService(self.service_delay, os.path.join(self.logs, "fake-service.jsonl"), self.service_text)
        self._runs = []

    def tearDown(self):
        for run in self._runs:
            run.kill()
        self.service.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def start(self, name):
        run = Desktop(self.program, self.media, self.service, self.logs, name)
        self._runs.append(run)
        try:
            run.wait_ready()
        except AssertionError:
            self._dump(name)
            raise
        return run

    def _dump(self, name):
        for suffix in (".out", ".err"):
            path = os.path.join(self.logs, name + suffix)
            if os.path.exists(path):
                with open(path, "rb") as log:
                    print(f"--- {name}{suffix}\n" + log.read()[-4000:].decode("utf-8", "replace"))

    def wait_final(self, run, count, timeout=120):
        """The job records once `count` jobs are final."""
        def final():
            jobs = run.jobs()
            done = [job for job in jobs if job["status"] in ("completed", "failed")]
            return jobs if len(done) >= count else None
        return wait_until(final, timeout, interval=0.5, what=f"{count} finished jobs")

    def leftovers(self, source):
        """Files beside `source` that a half-finished job could leave: partial outputs, a transcript."""
        transcript = os.path.splitext(os.path.basename(source))[0] + ".txt"
        folder = os.path.dirname(source)
        return sorted(name for name in os.listdir(folder) if ".part." in name or name == transcript)

    def assertNoSecretIn(self, key, *texts):
        for text in texts:
            self.assertNotIn(key.encode() if isinstance(text, bytes) else key, text, "the key leaked into output")
