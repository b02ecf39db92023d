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


class DesktopRun(WindowInput):
    """One run of the shell, until its window is closed."""

    dialog_timeout = 60

    def __init__(self, test, name):
        self.test = test
        self.stdout = open(os.path.join(test.root, f"{name}.out"), "w+b")
        self.stderr = open(os.path.join(test.root, f"{name}.err"), "w+b")
        env = dict(os.environ, PATH=test.bin + ":" + os.environ["PATH"],
                   OPENAI_BASE_URL=f"http://127.0.0.1:{test.fake_port}/v1", OPENAI_API_KEY="",
                   HALVEX_UPDATE_MANIFEST_URL="http://127.0.0.1:9/latest.json")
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
