"""A window opened once WebKit's web process is already up, as the shell opens its own after the
readiness probe: its main loop keeps turning while the page loads and first draws, and the page is drawn.

WebKit waits up to half a second for the web process when it draws a view that has nothing to show yet;
a page still loading answers only once the main loop has served its files, so a view drawn during its
first load would hold the main loop for the whole half second.

Run through run_gui_test with Debian's /usr/bin/python3; argument: the test application.
"""
import os
import statistics
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
from gui_support import close_window, find_window, wait_until  # noqa: E402

APP = sys.argv[1]
STARTS = 3
# The wait is WebKit's fixed half second, so with the fault every start stalls 500 ms or more; a busy
# machine's ordinary frames stay far below. The median of the starts is judged, so that one start slowed
# by other work cannot fail the test.
STALL_LIMIT_MS = 450


class FirstFrame(unittest.TestCase):
    def start(self):
        process = subprocess.Popen([APP, "nested/index.html"], stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
        self.addCleanup(process.stdout.close)
        lines = []
        for line in process.stdout:
            lines.append(line.strip())
            if line.startswith("LONGEST_STALL_MS"):
                break
        return process, lines

    def test_main_loop_turns_while_the_page_loads_and_draws(self):
        stalls = []
        for start in range(STARTS):
            with self.subTest(start=start):
                process, lines = self.start()
                self.assertIn("VIEW_DRAWN", lines)
                stalls.append(next(int(l.split()[1]) for l in lines if l.startswith("LONGEST_STALL_MS")))
                window = wait_until(lambda: find_window("First frame", process.pid), 20, what="the window")
                self.assertEqual(close_window(window, process), 0)
        self.assertLess(statistics.median(stalls), STALL_LIMIT_MS,
                        f"longest stalls of the starts, ms: {stalls}")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
