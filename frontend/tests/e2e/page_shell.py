"""The whole flow once inside the real desktop application: the embedded page, the real backend it
starts, the fake transcription service of the backend's tests, the native file dialog driven with
xdotool, Open File and Open Folder answered by stand-ins, and the key kept in a real keyring.

Runs under desktop/tests/support/run_gui_test --keyring --window-manager, with Debian's python3:

  page_shell.py SHELL BACKEND SCREENSHOT

The shell runs twice: the first run types the key, adds a recording through the dialog, starts it,
waits for the finished row and opens and reveals its transcript; the second run starts another
recording without typing anything, so the key can only have come from the keyring.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(REPO, "desktop", "tests", "support"))
from window_driving import KEY_FIELD, WindowInput, get_json, wait_until  # noqa: E402
FAKE_SERVICE = os.path.join(REPO, "backend", "tests", "support", "fake_transcription_service.py")
STANDINS = os.path.join(REPO, "desktop", "tests", "commands", "desktop_standins.py")
SHELL, BACKEND, SCREENSHOT = sys.argv[1:4]
KEY = "sk-shell-" + os.urandom(8).hex()


def speech(path, seconds):
    spoken = path + ".spoken.wav"
    subprocess.run(["espeak-ng", "-w", spoken, "Hello from the desktop test. This is a short recording."],
                   check=True, capture_output=True)
    subprocess.run(["ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-stream_loop", "-1", "-i", spoken,
                    "-t", str(seconds), path], check=True)
    os.remove(spoken)
    return path


def held_recordings(folder, count):
    """`count` copies of one recording that the backend cuts into three chunks of 30 s."""
    first = speech(os.path.join(folder, "held-0.wav"), 75)
    copies = [first]
    for number in range(1, count):
        copies.append(os.path.join(folder, f"held-{number}.wav"))
        shutil.copy(first, copies[-1])
    return copies


class DesktopRun(WindowInput):
    """One run of the shell, until its window is closed."""

    dialog_timeout = 60

    def __init__(self, test, name, fake_port=None, **settings):
        self.test = test
        self.stdout = open(os.path.join(test.root, f"{name}.out"), "w+b")
        self.stderr = open(os.path.join(test.root, f"{name}.err"), "w+b")
        env = dict(os.environ, PATH=test.bin + ":" + os.environ["PATH"],
                   OPENAI_BASE_URL=f"http://127.0.0.1:{fake_port or test.fake_port}/v1", OPENAI_API_KEY="",
                   HALVEX_UPDATE_MANIFEST_URL="http://127.0.0.1:9/latest.json")
        env.update(settings)
        self.process = subprocess.Popen([os.path.join(test.app, "halvex-nembrel-desktop")], cwd=test.media,
                                        env=env, stdout=self.stdout, stderr=self.stderr)
        port = wait_until(lambda: re.search(rb"listening on http://127\.0\.0\.1:(\d+)", self.output()),
                          what="the backend")
        self.backend = f"http://127.0.0.1:{int(port.group(1))}"
        self.window = wait_until(lambda: self.find_window(), what="the window")
        # The page lists the jobs as soon as it has drawn.
        wait_until(lambda: b"GET /api/transcriptions HTTP/1.1" in self.output(), what="the page")
        time.sleep(0.5)

    def output(self):
        self.stdout.flush()
        self.stderr.flush()
        with open(self.stdout.name, "rb") as out, open(self.stderr.name, "rb") as err:
            return out.read() + err.read()

    def find_window(self):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Halvex Nembrel$"],
                               capture_output=True, text=True).stdout.split()
        return found[0] if found else None

    def press_start(self):
        # From the key field: Reset, Remove file, Add files, MP3, TXT, Start.
        self.click(KEY_FIELD)
        self.keys(*["Tab"] * 6, "Return")

    def jobs(self):
        return get_json(f"{self.backend}/api/transcriptions")

    def picture(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run(["import", "-window", "root", path], check=True)

    def close(self):
        subprocess.run(["wmctrl", "-c", "Halvex Nembrel"], check=False)
        try:
            return self.process.wait(20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None
        finally:
            self.stdout.close()
            self.stderr.close()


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

        cls.fake = subprocess.Popen(["/usr/bin/python3", FAKE_SERVICE, "--log", os.path.join(cls.root, "fake.log"),
                                     "--default-delay", "1"], stdout=subprocess.PIPE, text=True)
        cls.fake_port = int(cls.fake.stdout.readline().split()[1])
        cls.dbus_record = os.path.join(cls.root, "dbus-calls")
        cls.standins = subprocess.Popen(["/usr/bin/python3", STANDINS, cls.dbus_record, "--file-manager"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert cls.standins.stdout.readline().strip() == "ready"

    @classmethod
    def tearDownClass(cls):
        cls.standins.stdin.close()
        cls.standins.wait(10)
        cls.fake.kill()
        cls.fake.wait()

    def keys_sent(self):
        records = get_json(f"http://127.0.0.1:{self.fake_port}/_fake/records")
        return [value for record in records for name, value in record["headers"] if name.lower() == "authorization"]

    def test_every_running_job_followed_at_concurrency_8(self):
        """Ten jobs whose every chunk the service answers after six seconds, eight of them run at once:
        the page holds at most two streams and asks for each other running job at least every two
        seconds, while the list still answers."""
        fake = subprocess.Popen(["/usr/bin/python3", FAKE_SERVICE, "--default-delay", "6"], stdout=subprocess.PIPE,
                                text=True)
        self.addCleanup(lambda: (fake.kill(), fake.wait(), fake.stdout.close()))
        fake_port = int(fake.stdout.readline().split()[1])
        folder = os.path.join(self.media, "held")
        os.makedirs(folder)
        files = held_recordings(folder, 10)
        # The service's own key, so that nothing is typed and nothing is left in the keyring.
        run = DesktopRun(self, "held", fake_port, TRANSCRIPTION_CONCURRENCY="8", OPENAI_API_KEY="sk-service",
                         OPENAI_AUDIO_CHUNK_SECONDS="30")
        try:
            run.drop(files)
            # From the empty key field (Reset is disabled): ten Remove buttons, Add files, MP3, TXT, Start.
            run.click(KEY_FIELD)
            run.keys(*["Tab"] * 14, "Return")
            wait_until(lambda: sum(j["status"] in ("processing", "transcribing") for j in run.jobs()) == 8, 120,
                       interval=0.1, what="eight running jobs")
            before = len(run.output())
            started = time.monotonic()
            list_started = time.monotonic()
            self.assertEqual(len(run.jobs()), 10)
            list_ms = (time.monotonic() - list_started) * 1000
            time.sleep(4)
            running = [j for j in run.jobs() if j["status"] in ("processing", "transcribing")]
            window = run.output()[before:].decode("utf-8", "replace")
            seconds = time.monotonic() - started
            log = run.output().decode("utf-8", "replace")
            opened = re.findall(r"SSE stream opened: job_id=([0-9a-f-]{36})", log)
            closed = re.findall(r"SSE stream closed: job_id=([0-9a-f-]{36})", log)
            streams = {job_id for job_id in opened if opened.count(job_id) > closed.count(job_id)}
            asked = {job["id"]: len(re.findall(rf"GET /api/transcriptions/{job['id']} HTTP", window)) for job in running}
            print(f"# in the shell: {len(streams)} streams, refreshes in {seconds:.1f} s: {sorted(asked.values())},"
                  f" list {list_ms:.0f} ms", file=sys.stderr)
            self.assertLessEqual(len(streams), 2)
            for job in running:
                if job["id"] not in streams:
                    self.assertGreaterEqual(asked[job["id"]], int(seconds / 2), job["name"])
            time.sleep(1)
            run.picture(os.path.join(os.path.dirname(SCREENSHOT), "page_shell_held.png"))
            wait_until(lambda: all(j["status"] in ("completed", "failed") for j in run.jobs()), 180,
                       what="every held job")
            self.assertEqual({j["status"] for j in run.jobs()}, {"completed"})
        except BaseException:
            run.picture(SCREENSHOT.replace(".png", "-held-failed.png"))
            raise
        finally:
            self.assertEqual(run.close(), 0)

    def test_whole_flow_and_the_remembered_key(self):
        first_source = speech(os.path.join(self.media, "desk talk (1).wav"), 4)
        run = DesktopRun(self, "first")
        try:
            run.click(KEY_FIELD)
            run.type(f"  {KEY}  ")
            run.choose_in_dialog(first_source)
            run.press_start()
            job = wait_until(lambda: next((j for j in run.jobs() if j["status"] in ("completed", "failed")), None),
                             what="the finished job")
            self.assertEqual(job["status"], "completed", job)
            self.assertEqual(job["source_path"], first_source)
            self.assertEqual(self.keys_sent(), [f"Bearer {KEY}"])
            time.sleep(1)

            # From the key field: Reset, Add files, then the TXT row's Open File and Open Folder.
            run.click(KEY_FIELD)
            run.keys("Tab", "Tab", "Tab", "Return")
            wait_until(lambda: os.path.exists(self.launched), what="Open File")
            run.keys("Tab", "Return")
            wait_until(lambda: os.path.exists(self.dbus_record), what="Open Folder")
            time.sleep(0.5)
            run.picture(SCREENSHOT)
        except BaseException:
            run.picture(SCREENSHOT.replace(".png", "-failed.png"))
            raise
        finally:
            self.assertEqual(run.close(), 0)

        with open(self.launched) as launched:
            self.assertEqual(launched.read().split("\n")[0], job["transcript_path"])
        with open(self.dbus_record) as calls:
            call = json.loads(calls.readline())
        self.assertEqual(call["call"], "ShowItems")
        self.assertTrue(call["uris"][0].endswith("/desk%20talk%20(1).txt"), call)
        with open(job["transcript_path"]) as transcript:
            self.assertEqual(transcript.read(), job["transcript"])
        self.assertTrue(os.path.getsize(job["audio_path"]) > 0)
        stored = subprocess.run(["secret-tool", "lookup", "application", "com.halvex.nembrel"],
                                capture_output=True, text=True).stdout
        self.assertTrue(stored == KEY, "the keyring does not hold the trimmed key")

        # A second start: nothing typed, so the key the job carries comes from the keyring.
        second_source = speech(os.path.join(self.media, "second.wav"), 3)
        run = DesktopRun(self, "second")
        try:
            run.choose_in_dialog(second_source)
            run.press_start()
            wait_until(lambda: any(j["status"] == "completed" for j in run.jobs()), what="the second job")
            self.assertEqual(self.keys_sent(), [f"Bearer {KEY}"] * 2)
        except BaseException:
            run.picture(SCREENSHOT.replace(".png", "-second-failed.png"))
            raise
        finally:
            self.assertEqual(run.close(), 0)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
