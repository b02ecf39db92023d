"""A key stored just before the window closes is kept, and a keyring that does not answer holds the
exit up only briefly.

Runs under run_gui_test --keyring: the real shell on the test page, whose "close" phase sends the key
to the keyring and reports at once, beside the stand-in backend. The keyring daemon is stopped
(SIGSTOP) before the shell starts, so the write is surely still on its way when the window is asked to
close; the test lets the daemon go on again shortly after the close, or only once the shell has ended.

Environment: NEMBREL_COMMANDS_SHELL (the shell built on the test page), NEMBREL_GUI_TMP (from
run_gui_test).
"""

import json
import os
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "support"))
from gui_support import (PRODUCT_NAME, find_window, keyring_daemon, send_close_request, stored_key,  # noqa: E402
                         wait_until)
SHELL = os.environ["NEMBREL_COMMANDS_SHELL"]
# How long the shell may take from the close request to its end when the keyring never answers: its
# own wait of two seconds and the teardown, with room for a busy machine. Without a bound it would
# wait for the bus's own time-out of 25 seconds.
SILENT_KEYRING_EXIT = 8


class KeyAtClose(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.daemon = keyring_daemon()

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="key-at-close-", dir=os.environ["NEMBREL_GUI_TMP"])
        self.app = os.path.join(self.root, "app")
        os.makedirs(self.app)
        shutil.copy(SHELL, os.path.join(self.app, "halvex-nembrel-desktop"))
        backend = os.path.join(self.app, "halvex-media-backend")
        shutil.copy(os.path.join(HERE, "report_backend.py"), backend)
        os.chmod(backend, 0o755)
        self.shell = None
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.addCleanup(self.end_shell)
        # Last in, first out: the daemon goes on again before anything else is cleaned up.
        self.addCleanup(os.kill, self.daemon, signal.SIGCONT)

    def end_shell(self):
        if self.shell and self.shell.poll() is None:
            self.shell.kill()
            self.shell.wait()

    def start_shell_with_a_stopped_keyring(self, key):
        """Starts the shell with the keyring stopped, waits until the page has sent `key` to it, and
        returns the main window."""
        plan = os.path.join(self.root, "plan.json")
        report = os.path.join(self.root, "report.json")
        with open(plan, "w") as out:
            json.dump({"phase": "close", "key": key}, out)
        env = dict(os.environ, NEMBREL_COMMANDS_PLAN=plan, NEMBREL_COMMANDS_REPORT=report)
        errors = os.path.join(self.root, "shell.err")
        os.kill(self.daemon, signal.SIGSTOP)
        with open(errors, "wb") as stderr:
            self.shell = subprocess.Popen([os.path.join(self.app, "halvex-nembrel-desktop")], cwd=self.root,
                                          env=env, stdout=subprocess.DEVNULL, stderr=stderr)

        def shell_errors():
            with open(errors, "rb") as output:
                return output.read().decode(errors="replace")
        wait_until(lambda: os.path.exists(report) or self.shell.poll() is not None, 90, what="the page's report",
                   details=shell_errors)
        self.assertIsNone(self.shell.poll(), shell_errors())
        with open(report) as answers:
            self.assertEqual([entry["name"] for entry in json.load(answers)][-1], "keyring store sent")
        return wait_until(lambda: find_window(PRODUCT_NAME, self.shell.pid), 20, what="the window")

    def test_a_key_stored_just_before_the_close_is_kept(self):
        key = "sk-close-" + secrets.token_hex(16)
        window = self.start_shell_with_a_stopped_keyring(key)
        send_close_request(window)
        time.sleep(0.3)
        os.kill(self.daemon, signal.SIGCONT)
        self.assertEqual(self.shell.wait(20), 0)
        self.assertEqual(stored_key(), key)

    def test_a_keyring_that_does_not_answer_holds_the_exit_up_briefly(self):
        window = self.start_shell_with_a_stopped_keyring("sk-unheard-" + secrets.token_hex(16))
        asked = time.monotonic()
        send_close_request(window)
        try:
            status = self.shell.wait(SILENT_KEYRING_EXIT)
        except subprocess.TimeoutExpired:
            self.fail(f"the shell still ran {SILENT_KEYRING_EXIT} s after the close request")
        self.assertEqual(status, 0)
        print(f"exit {time.monotonic() - asked:.1f} s after the close request, keyring silent", file=sys.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
