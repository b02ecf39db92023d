"""The page's calls of the six shell commands and of the keyring channel, inside the real shell.

Runs under run_gui_test --keyring --window-manager: a test page embedded in the shell calls everything
through the bridge and posts the answers to a stand-in backend; a stand-in launcher on PATH, a stand-in
file manager on the session bus and a local manifest server record what the shell did. The shell runs
twice, so the key stored in the first run is read back in the second.

Environment: NEMBREL_COMMANDS_SHELL (the shell built on the test page), NEMBREL_ARTIFACTS (the window's
picture goes to screenshots/ there), NEMBREL_GUI_TMP (from run_gui_test).
"""

import http.server
import json
import os
import secrets
import shutil
import subprocess
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "support"))
from gui_support import PRODUCT_NAME, VERSION, close_window, find_window, screenshot, wait_until  # noqa: E402
SHELL = os.environ["NEMBREL_COMMANDS_SHELL"]
DOWNLOAD = "https://halvex.example/download"


def next_patch(version):
    major, minor, patch = version.split("+")[0].split("-")[0].split(".")
    return f"{major}.{minor}.{int(patch) + 1}"


# The release the manifest offers: the one after the build's own.
NEWER = next_patch(VERSION)
UPDATE_INFO = {"currentVersion": VERSION, "latestVersion": NEWER, "downloadUrl": DOWNLOAD}


class Manifest(http.server.BaseHTTPRequestHandler):
    requests = []

    def log_message(self, *args):
        pass

    def do_GET(self):
        Manifest.requests.append((self.path, self.headers.get("User-Agent")))
        body = json.dumps({"version": NEWER, "downloadUrl": "https://elsewhere.example/"}).encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def write(path, data=b""):
    with open(path, "wb") as out:
        out.write(data)


class PageCommands(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = os.path.join(os.environ["NEMBREL_GUI_TMP"], "commands")
        cls.app = os.path.join(cls.root, "app")
        cls.files = os.path.join(cls.root, "files")
        cls.bin = os.path.join(cls.root, "bin")
        for folder in (cls.app, cls.bin, os.path.join(cls.files, "data"), os.path.join(cls.files, "notes.txt")):
            os.makedirs(folder)
        # The shell starts its backend from its own folder.
        shutil.copy(SHELL, os.path.join(cls.app, "halvex-nembrel-desktop"))
        shutil.copy(os.path.join(HERE, "report_backend.py"), os.path.join(cls.app, "halvex-media-backend"))
        os.chmod(os.path.join(cls.app, "halvex-media-backend"), 0o755)
        cls.make_files()
        cls.make_launcher()
        cls.key = "sk-gui-" + secrets.token_hex(16)

        cls.manifest = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Manifest)
        threading.Thread(target=cls.manifest.serve_forever, daemon=True).start()
        cls.dbus_record = os.path.join(cls.root, "dbus-calls")
        cls.standins = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(HERE, "desktop_standins.py"), cls.dbus_record, "--file-manager"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert cls.standins.stdout.readline().strip() == "ready"

        cls.outputs = []
        cls.first = cls.run_shell(1, picture=True)
        cls.second = cls.run_shell(2)

    @classmethod
    def tearDownClass(cls):
        cls.standins.stdin.close()
        cls.standins.wait(10)
        cls.manifest.shutdown()

    @classmethod
    def make_files(cls):
        f = cls.files
        write(os.path.join(f, "Talk.TXT"), b"transcript")
        write(os.path.join(f, "a.mp3"), b"abc")
        write(os.path.join(f, "b.mp3"), b"abcde")
        write(os.path.join(f, "data", "result.bin"), b"bin")
        write(os.path.join(f, "data", "x.mp3"), b"mp3")
        write(os.path.join(f, "data", "0001.mp4"), b"v" * 4096)
        os.symlink(os.path.join(f, "data", "result.bin"), os.path.join(f, "result.txt"))
        os.symlink("data/x.mp3", os.path.join(f, "latest.mp3"))
        os.symlink(os.path.join(f, "data", "0001.mp4"), os.path.join(f, "clip.mp4"))
        cls.paths = {
            "a": os.path.join(f, "a.mp3"), "b": os.path.join(f, "b.mp3"), "folder": os.path.join(f, "notes.txt"),
            "clip": os.path.join(f, "clip.mp4"), "talk": os.path.join(f, "Talk.TXT"),
            "result": os.path.join(f, "result.txt"), "latest": os.path.join(f, "latest.mp3"),
        }

    @classmethod
    def make_launcher(cls):
        cls.launched = os.path.join(cls.root, "launched")
        with open(os.path.join(cls.bin, "xdg-open"), "w") as script:
            script.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >>"{cls.launched}"\n')
        os.chmod(os.path.join(cls.bin, "xdg-open"), 0o755)

    @classmethod
    def run_shell(cls, phase, picture=False):
        plan = os.path.join(cls.root, f"plan-{phase}.json")
        report = os.path.join(cls.root, f"report-{phase}.json")
        with open(plan, "w") as out:
            json.dump({"phase": phase, "paths": cls.paths, "key": cls.key, "download": DOWNLOAD}, out)
        env = dict(os.environ, PATH=cls.bin + ":" + os.environ["PATH"], NEMBREL_COMMANDS_PLAN=plan,
                   NEMBREL_COMMANDS_REPORT=report,
                   HALVEX_UPDATE_MANIFEST_URL=f"http://127.0.0.1:{cls.manifest.server_address[1]}"
                                              "/releases/halvex-nembrel/latest.json")
        stdout_path = os.path.join(cls.root, f"shell-{phase}.out")
        stderr_path = os.path.join(cls.root, f"shell-{phase}.err")
        with open(stdout_path, "wb") as stdout, open(stderr_path, "wb") as stderr:
            shell = subprocess.Popen([os.path.join(cls.app, "halvex-nembrel-desktop")], cwd=cls.files, env=env,
                                     stdout=stdout, stderr=stderr)
            try:
                deadline = time.monotonic() + 90
                while not os.path.exists(report) and time.monotonic() < deadline and shell.poll() is None:
                    time.sleep(0.1)
                if not os.path.exists(report):
                    shell.kill()
                    shell.wait()
                    with open(stdout_path, "rb") as out, open(stderr_path, "rb") as err:
                        raise AssertionError(f"phase {phase}: the page reported nothing (shell status "
                                             f"{shell.returncode}); output:\n{out.read()!r}\n{err.read()!r}")
                if picture:
                    time.sleep(0.5)
                    screenshot("page_commands")
                window = wait_until(lambda: find_window(PRODUCT_NAME, shell.pid), 20, what="the window")
                cls.exit_status = close_window(window, shell)
            finally:
                if shell.poll() is None:
                    shell.kill()
                    shell.wait()
        for path in (stdout_path, stderr_path):
            with open(path, "rb") as output:
                cls.outputs.append(output.read())
        with open(report) as answers:
            return {entry["name"]: entry for entry in json.load(answers)}

    def resolved(self, report, name):
        entry = report[name]
        self.assertIn("resolved", entry, f"{name}: {entry}")
        return entry["resolved"]

    def rejected(self, report, name):
        entry = report[name]
        self.assertIn("rejected", entry, f"{name}: {entry}")
        return entry["rejected"]

    def test_backend_origin(self):
        origin = self.resolved(self.first, "backend origin")
        self.assertRegex(origin, r"^http://127\.0\.0\.1:[0-9]+$")
        self.assertEqual(self.resolved(self.first, "backend origin again"), origin)

    def test_names_outside_the_six_are_not_ours(self):
        self.assertIn("no_such_command", self.rejected(self.first, "unknown command"))
        self.assertIn("not allowed", self.rejected(self.first, "opener facility command"))

    def test_media_file_details(self):
        p = self.paths
        self.assertEqual(self.resolved(self.first, "details two"), [
            {"path": p["b"], "name": "b.mp3", "size": 5}, {"path": p["a"], "name": "a.mp3", "size": 3}])
        self.assertEqual([list(record) for record in self.resolved(self.first, "details two")],
                         [["path", "name", "size"]] * 2)
        self.assertEqual(self.resolved(self.first, "details empty"), [])
        self.assertEqual(self.rejected(self.first, "details folder"), "Not a file: " + p["folder"])
        self.assertEqual(self.resolved(self.first, "details link"),
                         [{"path": p["clip"], "name": "clip.mp4", "size": 4096}])
        many = self.resolved(self.first, "details many")
        self.assertEqual(many["count"], 100000)
        self.assertEqual(many["last"], {"path": p["a"], "name": "a.mp3", "size": 3})
        self.assertEqual(self.resolved(self.first, "details ten thousand"), 10000)
        # The window waits meanwhile: the command runs on the main loop.
        for name, count in (("details ten thousand", "10,000"), ("details many", "100,000")):
            print(f"media_file_details on {count} paths through the bridge: {self.first[name]['ms']:.0f} ms",
                  file=sys.stderr)

    def test_arguments_are_bound_by_the_framework(self):
        self.assertEqual(self.rejected(self.first, "details missing argument"),
                         "command media_file_details is missing its argument `paths`")
        # The reason after the colon is the JSON library's own.
        wrong_types = (("details wrong type", "command media_file_details got an invalid argument `paths`: "),
                       ("url wrong type", "command open_external_url got an invalid argument `url`: "))
        for name, start in wrong_types:
            message = self.rejected(self.first, name)
            self.assertIsInstance(message, str)
            self.assertTrue(message.startswith(start) and len(message) > len(start), message)

    def test_external_urls(self):
        self.assertIsNone(self.resolved(self.first, "url allowed"))
        for name in ("url trailing slash", "url other case", "url blank"):
            self.assertEqual(self.rejected(self.first, name), "External URL is not allowed")

    def test_open_and_reveal_output_files(self):
        f = self.files
        self.assertIsNone(self.resolved(self.first, "open txt"))
        self.assertEqual(self.rejected(self.first, "open bin link"),
                         "Unsupported output file: " + os.path.join(f, "data", "result.bin"))
        self.assertEqual(self.rejected(self.first, "open gone"),
                         "Cannot find output file gone.txt: No such file or directory (os error 2)")
        self.assertIsNone(self.resolved(self.first, "reveal mp3"))
        self.assertEqual(self.rejected(self.first, "reveal folder"),
                         "Output path is not a file: " + os.path.join(f, "notes.txt"))
        # The launcher got the allowed address and the canonical path, nothing else.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with open(self.launched) as launched:
                lines = launched.read().splitlines()
            if len(lines) >= 2:
                break
            time.sleep(0.1)
        self.assertEqual(lines, [DOWNLOAD, os.path.join(f, "Talk.TXT")])
        with open(self.dbus_record) as record:
            calls = [json.loads(line) for line in record]
        self.assertEqual(calls, [{"call": "ShowItems", "uris": ["file://" + os.path.join(f, "data", "x.mp3")],
                                  "startup_id": ""}])

    def test_check_for_update(self):
        answers = self.resolved(self.first, "updates twice")
        self.assertEqual(answers, [UPDATE_INFO, UPDATE_INFO])
        self.assertEqual([list(answer) for answer in answers], [list(UPDATE_INFO)] * 2)
        self.assertEqual(Manifest.requests, [("/releases/halvex-nembrel/latest.json", f"halvex-nembrel/{VERSION}")] * 2)

    def test_key_survives_a_restart_and_is_cleared(self):
        self.assertIsNone(self.resolved(self.first, "keyring first load"))
        self.assertIsNone(self.resolved(self.first, "keyring store"))
        self.assertIs(self.resolved(self.first, "keyring load after store"), True)
        self.assertIs(self.resolved(self.second, "keyring load after restart"), True)
        self.assertIsNone(self.resolved(self.second, "keyring clear"))
        self.assertIsNone(self.resolved(self.second, "keyring load after clear"))

    def test_the_key_is_nowhere_in_the_clear(self):
        key = self.key.encode()
        for output in self.outputs:
            self.assertNotIn(key, output)
        # Neither the shell's data nor the web view's storage holds it; the keyring's own file is
        # encrypted.
        for base in (os.environ["HOME"], os.environ["XDG_DATA_HOME"], os.environ["XDG_CONFIG_HOME"],
                     os.environ["XDG_CACHE_HOME"]):
            for folder, _, names in os.walk(base):
                for name in names:
                    path = os.path.join(folder, name)
                    if os.path.isfile(path) and not os.path.islink(path):
                        with open(path, "rb") as stored:
                            self.assertNotIn(key, stored.read(), path)

    def test_the_shell_exits_cleanly_after_a_close(self):
        self.assertEqual(self.exit_status, 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
