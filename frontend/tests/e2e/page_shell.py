"""The whole flow once inside the real desktop application: the embedded page, the real backend it
starts, the fake transcription service of the backend's tests, the native file dialog driven with
xdotool, Open File and Open Folder answered by stand-ins, and the key kept in a real keyring.

Runs under desktop/tests/support/run_gui_test --keyring --window-manager --size 1400x4900 (a display tall
enough for a window that shows ten finished rows), with Debian's python3:

  page_shell.py SHELL BACKEND

The window's picture goes to screenshots/ under NEMBREL_ARTIFACTS.

The shell runs twice: the first run types the key, adds a recording through the dialog, starts it,
waits for the finished row and opens and reveals its transcript; the second run starts another
recording without typing anything, so the key can only have come from the keyring. Two more runs follow
rows: ten held jobs at once, read from the rows the window draws, and a thousand finished jobs, served by
a stand-in backend, scrolled from the bottom to the top.
"""

import contextlib
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time
import unittest

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(REPO, "desktop", "tests", "support"))
from gui_support import (KEY_FIELD, OPEN_FILE, OPEN_FOLDER, PRODUCT_NAME, START, DragSource, FakeService,  # noqa: E402
                         choose_in_dialog, click_control, close_window, enter_key, find_control, find_window,
                         get_json, screenshot, speech, stored_key, wait_control, wait_until, window_centre,
                         with_accessibility, xdotool)
STANDINS = os.path.join(REPO, "desktop", "tests", "commands", "desktop_standins.py")
FINISHED_JOBS_BACKEND = os.path.join(HERE, "finished_jobs_backend.py")
SHELL, BACKEND = sys.argv[1:3]
KEY = "sk-shell-" + os.urandom(8).hex()
SPOKEN = "Hello from the desktop test. This is a short recording."


def held_recordings(folder, count):
    """`count` copies of one recording that the backend cuts into three chunks of 30 s."""
    first = speech(os.path.join(folder, "held-0.wav"), SPOKEN, seconds=75)
    copies = [first]
    for number in range(1, count):
        copies.append(os.path.join(folder, f"held-{number}.wav"))
        shutil.copy(first, copies[-1])
    return copies


def node_at(parent, y):
    """The first child of `parent` (its children laid out top to bottom) that reaches below screen row `y`,
    with its top; read again while the page redraws the rows around it."""
    for _ in range(20):
        try:
            node = _node_at(parent, y)
            return node, node.get_extents(Atspi.CoordType.SCREEN).y
        except GLib.Error:  # a node the page replaced while it was being read
            time.sleep(0.05)
    raise AssertionError(f"no stable node at screen row {y}")


def _node_at(parent, y):
    low, high = 0, parent.get_child_count()
    while low < high:
        middle = (low + high) // 2
        box = parent.get_child_at_index(middle).get_extents(Atspi.CoordType.SCREEN)
        if box.y + box.height <= y:
            low = middle + 1
        else:
            high = middle
    return parent.get_child_at_index(low)


def resting_top(node):
    """The screen row of `node`'s top once it has stopped moving."""
    last = node.get_extents(Atspi.CoordType.SCREEN).y
    while True:
        time.sleep(0.05)
        now = node.get_extents(Atspi.CoordType.SCREEN).y
        if now == last:
            return now
        last = now


# What a row's badge reads for each status of a job that wants a transcript, in the order a job goes.
BADGES = {"queued": "Queued", "processing": "Transcribing", "transcribing": "Transcribing", "completed": "Done",
          "failed": "Failed"}
BADGE_RANK = {"Queued": 0, "Transcribing": 1, "Done": 2, "Failed": 2}


def find_job_list(pid):
    """The page's list of jobs, a named region inside the main element, whatever is drawn in it yet."""
    found = find_control(pid, "landmark", "Transcription jobs")
    if found is None:
        raise AssertionError("the page shows no list of its jobs")
    return found


def drawn_rows(job_list):
    """Each row's badge text and progress bar by the row's name, as the page draws them: the job list's
    children hold a row's heading, right after it its badge, and further on its bar, which the heading
    describes. A bar reads as (value, maximum), its value None while it shows no share; a row with no
    bar has None. A row outside the window is not laid out and has no name there yet."""
    for _ in range(20):
        try:
            children = [job_list.get_child_at_index(index) for index in range(job_list.get_child_count())]
            rows, name = {}, None
            for child, after in zip(children, children[1:] + [None]):
                role = child.get_role_name()
                if role == "heading" and child.get_name() and after is not None:
                    name = child.get_name()
                    rows[name] = (Atspi.Text.get_text(after, 0, -1), None)
                elif (role == "progress bar" and name and child.get_name() == "Processing progress"
                      and child.get_description() == name):
                    rows[name] = (rows[name][0], drawn_share(child))
            return rows
        except GLib.Error:  # a row the page redrew while it was being read
            time.sleep(0.05)
    raise AssertionError("the rows changed every time they were read")


def drawn_share(bar):
    """A progress bar's (value, maximum); the value is None while the bar shows no share."""
    shown = None if bar.get_state_set().contains(Atspi.StateType.INDETERMINATE) else Atspi.Value.get_current_value(bar)
    return shown, Atspi.Value.get_maximum_value(bar)


def share(job):
    """The share of a job's chunks done, in whole percent rounded half up as the page draws it; None
    before the job is cut into chunks."""
    if job["chunks_count"] <= 0:
        return None
    return min(100, int(100 * job["chunks_completed"] / job["chunks_count"] + 0.5))


def row_lags(samples):
    """For every change of a job that the backend was seen to make, the seconds until its row showed it (or
    a later state), from `samples` of (time, backend records, drawn rows); infinite when it never did."""
    lags = []
    names = {job["name"] for _, jobs, _ in samples for job in jobs}
    for name in names:
        seen = None
        for at, jobs, _ in samples:
            badge = next((BADGES[job["status"]] for job in jobs if job["name"] == name), None)
            if badge is None or badge == seen:
                continue
            seen = badge
            shown = next((when for when, _, rows in samples
                          if when >= at and BADGE_RANK.get(rows.get(name, (None,))[0], -1) >= BADGE_RANK[badge]),
                         None)
            lags.append((name, badge, float("inf") if shown is None else shown - at))
    return lags


def progress_lags(samples):
    """For every share of a running job that the backend was seen to reach, the seconds until its row's bar
    drew that share or a greater one the backend had reached by then, or its row showed the job ended;
    infinite when it never did."""
    lags = []
    names = {job["name"] for _, jobs, _ in samples for job in jobs}
    for name in names:
        reached = [(at, share(job)) for at, jobs, _ in samples for job in jobs
                   if job["name"] == name and job["status"] in ("processing", "transcribing")]
        first_reached = {}
        for at, done in reached:
            first_reached.setdefault(done, at)

        def follows(when, rows, seen):
            badge, bar = rows.get(name, (None, None))
            if BADGE_RANK.get(badge, -1) > BADGE_RANK["Transcribing"]:
                return True
            if bar is None or bar[0] == seen:
                return bar is not None
            return seen is not None and bar[0] is not None and bar[0] > seen and \
                first_reached.get(bar[0], float("inf")) <= when

        seen = ()
        for at, done in reached:
            if done == seen:
                continue
            seen = done
            shown = next((when for when, _, rows in samples if when >= at and follows(when, rows, seen)), None)
            lags.append((name, seen, float("inf") if shown is None else shown - at))
    return lags


def progress_backwards(samples):
    """Each row whose bar drew a smaller share (no share counting as the least) than it had drawn before,
    with the two shares."""
    drawn, back = {}, []
    for _, _, rows in samples:
        for name, (_, bar) in rows.items():
            if bar is None:
                continue
            now = -1 if bar[0] is None else bar[0]
            if now < drawn.get(name, -1):
                back.append((name, drawn[name], now))
            drawn[name] = max(now, drawn.get(name, -1))
    return back


def asks_for(job_id, log):
    """How often the page asked the backend for one job, by the backend's request lines in `log`."""
    return log.count(f"GET /api/transcriptions/{job_id} HTTP")


class DesktopRun:
    """One run of the shell, until its window is closed; its page's controls found by role and name."""

    def __init__(self, test, name, fake_port=None, app=None, **settings):
        self.test = test
        # Both streams go to one file, in the order they are written, so that an offset into the output
        # marks a moment of the run.
        self.log = open(os.path.join(test.root, f"{name}.log"), "w+b")
        env = with_accessibility(dict(os.environ, PATH=test.bin + ":" + os.environ["PATH"],
                                      OPENAI_BASE_URL=f"http://127.0.0.1:{fake_port or test.fake_port}/v1",
                                      OPENAI_API_KEY="", HALVEX_UPDATE_MANIFEST_URL="http://127.0.0.1:9/latest.json"))
        env.update(settings)
        self.process = subprocess.Popen([os.path.join(app or test.app, "halvex-nembrel-desktop")], cwd=test.media,
                                        env=env, stdout=self.log, stderr=subprocess.STDOUT)
        port = wait_until(lambda: re.search(rb"listening on http://127\.0\.0\.1:(\d+)", self.output()), 60,
                          what="the backend")
        self.backend = f"http://127.0.0.1:{int(port.group(1))}"
        self.window = wait_until(lambda: find_window(PRODUCT_NAME, self.process.pid), 60, what="the window")
        # The page lists the jobs as soon as it has drawn.
        wait_until(lambda: b"GET /api/transcriptions HTTP/1.1" in self.output(), 60, what="the page")
        wait_control(self.process.pid, *KEY_FIELD, timeout=30)

    def output(self):
        with open(self.log.name, "rb") as log:
            return log.read()

    def click(self, control):
        click_control(self.process.pid, *control)

    def choose_in_dialog(self, path):
        choose_in_dialog(self.process.pid, path)

    def jobs(self):
        return get_json(f"{self.backend}/api/transcriptions")

    @contextlib.contextmanager
    def until_closed(self, picture):
        """The steps of the run inside: when one fails, the display's picture as `picture`-failed; at the
        end, either way, the window closed and the shell ended with status 0."""
        try:
            yield
        except BaseException:
            screenshot(picture + "-failed")
            raise
        finally:
            self.test.assertEqual(self.close(), 0)

    def close(self):
        try:
            status = close_window(self.window, self.process)
            if status is None:
                self.process.kill()
                self.process.wait()
            return status
        finally:
            self.log.close()


class PageInsideTheShell(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = os.path.join(os.environ["NEMBREL_GUI_TMP"], "page-shell")
        cls.app, cls.bin, cls.media = (os.path.join(cls.root, name) for name in ("app", "bin", "media"))
        for folder in (cls.app, cls.bin, cls.media):
            os.makedirs(folder)
        shutil.copy(SHELL, os.path.join(cls.app, "halvex-nembrel-desktop"))
        shutil.copy(BACKEND, os.path.join(cls.app, "halvex-media-backend"))
        cls.launched = os.path.join(cls.root, "launched")
        with open(os.path.join(cls.bin, "xdg-open"), "w") as script:
            script.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >>"{cls.launched}"\n')
        os.chmod(os.path.join(cls.bin, "xdg-open"), 0o755)

        cls.fake = FakeService(1, log=os.path.join(cls.root, "fake.log"))
        cls.fake_port = cls.fake.port
        cls.dbus_record = os.path.join(cls.root, "dbus-calls")
        cls.standins = subprocess.Popen(["/usr/bin/python3", STANDINS, cls.dbus_record, "--file-manager"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert cls.standins.stdout.readline().strip() == "ready"

    @classmethod
    def tearDownClass(cls):
        cls.standins.stdin.close()
        cls.standins.wait(10)
        cls.fake.stop()

    def test_every_running_job_followed_at_concurrency_8(self):
        """Ten jobs whose every chunk the service answers after six seconds, eight of them run at once:
        the page holds at most two streams and asks for each other running job at least every two
        seconds, while the list still answers, and every row shows its job's state as the job goes."""
        fake = FakeService(6)
        self.addCleanup(fake.stop)
        folder = os.path.join(self.media, "held")
        os.makedirs(folder)
        files = held_recordings(folder, 10)
        # The service's own key, so that nothing is typed and nothing is left in the keyring.
        run = DesktopRun(self, "held", fake.port, TRANSCRIPTION_CONCURRENCY="8", OPENAI_API_KEY="sk-service",
                         OPENAI_AUDIO_CHUNK_SECONDS="30")
        with run.until_closed("page_shell_held"):
            # Tall enough for every row, finished ones included, so that each is laid out and can be read.
            xdotool("windowsize", "--sync", run.window, 1100, 4800)
            with DragSource(files) as source:
                source.drag(window_centre(run.window))
            run.click(START)
            wait_until(lambda: sum(j["status"] in ("processing", "transcribing") for j in run.jobs()) == 8, 120,
                       interval=0.1, what="eight running jobs")
            # The page learns that a job has started at its next ask for it, a round after the backend
            # started it; the count begins once the page has asked for every running job since then.
            since = len(run.output())

            def asked_for_all_since():
                output = run.output()
                recent, whole = output[since:].decode("utf-8", "replace"), output.decode("utf-8", "replace")
                return all(asks_for(job["id"], recent) or f"SSE stream opened: job_id={job['id']}" in whole
                           for job in run.jobs() if job["status"] in ("processing", "transcribing"))

            wait_until(asked_for_all_since, 30, interval=0.1, what="the page asking for every running job")
            before = len(run.output())
            started = time.monotonic()
            self.assertEqual(len(run.jobs()), 10)
            list_ms = (time.monotonic() - started) * 1000
            time.sleep(4)
            running = [j for j in run.jobs() if j["status"] in ("processing", "transcribing")]
            window = run.output()[before:].decode("utf-8", "replace")
            seconds = time.monotonic() - started
            log = run.output().decode("utf-8", "replace")
            opened = re.findall(r"SSE stream opened: job_id=([0-9a-f-]{36})", log)
            closed = re.findall(r"SSE stream closed: job_id=([0-9a-f-]{36})", log)
            streams = {job_id for job_id in opened if opened.count(job_id) > closed.count(job_id)}
            asked = {job["id"]: asks_for(job["id"], window) for job in running}
            print(f"# in the shell: {len(streams)} streams, refreshes in {seconds:.1f} s: {sorted(asked.values())},"
                  f" list {list_ms:.0f} ms", file=sys.stderr)
            self.assertLessEqual(len(streams), 2)
            for job in running:
                if job["id"] not in streams:
                    self.assertGreaterEqual(asked[job["id"]], int(seconds / 2), job["name"])
            screenshot("page_shell_held")

            # From here until every job has ended, the backend's records beside what the rows show.
            # The job list's children are the rows' headings, badges and bars, in order.
            job_list = find_job_list(run.process.pid)
            samples = []

            def sample():
                jobs = run.jobs()
                samples.append((time.monotonic(), jobs, drawn_rows(job_list)))
                return all(j["status"] in ("completed", "failed") for j in jobs) and \
                    all(samples[-1][2].get(j["name"], (None,))[0] == "Done" for j in jobs)
            wait_until(sample, 240, interval=0.25, what="every held row done",
                       details=lambda: f"rows: {samples[-1][2]}")
            self.assertEqual({j["status"] for j in run.jobs()}, {"completed"})
            first_rows = samples[0][2]
            self.assertEqual(sorted(first_rows), sorted(j["name"] for j in samples[0][1]), "rows not drawn")
            for job in running:
                self.assertIn(first_rows[job["name"]][0], ("Transcribing", "Done"), job["name"])
            lags = row_lags(samples)
            seconds = sorted(lag for _, _, lag in lags)
            print(f"# in the shell: {len(lags)} row changes, lag median {statistics.median(seconds):.2f} s,"
                  f" most {seconds[-1]:.2f} s", file=sys.stderr)
            # As in the browser: rows follow within a second as a rule, and none is a round or more late.
            self.assertLess(statistics.median(seconds), 1.5, lags)
            self.assertEqual([lag for lag in lags if not lag[2] < 4], [], "rows 4 s late or more")

            # Each bar follows its job's share of chunks by the same measure, never goes back, and no
            # longer stands once its row reads Done.
            shares = progress_lags(samples)
            seconds = sorted(lag for _, _, lag in shares)
            print(f"# in the shell: {len(shares)} shares drawn, lag median {statistics.median(seconds):.2f} s,"
                  f" most {seconds[-1]:.2f} s", file=sys.stderr)
            self.assertGreaterEqual(len({done for _, done, _ in shares}), 3, shares)
            self.assertLess(statistics.median(seconds), 1.5, shares)
            self.assertEqual([lag for lag in shares if not lag[2] < 4], [], "bars 4 s late or more")
            self.assertEqual(progress_backwards(samples), [], "bars that went back")
            maxima = {bar[1] for _, _, rows in samples for _, bar in rows.values() if bar is not None}
            self.assertEqual(maxima, {100.0}, "a bar's maximum")
            self.assertEqual([(name, badge) for _, _, rows in samples for name, (badge, bar) in rows.items()
                              if badge == "Done" and bar is not None], [], "a finished row that still has a bar")

    def test_a_long_list_holds_still_while_scrolled_to_the_top(self):
        """A thousand finished jobs, scrolled with the wheel from the bottom to the top: at every notch the
        row under the pointer moves by the notch and no more, while the rows above it, which stood in with
        estimated heights, are laid out. The list is long, so the wheel turns notch by notch in stretches
        spread from the bottom to the top, and Page Up carries the view between them."""
        app = os.path.join(self.root, "long-list")
        os.makedirs(app)
        shutil.copy(SHELL, os.path.join(app, "halvex-nembrel-desktop"))
        shutil.copy(FINISHED_JOBS_BACKEND, os.path.join(app, "halvex-media-backend"))
        run = DesktopRun(self, "long-list", app=app, NEMBREL_FINISHED_JOBS="1000")
        with run.until_closed("page_shell_long_list"):
            wait_until(lambda: find_control(run.process.pid, "heading", "recording 0.wav"), 60, interval=0.5,
                       what="the newest row")
            # The rows' headings, texts and controls are the list's children, in order.
            main = find_job_list(run.process.pid)
            # The rows come in as outlines and are drawn in full in short tasks; the count of the list's
            # children stops growing once every row is.
            counts = []
            wait_until(lambda: counts.append(main.get_child_count()) or counts[-8:] == [counts[-1]] * 8, 120,
                       interval=0.25, what="every row drawn in full")
            top = main.get_extents(Atspi.CoordType.SCREEN).y
            x, y = window_centre(run.window)
            pointer = y - 220
            xdotool("mousemove", x, pointer)
            xdotool("key", "End")
            bottom = resting_top(main)
            stretches, notches = 6, 30
            moves = []
            for stretch in range(stretches):
                # Where this stretch begins, evenly from the bottom to a last one that ends at the top.
                begin = bottom + (top - bottom - notches * 80) * stretch // (stretches - 1)
                while resting_top(main) < begin:
                    xdotool("key", "--repeat", 10, "--delay", 40, "Page_Up")
                for _ in range(notches if stretch < stretches - 1 else 10 * notches):
                    if resting_top(main) >= top:
                        break
                    node, before = node_at(main, pointer)
                    xdotool("click", 4)
                    moves.append((resting_top(node) - before, main.get_extents(Atspi.CoordType.SCREEN).y >= top))
            self.assertEqual(resting_top(main), top, "the wheel did not reach the top")
            # A notch that reaches the top may end early.
            inside = [move for move, at_top in moves if not at_top]
            notch = statistics.median(inside)
            print(f"# {len(moves)} notches of {notch} px from {bottom - top} px down: {sorted(set(inside))}",
                  file=sys.stderr)
            jumps = [move for move in inside if abs(move - notch) > 2]
            self.assertEqual(jumps, [], f"the row under the pointer moved other than by the notch of {notch} px")
            screenshot("page_shell_long_list")

    def test_whole_flow_and_the_remembered_key(self):
        first_source = speech(os.path.join(self.media, "desk talk (1).wav"), SPOKEN, seconds=4)
        run = DesktopRun(self, "first")
        with run.until_closed("page_shell_completed"):
            enter_key(run.process.pid, f"  {KEY}  ")
            run.choose_in_dialog(first_source)
            run.click(START)
            job = wait_until(lambda: next((j for j in run.jobs() if j["status"] in ("completed", "failed")), None),
                             60, what="the finished job")
            self.assertEqual(job["status"], "completed", job)
            self.assertEqual(job["source_path"], first_source)
            self.assertEqual(self.fake.keys_sent(), [f"Bearer {KEY}"])
            time.sleep(1)

            # The finished row shows its outputs, the transcript first.
            run.click(OPEN_FILE)
            wait_until(lambda: os.path.exists(self.launched), 60, what="Open File")
            run.click(OPEN_FOLDER)
            wait_until(lambda: os.path.exists(self.dbus_record), 60, what="Open Folder")
            time.sleep(0.5)
            screenshot("page_shell_completed")

        with open(self.launched) as launched:
            self.assertEqual(launched.read().split("\n")[0], job["transcript_path"])
        with open(self.dbus_record) as calls:
            call = json.loads(calls.readline())
        self.assertEqual(call["call"], "ShowItems")
        self.assertTrue(call["uris"][0].endswith("/desk%20talk%20(1).txt"), call)
        with open(job["transcript_path"]) as transcript:
            self.assertEqual(transcript.read(), job["transcript"])
        self.assertTrue(os.path.getsize(job["audio_path"]) > 0)
        self.assertTrue(stored_key() == KEY, "the keyring does not hold the trimmed key")

        # A second start: nothing typed, so the key the job carries comes from the keyring.
        second_source = speech(os.path.join(self.media, "second.wav"), SPOKEN, seconds=3)
        run = DesktopRun(self, "second")
        with run.until_closed("page_shell_completed-second"):
            run.choose_in_dialog(second_source)
            run.click(START)
            wait_until(lambda: any(j["status"] == "completed" for j in run.jobs()), 60, what="the second job")
            self.assertEqual(self.fake.keys_sent(), [f"Bearer {KEY}"] * 2)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
