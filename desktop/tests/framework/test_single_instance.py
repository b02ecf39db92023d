"""The single-instance hand-over on a private session bus: a second start passes its arguments and working
directory to the running copy and exits 0 before its setup; after the first copy ends, the next one owns
the name again. Run through run_gui_test with Debian's /usr/bin/python3; argument: the test application."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
from gui_support import screenshot  # noqa: E402

APP = sys.argv[1]
BUS_NAME = "com.halvex.nembrel.SingleInstance"


def name_has_owner():
    out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                          "org.freedesktop.DBus.NameHasOwner", f"string:{BUS_NAME}"],
                         capture_output=True, text=True, check=True).stdout
    return "boolean true" in out


class SingleInstance(unittest.TestCase):
    def start(self, **env):
        return subprocess.Popen([APP], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                env=dict(os.environ, **env))

    def end(self, process):
        """Kills `process` if a failed check left it running, and closes its pipes."""
        if process.poll() is None:
            process.kill()
            process.wait()
        process.stdin.close()
        process.stdout.close()

    def read_until(self, process, prefix):
        lines = []
        for line in process.stdout:
            lines.append(line.rstrip("\n"))
            if line.startswith(prefix):
                return lines
        self.fail(f"no {prefix} in {lines}")

    def test_second_start_hands_over_and_leaves(self):
        first = self.start()
        try:
            self.assertIn("CENTER ok", self.read_until(first, "READY"))
            self.assertTrue(name_has_owner())
            with tempfile.TemporaryDirectory() as cwd:
                second = subprocess.run([APP, "--some", "file.mp3"], cwd=cwd, stdin=subprocess.DEVNULL,
                                        capture_output=True, text=True, timeout=30)
                self.assertEqual(second.returncode, 0, second.stderr)
                self.assertNotIn("SETUP", second.stdout)
                handover = self.read_until(first, "HANDOVER")[-1]
                self.assertIn(f"cwd={cwd} ", handover)
            self.assertIn(f"argv={APP},--some,file.mp3, ", handover)
            self.assertIn("on-main-thread=no", handover)
            self.assertIn("unminimize=ok show=ok focus=ok", handover)
            screenshot("framework-single-instance-handover")
            first.stdin.write("\n")
            first.stdin.flush()
            self.assertIn("EXIT 0", self.read_until(first, "EXIT"))
            # A task offered once the main loop has gone neither runs nor is destroyed off the main thread.
            self.assertIn("LATE_TASK accepted=no dropped-off-main=no", self.read_until(first, "LATE_TASK"))
            self.assertEqual(first.wait(timeout=20), 0)
        finally:
            self.end(first)
        self.assertFalse(name_has_owner())
        third = self.start()
        try:
            self.assertIn("SETUP", self.read_until(third, "READY"))
        finally:
            third.stdin.close()
            self.assertEqual(third.wait(timeout=20), 0)
            third.stdout.close()

    def test_failed_setup_releases_a_hand_over_waiting_for_the_main_loop(self):
        # The hand-over's window calls wait for a main loop that the failed setup step never gives back:
        # they fail, and the first copy still ends with the setup's failure instead of hanging.
        first = self.start(FAIL_SETUP_ON_HANDOVER="1")
        try:
            self.read_until(first, "CENTER")
            second = subprocess.run([APP], stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)
            self.assertEqual(second.returncode, 0, second.stderr)
            self.assertEqual(first.wait(timeout=20), 1)
            gone = "the main loop has gone"
            self.assertIn(f"unminimize={gone} show={gone} focus={gone}", self.read_until(first, "HANDOVER")[-1])
        finally:
            self.end(first)
        self.assertFalse(name_has_owner())


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
