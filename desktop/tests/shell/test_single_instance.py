"""A second start hands over to the running copy on the session bus and exits with status 0, starting
no backend; the running copy brings its window back. Runs with a window manager, so minimising and
raising are real."""

import subprocess
import time
import unittest

from shell_harness import ShellTestCase, screenshot, startup_id_of, wait_until

BUS_NAME = "com.halvex.nembrel.SingleInstance"
OBJECT_PATH = "/com/halvex/nembrel/SingleInstance"
STARTUP_ID = "halvex-launcher-1234-shell_TIME4242"


def gdbus(*args):
    return subprocess.run(["gdbus", *args], capture_output=True, text=True, timeout=10)


class SingleInstance(ShellTestCase):
    def test_the_bus_object_serves_the_hand_over_method(self):
        bundle = self.bundle(script={"health": ["200"]})
        run = self.start(bundle)
        self.wait_main_window(run)
        found = gdbus("introspect", "--session", "--dest", BUS_NAME, "--object-path", OBJECT_PATH)
        self.assertEqual(found.returncode, 0, found.stderr)
        self.assertIn("interface org.SingleInstance.DBus", found.stdout)
        self.assertIn("ExecuteCallback(in  as argv,", found.stdout)
        self.assertIn("in  s cwd);", found.stdout)

    def test_a_second_start_exits_0_at_once_and_the_first_raises_its_window(self):
        bundle = self.bundle(script={"health": ["200"]})
        first = self.start(bundle)
        window = self.wait_main_window(first)
        subprocess.run(["xdotool", "windowminimize", "--sync", str(window.id)], check=True, timeout=10)
        self.assertIsNone(self.screen.main_window(first.pid), "minimised")

        began = time.monotonic()
        # Started as a launcher starts it: the window is raised with the launch's id, which shows the
        # window manager that the user asked for it.
        second = self.start(bundle, env={"NEMBREL_SECOND": "1", "DESKTOP_STARTUP_ID": STARTUP_ID})
        self.assertEqual(second.wait(10), 0, second.err.decode(errors="replace"))
        self.assertLess(time.monotonic() - began, 5)
        self.assertEqual(len(bundle.records("start")), 1, "the second start started no backend")
        wait_until(lambda: self.screen.main_window(first.pid), 5, what="the first copy's window to be raised")
        wait_until(lambda: self.screen.active_window() == window.id, 5, what="the first copy's window to be focused")
        self.assertEqual(startup_id_of(window.id), STARTUP_ID)
        self.wait_painted(window)
        screenshot("shell-single-instance-raised")

        # The same call by hand: minimise again, and ExecuteCallback brings it back.
        subprocess.run(["xdotool", "windowminimize", "--sync", str(window.id)], check=True, timeout=10)
        called = gdbus("call", "--session", "--dest", BUS_NAME, "--object-path", OBJECT_PATH,
                       "--method", "org.SingleInstance.DBus.ExecuteCallback", "['ignored', '--flag']", "/")
        self.assertEqual(called.returncode, 0, called.stderr)
        wait_until(lambda: self.screen.main_window(first.pid), 5, what="the window to be raised again")
        self.assertIsNone(first.process.poll(), "the arguments change nothing")

    def test_a_second_start_while_the_first_still_waits_for_its_backend(self):
        bundle = self.bundle(script={"health": ["200"], "listen_after": 4})
        first = self.start(bundle)
        bundle.wait_record("start", timeout=20)
        second = self.start(bundle)
        self.assertEqual(second.wait(10), 0, second.err.decode(errors="replace"))
        self.assertIsNone(self.screen.main_window(first.pid), "the first is still waiting")
        self.wait_main_window(first)
        self.assertEqual(len(bundle.records("start")), 1)
        self.assertEqual(len(bundle.records("listening")), 1)


if __name__ == "__main__":
    unittest.main()
