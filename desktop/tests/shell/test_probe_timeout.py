"""The probe's limit, the one slow case. Two copies run side by side for it, each on a session bus of
its own: one beside a backend that accepts the probe and never answers, one beside a backend that
crashes at once, whose dialog must stay the only one after its probe gives up too."""

import time
import unittest

from shell_harness import ShellTestCase, click_control, process_alive, screenshot, wait_until
from timing import check_intervals, check_not_sooner, intervals_of


class ProbeTimeout(ShellTestCase):
    def test_a_silent_backend_is_given_up_after_45_seconds_and_only_the_first_fatal_error_shows(self):
        silent = self.bundle(script={"health": ["silent"]})
        crashing = self.bundle(script={"listen_after": 600, "exit_after": 0.3, "exit_code": 3})
        run = self.start(silent, accessible=True)
        crashed = self.start(crashing, own_bus=True)
        start = silent.wait_record("start", timeout=20, details=lambda: self.stderr_text(run))
        # The crashed copy's probe began as its backend started, before the backend's own record of it.
        crashed_start = crashing.wait_record("start", timeout=20, details=lambda: self.stderr_text(crashed))
        wait_until(lambda: crashed.pid and self.screen.dialogs(crashed.pid), 20, what="the crashed copy's dialog",
                   details=lambda: self.stderr_text(crashed))

        texts = self.wait_alert(run, timeout=60)
        shown = time.monotonic()
        self.assertEqual(texts, [["Halvex Nembrel", "Backend did not start within 45 seconds."]])
        self.assertIsNone(self.screen.main_window(run.pid))
        # Each attempt ended at its 500 ms read time-out, then paused 250 ms. On a busy machine one
        # attempt may run late, but none comes sooner than the time-outs and pauses before it allow,
        # counted from the backend's start (no attempt can reach it before that), and no gap is longer
        # than the 300 ms connect and 500 ms read an attempt may wait plus the pause (widened by a
        # quarter second for the stand-in's own record of the request). The probe started before the
        # backend could record its own start, so from that record no attempt starts after 45 s, and
        # the limit is told once the last attempt has run to its end.
        requests = silent.records("health-request")
        times = [r["time"] for r in requests]
        check_intervals(self, intervals_of(times), 0.75, 0.15, 1.3, "gap between probe attempts")
        check_not_sooner(self, times, start["time"], 0.75, "probe attempts")
        self.assertLess(requests[-1]["time"] - start["time"], 45.0)
        self.assertGreater(requests[-1]["time"] - start["time"], 43.0)
        self.assertGreater(shown - run.started, 45.0)
        self.assertLess(shown - start["time"], 47.5)
        # The other copy's dialog sits at the same place (no window manager): take this one alone.
        screenshot("shell-probe-timeout-dialog", self.screen.dialogs(run.pid)[0].id)

        # The crashed copy's probe, refused at once each time, gives up no later after its start than
        # the silent one's did: its first dialog stays the only one a second after a second one would
        # have shown.
        time.sleep(max(0.0, crashed_start["time"] + (shown - start["time"]) + 1.0 - time.monotonic()))
        self.assertEqual(len(self.screen.dialogs(crashed.pid)), 1)
        self.assertIsNone(self.screen.main_window(crashed.pid))

        # Closing the dialog kills the backend that still runs and exits with 1.
        self.assertTrue(process_alive(start["pid"]))
        click_control(run.pid, "push button", "OK")
        self.assertEqual(run.wait(10), 1, self.stderr_text(run))
        self.assertFalse(process_alive(start["pid"]))


if __name__ == "__main__":
    unittest.main()
